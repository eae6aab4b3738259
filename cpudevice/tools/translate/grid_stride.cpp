/*
 * Matches a kernel's syntax tree against a strict loop shape and, when all of it fits, returns
 * text edits that replace the loop's head and leave its body in place. compile_grid_stride turns
 * away kernels that may wait, then builds a Compiler for that one kernel. Compiler checks the
 * statements in source order and fills uniform_ on the way, because later checks ask whether a
 * value is built from what the set already holds. BodyCheck and ReadsOnly then walk the tree to
 * prove that the body can run as the statement of an `if` and that the values involved stay put. A
 * failed check gives nullopt and no edits.
 */
#include "grid_stride.h"

#include <cctype>
#include <set>

#include <clang/AST/Expr.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/AST/StmtCXX.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Lexer.h>

#include "runtime_names.h"
#include "signed_indices.h"

namespace cpudevice::translate {
namespace {

using namespace clang;

// Looks through parentheses and implicit casts, so a counter widened for a comparison still
// matches; an explicit cast gives null, which equals no counter.
const VarDecl* referenced_variable(const Expr* e) {
  const auto* ref = dyn_cast<DeclRefExpr>(e->IgnoreParenImpCasts());
  return ref == nullptr ? nullptr : dyn_cast<VarDecl>(ref->getDecl());
}

// Every use of the variables is a read of their value: no assignment,
// increment, address or reference to them.
class ReadsOnly : public RecursiveASTVisitor<ReadsOnly> {
 public:
  explicit ReadsOnly(const std::set<const VarDecl*>& variables) : variables_(variables) {}
  // Compares two counts: naming a variable adds a use, loading its value adds a read. `x[i] + i`
  // gives i 2 and 2, while a further `i++` or `&i` makes 3 uses against 2 reads. A struct
  // parameter's `p.n` also counts as a use without a read, since the load is of the member, so it
  // turns the kernel away.
  bool all_reads() const { return uses_ == reads_; }

  bool VisitDeclRefExpr(DeclRefExpr* e) {
    if (const auto* v = dyn_cast<VarDecl>(e->getDecl()); v != nullptr && variables_.count(v) != 0) ++uses_;
    return true;
  }
  bool VisitImplicitCastExpr(ImplicitCastExpr* c) {
    if (c->getCastKind() != CK_LValueToRValue) return true;
    const auto* ref = dyn_cast<DeclRefExpr>(c->getSubExpr()->IgnoreParens());
    if (ref == nullptr) return true;
    if (const auto* v = dyn_cast<VarDecl>(ref->getDecl()); v != nullptr && variables_.count(v) != 0) ++reads_;
    return true;
  }

 private:
  const std::set<const VarDecl*>& variables_;
  unsigned uses_ = 0, reads_ = 0;
};

// What the loop's body must not hold: a return, a goto or label, a break
// out of the loop itself, a __shared__ variable.
class BodyCheck : public RecursiveASTVisitor<BodyCheck> {
 public:
  bool fits = true;

  // A return inside a lambda leaves only the lambda, so its body is not entered.
  bool TraverseLambdaExpr(LambdaExpr*) { return true; }
  bool TraverseForStmt(ForStmt* s) {
    return nested([&] { return RecursiveASTVisitor::TraverseForStmt(s); });
  }
  bool TraverseWhileStmt(WhileStmt* s) {
    return nested([&] { return RecursiveASTVisitor::TraverseWhileStmt(s); });
  }
  bool TraverseDoStmt(DoStmt* s) {
    return nested([&] { return RecursiveASTVisitor::TraverseDoStmt(s); });
  }
  bool TraverseCXXForRangeStmt(CXXForRangeStmt* s) {
    return nested([&] { return RecursiveASTVisitor::TraverseCXXForRangeStmt(s); });
  }
  bool TraverseSwitchStmt(SwitchStmt* s) {
    return nested([&] { return RecursiveASTVisitor::TraverseSwitchStmt(s); });
  }
  // In the new text the body sits inside the loop over threads, where a break of its own would
  // skip the round's remaining threads. A `continue` needs no check: it moves on to the next
  // thread, and this one resumes in the next round. Returning false ends the walk, which keeps a
  // later visit from setting `fits` back to true.
  bool VisitBreakStmt(BreakStmt*) { return fits = depth_ != 0; }
  // A return would end the kernel for the whole block, not for one thread.
  bool VisitReturnStmt(ReturnStmt*) { return fits = false; }
  bool VisitGotoStmt(GotoStmt*) { return fits = false; }
  bool VisitIndirectGotoStmt(IndirectGotoStmt*) { return fits = false; }
  bool VisitLabelStmt(LabelStmt*) { return fits = false; }
  bool VisitCoreturnStmt(CoreturnStmt*) { return fits = false; }
  bool VisitVarDecl(VarDecl* v) { return fits = !v->hasAttr<CUDASharedAttr>(); }

