/*
 * Finds which expressions and locals of a kernel body hold the same value in every thread of the
 * block. The constructor first surveys the body, gathering candidate locals, their assignments,
 * the parameters that are changed and the types of memory the kernel may write. It then starts
 * from the assumption that the candidates are all uniform and strikes out those that fail, until
 * none does. The queries read these sets, so their answers hold only once that loop has ended.
 * Whatever the analysis does not recognise counts as thread-dependent.
 */
#include "uniformity.h"

#include "device_calls.h"

#include <string_view>
#include <vector>

#include <clang/AST/ExprCXX.h>
#include <clang/AST/ParentMapContext.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/AST/StmtCXX.h>
#include <clang/Basic/SourceManager.h>

namespace cpudevice::translate {

using namespace clang;

// Matches by name and by place of declaration. A kernel's own `min` may do anything, so the name
// counts only when the declaration sits in a system header.
bool is_pure_function(const SourceManager& sm, const FunctionDecl* f) {
  static const std::set<std::string_view> names = {
      // The C library's mathematics, in float and in double.
      "sqrt", "sqrtf", "rsqrt", "rsqrtf", "cbrt", "cbrtf", "exp", "expf", "exp2", "exp2f", "exp10", "exp10f",
      "expm1", "expm1f", "log", "logf", "log2", "log2f", "log10", "log10f", "log1p", "log1pf", "logb",
      "logbf", "ilogb", "ilogbf", "pow", "powf", "sin", "sinf", "cos", "cosf", "tan", "tanf", "asin", "asinf",
      "acos", "acosf", "atan", "atanf", "atan2", "atan2f", "sinh", "sinhf", "cosh", "coshf", "tanh", "tanhf",
      "fabs", "fabsf", "abs", "labs", "llabs", "floor", "floorf", "ceil", "ceilf", "trunc", "truncf", "round",
      "roundf", "lround", "lroundf", "llround", "llroundf", "rint", "rintf", "lrint", "lrintf", "nearbyint",
      "nearbyintf", "fmin", "fminf", "fmax", "fmaxf", "fmod", "fmodf", "hypot", "hypotf", "fdim", "fdimf",
      "copysign", "copysignf", "ldexp", "ldexpf", "fma", "fmaf",
      // CUDA's integer helpers and intrinsics.
      "min", "max", "umin", "umax", "llmin", "llmax", "ullmin", "ullmax", "__log2f", "__logf", "__log10f",
      "__expf", "__exp10f", "__powf", "__sinf", "__cosf", "__tanf", "__fdividef", "__saturatef", "__popc",
      "__popcll", "__clz", "__clzll", "__ffs", "__ffsll", "__brev", "__brevll", "__mul24", "__umul24",
      "__mulhi", "__umulhi", "__mul64hi", "__umul64hi", "__sad", "__usad",
      // The conversions.
      "__float2int_rn", "__float2int_rz", "__float2int_ru", "__float2int_rd", "__float2uint_rn",
      "__float2uint_rz", "__float2uint_ru", "__float2uint_rd", "__float2ll_rn", "__float2ll_rz",
      "__double2int_rn", "__double2int_rz", "__double2int_ru", "__double2int_rd", "__double2uint_rn",
      "__double2uint_rz", "__int2float_rn", "__uint2float_rn", "__int2double_rn", "__uint2double_rn",
      "__float_as_int", "__int_as_float", "__float_as_uint", "__uint_as_float"};
  // Operators, constructors and conversions have no identifier, and getName() below must not be
  // called on them.
  if (f == nullptr || f->getIdentifier() == nullptr) return false;
  if (!sm.isInSystemHeader(sm.getExpansionLoc(f->getLocation()))) return false;
  return names.count(std::string_view(f->getName())) != 0;
}

namespace {

// Memory of these types says nothing about the object really stored there: a char lvalue may
// access any object, and void names no type. stored() therefore gives up on type comparison for
// them.
bool character_or_void(QualType t) {
  t = t.getCanonicalType();
  return t->isVoidType() || t->isCharType() || t->isStdByteType();
}

// Drops typedefs and qualifiers, so that `const float` and `float` give the same pointer and can
// be compared in the sets of types.
const Type* key(QualType t) { return t.getCanonicalType().getUnqualifiedType().getTypePtr(); }

// A local whose every use the analysis can follow.
bool candidate_type(const VarDecl* v) {
  // References are out because they alias another object. Static and __shared__ variables are out
  // because threads share them, so one thread's store would change what another reads.
  const QualType t = v->getType();
  if (t->isDependentType() || t->isReferenceType() || t.isVolatileQualified()) return false;
  if (v->isStaticLocal() || v->hasAttr<CUDASharedAttr>() || !v->hasLocalStorage()) return false;
  return t->isArithmeticType() || t->isEnumeralType() || t->isPointerType();
}

}  // namespace

// Starting full and only removing is what lets `i = i + 1` pass, since it is judged with `i` still
// assumed uniform. For `int a = threadIdx.x; int b = a;`, a pass may meet `b` first and keep it.
// Removing `a` then sets `changed`, and the next pass removes `b`. The set only shrinks, so the
// loop ends.
Uniformity::Uniformity(ASTContext& context, const Stmt& body) : ctx_(context), body_(body) {
  survey(body);
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = locals_.begin(); it != locals_.end();) {
      if (stays_uniform(*it)) {
        ++it;
        continue;
      }
      it = locals_.erase(it);
      changed = true;
    }
  }
}

