#include "front_end.h"

#include <map>

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/DiagnosticIDs.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Frontend/ASTUnit.h>
#include <clang/Frontend/TextDiagnosticPrinter.h>
#include <clang/Lex/Lexer.h>
#include <clang/Rewrite/Core/Rewriter.h>
#include <clang/Tooling/Tooling.h>

#include "device_calls.h"
#include "lock_step.h"
#include "thread_loops.h"

namespace cpudevice::translate {
namespace {

using namespace clang;

// Collects, in the main file, the launches and the kernels with bodies, and
// in the whole translation unit the device variables it defines.
class Survey : public RecursiveASTVisitor<Survey> {
 public:
  explicit Survey(const SourceManager& sm) : sm_(sm) {}
  std::vector<const CUDAKernelCallExpr*> launches;
  std::vector<const FunctionDecl*> kernels;
  std::vector<const VarDecl*> variables;
  bool shouldVisitTemplateInstantiations() const { return false; }

  // __device__, __constant__ and __managed__ variables defined at namespace
  // scope (not variable templates): what the symbol calls may name.
  bool VisitVarDecl(VarDecl* v) {
    const bool device_space = v->hasAttr<CUDADeviceAttr>() || v->hasAttr<CUDAConstantAttr>();
    if (device_space && v->getDeclContext()->getRedeclContext()->isFileContext() &&
        v->isThisDeclarationADefinition() == VarDecl::Definition && !v->isTemplated() &&
        !isa<VarTemplateSpecializationDecl>(v))
      variables.push_back(v);
    return true;
  }

  bool VisitCUDAKernelCallExpr(CUDAKernelCallExpr* e) {
    launches.push_back(e);
    return true;
  }
  std::vector<const CallExpr*> cooperative_launches;  // cudaLaunchCooperativeKernel(...)
  bool VisitCallExpr(CallExpr* e) {
    const FunctionDecl* f = e->getDirectCallee();
    if (f != nullptr && f->getIdentifier() != nullptr && f->getName() == "cudaLaunchCooperativeKernel" &&
        e->getNumArgs() >= 1)
      cooperative_launches.push_back(e);
    return true;
  }
  std::vector<const FunctionDecl*> device_functions;  // kernels among them
  bool VisitFunctionDecl(FunctionDecl* f) {
    if (!f->doesThisDeclarationHaveABody() || !sm_.isWrittenInMainFile(sm_.getExpansionLoc(f->getLocation())))
      return true;
    if (f->hasAttr<CUDAGlobalAttr>()) kernels.push_back(f);
    if (f->hasAttr<CUDAGlobalAttr>() || f->hasAttr<CUDADeviceAttr>()) device_functions.push_back(f);
    return true;
  }

