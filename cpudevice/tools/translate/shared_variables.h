// The __shared__ declarations of a source and its user headers, rewritten to live in the shared
// memory of the running block (cpudevice/internal/shared_memory.h):
//
//     __shared__ float tile[32][33];        (in a kernel or device function,
//     static __shared__ float tile[32][33];  static or not)
// become
//     typedef float __cpudevice_shared_type_tile[32][33];
//     static thread_local constinit ::cpudevice::detail::SharedPlace __cpudevice_shared_place_tile;
//     __cpudevice_shared_type_tile& tile = ::cpudevice::detail::shared_variable<...>(...);
//
// `extern __shared__ T name[];` becomes a reference to the dynamic part, and
// at namespace scope either kind becomes an object without state that stands
// for the variable. Each rewrite keeps its text on the lines it had. The
// static shared memory of each kernel is summed as well, to refuse one that
// uses more than a block may have, as nvcc does.
#pragma once

#include <map>
#include <string>

#include <clang/AST/ASTContext.h>

#include "thread_loops.h"

namespace cpudevice::translate {

// What a block may hold of static __shared__ variables.
constexpr unsigned long long static_shared_limit = 48 * 1024;

struct SharedVariables {
  std::map<clang::FileID, TextEdits> edits;  // by file (the source's and user headers') and offset in it
  // The same for the body of a kernel compiled into thread loops, whose one
  // call runs the whole block: there each static variable is taken as new
  // memory that nothing else points into (shared_memory.h).
  std::map<clang::FileID, TextEdits> whole_block_edits;
  std::string error;  // a kernel over the limit, or empty
  std::string error_file;
  unsigned error_line = 0;
};

SharedVariables rewrite_shared_variables(clang::ASTContext& context);

// The static shared memory of a kernel (or an instantiation of a kernel
// template): its own __shared__ variables, those of the device functions it
// calls and those at namespace scope it names, each at its alignment.
unsigned long long static_shared_bytes(const clang::ASTContext& context, const clang::FunctionDecl& kernel);

}  // namespace cpudevice::translate