// One traversal fills all the sets that stays_uniform and unwritten_memory consult. It errs
// towards recording too much: an extra written type or refused local loses an optimisation, while
// a missed one would give threads a wrong value.
void Uniformity::survey(const Stmt& body) {
  struct Survey : RecursiveASTVisitor<Survey> {
    Uniformity& u;
    std::set<const VarDecl*> refused;
    int lambda_depth = 0;
    explicit Survey(Uniformity& uniformity) : u(uniformity) {}
    bool TraverseLambdaExpr(LambdaExpr* e) {
      // The depth tells a lambda's body from the kernel's own: locals declared inside one are not
      // candidates, and an assignment made there refuses the variable, since where and how often
      // the lambda runs is not followed.
      ++lambda_depth;
      const bool go_on = RecursiveASTVisitor::TraverseLambdaExpr(e);
      --lambda_depth;
      return go_on;
    }
    bool VisitVarDecl(VarDecl* v) {
      if (lambda_depth == 0 && !isa<ParmVarDecl>(v) && candidate_type(v)) u.locals_.insert(v);
      return true;
    }
    // A use of a variable: a read, an assignment (recorded), or anything
    // else (its address taken, a reference bound to it), which the analysis
    // cannot follow.
    bool VisitDeclRefExpr(DeclRefExpr* e) {
      const auto* v = dyn_cast<VarDecl>(e->getDecl());
      if (v == nullptr) return true;
      const Expr* assignment = nullptr;
      const Stmt* cur = e;
      bool read = false;
      // Climbs through parentheses to the first parent that means something. In `(x) = 1` the walk
      // passes the ParenExpr and finds `x` on the left of the assignment; in `&x` it finds neither
      // read nor assignment.
      while (true) {
        // A node with several parents has no single context to judge, so the use counts as one
        // that cannot be followed.
        const auto parents = u.ctx_.getParents(*cur);
        const Stmt* p = parents.size() == 1 ? parents[0].get<Stmt>() : nullptr;
        if (p == nullptr) break;
        if (isa<ParenExpr>(p)) {
          cur = p;
          continue;
        }
        if (const auto* c = dyn_cast<ImplicitCastExpr>(p)) read = c->getCastKind() == CK_LValueToRValue;
        // The operand of sizeof and its like is not read for its value, but such a use cannot
        // change the variable either.
        if (isa<UnaryExprOrTypeTraitExpr>(p)) read = true;
        if (const auto* b = dyn_cast<BinaryOperator>(p);
            b != nullptr && b->isAssignmentOp() && b->getLHS() == cur)
          assignment = b;
        if (const auto* o = dyn_cast<UnaryOperator>(p); o != nullptr && o->isIncrementDecrementOp())
          assignment = o;
        break;
      }
      if (read) return true;
      // Parameters get no finer treatment: any use other than a plain read, even the assignment of
      // a constant, makes the parameter non-uniform for the whole body.
      if (isa<ParmVarDecl>(v)) {
        u.changed_parameters_.insert(v);
        return true;
      }
      if (assignment != nullptr && lambda_depth == 0)
        u.assignments_[v].push_back(assignment);
      else
        refused.insert(v);
      return true;
    }
    // What the kernel may write, for unwritten_memory.
    void written(const Expr* target) {
      // A direct store to an own variable, or to an element of an own array, is left out.
      // Subscripting a local pointer is not, because the pointer may hold a parameter's address.
      target = target->IgnoreParens();
      if (own(target, false)) return;
      if (const auto* a = dyn_cast<ArraySubscriptExpr>(target); a != nullptr && own(a->getBase(), true))
        return;
      stored(target->getType());
      // A store to `s->x` records both the type of `x` and the type of the struct around it.
      if (const auto* m = dyn_cast<MemberExpr>(target))
        stored(m->isArrow() ? m->getBase()->getType()->getPointeeType() : m->getBase()->getType());
    }
    // The kernel's own locals and shared variables (as a whole, or an array
    // of them): no parameter points at them.
    static bool own(const Expr* e, bool array) {
      // References are excluded, since they may be bound to memory that a parameter points at.
      const auto* d = dyn_cast<DeclRefExpr>(e->IgnoreParenImpCasts());
      const auto* v = d != nullptr ? dyn_cast<VarDecl>(d->getDecl()) : nullptr;
      if (v == nullptr || v->getType()->isReferenceType() || (array && !v->getType()->isArrayType()))
        return false;
      return v->hasLocalStorage() || v->hasAttr<CUDASharedAttr>();
    }
    void stored(QualType t) {
      if (t.isNull() || t->isDependentType() || character_or_void(t)) {
        u.writes_anything_ = true;
        return;
      }
      u.written_types_.insert(key(t));
    }
    // A pointer or reference through which something may be written.
    void passed(QualType t) {
      // Assumes the callee writes through every non-const pointer or reference it is given.
      // Pointers to const are let through here; casts that remove the const are gathered in
      // cast_types_.
      if (!t->isPointerType() && !t->isReferenceType()) return;
      const QualType pointee = t->getPointeeType();
      if (!pointee.isConstQualified()) stored(pointee);
    }
    bool VisitBinaryOperator(BinaryOperator* b) {
      if (b->isAssignmentOp()) written(b->getLHS());
      return true;
    }
    bool VisitUnaryOperator(UnaryOperator* o) {
      if (o->isIncrementDecrementOp()) written(o->getSubExpr());
      return true;
    }
    bool VisitCallExpr(CallExpr* call) {
      const FunctionDecl* f = call->getDirectCallee();
      const SourceManager& sm = u.ctx_.getSourceManager();
      // A barrier stores nothing itself. What other threads store meanwhile comes from this same
      // body, which the survey covers.
      if (is_barrier(f)) return true;
      // Builtins and system header functions are judged by their parameter types below. A callee
      // that cannot be resolved, such as a call through a pointer, is treated like the program's
      // own functions.
      if (f == nullptr ||
          (f->getBuiltinID() == 0 && !sm.isInSystemHeader(sm.getExpansionLoc(f->getLocation())))) {
        u.writes_anything_ = true;  // a function of the program's own may write any memory
        return true;
      }
      const auto* method = dyn_cast<CXXMethodDecl>(f);
      unsigned first = 0;
      // For a member operator, argument 0 is the object and the declared parameters start at
      // argument 1. In `a += b`, `b` is argument 1 but parameter 0, hence the shift by `first`.
      if (isa<CXXOperatorCallExpr>(call) && method != nullptr && method->isInstance()) {
        if (!method->isConst()) written(call->getArg(0));
        first = 1;
      }
      if (const auto* m = dyn_cast<CXXMemberCallExpr>(call); m != nullptr && !method->isConst())
        written(m->getImplicitObjectArgument());
      for (unsigned i = first; i < call->getNumArgs(); ++i) {
        const unsigned p = i - first;
        // Arguments past the declared parameters, as in a variadic call, are judged by their own
        // type.
        passed(p < f->getNumParams() ? f->getParamDecl(p)->getType() : call->getArg(i)->getType());
      }
      return true;
    }
    bool VisitCXXConstructExpr(CXXConstructExpr* c) {
      const CXXConstructorDecl* ctor = c->getConstructor();
      for (unsigned i = 0; i < c->getNumArgs() && i < ctor->getNumParams(); ++i)
        passed(ctor->getParamDecl(i)->getType());
      return true;
    }
    // The cast itself counts as a possible write, whatever is done with the result. Its target
    // type is also kept in cast_types_, the one set that the restricted pointers in
    // unwritten_memory are checked against.
    bool VisitExplicitCastExpr(ExplicitCastExpr* c) {
      const QualType t = c->getTypeAsWritten();
      passed(t);
      if ((t->isPointerType() || t->isReferenceType()) && !t->getPointeeType().isConstQualified())
        u.cast_types_.insert(key(t->getPointeeType()));
      return true;
    }
    bool VisitAsmStmt(AsmStmt*) {
      u.writes_anything_ = true;
      return true;
    }
    bool VisitCXXNewExpr(CXXNewExpr*) {
      u.writes_anything_ = true;
      return true;
    }
  } survey(*this);
  survey.TraverseStmt(const_cast<Stmt*>(&body));
  // Refused locals must go before the constructor's loop starts, so that locals computed from them
  // fall as well.
  for (const VarDecl* v : survey.refused) locals_.erase(v);
}