 private:
  const SourceManager& sm_;
};

// A launch `kernel<<<config>>>(args)` becomes
// `__cpudevice_kernel(kernel).launch(config)(args)`; false when its pieces
// are not all written in the main file (a macro's expansion, say).
bool rewrite_launch(Rewriter& rewriter, const SourceManager& sm, const LangOptions& lang,
                    const CUDAKernelCallExpr* e) {
  const CallExpr* config = e->getConfig();
  const SourceLocation callee = e->getCallee()->getBeginLoc();
  const SourceLocation open = config->getBeginLoc();    // <<<
  const SourceLocation close = config->getRParenLoc();  // >>>
  for (SourceLocation loc : {callee, open, close})
    if (loc.isMacroID() || !sm.isWrittenInMainFile(loc)) return false;
  const unsigned open_length = Lexer::MeasureTokenLength(open, sm, lang);
  const unsigned close_length = Lexer::MeasureTokenLength(close, sm, lang);
  // Whether the lexer reads <<< and >>> as one token each depends on the
  // language; what matters is the text.
  if (sm.getCharacterData(open)[0] != '<' || sm.getCharacterData(close)[0] != '>') return false;
  rewriter.InsertTextBefore(callee, "__cpudevice_kernel(");
  rewriter.ReplaceText(open, std::max(open_length, 3u), ").launch(");
  rewriter.ReplaceText(close, std::max(close_length, 3u), ")");
  return true;
}

// A cooperative launch `cudaLaunchCooperativeKernel((void*)kernel, grid,
// ...)` becomes `__cpudevice_cooperative(kernel)(grid, ...)`, when its first
// argument names a kernel; otherwise it stays, and the CPU device's header
// refuses it.
void rewrite_cooperative_launch(Rewriter& rewriter, const SourceManager& sm, const LangOptions& lang,
                                const CallExpr* e) {
  const auto* ref = dyn_cast<DeclRefExpr>(e->getArg(0)->IgnoreParenCasts());
  if (ref == nullptr) return;
  const auto* kernel = dyn_cast<FunctionDecl>(ref->getDecl());
  if (kernel == nullptr || !kernel->hasAttr<CUDAGlobalAttr>()) return;
  // Written in the main file, if need be as an argument of a macro (a test's assertion, say).
  bool written = true;
  auto in_file = [&](SourceLocation loc) {
    if (loc.isMacroID()) loc = sm.isMacroArgExpansion(loc) ? sm.getSpellingLoc(loc) : SourceLocation();
    if (loc.isInvalid() || loc.isMacroID() || !sm.isWrittenInMainFile(loc)) written = false;
    return loc;
  };
  const SourceLocation callee = in_file(e->getCallee()->getBeginLoc());
  const SourceLocation arg_end = in_file(e->getArg(0)->getEndLoc());
  const SourceRange name_range(in_file(ref->getBeginLoc()), in_file(ref->getEndLoc()));
  if (!written) return;
  const std::optional<Token> after = Lexer::findNextToken(arg_end, sm, lang);
  if (!after || !after->isOneOf(tok::comma, tok::r_paren)) return;
  const std::string name = Lexer::getSourceText(CharSourceRange::getTokenRange(name_range), sm, lang).str();
  const std::string text = "__cpudevice_cooperative(" + name + ")(";
  rewriter.ReplaceText(CharSourceRange::getTokenRange(callee, after->getLocation()),
                       after->is(tok::comma) ? text : text + ")");
}

// __managed__ (cpudevice/device_api.h) marks a variable so.
bool is_managed(const VarDecl* v) {
  for (const auto* a : v->specific_attrs<AnnotateAttr>())
    if (a->getAnnotation() == "cpudevice_managed") return true;
  return false;
}

// The registration of a device variable with the runtime
// (cpudevice/internal/device_variable.h), written in the variable's own
// namespace so that its plain name finds it, anonymous namespaces included.
std::string registration(const VarDecl* v, int number) {
  std::vector<const NamespaceDecl*> scopes;
  for (const DeclContext* c = v->getDeclContext(); !c->isTranslationUnit(); c = c->getParent())
    if (const auto* n = dyn_cast<NamespaceDecl>(c)) scopes.push_back(n);
  std::string text;
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    if ((*it)->isInline()) text += "inline ";
    text += (*it)->isAnonymousNamespace() ? "namespace { " : "namespace " + (*it)->getNameAsString() + " { ";
  }
  const char* space = is_managed(v) ? "managed" : v->hasAttr<CUDAConstantAttr>() ? "constant" : "global";
  text += "[[gnu::constructor(101)]] static void __cpudevice_variable_" + std::to_string(number) +
          "() { ::cpudevice::detail::device_variable(" + v->getNameAsString() +
          ", ::cpudevice::detail::VariableSpace::" + space + "); }";
  for (std::size_t i = 0; i < scopes.size(); ++i) text += " }";
  return text + "\n";
}

constexpr const char* prelude_name = "/cpudevice-front-end/prelude.h";
constexpr const char* prelude =
    "#pragma clang force_cuda_host_device begin\n"
    "#define _GLIBCXX_INCLUDE_NEXT_C_HEADERS\n"  // the C library's own math.h, not the C++ one
    "#include <math.h>\n"
    "#undef _GLIBCXX_INCLUDE_NEXT_C_HEADERS\n"
    "#include <stdio.h>\n"
    "#pragma clang force_cuda_host_device end\n"
    // What nvcc includes in every .cu file, as the translation does.
    "#include <cuda_runtime.h>\n";

}  // namespace

