// Launches: each kernel launch becomes a call into the CPU device, in
// whichever user file it is written. A launch the translator cannot rewrite
// stops it with an error at its line.
#include "pipeline.h"

#include <algorithm>
#include <set>

#include <clang/AST/ParentMapContext.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Lexer.h>

#include "launch_rewrite.h"
#include "registrations.h"
#include "runtime_names.h"

namespace cpudevice::translate {

using namespace clang;

namespace {

// Whether a function template with these template parameters, named with
// `explicit_args` template arguments, has some left for a call to deduce.
bool leaves_deduction(const FunctionTemplateDecl* t, unsigned explicit_args) {
  const TemplateParameterList* params = t->getTemplateParameters();
  return params->hasParameterPack() || explicit_args < params->size();
}

// Whether the launch's arguments choose its kernel: a kernel template whose
// template arguments they deduce (`fill<<<g, b>>>(p, 1.5f)`), or one of
// overloaded kernels. In a template, the lookup is not resolved yet.
bool chosen_by_arguments(const CUDAKernelCallExpr* e) {
  const Expr* callee = e->getCallee()->IgnoreParenImpCasts();
  if (const auto* u = dyn_cast<UnresolvedLookupExpr>(callee)) {
    if (u->getNumDecls() > 1) return true;
    for (const NamedDecl* d : u->decls())
      if (const auto* t = dyn_cast<FunctionTemplateDecl>(d->getUnderlyingDecl()))
        return leaves_deduction(t, u->getNumTemplateArgs());
    return false;
  }
  if (const auto* r = dyn_cast<DeclRefExpr>(callee)) {
    const auto* f = dyn_cast<FunctionDecl>(r->getDecl());
    if (f == nullptr) return false;
    if (r->hadMultipleCandidates()) return true;
    const FunctionTemplateDecl* t = f->getPrimaryTemplate();
    return t != nullptr && leaves_deduction(t, r->getNumTemplateArgs());
  }
  return false;
}

// A launch `kernel<<<config>>>(args)` becomes
// `__cpudevice_kernel(kernel).launch(config)(args)`, in whichever user file
// it is written (`__cpudevice_chosen_kernel` when the arguments choose the
// kernel; `__cpudevice_kernel_of_type(type, kernel)` when the launch names a
// function, or its arguments choose one, whose type does not depend on a
// template's parameters; a macro's launch is `__cpudevice_chosen_kernel`
// when they choose at one of its uses). A launch that comes from a macro is
// rewritten where its
// <<< and >>> are written (the macro's body, or an argument of it), once
// however often the macro is used; its kernel must be written just before
// the <<<, as in `#define LAUNCH(k) k<<<1, 1>>>()`.
class LaunchRewriter {
 public:
  LaunchRewriter(Rewriter& rewriter, const SourceManager& sm, const LangOptions& lang,
                 const ASTContext& context)
      : rewriter_(rewriter), sm_(sm), lang_(lang), context_(context) {}

  std::string why_not;  // set when a launch cannot be rewritten
  SourceLocation where;

  // Notes where the launches whose arguments choose their kernel are written.
  void survey(const std::vector<const CUDAKernelCallExpr*>& launches) {
    for (const CUDAKernelCallExpr* e : launches)
      if (chosen_by_arguments(e)) chosen_.insert(sm_.getDecomposedLoc(spelled_open(e)));
  }

  // The variable at namespace scope in whose initializer a launch stands,
  // if it stands outside every function.
  static const VarDecl* namespace_initializer(const CUDAKernelCallExpr* e, ASTContext& context) {
    DynTypedNodeList parents = context.getParents(*e);
    while (!parents.empty()) {
      const DynTypedNode& p = parents[0];
      if (p.get<FunctionDecl>() != nullptr || p.get<LambdaExpr>() != nullptr || p.get<BlockDecl>() != nullptr)
        return nullptr;
      if (const auto* v = p.get<VarDecl>(); v != nullptr && !v->isLocalVarDeclOrParm()) return v;
      if (p.get<Decl>() != nullptr && p.get<VarDecl>() == nullptr) return nullptr;
      parents = context.getParents(p);
    }
    return nullptr;
  }