// The statement a local's declaration is scoped to.
static const Stmt* scope_of(ASTContext& ctx, const VarDecl* v) {
  // For a variable declared in a for's header the result is the ForStmt itself, otherwise usually
  // the enclosing block. Null means the scope is unclear, and stays_uniform then rejects a local
  // that is assigned.
  const auto decl_parents = ctx.getParents(*v);
  const DeclStmt* d = decl_parents.size() == 1 ? decl_parents[0].get<DeclStmt>() : nullptr;
  if (d == nullptr) return nullptr;
  const auto parents = ctx.getParents(*d);
  return parents.size() == 1 ? parents[0].get<Stmt>() : nullptr;
}

// A local passes when its initialiser and each assigned value are uniform and each assignment is
// reached alike by the threads. For `x += e` only `e` needs checking, as the old `x` is uniform by
// assumption; `++x` has no right side to check.
bool Uniformity::stays_uniform(const VarDecl* v) const {
  if (v->getInit() != nullptr && !uniform(v->getInit())) return false;
  auto it = assignments_.find(v);
  if (it == assignments_.end()) return true;
  // Control outside the scope does not matter, because threads that skip it never have the
  // variable. In `for (int i = 0; i < threadIdx.x; ++i)`, `i` stays uniform: all threads still in
  // the loop agree on it. With `int n = 0;` before that loop and `++n` inside, the walk meets the
  // loop's condition and `n` is rejected.
  const Stmt* scope = scope_of(ctx_, v);
  if (scope == nullptr) return false;
  for (const Expr* a : it->second) {
    if (const auto* b = dyn_cast<BinaryOperator>(a); b != nullptr && !uniform(b->getRHS())) return false;
    if (!uniform_control(a, scope, false)) return false;
  }
  return true;
}

