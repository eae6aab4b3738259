/*
 * Turns shared variables into text edits keyed by file and offset, after adding up how much static
 * shared memory the kernels of user files hold. The sum comes first: Reach follows a kernel into
 * the functions it calls, and a kernel over the limit ends the work with an error and no edits.
 * Otherwise Declarations walks the translation unit, passes block-scope declarations to Rewriter
 * as it meets them, and gathers namespace-scope ones into groups that rewrite_namespace_scope
 * writes once the walk is over. Rewriter cuts and rejoins the source text itself, so all the
 * offsets of one declaration must lie in one file.
 */
#include "shared_variables.h"

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <clang/AST/Decl.h>
#include <clang/AST/Expr.h>
#include <clang/AST/ParentMapContext.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/AST/Stmt.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Lexer.h>

#include "device_calls.h"
#include "runtime_names.h"

namespace cpudevice::translate {
namespace {

using namespace clang;

bool is_shared(const VarDecl* v) { return v != nullptr && v->hasAttr<CUDASharedAttr>(); }

// The cast matters because isalnum is undefined for a negative char, which a byte of a UTF-8
// identifier or comment can be.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The declaration's specifiers with __shared__, static and extern taken out;
// an alignas(...) among them is taken out too, its argument kept in `alignment`.
std::string plain_specifiers(const std::string& text, std::string& alignment) {
  // Copies the text word by word and drops only whole words, so "static __shared__ float " becomes
  // "  float ". Spaces and line breaks around a dropped word stay, which keeps the rest on its
  // lines.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word_char(text[i]) || (i > 0 && is_word_char(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_word_char(text[j])) ++j;
    const std::string word = text.substr(i, j - i);
    if (word == "__shared__" || word == "static" || word == "extern") {
      i = j;
      continue;
    }
    if (word == "alignas") {
      std::size_t k = j;
      while (k < text.size() && text[k] != '(') ++k;
      // Counts parentheses to find the one that closes the alignas, so "alignas(sizeof(int))"
      // leaves "sizeof(int)" in `alignment`. If none closes it, the word is copied like any other.
      int depth = 0;
      std::size_t m = k;
      for (; m < text.size(); ++m) {
        if (text[m] == '(') ++depth;
        if (text[m] == ')' && --depth == 0) break;
      }
      if (m < text.size()) {
        alignment = text.substr(k + 1, m - k - 1);
        i = m + 1;
        continue;
      }
    }
    out += word;
    i = j;
  }
  return out;
}

// Whether a location is written in a user file (the source or a user
// header, not a system header).
bool in_user_file(const SourceManager& sm, SourceLocation at) {
  return at.isValid() && at.isFileID() && !sm.isInSystemHeader(at);
}

// Builds the replacement text of one declaration at a time and records it in both edit maps of
// SharedVariables. It keeps references to the context and source manager, which must outlive it.
class Rewriter {
 public:
  explicit Rewriter(ASTContext& context) : ctx_(context), sm_(context.getSourceManager()) {}