 private:
  template <class F>
  bool nested(F traverse) {
    // Counts the loops and switches around the current statement; a break at depth 1 or more
    // leaves one of those and not the grid-stride loop.
    ++depth_;
    const bool go_on = traverse();
    --depth_;
    return go_on;
  }
  unsigned depth_ = 0;
};

class Compiler {
 public:
  Compiler(ASTContext& context, DeviceCalls& calls, const FunctionDecl& kernel)
      : ctx_(context), sm_(context.getSourceManager()), kernel_(kernel), calls_(calls) {}

  std::optional<std::vector<GridStrideEdit>> compile() {
    // A template's text serves all its instantiations, while the new head spells out one concrete
    // type for the counter.
    if (kernel_.isTemplated() || kernel_.isTemplateInstantiation()) return std::nullopt;
    const auto* body = dyn_cast_or_null<CompoundStmt>(kernel_.getBody());
    if (body == nullptr || body->body_empty() || !in_main_file(body->getSourceRange())) return std::nullopt;
    for (const ParmVarDecl* p : kernel_.parameters()) uniform_.insert(p);
    const ForStmt* loop = nullptr;
    for (const Stmt* s : body->body()) {
      // Tested before null statements are skipped, so even a stray `;` after the loop turns the
      // kernel away.
      if (loop != nullptr) return std::nullopt;  // the loop comes last
      if (isa<NullStmt>(s)) continue;
      if (const auto* decl = dyn_cast<DeclStmt>(s)) {
        if (!uniform_declarations(*decl)) return std::nullopt;
        continue;
      }
      loop = dyn_cast<ForStmt>(s);
      if (loop == nullptr) return std::nullopt;
    }
    if (loop == nullptr || !in_main_file(loop->getSourceRange())) return std::nullopt;

    // The counter, its end and its stride.
    const auto* init = dyn_cast_or_null<DeclStmt>(loop->getInit());
    if (init == nullptr || !init->isSingleDecl()) return std::nullopt;
    const auto* counter = dyn_cast<VarDecl>(init->getSingleDecl());
    // Only `T i = start` is taken, not `T i(start)` or `T i{start}`. The start alone may use
    // threadIdx, hence the `true`. It may hold no macro, because its text is searched for the word
    // threadIdx below and a macro could hide it.
    if (counter == nullptr || !counter->getType()->isIntegerType() || counter->getType()->isBooleanType() ||
        counter->getType().isConstQualified() || counter->getInit() == nullptr ||
        counter->getInitStyle() != VarDecl::CInit || !uniform(counter->getInit(), true) ||
        has_macro(counter->getInit()))
      return std::nullopt;
    const auto* cond = dyn_cast_or_null<BinaryOperator>(loop->getCond());
    // Only `i < end` with the counter on the left fits; `i <= end`, `i != end` and `end > i` do
    // not.
    if (cond == nullptr || cond->getOpcode() != BO_LT || referenced_variable(cond->getLHS()) != counter ||
        !uniform(cond->getRHS()))
      return std::nullopt;
    const auto* step = dyn_cast_or_null<CompoundAssignOperator>(loop->getInc());
    // `i++` and `i = i + s` are not compound assignments and are refused. The counter is not in
    // uniform_, so `i += i` is refused too: computing a round's counter as start plus round times
    // stride needs a stride that stays the same.
    if (step == nullptr || step->getOpcode() != BO_AddAssign ||
        referenced_variable(step->getLHS()) != counter || !step->getRHS()->getType()->isIntegerType() ||
        !uniform(step->getRHS()))
      return std::nullopt;

    // The body only reads the counter, the parameters and the declarations.
    BodyCheck check;
    // The visitors take non-const pointers, hence the casts; neither visitor changes the tree.
    check.TraverseStmt(const_cast<Stmt*>(loop->getBody()));
    if (!check.fits) return std::nullopt;
    std::set<const VarDecl*> read_only(uniform_.begin(), uniform_.end());
    read_only.insert(counter);
    ReadsOnly reads(read_only);
    reads.TraverseStmt(const_cast<Stmt*>(loop->getBody()));
    reads.TraverseStmt(const_cast<Stmt*>(loop->getInit()));
    reads.TraverseStmt(const_cast<Expr*>(cond->getRHS()));
    // Of the increment only the right side is walked. Its left side writes the counter, and
    // counting it would refuse every loop.
    reads.TraverseStmt(const_cast<Expr*>(step->getRHS()));
    for (const Stmt* s : body->body())
      if (s != loop) reads.TraverseStmt(const_cast<Stmt*>(s));
    if (!reads.all_reads()) return std::nullopt;

    // Where the new loop's text goes: the loop's head, up to its `)`, is
    // replaced; the body stays as written, the statement of an `if`.
    const unsigned head_begin = offset(loop->getForLoc()), head_end = offset(loop->getRParenLoc()) + 1;

    // Index arithmetic in int where it fits, as in a kernel without barriers.
    std::vector<GridStrideEdit> edits;
    std::vector<SignedIndex> head_indices;
    const std::vector<SignedIndex> indices = find_signed_indices(ctx_, *body);
    for (const SignedIndex& s : indices) {
      const std::string text = signed_index_text(s, source(s.begin, s.end));
      // The head is replaced as a whole, so indices inside it are worked into its new text and the
      // others become edits of their own. Ranges are half open: with a head at 40 to 80, an index
      // at 80 to 90 lies outside, while one at 75 to 85 straddles the end and the kernel is given
      // up.
      if (s.begin >= head_begin && s.end <= head_end)
        head_indices.push_back(s);
      else if (s.end <= head_begin || s.begin >= head_end)
        edits.push_back({s.begin, s.end, text});
      else
        return std::nullopt;
    }

    const std::string type = counter->getType().getUnqualifiedType().getAsString(ctx_.getPrintingPolicy());
    const std::string name = counter->getNameAsString();
    const auto [first_begin, first_end] = range(counter->getInit()->getSourceRange());
    const auto [end_begin, end_end] = range(cond->getSourceRange());
    const auto [step_begin, step_end] = range(step->getRHS()->getSourceRange());
    auto piece = [&](unsigned b, unsigned e) { return with_indices(b, e, head_indices); };

    std::string start = std::string(" const ") + names::whole_block +
                        " __cpudevice_block = " + names::begin_whole_block + "();";
    if (!indices.empty()) start += signed_indices_flag_declaration(indices);
    const unsigned open = offset(body->getLBracLoc()) + 1;
    // Begin and end are equal, so this inserts just after the opening brace, ahead of the
    // declarations. The edits are not in order of position: this one and the head come last.
    edits.push_back({open, open, start});

    // Round after round, each thread's counter is its start plus the round's
    // count of strides (wrapping as the additions would); the start depends
    // on nothing but the thread's index, which the round gives.
    std::string first = piece(first_begin, first_end);
    for (std::size_t at = first.find("threadIdx"); at != std::string::npos;
         at = first.find("threadIdx", at)) {
      const bool word =
          (at == 0 || !(std::isalnum(static_cast<unsigned char>(first[at - 1])) || first[at - 1] == '_')) &&
          (at + 9 == first.size() ||
           !(std::isalnum(static_cast<unsigned char>(first[at + 9])) || first[at + 9] == '_'));
      // Whole words only: `threadIdx.x` becomes `__cpudevice_tid.x`, but `my_threadIdx` stays. The
      // lengths are 9 for the old word and 15 for the new, so the search resumes past the
      // replacement.
      if (word) first.replace(at, 9, "__cpudevice_tid");
      at += word ? 15 : 9;
    }
    // The flag starts at 1 to let round 0 in, is cleared as each round begins and is set by any
    // thread whose condition holds. With 4 threads, start threadIdx.x, end 6 and stride 4, round 0
    // runs 0 to 3, round 1 runs 4 and 5, and round 2 runs nothing, so the flag stays 0 and the
    // loop ends.
    std::string head =
        "for (unsigned long long __cpudevice_round = 0, __cpudevice_more = 1; __cpudevice_more; "
        "++__cpudevice_round) ";
    head +=
        "for (int __cpudevice_i = (__cpudevice_more = 0, 0); __cpudevice_i < __cpudevice_block.count; "
        "++__cpudevice_i) ";
    // An `if` with an initialiser declares the thread's index without needing a closing brace
    // after the body. Only the body decides between the two names: the start has had threadIdx
    // replaced, and uniform refuses it in the end and stride.
    head += std::string("if (const uint3 __cpudevice_tid = ") +
            (reads_thread_index(loop->getBody()) ? names::enter_thread : names::thread_of) +
            "(__cpudevice_block, __cpudevice_i); true) ";
    // The new counter keeps the old name and type, so the body and the copied condition refer to
    // it unchanged. The `&&` sets the flag only when the condition holds. The start stays a single
    // argument because uniform refuses the comma operator.
    head += "if (" + type + " " + name + " = " + names::stride_step + "<" + type + ">(" + first +
            ", __cpudevice_round, (" + piece(step_begin, step_end) + ")); (" + piece(end_begin, end_end) +
            ") && (__cpudevice_more = 1, true))";
    edits.push_back({head_begin, head_end, head});
    return edits;
  }