// Here the condition of `top` itself counts too, unlike in the checks of assignments and jumps.
bool Uniformity::under_uniform_control(const Stmt* s, const Stmt* top) const {
  return uniform_control(s, top, true);
}

// Climbs from `s` to `top` or the kernel's body, and at each construct on the way asks whether the
// threads enter that part equally often. The child just left tells which part of the construct `s`
// is in.
bool Uniformity::uniform_control(const Stmt* s, const Stmt* top, bool with_top) const {
  DynTypedNode node = DynTypedNode::create(*s);
  while (true) {
    const Stmt* child = node.get<Stmt>();
    if (child == top || child == &body_) return true;
    const auto parents = ctx_.getParents(node);
    if (parents.size() != 1) return false;
    node = parents[0];
    const Stmt* p = node.get<Stmt>();
    if (p == nullptr) {
      // An expression inside an initialiser has a VarDecl as parent, which is no Stmt; the climb
      // goes on through it.
      if (node.get<VarDecl>() != nullptr || node.get<DeclStmt>() != nullptr) continue;
      return false;  // a lambda's or another function's body
    }
    if (p == top && !with_top) return true;
    if (child == nullptr) continue;
    if (isa<LambdaExpr, CapturedStmt, CXXForRangeStmt>(p)) return false;
    if (const auto* i = dyn_cast<IfStmt>(p)) {
      if ((child == i->getThen() || child == i->getElse()) && !uniform(i->getCond())) return false;
    } else if (const auto* f = dyn_cast<ForStmt>(p)) {
      // A for's init runs once however the loop goes. Its condition, step and body repeat as often
      // as the condition and the jumps decide. A missing condition is no obstacle.
      if (child != f->getInit() &&
          ((f->getCond() != nullptr && !uniform(f->getCond())) || left_by_thread_dependent_jump(f)))
        return false;
    } else if (const auto* w = dyn_cast<WhileStmt>(p)) {
      if (child != w->getCond() && (!uniform(w->getCond()) || left_by_thread_dependent_jump(w))) return false;
      if (child == w->getCond() && left_by_thread_dependent_jump(w)) return false;
    } else if (const auto* d = dyn_cast<DoStmt>(p)) {
      // No part is exempt: after the first pass, the condition decides whether body and condition
      // run again.
      if (!uniform(d->getCond()) || left_by_thread_dependent_jump(d)) return false;
    } else if (const auto* sw = dyn_cast<SwitchStmt>(p)) {
      if (child == sw->getBody() && (!uniform(sw->getCond()) || left_by_thread_dependent_jump(sw)))
        return false;
    } else if (const auto* c = dyn_cast<AbstractConditionalOperator>(p)) {
      if (child != c->getCond() && !uniform(c->getCond())) return false;
    } else if (const auto* b = dyn_cast<BinaryOperator>(p)) {
      // The right side of `&&` or `||` runs only for some values of the left side, so it acts like
      // the branch of an `if`.
      if (b->isLogicalOp() && child == b->getRHS() && !uniform(b->getLHS())) return false;
    }
  }
}

