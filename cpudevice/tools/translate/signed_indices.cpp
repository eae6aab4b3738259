/*
 * Finds unsigned index arithmetic that ends up as an int or as an array subscript, and prepares
 * the same arithmetic in int beside it. Finder accepts only sums and products of non-negative
 * constants and index members, and builds two texts for each: the value in int, and an expression
 * for the largest value it reaches in the block. find_signed_indices keeps the outermost finds,
 * signed_index_text writes the choice between the two forms, and signed_indices_flag_declaration
 * writes the flag that decides it. That flag has to be declared before the first text that tests
 * it.
 */
#include "signed_indices.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <set>

#include <clang/AST/Expr.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Lexer.h>

#include "device_calls.h"
#include "runtime_names.h"

namespace cpudevice::translate {
namespace {

using namespace clang;

// Compares canonical types, so typedefs of the type and const versions of it match as well.
bool has_builtin_type(QualType t, BuiltinType::Kind kind) {
  const auto* b = t.getCanonicalType()->getAs<BuiltinType>();
  return b != nullptr && b->getKind() == kind;
}

// The same value in int, and the largest it takes in the block.
struct Operand {
  std::string in_int;
  std::string largest;
  // True while no index member is part of the operand. Arithmetic on constants alone is not worth
  // a choice at run time, so the visitors drop it.
  bool constant = true;
};

class Finder : public RecursiveASTVisitor<Finder> {
 public:
  explicit Finder(ASTContext& context) : ctx_(context), sm_(context.getSourceManager()) {}

  std::vector<SignedIndex> found;

  // Returns without walking the lambda, so nothing inside one is found, while the walk goes on
  // after it.
  bool TraverseLambdaExpr(LambdaExpr*) { return true; }

  bool VisitCastExpr(CastExpr* cast) {
    if (cast->getCastKind() != CK_IntegralCast || !has_builtin_type(cast->getType(), BuiltinType::Int))
      return true;
    const Expr* sub = cast->getSubExpr();
    if (!has_builtin_type(sub->getType(), BuiltinType::UInt)) return true;
    if (!isa<BinaryOperator>(sub->IgnoreParens())) return true;  // a bare member converts as it is
    // The range covers the operand and not the cast, so a cast written in the source stays around
    // the replacement.
    const std::optional<std::pair<unsigned, unsigned>> range = written_range(sub);
    if (!range) return true;
    const std::optional<Operand> operand = unsigned_operand(sub);
    if (!operand || operand->constant) return true;
    found.push_back({range->first, range->second, operand->in_int, operand->largest});
    return true;
  }

  bool VisitArraySubscriptExpr(ArraySubscriptExpr* subscript) {
    const Expr* index = subscript->getIdx();
    if (!has_builtin_type(index->getType(), BuiltinType::UInt)) return true;
    if (!isa<BinaryOperator>(index->IgnoreParens())) return true;
    const std::optional<std::pair<unsigned, unsigned>> range = written_range(index);
    if (!range) return true;
    const std::optional<Operand> operand = unsigned_operand(index);
    if (!operand || operand->constant) return true;
    // A subscript keeps its unsigned value when widened to long long: 3000000000 stays itself,
    // where int would make it negative.
    found.push_back({range->first, range->second, operand->in_int, operand->largest, "long long"});
    return true;
  }

 private:
  // The expression's text, when it is all written in the main file.
  std::optional<std::pair<unsigned, unsigned>> written_range(const Expr* e) const {
    const SourceLocation b = e->getBeginLoc(), end = e->getEndLoc();
    if (b.isMacroID() || end.isMacroID() || !sm_.isWrittenInMainFile(b) || !sm_.isWrittenInMainFile(end))
      return std::nullopt;
    // The end location of an expression is the start of its last token, so the offset just past
    // that token has to be looked up.
    const SourceLocation after = Lexer::getLocForEndOfToken(end, 0, sm_, ctx_.getLangOpts());
    if (after.isInvalid()) return std::nullopt;
    return std::pair{sm_.getFileOffset(b), sm_.getFileOffset(after)};
  }

  std::string text(const Expr* e) const {
    return Lexer::getSourceText(CharSourceRange::getTokenRange(e->getSourceRange()), sm_, ctx_.getLangOpts())
        .str();
  }

  std::optional<long long> constant_value(const Expr* e) const {
    if (e->isValueDependent()) return std::nullopt;
    Expr::EvalResult result;
    if (!e->EvaluateAsInt(result, ctx_)) return std::nullopt;
    const llvm::APSInt& v = result.Val.getInt();
    // Lets through 0 to 2147483647, the values that int and unsigned int share. An unsigned
    // 4294967295 has 32 active bits and is refused.
    if (v.isNegative() || v.getActiveBits() > 31) return std::nullopt;
    return v.getExtValue();
  }

  // blockIdx.x and its kin: the largest value of the member in this block.
  std::optional<std::string> builtin_largest(const Expr* e) const {
    const auto* m = dyn_cast<MemberExpr>(e->IgnoreParenImpCasts());
    if (m == nullptr || !has_builtin_type(m->getType(), BuiltinType::UInt)) return std::nullopt;
    const auto* base = dyn_cast<DeclRefExpr>(m->getBase()->IgnoreParenImpCasts());
    if (base == nullptr) return std::nullopt;
    const std::string member = m->getMemberDecl()->getNameAsString();
    if (member != "x" && member != "y" && member != "z") return std::nullopt;
    const ValueDecl* d = base->getDecl();
    // A thread index stops one short of the block's size: with blockDim.x at 256 the largest is
    // 255. The cast comes before the subtraction so that it is done in signed arithmetic.
    if (is_thread_index(d)) return "(static_cast<long long>(blockDim." + member + ") - 1)";
    if (is_block_constant(d)) return "static_cast<long long>(" + d->getNameAsString() + "." + member + ")";
    return std::nullopt;
  }