  // One declaration: its variables, all __shared__, from `begin` to just past
  // its semicolon, in the file `begin` is written in. False when part of it
  // is written elsewhere.
  bool rewrite(const std::vector<const VarDecl*>& vars, SourceLocation begin_loc, unsigned end,
               bool at_namespace_scope, SharedVariables& out) {
    // A declaration may begin with a macro, so its start is taken where that macro is used, which
    // is the text to be replaced.
    const SourceLocation begin_expansion = sm_.getExpansionLoc(begin_loc);
    if (!in_user_file(sm_, begin_expansion)) return false;
    const FileID file = sm_.getFileID(begin_expansion);
    const llvm::StringRef source = sm_.getBufferData(file);
    const unsigned begin = sm_.getFileOffset(begin_expansion);
    std::vector<std::pair<unsigned, unsigned>> names;
    for (const VarDecl* v : vars) {
      const SourceLocation at = v->getLocation();
      // The names are cut out of the file's text by offset, so a name that comes from a macro or
      // another file cannot be handled.
      if (at.isMacroID() || sm_.getFileID(at) != file) return false;
      // CUDA allows no initializer but a default construction.
      if (const Expr* init = v->getInit()) {
        const auto* construct = dyn_cast<CXXConstructExpr>(init);
        if (construct == nullptr || construct->getNumArgs() != 0) return false;
      }
      const unsigned offset = sm_.getFileOffset(at);
      names.push_back({offset, offset + static_cast<unsigned>(v->getName().size())});
    }
    // Guards the substr lengths below, which are unsigned: a name before `begin` would wrap around
    // to a huge length.
    if (names.front().first < begin || end < names.back().second) return false;
    std::string alignment;
    // One typedef serves the whole declaration, with each name swapped for its type name and the
    // text between names copied. "__shared__ float a[4], b;" gives "typedef  float
    // __cpudevice_shared_type_a[4], __cpudevice_shared_type_b;", so array bounds stay with their
    // own variable.
    std::string text =
        "typedef " + plain_specifiers(source.substr(begin, names.front().first - begin).str(), alignment);
    for (std::size_t k = 0; k < vars.size(); ++k) {
      const unsigned until = k + 1 < vars.size() ? names[k + 1].first : end;
      text += type_name(vars[k]);
      text += source.substr(names[k].second, until - names[k].second).str();
    }
    // From here the two texts grow side by side; they differ only for static variables in a
    // function.
    std::string whole_block = text;
    for (const VarDecl* v : vars) {
      const std::string name = v->getName().str();
      const std::string type = type_name(v);
      const bool dynamic = v->hasExternalStorage();
      if (at_namespace_scope) {
        std::string object;
        if (dynamic) {
          object = std::string(" [[maybe_unused]] static constexpr ") + names::dynamic_shared_object + "<" +
                   type + "> " + name + "{};";
        } else {
          // Typedefs are mere aliases, so two float variables would otherwise share one object
          // type. The tag struct, named after the variable, keeps their types distinct.
          object = " struct __cpudevice_shared_tag_" + name + ";";
          object += std::string(" [[maybe_unused]] static constexpr ") + names::static_shared_object + "<" +
                    type + ", __cpudevice_shared_tag_" + name + "> " + name + "{};";
        }
        text += object;
        whole_block += object;
      } else if (dynamic) {
        const std::string reference =
            " " + type + "& " + name + " = " + names::dynamic_shared + "<" + type + ">();";
        text += reference;
        whole_block += reference;
      } else {
        // Each static variable gets a place of its own, named after it, which is declared before
        // the reference because the call that binds the reference takes it as argument.
        const std::string place = "__cpudevice_shared_place_" + name;
        const std::string declare_place = std::string(" ") + names::constinit_keyword +
                                          " static thread_local " + names::shared_place + " " + place + ";";
        // An alignment a macro gives (CUDA's __align__) is the one clang
        // worked out for the variable.
        std::string align = alignment;
        if (align.empty() && v->hasAttr<AlignedAttr>())
          align = std::to_string(ctx_.getDeclAlign(v).getQuantity());
        // The alignment stands in parentheses so that a ">" inside it cannot close the template
        // argument list. For a variable `tile` aligned to 16 this gives
        // "<__cpudevice_shared_type_tile, (16)>(__cpudevice_shared_place_tile);".
        const std::string arguments =
            "<" + type + (align.empty() ? "" : ", (" + align + ")") + ">(" + place + ");";
        text += declare_place + " " + type + "& " + name + " = " + names::shared_variable + arguments;
        whole_block += declare_place + " " + type + "& " + name + " = *" +
                       names::whole_block_shared_variable + arguments;
      }
    }
    out.edits[file][begin] = {end, text};
    // The first variable answers for all, as they share one declaration. Anywhere but at the top
    // of a kernel, both maps receive the same text.
    out.whole_block_edits[file][begin] = {end, at_top_of_kernel(vars.front()) ? whole_block : text};
    return true;
  }

  // Just past the semicolon that ends the declaration ending at `last`.
  std::optional<unsigned> end_after(SourceLocation last) const {
    if (last.isMacroID()) return std::nullopt;
    // Yields a location only when the very next token is the semicolon, so `last` must be the end
    // of the last variable declared. The final argument leaves the white space after the semicolon
    // out of the range.
    const SourceLocation after =
        Lexer::findLocationAfterToken(last, tok::semi, sm_, ctx_.getLangOpts(), false);
    if (after.isInvalid() || !in_user_file(sm_, after) || sm_.getFileID(after) != sm_.getFileID(last))
      return std::nullopt;
    return sm_.getFileOffset(after);
  }