// Whether a break or continue under a condition that may differ between
// threads leaves the loop or switch (so that the threads still in it differ
// in how often they ran what follows).
bool Uniformity::left_by_thread_dependent_jump(const Stmt* construct) const {
  // A break may leave a loop or a switch, but a continue concerns loops only. For a switch, a
  // continue is therefore not collected here; it is found when the enclosing loop is examined.
  const bool loop = !isa<SwitchStmt>(construct);
  struct Jumps : RecursiveASTVisitor<Jumps> {
    bool loop;
    int loops = 0, switches = 0;
    std::vector<const Stmt*> found;
    bool TraverseLambdaExpr(LambdaExpr*) { return true; }
    bool TraverseStmt(Stmt* s) {
      if (s == nullptr) return true;
      const bool l = isa<ForStmt, WhileStmt, DoStmt, CXXForRangeStmt>(s), sw = isa<SwitchStmt>(s);
      loops += l;
      switches += sw;
      const bool go_on = RecursiveASTVisitor::TraverseStmt(s);
      loops -= l;
      switches -= sw;
      return go_on;
    }
    bool VisitBreakStmt(BreakStmt* b) {
      // Both depths are zero only outside nested loops and switches, where a break belongs to
      // `construct`. A continue passes through a switch, so its test looks at `loops` alone.
      if (loops == 0 && switches == 0) found.push_back(b);
      return true;
    }
    bool VisitContinueStmt(ContinueStmt* c) {
      if (loop && loops == 0) found.push_back(c);
      return true;
    }
  } jumps;
  jumps.loop = loop;
  // The construct's own parts: its body (and a for's step), not itself.
  for (const Stmt* child : construct->children())
    if (child != nullptr) jumps.TraverseStmt(const_cast<Stmt*>(child));
  // The climb stops at `construct` without judging its condition, so the recursion only goes into
  // constructs nested inside it and ends. `if (threadIdx.x == 3) break;` makes the result true,
  // while a plain `break;` ending a case does not.
  for (const Stmt* j : jumps.found)
    if (!uniform_control(j, construct, false)) return true;
  return false;
}

// Parameters start with the same value in each thread, so an unchanged one is uniform. Locals
// count while they remain in locals_, which makes the answer provisional during the constructor's
// loop. Other variables must be compile-time constants.
bool Uniformity::uniform_name(const ValueDecl* d) const {
  if (is_thread_index(d)) return false;
  if (is_block_constant(d) || isa<EnumConstantDecl, NonTypeTemplateParmDecl>(d)) return true;
  const auto* v = dyn_cast<VarDecl>(d);
  if (v == nullptr) return false;
  if (isa<ParmVarDecl>(v)) return changed_parameters_.count(v) == 0;
  if (locals_.count(v) != 0) return true;
  return v->isUsableInConstantExpressions(ctx_);
}

