// Calls of device functions that wait at a barrier (or for other threads)
// written out in the kernels of the source, so that the thread-loop
// compiler (thread_loops.h) sees their barriers in the kernel's own body.
//
// A call statement `x = blockSum(v);` becomes
//
//     float __cpudevice_result_1;
//     { float __cpudevice_arg_1_0 = (v);
//       float v = __cpudevice_arg_1_0;     (the parameter, on its own line)
//       ...the function's body...          (on its own lines)
//       __cpudevice_result_1 = (s[0]); }   (its final return)
//     x = __cpudevice_result_1;
//
// with #line directives giving each part the file and line it is written
// at. A call inside an expression is computed in the statements before it
// where the order of evaluation allows. The __shared__ variables of the
// function are declared once at the top of the kernel, under new names, and
// a template's parameters are replaced by its arguments. In a kernel
// template's own text, a call its parameters leave unresolved is resolved
// as its instantiations resolve it, and a template so reached is written
// out from its own text, its parameters replaced by the call's template
// arguments (or the types of the arguments that deduce them). Functions inlined
// are inlined again where they call others, to any depth.
//
// A kernel with a call that cannot be written out so keeps its body, and
// the reason is said for it instead of the thread-loop compiler's.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <clang/AST/ASTContext.h>
#include <clang/AST/Decl.h>

namespace cpudevice::translate {

struct InlinedCalls {
  std::string text;  // the source's new text; empty when nothing changed
  std::vector<std::pair<std::string, std::string>> headers;  // the user headers' new texts, by name
  std::vector<std::string> kernels;                          // the kernels whose bodies changed (kernel_key)
  std::map<std::string, std::string> refused;                // kernel_key -> why its calls stay calls
};

// What names a kernel across two parses of the source: its name and line.
std::string kernel_key(const clang::SourceManager& sm, const clang::FunctionDecl& kernel);

// `kernels`: those of the main file and of the user headers among them are
// rewritten.
InlinedCalls inline_barrier_functions(clang::ASTContext& context,
                                      const std::vector<const clang::FunctionDecl*>& kernels);

}  // namespace cpudevice::translate