 private:
  // Both ends must be plain file locations, since offsets taken from them index the main file's
  // buffer.
  bool in_main_file(SourceRange r) const {
    return !r.getBegin().isMacroID() && !r.getEnd().isMacroID() && sm_.isWrittenInMainFile(r.getBegin()) &&
           sm_.isWrittenInMainFile(r.getEnd());
  }
  unsigned offset(SourceLocation l) const { return sm_.getFileOffset(l); }
  std::pair<unsigned, unsigned> range(SourceRange r) const {
    // Clang's range ends at the start of its last token: for `i < 100` that is the 1, and this
    // moves past the final 0.
    const SourceLocation after = Lexer::getLocForEndOfToken(r.getEnd(), 0, sm_, ctx_.getLangOpts());
    return {offset(r.getBegin()), offset(after)};
  }
  std::string source(unsigned b, unsigned e) const {
    return sm_.getBufferData(sm_.getMainFileID()).substr(b, e - b).str();
  }
  // The text from b to e with the signed indices inside it rewritten.
  std::string with_indices(unsigned b, unsigned e, const std::vector<SignedIndex>& indices) const {
    std::string out;
    unsigned at = b;
    for (const SignedIndex& s : indices) {
      // Relies on indices sorted by begin. One outside the piece, or overlapping one already
      // written, is skipped.
      if (s.begin < at || s.end > e) continue;
      out += source(at, s.begin);
      out += signed_index_text(s, source(s.begin, s.end));
      at = s.end;
    }
    return out + source(at, e);
  }

