// The compilation of a kernel with barriers into loops over the threads of
// its block. Each stretch of the body between barriers becomes one loop
// over the block's threads; a loop or `if` around barriers whose condition
// is the same for every thread (it depends only on parameters, blockIdx,
// blockDim, gridDim, constants and such values) stays once around the loops
// of its stretches. A value that lives across a barrier is recomputed in
// each stretch when it is such a pure function (threadIdx allowed), and
// otherwise kept in a slot per thread; a `return` before a barrier clears the
// thread's bit in a mask of live threads.
//
// A kernel outside that shape keeps its body and runs on fibers.
//
// A kernel without barriers becomes the same loop, one stretch long, where
// it can: its body is then inlined into the loop over the block's threads,
// with threadIdx a value of the loop rather than the worker's variable, so
// that the compiler vectorises across threads whatever the body's size. One
// it cannot take (a call through a pointer, goto, a template) keeps its
// body, which the runtime's loop calls for each thread.
#pragma once

#include <map>
#include <string>

#include <clang/AST/ASTContext.h>
#include <clang/AST/Decl.h>

#include "device_calls.h"

namespace cpudevice::translate {

// A replacement of the source text from a map's key (an offset in the main
// file) to `end`.
struct TextEdit {
  unsigned end;
  std::string text;
};
using TextEdits = std::map<unsigned, TextEdit>;

struct ThreadLoops {
  bool has_barrier = false;  // false: a kernel without barriers (body: its loop, or empty)
  std::string body;          // the new body, braces included; empty when it runs as it is
  std::string why_not;       // why it runs on fibers
};

// `file_name`, the name of the file the kernel is written in (the source or
// a header), goes into the #line directives of the new body; `edits` are
// rewrites of the source made before (the __shared__ declarations), which the
// new body keeps.
ThreadLoops compile_thread_loops(clang::ASTContext& context, DeviceCalls& calls,
                                 const clang::FunctionDecl& kernel, const std::string& file_name,
                                 const TextEdits& edits);

}  // namespace cpudevice::translate
