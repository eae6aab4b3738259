/*
 * Finds assignments that count on lanes running in lock-step and splits them in the source text
 * through a clang Rewriter. Recognition is purely on the syntax tree: lock_step_array takes an
 * assignment apart, checks that its left side is a volatile element, and searches the right side
 * for a different element of the same variable. Finder walks a function body, asks that question
 * of each statement, and tries a textual replacement on every match. Whether the replacement
 * succeeded decides which of two lists the statement joins, and after the walk each non-empty list
 * becomes one warning line.
 */
#include "lock_step.h"

#include <clang/AST/Expr.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/ParentMapContext.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Lexer.h>

#include "runtime_names.h"

namespace cpudevice::translate {
namespace {

using namespace clang;

// An element access through a volatile variable: the variable and the index.
struct Element {
  const VarDecl* var = nullptr;
  const Expr* index = nullptr;
};

// Parentheses and implicit casts, such as array decay, are stripped so the base shows as a plain
// variable. `data[i]` gives {data, i}; `s.data[i]`, `*(data + i)` and `m[i][j]` give an empty
// Element.
Element volatile_element(const Expr* e) {
  const auto* subscript = dyn_cast<ArraySubscriptExpr>(e->IgnoreParenImpCasts());
  if (subscript == nullptr || !subscript->getType().isVolatileQualified()) return {};
  const auto* ref = dyn_cast<DeclRefExpr>(subscript->getBase()->IgnoreParenImpCasts());
  const auto* var = ref != nullptr ? dyn_cast<VarDecl>(ref->getDecl()) : nullptr;
  if (var == nullptr) return {};
  return {var, subscript->getIdx()};
}

// Whether two index expressions are the same (then the statement only
// updates its own element, which needs no other lane).
bool same_index(const ASTContext& context, const Expr* a, const Expr* b) {
  // The profiles compare structure, not value: `i` and `(i)` match, while `i + 1` and `1 + i`
  // differ and so count as different elements.
  llvm::FoldingSetNodeID x, y;
  a->IgnoreParenImpCasts()->Profile(x, context, true);
  b->IgnoreParenImpCasts()->Profile(y, context, true);
  return x == y;
}

// Whether `s` reads an element of `var` other than the one at `index`.
bool reads_other_element(const ASTContext& context, const Stmt* s, const VarDecl* var, const Expr* index) {
  if (s == nullptr) return false;
  if (const auto* e = dyn_cast<Expr>(s)) {
    const Element el = volatile_element(e);
    // `var` must not be null: an empty Element then fails the first test, and its null index is
    // never profiled.
    if (el.var == var && !same_index(context, el.index, index)) return true;
  }
  // A child can be null, for an optional part left out, hence the test on entry.
  for (const Stmt* child : s->children())
    if (reads_other_element(context, child, var, index)) return true;
  return false;
}

// The two sides of an assignment, plain or compound, with its operator's
// spelling; a template's dependent assignment may be an operator call.
struct Assignment {
  const Expr* lhs = nullptr;
  const Expr* rhs = nullptr;
  SourceLocation op;
};

Assignment assignment_of(const Stmt* s) {
  // Compound assignments are a subclass of BinaryOperator, so `=` and `+=` both pass here.
  if (const auto* b = dyn_cast<BinaryOperator>(s); b != nullptr && b->isAssignmentOp())
    return {b->getLHS(), b->getRHS(), b->getOperatorLoc()};
  if (const auto* c = dyn_cast<CXXOperatorCallExpr>(s);
      c != nullptr && c->isAssignmentOp() && c->getNumArgs() == 2)
    return {c->getArg(0), c->getArg(1), c->getOperatorLoc()};
  return {};
}

}  // namespace

// Only the right side is searched, so the read that `+=` makes of its own element does not count:
// `data[i] += data[i + 8]` matches, `data[i] += 1` does not.
const VarDecl* lock_step_array(const ASTContext& context, const Stmt* s) {
  const Assignment a = assignment_of(s);
  if (a.lhs == nullptr) return nullptr;
  const Element written = volatile_element(a.lhs);
  if (written.var == nullptr || !reads_other_element(context, a.rhs, written.var, written.index))
    return nullptr;
  return written.var;
}

namespace {

class Finder : public RecursiveASTVisitor<Finder> {
 public:
  Finder(ASTContext& context, const FunctionDecl& function, Rewriter& rewriter)
      : context_(context), sm_(context.getSourceManager()), function_(function), rewriter_(rewriter) {}
  bool VisitStmt(Stmt* s) {
    const VarDecl* var = lock_step_array(context_, s);
    if (var == nullptr) return true;
    const Assignment a = assignment_of(s);
    (rewrite(s, a) ? rewritten_ : left_).push_back({sm_.getExpansionLoc(a.op), var});
    // Returning false would end the whole traversal, so later statements would be missed.
    return true;
  }