  // Declarations before the loop: initialised with values the same for
  // every thread, and only read afterwards.
  bool uniform_declarations(const DeclStmt& decl) {
    for (const Decl* d : decl.decls()) {
      const auto* v = dyn_cast<VarDecl>(d);
      if (v == nullptr || !v->hasLocalStorage() || v->hasAttr<CUDASharedAttr>() || v->getInit() == nullptr ||
          v->getType()->isReferenceType() || !uniform(v->getInit()))
        return false;
      // Added at once, so a later declaration may build on it: after `int n = blockDim.x;`, `int m
      // = n * 2;` passes. If a later one fails, the half-filled set does no harm, as compile gives
      // up.
      uniform_.insert(v);
    }
    return true;
  }

  // A value the same for every thread of the grid: constants, parameters,
  // the declarations before the loop, blockIdx, blockDim and gridDim, with
  // arithmetic between them; no memory read, no call.
  bool uniform(const Expr* e, bool thread_index = false) const {
    // `thread_index` also admits members of threadIdx and is passed down unchanged; only the
    // counter's start sets it.
    e = e->IgnoreParens();
    if (isa<IntegerLiteral, FloatingLiteral, CharacterLiteral, CXXBoolLiteralExpr, UnaryExprOrTypeTraitExpr>(
            e))
      return true;
    if (const auto* c = dyn_cast<CastExpr>(e)) {
      // A load passes here because the recursion judges what is loaded: a parameter `n` is
      // accepted, while `*p` and `p[0]` match no accepting case below.
      if (c->getCastKind() == CK_LValueToRValue || c->getCastKind() == CK_IntegralCast ||
          c->getCastKind() == CK_IntegralToFloating || c->getCastKind() == CK_FloatingToIntegral ||
          c->getCastKind() == CK_FloatingCast || c->getCastKind() == CK_NoOp ||
          c->getCastKind() == CK_IntegralToBoolean || c->getCastKind() == CK_ArrayToPointerDecay)
        return uniform(c->getSubExpr(), thread_index);
      return false;
    }
    if (const auto* b = dyn_cast<BinaryOperator>(e))
      return !b->isAssignmentOp() && b->getOpcode() != BO_Comma && uniform(b->getLHS(), thread_index) &&
             uniform(b->getRHS(), thread_index);
    if (const auto* u = dyn_cast<UnaryOperator>(e))
      return (u->getOpcode() == UO_Minus || u->getOpcode() == UO_Plus || u->getOpcode() == UO_Not ||
              u->getOpcode() == UO_LNot) &&
             uniform(u->getSubExpr(), thread_index);
    if (const auto* c = dyn_cast<ConditionalOperator>(e))
      return uniform(c->getCond(), thread_index) && uniform(c->getTrueExpr(), thread_index) &&
             uniform(c->getFalseExpr(), thread_index);
    if (const auto* m = dyn_cast<MemberExpr>(e)) {
      const auto* base = dyn_cast<DeclRefExpr>(m->getBase()->IgnoreParenImpCasts());
      return base != nullptr &&
             (is_block_constant(base->getDecl()) || (thread_index && is_thread_index(base->getDecl())));
    }
    if (const auto* ref = dyn_cast<DeclRefExpr>(e)) {
      const ValueDecl* d = ref->getDecl();
      if (isa<EnumConstantDecl>(d)) return true;
      const auto* v = dyn_cast<VarDecl>(d);
      if (v == nullptr) return false;
      // Locals count only once they are in the set; a variable outside it must be a compile-time
      // constant without local storage.
      if (uniform_.count(v) != 0) return true;
      return !v->hasLocalStorage() &&
             (v->isConstexpr() || (v->getType().isConstQualified() && v->getType()->isArithmeticType() &&
                                   v->getInit() != nullptr && v->getInit()->isIntegerConstantExpr(ctx_)));
    }
    return false;
  }

