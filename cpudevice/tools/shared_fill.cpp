/*
 * Finds __shared__ variables declared directly in a block and works out the calls to insert after
 * each declaration. Finder only collects file, offset and text, taking the text from
 * shared_fill_calls; the source stays unedited. The two entry points differ in walking the whole
 * translation unit or one body.
 */
#include "shared_fill.h"

#include <clang/AST/Attr.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Lexer.h>

namespace cpudevice::translate {

using namespace clang;

std::string shared_fill_calls(const DeclStmt& declaration) {
  std::string out;
  for (const Decl* d : declaration.decls()) {
    const auto* v = dyn_cast<VarDecl>(d);
    // Dependent types turn up because the visitor by default walks a template's pattern, not its
    // implicit instantiations.
    if (v == nullptr || !v->hasAttr<CUDASharedAttr>() || v->hasExternalStorage() ||
        v->getType()->isIncompleteType() || v->getType()->isDependentType() || !v->getIdentifier())
      continue;
    // No newline is added, so later lines keep their numbers; `__shared__ int a, b;` gives two
    // calls.
    out += " ::cpudevice::detail::poison_shared([] {}, " + v->getNameAsString() + ");";
  }
  return out;
}

namespace {

struct Finder : RecursiveASTVisitor<Finder> {
  ASTContext& ctx;
  std::vector<SharedFill> found;
  explicit Finder(ASTContext& c) : ctx(c) {}
  bool VisitCompoundStmt(CompoundStmt* block) {
    const SourceManager& sm = ctx.getSourceManager();
    for (const Stmt* s : block->body()) {
      const auto* d = dyn_cast<DeclStmt>(s);
      if (d == nullptr) continue;
      std::string calls = shared_fill_calls(*d);
      // __shared__ itself is a macro; the end of the declaration must be written in the file.
      const SourceLocation last = d->getEndLoc();
      if (calls.empty() || last.isMacroID() || sm.isInSystemHeader(last)) continue;
      // The declaration ends at its semicolon: with that at offset 40, the calls go in at 41.
      found.push_back({sm.getFileID(last), sm.getFileOffset(last) + 1, std::move(calls)});
    }
    return true;
  }
};

}  // namespace

std::vector<SharedFill> shared_fills(ASTContext& context) {
  Finder finder(context);
  finder.TraverseDecl(context.getTranslationUnitDecl());
  return finder.found;
}

std::vector<SharedFill> shared_fills(ASTContext& context, const Stmt& body) {
  Finder finder(context);
  finder.TraverseStmt(const_cast<Stmt*>(&body));
  return finder.found;
}

}  // namespace cpudevice::translate
