// Which values of a kernel are the same for every thread of its block,
// worked out from the kernel's data flow: the thread-loop compiler keeps
// such a value once for the block, and a loop, an if or a switch whose
// header reads only such values stays once around the loops of its
// stretches.
//
// A value is the same for every thread (uniform) when it is a constant, a
// parameter the kernel does not change, blockIdx, blockDim or gridDim, a
// uniform local, a pure function of those (operators, casts and the known
// pure functions of the CPU device's headers: the mathematics, min, max,
// the conversions), or a load at a uniform address from memory the kernel
// does not write. A local is uniform when it is a scalar whose address is
// never taken, and its initialiser and every assignment to it are uniform
// and run under uniform control only: no enclosing if, loop, switch, ?:,
// && or || decides on a value that may differ between threads, and no loop
// or switch around the assignment is left by a break or continue under
// such a condition (a thread that returns is gone and does not count). The
// locals are found together, as the largest set that satisfies this.
//
// Memory the kernel does not write: what a parameter `const T*` points at,
// when the kernel writes no object of type T anywhere (through a pointer, a
// reference or a member, or as an element), writes nothing through a
// character type, passes no pointer or reference to a modifiable T, void
// or character to a function, casts no pointer or reference to a modifiable
// T, void or character, calls no function of its own (which could write
// any memory) and uses no inline assembly. A pointer that may alias the
// parameter then cannot write through it either without one of these.
// What a parameter `const T* __restrict__` points at may be written through
// that pointer only: it needs no cast to a modifiable T, void or character,
// and none of the writes above that may reach any memory.
#pragma once

#include <map>
#include <set>

#include <clang/AST/ASTContext.h>
#include <clang/AST/Decl.h>
#include <clang/AST/Stmt.h>

namespace cpudevice::translate {

// A function of the CPU device's headers (or the C library's) that
// computes its result from its arguments only: __log2f, sqrtf, min...
bool is_pure_function(const clang::SourceManager& sm, const clang::FunctionDecl* f);

class Uniformity {
 public:
  Uniformity(clang::ASTContext& context, const clang::Stmt& body);

  // Whether a local holds one value for the whole block.
  bool uniform_local(const clang::VarDecl* v) const { return locals_.count(v) != 0; }
  // Whether a uniform local changes after its declaration.
  bool assigned(const clang::VarDecl* v) const { return assignments_.count(v) != 0; }
  // Whether e has one value for the whole block.
  bool uniform(const clang::Expr* e) const;
  // Whether `pointer` is a parameter pointing at memory the kernel does not write.
  bool unwritten_memory(const clang::Expr* pointer) const;
  // Whether s runs under uniform control from `top` (its condition
  // included) down to s.
  bool under_uniform_control(const clang::Stmt* s, const clang::Stmt* top) const;

 private:
  void survey(const clang::Stmt& body);
  bool stays_uniform(const clang::VarDecl* v) const;
  bool uniform_control(const clang::Stmt* s, const clang::Stmt* top, bool with_top) const;
  bool left_by_thread_dependent_jump(const clang::Stmt* construct) const;
  bool uniform_name(const clang::ValueDecl* d) const;

  clang::ASTContext& ctx_;
  const clang::Stmt& body_;
  std::set<const clang::VarDecl*> locals_;
  std::set<const clang::VarDecl*> changed_parameters_;
  // The statements assigning each candidate (its declaration excluded).
  std::map<const clang::VarDecl*, std::vector<const clang::Expr*>> assignments_;
  std::set<const clang::Type*> written_types_;  // canonical, unqualified
  std::set<const clang::Type*> cast_types_;     // pointees of casts to modifiable pointers and references
  bool writes_anything_ = false;                // a store the type rule cannot follow
};

}  // namespace cpudevice::translate