FrontEndResult translate_source(const std::string& path, const std::string& source,
                                const FrontEndOptions& options) {
  FrontEndResult result;
  std::vector<std::string> args = {"-x", "cuda", "--cuda-host-only", "-nocudainc", "-nocudalib",
                                   "-Wno-unknown-cuda-version", "-fsyntax-only", "-w", "-Xclang",
                                   "-fcuda-allow-variadic-functions", "-DCPUDEVICE_FRONT_END",
                                   "-resource-dir", options.resource_dir,
                                   // clang's own headers, without its wrappers of the standard
                                   // library for CUDA: with every function callable from device
                                   // code (below), the library's own declarations serve.
                                   "-nobuiltininc", "-isystem", options.resource_dir + "/include",
                                   // The CPU device's headers count as the system's: their
                                   // functions neither wait at barriers nor read threadIdx.
                                   "-isystem", options.include_dir, "-std=c++20"};
  for (const std::string& a : options.arguments)
    if (a != "-I" + options.include_dir) args.push_back(a);  // ours stay system headers
  // Kernels are host code under the CPU device: a call from device code to
  // a host function (the C library's fmaf, say) is no error here. clang
  // defers such messages to device code it would emit, which a host-side
  // parse never does.
  args.insert(args.end(), {"-Xclang", "-fgpu-defer-diag"});
  // The C library's mathematics and printf are device functions too, as in
  // CUDA, so that the syntax tree holds the calls of kernels to them.
  args.insert(args.end(), {"-include", prelude_name});
  IgnoringDiagConsumer quiet;
  TextDiagnosticPrinter printer(llvm::errs(), new DiagnosticOptions);
  DiagnosticConsumer* consumer = options.show_errors ? static_cast<DiagnosticConsumer*>(&printer) : &quiet;
  std::unique_ptr<ASTUnit> unit = tooling::buildASTFromCodeWithArgs(
      source, args, path, "cpudevice-translate", std::make_shared<PCHContainerOperations>(),
      tooling::getClangStripDependencyFileAdjuster(), tooling::FileContentMappings{{prelude_name, prelude}},
      consumer);
  if (unit == nullptr || unit->getDiagnostics().hasErrorOccurred()) {
    result.notes.push_back("clang cannot parse it: launches rewritten by the lexer, every kernel on fibers");
    return result;
  }
  ASTContext& context = unit->getASTContext();
  SourceManager& sm = context.getSourceManager();
  Survey survey(sm);
  survey.TraverseDecl(context.getTranslationUnitDecl());
  if (!survey.variables.empty()) result.registrations = "\n";
  for (std::size_t i = 0; i < survey.variables.size(); ++i)
    result.registrations += registration(survey.variables[i], static_cast<int>(i));

  Rewriter rewriter(sm, context.getLangOpts());
  for (const CUDAKernelCallExpr* launch : survey.launches)
    if (!rewrite_launch(rewriter, sm, context.getLangOpts(), launch)) {
      result.notes.push_back(
          "a launch comes from a macro: launches rewritten by the lexer, every kernel on fibers");
      return result;
    }

  for (const CallExpr* launch : survey.cooperative_launches)
    rewrite_cooperative_launch(rewriter, sm, context.getLangOpts(), launch);

  for (const FunctionDecl* f : survey.device_functions)
    for (std::string& w : rewrite_lock_steps(context, *f, rewriter)) result.warnings.push_back(std::move(w));

  DeviceCalls calls(context);
  for (const FunctionDecl* kernel : survey.kernels) {
    const std::string name = kernel->getNameAsString();
    if (!options.thread_loops) continue;
    const ThreadLoops loops = compile_thread_loops(context, calls, *kernel, path);
    if (!loops.has_barrier) continue;
    if (loops.body.empty()) {
      result.notes.push_back("kernel " + name + " runs on fibers: " + loops.why_not);
      continue;
    }
    const auto* body = kernel->getBody();
    rewriter.ReplaceText(SourceRange(body->getBeginLoc(), body->getEndLoc()), loops.body);
    result.notes.push_back("kernel " + name + " compiled into thread loops");
  }
  if (const RewriteBuffer* buffer = rewriter.getRewriteBufferFor(sm.getMainFileID()))
    result.text = std::string(buffer->begin(), buffer->end());
  else
    result.text = source;
  return result;
}

}  // namespace cpudevice::translate
