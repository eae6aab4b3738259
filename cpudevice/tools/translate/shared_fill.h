// The statements that fill __shared__ variables with the checking mode's
// pattern at each block's start (cpudevice/internal/checks.h): one call
// after each declaration, which does nothing unless CPUDEVICE_CHECK=1.
#pragma once

#include <string>
#include <vector>

#include <clang/AST/ASTContext.h>
#include <clang/AST/Stmt.h>

namespace cpudevice::translate {

// The calls that follow `declaration`, on the same line; empty when it
// declares no __shared__ variable of a known size.
std::string shared_fill_calls(const clang::DeclStmt& declaration);

// Where such a declaration ends: its file (the source or a user header),
// the offset just past its semicolon, and the calls to insert there.
struct SharedFill {
  clang::FileID file;
  unsigned offset;
  std::string calls;
};

// Every __shared__ declaration in a block of a function written in the
// source or a user header; in `body` only.
std::vector<SharedFill> shared_fills(clang::ASTContext& context);
std::vector<SharedFill> shared_fills(clang::ASTContext& context, const clang::Stmt& body);

}  // namespace cpudevice::translate