  const SourceManager& sources() const { return sm_; }

 private:
  // Declared in the outermost block of a kernel, so reached once per call:
  // a declaration in a loop would be new memory in each round, to the
  // compiler, although it is the same.
  bool at_top_of_kernel(const VarDecl* v) const {
    // Climbs from the variable to its DeclStmt and on to the enclosing block, which must be the
    // very body of the kernel. A node with several parents counts as not at the top, so it keeps
    // the ordinary text.
    const auto parents = ctx_.getParents(*v);
    if (parents.size() != 1 || parents[0].get<DeclStmt>() == nullptr) return false;
    const auto grandparents = ctx_.getParents(*parents[0].get<DeclStmt>());
    if (grandparents.size() != 1 || grandparents[0].get<CompoundStmt>() == nullptr) return false;
    const auto* f = dyn_cast_or_null<FunctionDecl>(v->getParentFunctionOrMethod());
    return f != nullptr && f->hasAttr<CUDAGlobalAttr>() &&
           f->getBody() == grandparents[0].get<CompoundStmt>();
  }

  static std::string type_name(const VarDecl* v) { return "__cpudevice_shared_type_" + v->getName().str(); }

  ASTContext& ctx_;
  const SourceManager& sm_;
};

// Every __shared__ declaration written in a user file.
class Declarations : public RecursiveASTVisitor<Declarations> {
 public:
  Declarations(Rewriter& rewriter, SharedVariables& out) : rewriter_(rewriter), out_(out) {}
  bool shouldVisitTemplateInstantiations() const { return false; }
  bool shouldVisitLambdaBody() const { return true; }

  bool VisitDeclStmt(DeclStmt* d) {
    std::vector<const VarDecl*> vars;
    for (const Decl* decl : d->decls()) {
      // One variable that is not shared leaves the whole declaration as written, since a single
      // typedef has to stand for all of it.
      const auto* v = dyn_cast<VarDecl>(decl);
      if (!is_shared(v)) return true;
      vars.push_back(v);
    }
    if (vars.empty() || d->getEndLoc().isMacroID()) return true;
    const SourceManager& sm = rewriter_.sources();
    if (!in_user_file(sm, d->getEndLoc())) return true;
    // The end location of a DeclStmt is its semicolon, hence the 1 added to get just past it.
    rewriter_.rewrite(vars, d->getBeginLoc(), sm.getFileOffset(d->getEndLoc()) + 1, false, out_);
    return true;
  }

  bool VisitVarDecl(VarDecl* v) {
    // Only variables directly in a namespace or the translation unit are taken here; VisitDeclStmt
    // deals with those in functions.
    if (!is_shared(v) || !v->getLexicalDeclContext()->isFileContext()) return true;
    const SourceManager& sm = rewriter_.sources();
    const SourceLocation begin = sm.getExpansionLoc(v->getBeginLoc());
    if (!in_user_file(sm, begin)) return true;
    // Variables declared together begin at the same place: `a` and `b` of "__shared__ int a, b;"
    // fall under one key, in source order. They must be rewritten at once, because their edits
    // would start at the same offset.
    groups_[sm.getDecomposedLoc(begin)].push_back(v);
    return true;
  }

  // Namespace-scope declarations, each group of variables declared together at once.
  void rewrite_namespace_scope() {
    for (auto& [begin, vars] : groups_) {
      const auto end = rewriter_.end_after(vars.back()->getEndLoc());
      if (end) rewriter_.rewrite(vars, vars.front()->getBeginLoc(), *end, true, out_);
    }
  }

 private:
  Rewriter& rewriter_;
  SharedVariables& out_;
  std::map<std::pair<FileID, unsigned>, std::vector<const VarDecl*>> groups_;
};

// The static __shared__ variables a kernel reaches: its own, those of the
// device functions it calls and those at namespace scope it names.
class Reach : public RecursiveASTVisitor<Reach> {
 public:
  // Holds canonical declarations, so a variable that is redeclared or named many times counts
  // once.
  std::set<const VarDecl*> variables;
  std::set<const FunctionDecl*> seen;
  bool shouldVisitLambdaBody() const { return true; }
  bool shouldVisitImplicitCode() const { return true; }