  // `global`: the variable at namespace scope whose initializer holds the
  // launch, if one does.
  bool rewrite(const CUDAKernelCallExpr* e, const VarDecl* global) {
    const bool chosen = chosen_.count(sm_.getDecomposedLoc(spelled_open(e))) != 0;
    const std::string kernel = std::string(chosen ? names::chosen_kernel : names::kernel) + "(";
    const CallExpr* config = e->getConfig();
    const SourceLocation callee = e->getCallee()->getBeginLoc();
    const SourceLocation open = config->getBeginLoc();    // <<<
    const SourceLocation close = config->getRParenLoc();  // >>>
    if (!callee.isMacroID() && !open.isMacroID() && !close.isMacroID()) {
      if (sm_.isInSystemHeader(open)) return true;
      if (sm_.getFileID(callee) != sm_.getFileID(open) || sm_.getFileID(close) != sm_.getFileID(open))
        return refuse(open, "a launch whose kernel, <<< and >>> are not all in one file");
      if (!is_launch_bracket(open, '<') || !is_launch_bracket(close, '>'))
        return refuse(open, "a launch whose <<< or >>> is not written as such");
      // The kernel named or chosen, by its type unless that depends on a
      // template's parameters: the launch then compiles only the packing of
      // its arguments, and the launches of one kernel share what runs it.
      const FunctionDecl* resolved = e->getDirectCallee();
      const std::string type = resolved != nullptr ? kernel_type_name(context_, resolved) : "";
      rewriter_.InsertTextBefore(callee, type.empty() ? kernel : names::kernel_of_type + ("(" + type + ", "));
      replace_bracket(open, ").launch(");
      replace_bracket(close, ")");
      // The CPU device's launch holds a lambda with captures, which only a
      // function may: one at namespace scope runs in a lambda of its own.
      if (global != nullptr) {
        rewriter_.InsertTextBefore(callee, "[] { ");
        rewriter_.InsertTextAfterToken(e->getRParenLoc(), "; }()");
      }
      return true;
    }
    if (global != nullptr)
      return refuse(sm_.getExpansionLoc(e->getBeginLoc()),
                    "a launch from a macro outside a function (in the initializer of " +
                        global->getNameAsString() + "): a kernel is launched from a function's body");
    const SourceLocation open_spelled = sm_.getSpellingLoc(open);
    const SourceLocation close_spelled = sm_.getSpellingLoc(close);
    if (sm_.isInSystemHeader(open_spelled)) return true;
    if (sm_.getFileID(open_spelled) != sm_.getFileID(close_spelled) || close_spelled < open_spelled)
      return refuse(open_spelled, "a launch whose <<< and >>> come from different macros or macro arguments");
    if (!is_launch_bracket(open_spelled, '<') || !is_launch_bracket(close_spelled, '>'))
      return refuse(open_spelled, "a launch whose <<< or >>> is not written as such");
    const auto [file, at] = sm_.getDecomposedLoc(open_spelled);
    if (!done_.insert({file, at}).second) return true;  // the same macro, used again
    const llvm::StringRef text = sm_.getBufferData(file);
    const std::string_view whole(text.data(), text.size());
    const std::size_t start = kernel_expression_start(whole, blank_start(whole, at));
    if (start == std::string_view::npos)
      return refuse(open_spelled, "a launch from a macro whose kernel is not written just before its <<<");
    rewriter_.InsertTextBefore(open_spelled.getLocWithOffset(static_cast<int>(start) - static_cast<int>(at)),
                               kernel);
    replace_bracket(open_spelled, ").launch(");
    replace_bracket(close_spelled, ")");
    return true;
  }

 private:
  SourceLocation spelled_open(const CUDAKernelCallExpr* e) const {
    return sm_.getSpellingLoc(e->getConfig()->getBeginLoc());
  }
  // Whether the lexer reads <<< and >>> as one token each depends on the
  // language; what matters is the text.
  bool is_launch_bracket(SourceLocation loc, char c) const { return sm_.getCharacterData(loc)[0] == c; }
  void replace_bracket(SourceLocation loc, const char* text) {
    rewriter_.ReplaceText(loc, std::max(Lexer::MeasureTokenLength(loc, sm_, lang_), 3u), text);
  }
  bool refuse(SourceLocation loc, std::string why) {
    why_not = std::move(why);
    where = loc;
    return false;
  }

  Rewriter& rewriter_;
  const SourceManager& sm_;
  const LangOptions& lang_;
  const ASTContext& context_;
  std::set<std::pair<FileID, unsigned>> done_;
  std::set<std::pair<FileID, unsigned>> chosen_;
};

}  // namespace

// Needs the survey's launches. Leaves the rewriter every later pass writes
// into, and how the header copies read the texts it rewrote.
bool passes::launches(Translation& t) {
  ASTContext& context = t.unit->getASTContext();
  SourceManager& sm = context.getSourceManager();
  Rewriter& rewriter = t.rewriter.emplace(sm, context.getLangOpts());
  LaunchRewriter launches(rewriter, sm, context.getLangOpts(), context);
  launches.survey(t.launches);
  for (const CUDAKernelCallExpr* launch : t.launches)
    if (!launches.rewrite(launch, LaunchRewriter::namespace_initializer(launch, context))) {
      const PresumedLoc at = sm.getPresumedLoc(launches.where);
      return t.refuse("unsupported: " + launches.why_not, at.isValid() ? at.getFilename() : t.path,
                      at.isValid() ? at.getLine() : 0);
    }
  auto text_of = [&rewriter, &sm](FileID file) {
    if (const RewriteBuffer* buffer = rewriter.getRewriteBufferFor(file))
      return std::string(buffer->begin(), buffer->end());
    return sm.getBufferData(file).str();
  };
  t.main_text = [text_of, &sm] { return text_of(sm.getMainFileID()); };
  t.read_header = [text_of, &rewriter](const SourceManager&, FileID file) {
    return SourceFile{{}, text_of(file), rewriter.getRewriteBufferFor(file) != nullptr};
  };
  return true;
}

}  // namespace cpudevice::translate
