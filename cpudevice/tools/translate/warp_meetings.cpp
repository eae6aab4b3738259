/*
 * Finds the calls in a kernel's syntax tree at which threads meet (warp functions, cooperative
 * group collectives, block votes), decides whether the statement around such a call can be split
 * there, and writes the source text that replaces it. For a kernel template, resolve_calls_through
 * must run first: it fills a static table of instantiations through which meeting_callee names
 * calls the pattern leaves unresolved. meeting_statement then gives the call to split at, a reason
 * for refusing, or an empty result. The text functions at the end take that call, and the pieces
 * written for one meeting fit together only when they are given the same id.
 */
#include "warp_meetings.h"

#include <map>
#include <set>
#include <string_view>
#include <vector>

#include <clang/AST/ExprCXX.h>
#include <clang/AST/ParentMapContext.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Lexer.h>

#include "device_calls.h"
#include "runtime_names.h"

namespace cpudevice::translate {
namespace {

using namespace clang;

// The warp functions of cpudevice/warp_functions.h (and their overloads
// for halves): each is one meeting of the lanes of its mask.
constexpr std::string_view meeting_functions[] = {
    "__syncwarp",       "__shfl_sync",       "__shfl_up_sync",    "__shfl_down_sync",  "__shfl_xor_sync",
    "__ballot_sync",    "__all_sync",        "__any_sync",        "__uni_sync",        "__match_any_sync",
    "__match_all_sync", "__reduce_add_sync", "__reduce_min_sync", "__reduce_max_sync", "__reduce_and_sync",
    "__reduce_or_sync", "__reduce_xor_sync",
};

// The collectives of cooperative groups (cooperative_groups.h and
// cooperative_groups/reduce.h) held as meetings: the members of a tile or a
// coalesced group, and reduce and sync over one.
constexpr std::string_view group_members[] = {
    "shfl", "shfl_up", "shfl_down", "shfl_xor", "any", "all", "ballot", "match_any", "match_all", "sync",
};

// Climbs through all enclosing contexts, so members of a class and functions of a nested namespace
// count as well. A namespace of this name matches at any depth, whatever encloses it.
bool in_cooperative_groups(const FunctionDecl* f) {
  for (const DeclContext* c = f->getDeclContext(); c != nullptr; c = c->getParent())
    if (const auto* n = dyn_cast<NamespaceDecl>(c); n != nullptr && n->getName() == "cooperative_groups")
      return true;
  return false;
}

// Takes null, and gives false for it, so the result of a failed cast can be passed straight in.
// The identifier is tested before getName, which may not be called on operators, constructors and
// other names that are no plain identifier.
bool named(const NamedDecl* d, std::string_view name) {
  return d != nullptr && d->getIdentifier() != nullptr && std::string_view(d->getName()) == name;
}

// __syncthreads_count, _and, _or: a barrier that is a meeting of the block.
bool is_block_vote_function(const FunctionDecl* f) {
  // getRedeclContext looks through an extern "C" block, so a function declared in one still counts
  // as global. A member or a namespace's function of the same name does not.
  if (f == nullptr || !waits_for_threads(f) || f->isCXXClassMember() ||
      !f->getDeclContext()->getRedeclContext()->isTranslationUnit())
    return false;
  return named(f, "__syncthreads_count") || named(f, "__syncthreads_and") || named(f, "__syncthreads_or");
}

// cooperative_groups::inclusive_scan and exclusive_scan (cooperative_groups/scan.h).
bool is_group_scan(const FunctionDecl* f) { return named(f, "inclusive_scan") || named(f, "exclusive_scan"); }

// Members are matched by their class and name, free functions by name alone. Whether this
// particular call can be a meeting is a separate question, answered by group_call_problem.
bool is_group_collective(const FunctionDecl* f) {
  if (f == nullptr || !waits_for_threads(f) || is_barrier(f) || !in_cooperative_groups(f) ||
      f->getIdentifier() == nullptr)
    return false;
  if (const auto* m = dyn_cast<CXXMethodDecl>(f)) {
    // This is the class that declares the method, not the one it is called on: a tile's inherited
    // sync arrives here as a member of its base. So thread_group has to be accepted here, and
    // group_call_problem looks at the object's own type afterwards.
    const CXXRecordDecl* group = m->getParent();
    if (!named(group, "thread_block_tile") && !named(group, "coalesced_group") &&
        !named(group, "thread_group"))
      return false;
    for (std::string_view name : group_members)
      if (named(f, name)) return true;
    return false;
  }
  return named(f, "reduce") || named(f, "sync") || named(f, "wait") || named(f, "wait_prior") ||
         is_group_scan(f);
}

// The group a collective of cooperative groups is called on.
const CXXRecordDecl* group_of(const CallExpr& call) {
  // Stays null for a free function without arguments. The result is also null when the operand's
  // type is no class, as for a member called through a pointer; group_call_problem refuses both.
  const Expr* group = nullptr;
  if (const auto* m = dyn_cast<CXXMemberCallExpr>(&call))
    group = m->getImplicitObjectArgument();
  else if (call.getNumArgs() > 0)
    group = call.getArg(0);
  // A tile's sync is its base's, called on the tile.
  return group == nullptr
             ? nullptr
             : group->IgnoreParenImpCasts()->getType().getNonReferenceType()->getAsCXXRecordDecl();
}

// Whether evaluating `e` again (for the result of the call it is an
// operand of) changes nothing: no assignment, increment, or call but of
// the groups' own functions, constexpr functions and empty classes'
// constructors.
bool evaluates_again(const Expr* e) {
  struct Effects : RecursiveASTVisitor<Effects> {
    bool found = false;
    // Without this the visitor passes over code the source does not spell out, such as implicit
    // constructor calls, and their effects would be missed.
    bool shouldVisitImplicitCode() const { return true; }
    bool VisitBinaryOperator(BinaryOperator* b) {
      if (b->isAssignmentOp()) found = true;
      return true;
    }
    bool VisitUnaryOperator(UnaryOperator* u) {
      if (u->isIncrementDecrementOp()) found = true;
      return true;
    }
    bool VisitCallExpr(CallExpr* c) {
      const FunctionDecl* f = c->getDirectCallee();
      // A call with no known callee, through a function pointer or unresolved in a template,
      // counts as an effect. A group function that waits does too unless it is constexpr: running
      // it again would be one more wait.
      if (f == nullptr || (!f->isConstexpr() && (!in_cooperative_groups(f) || waits_for_threads(f))))
        found = true;
      return true;
    }
    bool VisitCXXConstructExpr(CXXConstructExpr* c) {
      const CXXRecordDecl* r = c->getConstructor()->getParent();
      // One of the three is enough to accept a constructor: an empty class, a trivial constructor
      // or a constexpr one.
      if (!r->isEmpty() && !c->getConstructor()->isTrivial() && !c->getConstructor()->isConstexpr())
        found = true;
      return true;
    }
    // The assignment is also the return value, true, so the traversal simply goes on.
    bool VisitCXXNewExpr(CXXNewExpr*) { return found = true; }
    bool VisitCXXDeleteExpr(CXXDeleteExpr*) { return found = true; }
    bool VisitStmtExpr(StmtExpr*) { return found = true; }
  } effects;
  effects.TraverseStmt(const_cast<Expr*>(e));
  return !effects.found;
}

// Why a call of a collective of cooperative groups cannot be a meeting, or
// empty when it can.
std::string group_call_problem(ASTContext& context, const CallExpr& call) {
  // The callee is used without a null test. That holds because meeting_callee never resolves a
  // pattern's call to a group collective, so a call that gets here names its function directly.
  const FunctionDecl* f = call.getDirectCallee();
  const std::string name = f->getQualifiedNameAsString();
  const CXXRecordDecl* group = group_of(call);
  const bool tile = named(group, "thread_block_tile");
  // A plain thread_group, or a group whose class is not known (null), ends here.
  if (!tile && !named(group, "coalesced_group"))
    return "it calls " + name + " on a group that may be the whole block";
  // A scalar passes whatever its size, so the caller tests the size once more: a long double of 16
  // bytes is small by this test and is refused by the next one.
  auto small = [&](QualType t) {
    return t->isScalarType() || (t.isTrivialType(context) && !t->isArrayType() &&
                                 context.getTypeSizeInChars(t).getQuantity() <= 8);
  };
  if (named(f, "reduce") || is_group_scan(f)) {
    if (!tile) return "it calls " + name + " over a coalesced group";
    // A scan of two arguments, inclusive_scan(tile, x), leaves its operator out. A reduce needs
    // all three, and a scan of four, with an initial value, is refused as an unknown form.
    const bool default_operator = is_group_scan(f) && call.getNumArgs() == 2;
    if (call.getNumArgs() != 3 && !default_operator)
      return "it calls " + name + " in a form the compiler does not know";
    const QualType value = call.getType().getCanonicalType();
    if (!small(value) || context.getTypeSizeInChars(value).getQuantity() > 8)
      return "it calls " + name + " on values of more than 8 bytes or not trivial";
    // The operator has to be known from its type alone. A function pointer has no class, so op is
    // null and the call is refused; so are a lambda and a class with members.
    const CXXRecordDecl* op =
        default_operator ? nullptr : call.getArg(2)->getType().getNonReferenceType()->getAsCXXRecordDecl();
    if (!default_operator &&
        (op == nullptr || !op->isEmpty() || op->isLambda() || !op->hasDefaultConstructor()))
      return "it calls " + name + " with an operator that is not a class without members";
  } else if (named(f, "shfl") || named(f, "shfl_up") || named(f, "shfl_down") || named(f, "shfl_xor")) {
    // Values of more than 8 bytes meet by the threads' indices (cooperative_groups.h).
    if (call.getNumArgs() < 1) return "it calls " + name + " in a form the compiler does not know";
    // The type comes from the argument, not from the call, and unlike reduce there is no limit on
    // its size. A dependent type is refused first, as nothing can be said about its layout.
    const QualType value = call.getArg(0)->getType().getNonReferenceType().getCanonicalType();
    if (value->isDependentType() || !value.isTriviallyCopyableType(context) || value->isArrayType())
      return "it calls " + name + " on values that are not trivially copyable";
  }
  const auto* member = dyn_cast<CXXMemberCallExpr>(&call);
  // A free function has no object argument. Its group is its first argument, which the loop below
  // covers.
  bool again = member == nullptr || evaluates_again(member->getImplicitObjectArgument());
  for (const Expr* arg : call.arguments()) again = again && evaluates_again(arg);
  if (!again) return "an operand of " + name + ", which runs again for its result, may have effects";
  return "";
}

// The instantiations of the kernel template being compiled, and the warp
// functions its pattern's unresolved calls reach.
struct Instances {
  // Instantiations with a body only, in the order the template lists them; empty for a kernel that
  // is no template.
  std::vector<const FunctionDecl*> bodies;
  // What meeting_callee found for a call of the pattern. Null is stored too and means that the
  // instantiations give no common warp function.
  std::map<const CallExpr*, const FunctionDecl*> resolved;
};
// One table for the whole program: it describes the kernel last given to resolve_calls_through,
// and answers about another kernel's unresolved calls need that function to run again.
Instances& instances() {
  static Instances i;
  return i;
}

struct Calls : RecursiveASTVisitor<Calls> {
  std::vector<const CallExpr*> found;
  bool shouldVisitImplicitCode() const { return true; }
  // Returns without descending: a call in a lambda's body runs when the lambda is called, not
  // where the lambda is written.
  bool TraverseLambdaExpr(LambdaExpr*) { return true; }
  bool VisitCallExpr(CallExpr* c) {
    if (is_loop_meeting(meeting_callee(c))) found.push_back(c);
    return true;
  }
};

// The calls come in the visitor's order, an outer call before those in its operands. The visitor
// wants a non-const statement but changes nothing, and a null statement gives an empty list.
std::vector<const CallExpr*> calls_in(const Stmt* s) {
  Calls calls;
  calls.TraverseStmt(const_cast<Stmt*>(s));
  return calls.found;
}

// The statement or declaration above `node`, as clang's parent map says.
DynTypedNode parent_of(ASTContext& context, const DynTypedNode& node) {
  // A node with no parent or with several gives an empty node, from which get returns null;
  // meeting_statement takes that as a place it cannot follow.
  const auto parents = context.getParents(node);
  return parents.size() == 1 ? parents[0] : DynTypedNode();
}

// Gives the text as written: where the range comes from a macro, it is the macro's use and not
// what it expands to.
std::string source_of(ASTContext& context, SourceRange range) {
  const SourceManager& sm = context.getSourceManager();
  const CharSourceRange r = sm.getExpansionRange(range);
  return Lexer::getSourceText(r, sm, context.getLangOpts()).str();
}

// A meeting whose lane calls the function again for its result.
bool called_again(const FunctionDecl* f) { return is_group_collective(f) || is_block_vote_function(f); }

}  // namespace

// The old entries must go first, as they are keyed by nodes of the previous kernel. An explicit
// specialization is left out, since it has a body of its own and its calls do not correspond to
// the pattern's.
void resolve_calls_through(const FunctionDecl* kernel) {
  Instances& i = instances();
  i.bodies.clear();
  i.resolved.clear();
  if (const FunctionTemplateDecl* t = kernel->getDescribedFunctionTemplate())
    for (const FunctionDecl* s : t->specializations())
      if (s->isTemplateInstantiation() && s->getBody() != nullptr) i.bodies.push_back(s);
}

namespace {

// The call an instantiation makes where the pattern makes `call`: null
// when it makes none there (an operator on built-in types).
const CallExpr* instance_call(const FunctionDecl* instance, const CallExpr* call) {
  // An instantiated call keeps the source locations of the call it was made from, so equal begin
  // and end locations pair the two. The first match ends the search.
  struct Find : RecursiveASTVisitor<Find> {
    const CallExpr* pattern;
    const CallExpr* found = nullptr;
    explicit Find(const CallExpr* p) : pattern(p) {}
    bool TraverseLambdaExpr(LambdaExpr*) { return true; }
    bool VisitCallExpr(CallExpr* c) {
      // The instantiation's call may have more arguments: its callee's defaults.
      if (c->getBeginLoc() != pattern->getBeginLoc() || c->getEndLoc() != pattern->getEndLoc() ||
          c->getNumArgs() < pattern->getNumArgs())
        return true;
      found = c;
      return false;
    }
  } find(call);
  find.TraverseStmt(const_cast<Stmt*>(instance->getBody()));
  return find.found;
}

}  // namespace

// A call that names its function gives that function, meeting or not, so callers still test it
// with is_loop_meeting. Otherwise each instantiation is asked, and all must reach a warp function
// of one name. Their overloads may differ, say int in one and float in another; the first one's is
// returned.
const FunctionDecl* meeting_callee(const CallExpr* call) {
  if (call == nullptr) return nullptr;
  if (const FunctionDecl* f = call->getDirectCallee()) return f;
  if (!isa<UnresolvedLookupExpr>(call->getCallee()->IgnoreParenImpCasts())) return nullptr;
  Instances& i = instances();
  if (i.bodies.empty()) return nullptr;
  if (const auto it = i.resolved.find(call); it != i.resolved.end()) return it->second;
  const FunctionDecl* first = nullptr;
  for (const FunctionDecl* instance : i.bodies) {
    const CallExpr* found = instance_call(instance, call);
    const FunctionDecl* f = found == nullptr ? nullptr : found->getDirectCallee();
    // Plain warp functions only: a collective of cooperative groups reads
    // its operands' types, which the pattern does not know.
    if (f == nullptr || !is_loop_meeting(f) || called_again(f) ||
        (first != nullptr && first->getName() != f->getName())) {
      // One instantiation that disagrees settles it: the call is no meeting for the pattern, and
      // that answer is kept as null.
      first = nullptr;
      break;
    }
    if (first == nullptr) first = f;
  }
  i.resolved[call] = first;
  return first;
}

// True only if no instantiation's version of an unresolved call waits. False also stands for "not
// known here": for a call that names its function, for a kernel without instantiations, and for a
// callee that cannot be found.
bool plain_in_every_instance(DeviceCalls& calls, const CallExpr* call) {
  if (call->getDirectCallee() != nullptr ||
      !isa<UnresolvedLookupExpr>(call->getCallee()->IgnoreParenImpCasts()))
    return false;
  const Instances& i = instances();
  if (i.bodies.empty()) return false;
  for (const FunctionDecl* instance : i.bodies) {
    const CallExpr* found = instance_call(instance, call);
    if (found == nullptr) {
      // No call there, but an operator on built-in types, or the call is
      // not found at all.
      if (!isa<CXXOperatorCallExpr>(call)) return false;
      continue;
    }
    const FunctionDecl* f = found->getDirectCallee();
    if (f == nullptr || waits_for_threads(f) || calls.may_wait_at_barrier(f) || calls.may_wait_for_threads(f))
      return false;
  }
  return true;
}

bool is_block_vote(const FunctionDecl* f) { return is_block_vote_function(f); }

// The direct callee is enough, because meeting_callee never resolves an unresolved call to a block
// vote.
bool contains_block_vote(const Stmt* s) {
  for (const CallExpr* c : calls_in(s))
    if (is_block_vote_function(c->getDirectCallee())) return true;
  return false;
}

// The first test must come before the one for members, since tile.shfl and its like are members
// and are meetings. Null is allowed and gives false.
bool is_loop_meeting(const FunctionDecl* f) {
  if (called_again(f)) return true;
  if (f == nullptr || !waits_for_threads(f) || f->isCXXClassMember()) return false;
  const IdentifierInfo* id = f->getIdentifier();
  if (id == nullptr) return false;
  for (std::string_view name : meeting_functions)
    if (std::string_view(id->getName()) == name) return true;
  return false;
}

// The two kinds of meeting differ in how the result is had: here it is read from the meeting and
// the call disappears, while the others are called a second time.
bool replaced_by_result(const FunctionDecl* f) { return is_loop_meeting(f) && !called_again(f); }

bool calls_index_reader(DeviceCalls& calls, const Stmt* s) {
  struct Readers : RecursiveASTVisitor<Readers> {
    DeviceCalls& calls;
    bool found = false;
    explicit Readers(DeviceCalls& c) : calls(c) {}
    bool shouldVisitImplicitCode() const { return true; }
    bool VisitStmt(Stmt* st) {
      bool is_call = false;
      const FunctionDecl* f = callee_of(st, is_call);
      // A warp function replaced by its result does not count, since its call is gone from the
      // compiled text. Unlike calls_in, this visitor also looks inside lambdas.
      if ((is_call && calls.may_read_thread_index(f) && !replaced_by_result(f)) || reports_thread_index(st))
        found = true;
      return true;
    }
  } readers(calls);
  readers.TraverseStmt(const_cast<Stmt*>(s));
  return readers.found;
}

bool contains_meeting(const Stmt* s) { return s != nullptr && !calls_in(s).empty(); }

// Three outcomes: a call with an empty reason when s can be split there; null with a reason when
// it cannot; and an empty result when s has no meeting of its own, though a statement nested in it
// may.
MeetingStatement meeting_statement(ASTContext& context, const Stmt* s) {
  const std::vector<const CallExpr*> calls = calls_in(s);
  if (calls.empty()) return {};
  const auto* decl = dyn_cast<DeclStmt>(s);
  // Only an expression or a declaration of one variable can be split as a whole. In "int a = f(),
  // b = g();" the second initialiser may depend on the first, so a meeting there is refused below.
  const bool statement = isa<Expr>(s) || (decl != nullptr && decl->isSingleDecl());
  // An if whose condition holds the one warp function of it, with none in
  // its branches: split before it as a statement, its condition reading the
  // lane's result.
  bool deciding_if = false;
  for (const CallExpr* call : calls) {
    const std::string name = meeting_callee(call)->getNameAsString();
    DynTypedNode cur = DynTypedNode::create(*static_cast<const Stmt*>(call));
    // Climbs from the call to s and checks that nothing on the way decides whether the call runs.
    // No step is needed when s is the call itself.
    while (call != s) {
      const DynTypedNode up = parent_of(context, cur);
      const Stmt* p = up.get<Stmt>();
      if (p == s) break;
      // A variable is no statement, so p is null for it. This case has to come before the null
      // test, or every initialiser would be refused.
      if (const auto* v = up.get<VarDecl>()) {
        if (decl != nullptr && decl->isSingleDecl() && decl->getSingleDecl() == v) break;
        if (!statement && decl == nullptr) break;  // declared in a statement of s: a meeting point of its own
        return {nullptr, "it calls " + name + " in a declaration it cannot split"};
      }
      if (p == nullptr) return {nullptr, "it calls " + name + " where the compiler cannot follow it"};
      if (!isa<Expr>(p)) {
        if (statement) return {nullptr, "it calls " + name + " inside a statement expression"};
        break;  // inside a statement of s: a meeting point of its own
      }
      const Stmt* c = cur.get<Stmt>();
      // Only the right operand is a problem: "__any_sync(m, p) && a" passes, "a && __any_sync(m,
      // p)" does not, because there some threads may skip the call.
      if (const auto* b = dyn_cast<BinaryOperator>(p);
          b != nullptr && (b->isLogicalOp() || b->isCommaOp()) && b->getRHS() == c)
        return {nullptr, "it calls " + name + " after another operand that decides or changes its own"};
      // The condition itself is evaluated in any case, so a meeting there passes.
      if (const auto* o = dyn_cast<AbstractConditionalOperator>(p); o != nullptr && o->getCond() != c)
        return {nullptr, "it calls " + name + " in one branch of a conditional expression"};
      cur = up;
    }
    if (!statement) {
      // A call in s's own header (an if's condition, a loop's) rather than
      // in a statement of its body.
      const Stmt* top = call;
      const Stmt* owner = nullptr;
      // Climbs to the outermost expression around the call. It is in the header of s exactly when
      // s owns that expression and holds it as a condition or, in a for, as the increment.
      for (DynTypedNode at = DynTypedNode::create(*top);;) {
        const DynTypedNode up = parent_of(context, at);
        const Stmt* p = up.get<Stmt>();
        if (p == nullptr || !isa<Expr>(p)) {
          owner = p;
          break;
        }
        top = p;
        at = up;
      }
      bool in_header = false;
      if (owner == s) {
        if (const auto* i = dyn_cast<IfStmt>(s)) in_header = i->getCond() == top;
        if (const auto* f = dyn_cast<ForStmt>(s)) in_header = f->getCond() == top || f->getInc() == top;
        if (const auto* w = dyn_cast<WhileStmt>(s)) in_header = w->getCond() == top;
        if (const auto* d = dyn_cast<DoStmt>(s)) in_header = d->getCond() == top;
        if (const auto* w = dyn_cast<SwitchStmt>(s)) in_header = w->getCond() == top;
      }
      const auto* i = dyn_cast<IfStmt>(s);
      // For "if (__any_sync(m, p)) x = 1;" the condition is evaluated once, so splitting before
      // the if is enough. A loop evaluates its condition every round, which one split before it
      // cannot serve.
      if (in_header && i != nullptr && i->getCond() == top && !contains_meeting(i->getThen()) &&
          !contains_meeting(i->getElse())) {
        deciding_if = true;
        in_header = false;
      }
      if (in_header) return {nullptr, "the result of " + name + " decides a loop or an if"};
    }
  }
  // The calls found all belong to nested statements, which are asked about on their own.
  if (!statement && !deciding_if) return {};
  if (calls.size() > 1) {
    const std::string why = "it calls " + meeting_callee(calls[1])->getNameAsString() +
                            " and another warp function in one statement";
    if (!statement) return {nullptr, why};
    // Two calls side by side may share the statement; "__shfl_sync(m, __ballot_sync(m, p), 1)" may
    // not. The test compares source ranges: c is nested when it begins no earlier than the other
    // and ends no later.
    const SourceManager& sm = context.getSourceManager();
    // One inside another's operands needs that one's result first.
    for (const CallExpr* c : calls)
      for (const CallExpr* other : calls)
        if (other != c && !sm.isBeforeInTranslationUnit(c->getBeginLoc(), other->getBeginLoc()) &&
            !sm.isBeforeInTranslationUnit(other->getEndLoc(), c->getEndLoc()))
          return {nullptr, "it calls " + meeting_callee(c)->getNameAsString() + " in the operands of " +
                               meeting_callee(other)->getNameAsString()};
    // Stricter than for a single warp function: "x = __shfl_sync(m, i++, 0);" passes alone, but is
    // refused once a second warp function joins the statement.
    for (const CallExpr* c : calls) {
      if (!replaced_by_result(meeting_callee(c)) || c->getBeginLoc().isMacroID() ||
          c->getEndLoc().isMacroID())
        return {nullptr, why};
      for (const Expr* arg : c->arguments())
        if (!evaluates_again(arg)) return {nullptr, why};
    }
    MeetingStatement m{calls.front(), ""};
    m.more.assign(calls.begin() + 1, calls.end());
    return m;
  }
  const CallExpr* call = calls.front();
  // bring_text cuts the source at the call's offsets, and in a macro's expansion these would all
  // fall on the macro's use.
  if (call->getBeginLoc().isMacroID() || call->getEndLoc().isMacroID())
    return {nullptr, "its call of " + meeting_callee(call)->getNameAsString() + " comes from a macro"};
  if (is_group_collective(meeting_callee(call)))
    if (std::string why = group_call_problem(context, *call); !why.empty()) return {nullptr, why};
  // bring_text and take_text both write the call of a block vote, so its operands are evaluated
  // twice. A plain warp function's are not, and it needs no such test.
  if (is_block_vote_function(meeting_callee(call)))
    for (const Expr* arg : call->arguments())
      if (!evaluates_again(arg))
        return {nullptr, "an operand of " + meeting_callee(call)->getNameAsString() +
                             ", which runs again for its result, may have effects"};
  return {call, ""};
}

std::string meeting_name(int id) { return "__cpudevice_meeting_" + std::to_string(id); }
std::string condition_name(int id) { return "__cpudevice_condition_" + std::to_string(id); }

// For id 3 this declares __cpudevice_meeting_3, the name that bring_text, meeting_op and take_text
// use for the same id. The leading space keeps the text apart from what it is put after.
std::string meeting_declaration(int id, const std::string& block) {
  return " auto* const " + meeting_name(id) + " = " + names::loop_meeting + "(" + block + ");";
}
std::string condition_declaration(int id, const std::string& block) {
  return " auto* const " + condition_name(id) + " = " + names::thread_slots + "<bool>(" + block + ");";
}

// What a lane does on arriving. A function that is called again is run here with its value
// dropped; take_text runs it a second time for the result. call_text must begin where the call
// begins in the source, as the offsets below are applied to it.
std::string bring_text(ASTContext& context, int id, const CallExpr& call, const std::string& call_text,
                       const std::string& thread) {
  const FunctionDecl* f = meeting_callee(&call);
  if (called_again(f))
    return std::string(" ") + names::bring_to_meeting + "(" + meeting_name(id) + ", " + thread +
           "); static_cast<void>(" + call_text + ");";
  // The call with its function's twin in lane_operands, which gives the
  // operands the lane brings.
  const SourceManager& sm = context.getSourceManager();
  const Expr* callee = call.getCallee()->IgnoreParenImpCasts();
  const unsigned begin = sm.getFileOffset(sm.getExpansionLoc(call.getBeginLoc()));
  const unsigned name_begin = sm.getFileOffset(sm.getExpansionLoc(callee->getBeginLoc()));
  // The end location is the start of the callee's last token, so the end of that token is looked
  // up. With "__any_sync(m, p)" at offset 100 the name runs from 100 to 110: what precedes it is
  // empty, "(m, p)" is kept, and the prefixed name goes between. A qualifier such as "::" is part
  // of the callee and is dropped with it.
  const unsigned name_end = sm.getFileOffset(
      Lexer::getLocForEndOfToken(sm.getExpansionLoc(callee->getEndLoc()), 0, sm, context.getLangOpts()));
  std::string operands = call_text;
  // The order of the tests keeps the unsigned differences from wrapping. If the offsets do not fit
  // call_text, it is used unchanged.
  if (name_begin >= begin && name_end >= name_begin && name_end - begin <= call_text.size())
    operands = call_text.substr(0, name_begin - begin) + names::lane_operands + f->getNameAsString() +
               call_text.substr(name_end - begin);
  return std::string(" ") + names::bring_operands + "(" + meeting_name(id) + ", " + thread + ", " + operands +
         ");";
}

std::string meeting_op(const CallExpr& call, int id) {
  const FunctionDecl* f = meeting_callee(&call);
  if (called_again(f)) return meeting_name(id) + "->op";
  const std::string name = f->getNameAsString();
  // The first parameter is the mask, so the second gives the value's type. It matters for minimum
  // and maximum only, where the same bits order differently: 0xffffffff is the largest unsigned
  // int but -1 as an int.
  const bool is_unsigned = f->getNumParams() > 1 && f->getParamDecl(1)->getType()->isUnsignedIntegerType();
  static const std::pair<std::string_view, std::string_view> ops[] = {
      {"__syncwarp", "sync"},
      {"__shfl_sync", "shuffle"},
      {"__shfl_up_sync", "shuffle_up"},
      {"__shfl_down_sync", "shuffle_down"},
      {"__shfl_xor_sync", "shuffle_xor"},
      {"__ballot_sync", "ballot"},
      {"__all_sync", "all"},
      {"__any_sync", "any"},
      {"__uni_sync", "uni"},
      {"__match_any_sync", "match_any"},
      {"__match_all_sync", "match_all"},
      {"__reduce_add_sync", "reduce_add"},
      {"__reduce_and_sync", "reduce_and"},
      {"__reduce_or_sync", "reduce_or"},
      {"__reduce_xor_sync", "reduce_xor"},
  };
  // Every name in meeting_functions has an entry in the table or one of the two lines below. A
  // name added there needs one here too, or op stays empty and the text ends in "::".
  std::string op;
  for (const auto& [function, value] : ops)
    if (name == function) op = value;
  if (name == "__reduce_min_sync") op = is_unsigned ? "reduce_min_unsigned" : "reduce_min_signed";
  if (name == "__reduce_max_sync") op = is_unsigned ? "reduce_max_unsigned" : "reduce_max_signed";
  return std::string(names::warp_op) + "::" + op;
}

std::string take_text(ASTContext& context, int id, const CallExpr& call, const std::string& call_text,
                      const std::string& thread) {
  // A comma expression: the lane first takes its turn from the meeting, then the call gives the
  // value. The outer parentheses let it stand wherever the call stood.
  if (called_again(meeting_callee(&call)))
    return std::string("(") + names::take_from_meeting + "(" + meeting_name(id) + ", " + thread + "), " +
           call_text + ")";
  // The form with three arguments also writes through its last one, so that operand is passed on,
  // as the source spells it and in parentheses to keep it one argument.
  if (meeting_callee(&call)->getName() == "__match_all_sync" && call.getNumArgs() == 3)
    return std::string(names::meeting_match_all) + "(" + meeting_name(id) + ", " + thread + ", (" +
           source_of(context, call.getArg(2)->getSourceRange()) + "))";
  // decltype needs only the type and does not evaluate the call, so the operands do not run a
  // second time.
  return std::string(names::meeting_result) + "<decltype(" + call_text + ")>(" + meeting_name(id) + ", " +
         thread + ")";
}

}  // namespace cpudevice::translate