  // Whether any part of the expression comes from a macro.
  static bool has_macro(const Stmt* s) {
    // Checking the ends alone would miss a macro in the middle, as N in `a + N * b`, so the
    // children are asked too.
    if (s->getBeginLoc().isMacroID() || s->getEndLoc().isMacroID()) return true;
    for (const Stmt* child : s->children())
      if (child != nullptr && has_macro(child)) return true;
    return false;
  }

  // Whether the loop's body may read threadIdx (itself, through a function
  // it calls or an assert's report).
  bool reads_thread_index(const Stmt* s) {
    if (const auto* ref = dyn_cast<DeclRefExpr>(s); ref != nullptr && is_thread_index(ref->getDecl()))
      return true;
    if (reports_thread_index(s)) return true;
    bool found = false;
    // A null callee with `found` true is a call through a pointer, which DeviceCalls answers with
    // yes; with `found` false the null means no call.
    const FunctionDecl* callee = callee_of(s, found);
    if (found && calls_.may_read_thread_index(callee)) return true;
    for (const Stmt* child : s->children())
      if (child != nullptr && reads_thread_index(child)) return true;
    return false;
  }

  ASTContext& ctx_;
  const SourceManager& sm_;
  const FunctionDecl& kernel_;
  DeviceCalls& calls_;
  // Grows in source order: the parameters first, then each accepted declaration.
  std::set<const VarDecl*> uniform_;
};

}  // namespace

std::optional<std::vector<GridStrideEdit>> compile_grid_stride(ASTContext& context, DeviceCalls& calls,
                                                               const FunctionDecl& kernel) {
  // A round runs one thread's body to its end before the next thread starts, so a wait inside it
  // could not be met by the others.
  if (calls.may_wait_at_barrier(&kernel) || calls.may_wait_for_threads(&kernel)) return std::nullopt;
  return Compiler(context, calls, kernel).compile();
}

}  // namespace cpudevice::translate