  // An expression of type unsigned int made of sums and products.
  std::optional<Operand> unsigned_operand(const Expr* e) const {
    // Tried first, so that a constant part is taken whole: "4u * 8u" becomes "static_cast<int>(4u
    // * 8u)" with the largest value "32LL".
    if (const std::optional<long long> v = constant_value(e))
      return Operand{"static_cast<int>(" + text(e) + ")", std::to_string(*v) + "LL", true};
    if (const auto* p = dyn_cast<ParenExpr>(e)) return unsigned_operand(p->getSubExpr());
    if (const auto* b = dyn_cast<BinaryOperator>(e)) {
      // Sums and products of non-negative values grow with their operands, so the largest operands
      // give the largest result. A difference has no such bound and may fall below zero.
      if (b->getOpcode() != BO_Add && b->getOpcode() != BO_Mul) return std::nullopt;
      const std::optional<Operand> l = unsigned_operand(b->getLHS()), r = unsigned_operand(b->getRHS());
      if (!l || !r) return std::nullopt;
      const bool sum = b->getOpcode() == BO_Add;
      // For blockIdx.x * blockDim.x + threadIdx.x, in block 3 with 256 threads, the largest value
      // stands for 3 * 256 + 255 = 1023. The parentheses keep the grouping of the tree.
      return Operand{"(" + l->in_int + (sum ? " + " : " * ") + r->in_int + ")",
                     std::string(sum ? names::index_sum : names::index_product) + "(" + l->largest + ", " +
                         r->largest + ")",
                     l->constant && r->constant};
    }
    if (const auto* c = dyn_cast<ImplicitCastExpr>(e)) {
      if (c->getCastKind() == CK_LValueToRValue) {
        if (const std::optional<std::string> largest = builtin_largest(c))
          return Operand{"static_cast<int>(" + text(c) + ")", *largest, false};
        return std::nullopt;
      }
      if (c->getCastKind() == CK_IntegralCast &&
          has_builtin_type(c->getSubExpr()->getType(), BuiltinType::Int))
        return int_operand(c->getSubExpr());
    }
    // Any other form gives up the whole expression, since every operand needs a known largest
    // value.
    return std::nullopt;
  }

  // An int converted to unsigned: a constant, or a const local set from an
  // index member (`const int tx = threadIdx.x;`).
  std::optional<Operand> int_operand(const Expr* e) const {
    if (const std::optional<long long> v = constant_value(e))
      return Operand{"(" + text(e) + ")", std::to_string(*v) + "LL", true};
    const auto* ref = dyn_cast<DeclRefExpr>(e->IgnoreParenImpCasts());
    if (ref == nullptr) return std::nullopt;
    const auto* v = dyn_cast<VarDecl>(ref->getDecl());
    // The variable must be const, so that it still holds what its initializer gave it; a parameter
    // is refused because its value comes from the caller.
    if (v == nullptr || !v->hasLocalStorage() || isa<ParmVarDecl>(v) || !v->getType().isConstQualified() ||
        !has_builtin_type(v->getType(), BuiltinType::Int) || v->getInit() == nullptr)
      return std::nullopt;
    // Only a bare member will do as initializer: "threadIdx.x + 1" has no largest value here.
    const std::optional<std::string> largest = builtin_largest(v->getInit());
    if (!largest) return std::nullopt;
    return Operand{v->getNameAsString(), *largest, false};
  }

  ASTContext& ctx_;
  const SourceManager& sm_;
};

}  // namespace

std::vector<SignedIndex> find_signed_indices(ASTContext& context, const Stmt& body) {
  Finder finder(context);
  finder.TraverseStmt(const_cast<Stmt*>(&body));
  std::vector<SignedIndex> found = std::move(finder.found);
  // A conversion inside another one found is computed with it.
  std::sort(found.begin(), found.end(), [](const SignedIndex& a, const SignedIndex& b) {
    // Sorts by start, the longer range first when two start together, so an outer range comes
    // before those inside it.
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  // Of the ranges 10 to 40, 12 to 20 and 45 to 50, the first and the last are kept. The results
  // never overlap and are in source order, so each can be replaced on its own.
  std::vector<SignedIndex> outermost;
  for (SignedIndex& s : found)
    if (outermost.empty() || s.begin >= outermost.back().end) outermost.push_back(std::move(s));
  return outermost;
}

std::string signed_index_text(const SignedIndex& s, const std::string& as_written) {
  // Only the chosen branch is evaluated, so the int arithmetic does not run when the flag is
  // false.
  return std::string("(") + signed_indices_flag + " ? " + s.in_int + " : static_cast<" + s.written_type +
         ">(" + as_written + "))";
}

// Needs at least one index, as the condition would otherwise be empty. A single flag serves them
// all: when one largest value does not fit, each of them takes the form it was written in.
std::string signed_indices_flag_declaration(const std::vector<SignedIndex>& indices) {
  std::set<std::string> seen;
  std::string condition;
  for (const SignedIndex& s : indices) {
    // Indices with the same bound share one test, which keeps the condition short.
    if (!seen.insert(s.largest).second) continue;
    if (!condition.empty()) condition += " && ";
    condition += names::index_fits + ("(" + s.largest + ")");
  }
  return std::string(" const bool ") + signed_indices_flag + " = " + condition + ";";
}

}  // namespace cpudevice::translate
