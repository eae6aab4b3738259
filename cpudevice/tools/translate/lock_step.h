// The warp-synchronous idiom: a statement that reads one element of a
// volatile array and writes another, counting on the lanes of a warp to run
// in lock-step (the last warp of a reduction without __syncwarp), as on
// GPUs before Volta. The translator splits each such statement into its read
// and its write with a meeting of the warp's lanes after each
// (cpudevice::detail::lock_step), so that every lane reads before any
// writes; under the schedules other than forward those meetings do nothing,
// and the lanes run apart as CUDA allows since Volta.
#pragma once

#include <string>
#include <vector>

#include <clang/AST/ASTContext.h>
#include <clang/AST/Decl.h>
#include <clang/Rewrite/Core/Rewriter.h>

namespace cpudevice::translate {

// The volatile array such a statement reads and writes, or null when `s`
// is not one: an assignment (plain or compound) to an element of a volatile
// array whose right side reads another element of the same array.
const clang::VarDecl* lock_step_array(const clang::ASTContext& context, const clang::Stmt* s);

// Rewrites each such statement of the function in `rewriter`, and says
// where in a warning line; statements the rewrite cannot reach (a macro's,
// or one whose value is used) get a line of their own.
std::vector<std::string> rewrite_lock_steps(clang::ASTContext& context, const clang::FunctionDecl& function,
                                            clang::Rewriter& rewriter);

}  // namespace cpudevice::translate