bool Uniformity::uniform(const Expr* e) const {
  // An absent expression is not uniform, so callers with an optional condition or initialiser must
  // test for null first.
  if (e == nullptr) return false;
  e = e->IgnoreParens();
  if (isa<IntegerLiteral, FloatingLiteral, CharacterLiteral, CXXBoolLiteralExpr, CXXNullPtrLiteralExpr,
          UnaryExprOrTypeTraitExpr, ImplicitValueInitExpr>(e))
    return true;
  if (const auto* d = dyn_cast<DeclRefExpr>(e)) return uniform_name(d->getDecl());
  if (const auto* u = dyn_cast<UnaryOperator>(e)) {
    // Increments have side effects, and the address of a local differs from thread to thread even
    // when its value does not.
    if (u->isIncrementDecrementOp() || u->getOpcode() == UO_AddrOf) return false;
    if (u->getOpcode() == UO_Deref) return unwritten_memory(u->getSubExpr()) && uniform(u->getSubExpr());
    return uniform(u->getSubExpr());
  }
  if (const auto* b = dyn_cast<BinaryOperator>(e))
    return !b->isAssignmentOp() && uniform(b->getLHS()) && uniform(b->getRHS());
  if (const auto* c = dyn_cast<ConditionalOperator>(e))
    return uniform(c->getCond()) && uniform(c->getTrueExpr()) && uniform(c->getFalseExpr());
  if (const auto* c = dyn_cast<CastExpr>(e)) return uniform(c->getSubExpr());
  // `blockIdx.x` follows its base. An arrow is refused, since it reads memory that has not been
  // checked for writes.
  if (const auto* m = dyn_cast<MemberExpr>(e)) return !m->isArrow() && uniform(m->getBase());
  // With `const int* n` as a parameter, `n[2]` is uniform if nothing may write that memory;
  // `n[threadIdx.x]` fails on its index.
  if (const auto* a = dyn_cast<ArraySubscriptExpr>(e))
    return unwritten_memory(a->getBase()) && uniform(a->getBase()) && uniform(a->getIdx());
  if (const auto* call = dyn_cast<CallExpr>(e)) {
    if (isa<CXXOperatorCallExpr, CXXMemberCallExpr>(call)) return false;
    if (!is_pure_function(ctx_.getSourceManager(), call->getDirectCallee())) return false;
    for (const Expr* arg : call->arguments())
      if (!uniform(arg)) return false;
    return true;
  }
  // A trivial copy has the value of its source, so passing a struct by value changes nothing.
  // Other constructors could run any code.
  if (const auto* c = dyn_cast<CXXConstructExpr>(e))
    return c->getNumArgs() == 1 && c->getConstructor()->isCopyOrMoveConstructor() &&
           c->getConstructor()->isTrivial() && uniform(c->getArg(0));
  if (const auto* m = dyn_cast<MaterializeTemporaryExpr>(e)) return uniform(m->getSubExpr());
  if (const auto* w = dyn_cast<ExprWithCleanups>(e)) return uniform(w->getSubExpr());
  return false;
}

// A uniform address is not enough: a thread could store there between two reads. The pointer must
// be an unchanged parameter, named directly and not through arithmetic or a local copy, and point
// to const numbers or enums.
bool Uniformity::unwritten_memory(const Expr* pointer) const {
  if (writes_anything_ || pointer == nullptr) return false;
  const auto* d = dyn_cast<DeclRefExpr>(pointer->IgnoreParenImpCasts());
  const auto* p = d != nullptr ? dyn_cast<ParmVarDecl>(d->getDecl()) : nullptr;
  if (p == nullptr || changed_parameters_.count(p) != 0 || !p->getType()->isPointerType()) return false;
  const QualType pointee = p->getType()->getPointeeType();
  if (!pointee.isConstQualified() || pointee.isVolatileQualified() || pointee->isDependentType())
    return false;
  if (!pointee->isArithmeticType() && !pointee->isEnumeralType()) return false;
  // A restricted pointer's memory is written through that pointer only, and
  // this one is const: unless a cast takes the const away.
  if (p->getType().isRestrictQualified()) return cast_types_.count(key(pointee)) == 0;
  // Without restrict the types decide. If the kernel stores only floats, reads through a `const
  // int*` parameter pass; one recorded store of an int anywhere in the body makes them fail.
  return written_types_.count(key(pointee)) == 0;
}

}  // namespace cpudevice::translate