  // One line for the rewritten statements, one for those left as they are.
  std::vector<std::string> lines() const {
    std::vector<std::string> said;
    if (!rewritten_.empty())
      said.push_back(line(rewritten_) +
                     ": they do on the CPU device under every schedule, as on GPUs before Volta; since Volta "
                     "they need __syncwarp() between the read and the write");
    if (!left_.empty())
      said.push_back(
          line(left_) +
          ", which they do not on the CPU device here: put __syncwarp() between the read and the write");
    return said;
  }

 private:
  struct Found {
    // The expansion location, so a statement from a macro is reported at the line that uses the
    // macro.
    SourceLocation at;
    const VarDecl* var;
  };
  std::string line(const std::vector<Found>& found) const {
    // `found` must not be empty; lines() checks that first. Three statements give the first one's
    // place and "(and 2 statements after)".
    const Found& first = found.front();
    std::string text = sm_.getFilename(first.at).str() + ":" +
                       std::to_string(sm_.getExpansionLineNumber(first.at)) +
                       ": warning: " + (function_.hasAttr<CUDAGlobalAttr>() ? "kernel " : "function ") +
                       function_.getNameAsString() + " reads and writes the volatile " +
                       first.var->getNameAsString() + " in one statement";
    if (found.size() > 1) text += " (and " + std::to_string(found.size() - 1) + " statements after)";
    return text + ", counting on the lanes of a warp to run in lock-step";
  }
  std::vector<Found> rewritten_, left_;

  // `lhs op rhs` becomes a statement expression reading rhs, meeting the
  // warp, writing, and meeting again; only where its value goes unused.
  bool rewrite(const Stmt* s, const Assignment& a) {
    // The replacement ends in a call statement and yields no value, so an enclosing expression
    // would have nothing to use.
    for (const DynTypedNode& parent : context_.getParents(*s))
      if (parent.get<Expr>() != nullptr) return false;
    const SourceRange whole = s->getSourceRange();
    for (SourceLocation loc : {whole.getBegin(), whole.getEnd(), a.op})
      if (loc.isMacroID() || !sm_.isWrittenInMainFile(loc)) return false;
    const LangOptions& lang = context_.getLangOpts();
    auto text = [&](SourceRange r) {
      // A source range ends at the start of its last token; the token range takes in that whole
      // token, so `+=` comes back complete from a.op alone.
      return Lexer::getSourceText(CharSourceRange::getTokenRange(r), sm_, lang).str();
    };
    const std::string lhs = text(a.lhs->getSourceRange());
    const std::string rhs = text(a.rhs->getSourceRange());
    const std::string op = text(SourceRange(a.op, a.op));
    // The macro check above covers the statement's ends and operator, not where the right side
    // begins, so its text may still be unobtainable.
    if (lhs.empty() || rhs.empty() || op.empty()) return false;
    const std::string step = names::lock_step + std::string("();");
    // ReplaceText returns true on failure, hence the negation. The original operator is kept, so a
    // compound one reads its own element only after the first meeting.
    return !rewriter_.ReplaceText(whole, std::string("({ auto __cpudevice_read = (") + rhs + "); " + step +
                                             " " + lhs + " " + op + " __cpudevice_read; " + step + " })");
  }

  ASTContext& context_;
  const SourceManager& sm_;
  const FunctionDecl& function_;
  Rewriter& rewriter_;
};

}  // namespace

std::vector<std::string> rewrite_lock_steps(ASTContext& context, const FunctionDecl& function,
                                            Rewriter& rewriter) {
  Finder finder(context, function, rewriter);
  // A function without a body gives no lines. Edits stay in the caller's rewriter; nothing is
  // written out here.
  if (function.getBody() != nullptr) finder.TraverseStmt(function.getBody());
  return finder.lines();
}

}  // namespace cpudevice::translate