  bool VisitVarDecl(VarDecl* v) {
    // Variables with external storage are the dynamic part and do not count towards the static
    // sum.
    if (is_shared(v) && !v->hasExternalStorage()) variables.insert(v->getCanonicalDecl());
    return true;
  }
  bool VisitDeclRefExpr(DeclRefExpr* e) {
    if (const auto* v = dyn_cast<VarDecl>(e->getDecl()); is_shared(v) && !v->hasExternalStorage())
      variables.insert(v->getCanonicalDecl());
    return true;
  }
  bool VisitStmt(Stmt* s) {
    bool found = false;
    const FunctionDecl* f = callee_of(s, found);
    const FunctionDecl* definition = nullptr;
    // The definition enters `seen` before its body is walked, which ends recursion between
    // functions and walks a function called from several places once.
    if (f != nullptr && f->hasBody(definition) && definition != nullptr && seen.insert(definition).second)
      TraverseStmt(definition->getBody());
    return true;
  }
};

}  // namespace

unsigned long long static_shared_bytes(const ASTContext& context, const FunctionDecl& kernel) {
  Reach reach;
  // The kernel's own body is walked directly below, so a call back to it must not start a second
  // walk.
  reach.seen.insert(&kernel);
  reach.TraverseStmt(kernel.getBody());
  unsigned long long bytes = 0;
  for (const VarDecl* v : reach.variables) {
    const QualType type = v->getType();
    // Such a type has no size yet, and asking the context for one is not allowed.
    if (type->isDependentType() || type->isIncompleteType()) continue;
    const unsigned long long align = context.getDeclAlign(v).getQuantity();
    // Rounds up to the variable's alignment, then adds its size. With 5 bytes so far, an 8-byte
    // variable aligned to 4 starts at (5 + 3) / 4 * 4 = 8 and brings the sum to 16.
    bytes = (bytes + align - 1) / align * align + context.getTypeSizeInChars(type).getQuantity();
  }
  return bytes;
}

namespace {

// The first kernel of a user file whose static shared memory is over the limit.
void check_static_limit(ASTContext& context, SharedVariables& out) {
  struct Kernels : RecursiveASTVisitor<Kernels> {
    const SourceManager& sm;
    std::vector<const FunctionDecl*> found;
    explicit Kernels(const SourceManager& s) : sm(s) {}
    bool VisitFunctionDecl(FunctionDecl* f) {
      // A kernel template's pattern is passed over, as its variables may have dependent types.
      // Only definitions count, so a kernel declared beforehand is not summed twice.
      if (f->hasAttr<CUDAGlobalAttr>() && f->doesThisDeclarationHaveABody() && !f->isDependentContext() &&
          in_user_file(sm, sm.getExpansionLoc(f->getLocation())))
        found.push_back(f);
      return true;
    }
  } kernels(context.getSourceManager());
  kernels.TraverseDecl(context.getTranslationUnitDecl());
  for (const FunctionDecl* kernel : kernels.found) {
    const unsigned long long bytes = static_shared_bytes(context, *kernel);
    // A kernel of exactly 49152 bytes passes; one byte more is refused.
    if (bytes <= static_shared_limit) continue;
    const SourceManager& sm = context.getSourceManager();
    out.error = "kernel " + kernel->getNameAsString() + " uses " + std::to_string(bytes) +
                " bytes of static shared memory, more than the " + std::to_string(static_shared_limit) +
                " a block may have";
    // The presumed location follows #line directives, so the error names the file and line that
    // the compiler's own messages would.
    const PresumedLoc at = sm.getPresumedLoc(sm.getExpansionLoc(kernel->getLocation()));
    out.error_file = at.isValid() ? at.getFilename() : "";
    out.error_line = at.isValid() ? at.getLine() : 0;
    return;
  }
}

}  // namespace

SharedVariables rewrite_shared_variables(ASTContext& context) {
  SharedVariables out;
  check_static_limit(context, out);
  // The caller must look at `error` first: when it is set, both edit maps are empty.
  if (!out.error.empty()) return out;
  Rewriter rewriter(context);
  Declarations declarations(rewriter, out);
  declarations.TraverseDecl(context.getTranslationUnitDecl());
  declarations.rewrite_namespace_scope();
  return out;
}

}  // namespace cpudevice::translate
