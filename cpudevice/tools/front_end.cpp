#include "front_end.h"

#include <functional>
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
#include "kernel_records.h"
#include "shared_variables.h"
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
  bool VisitFunctionDecl(FunctionDecl* f) {
    if (f->hasAttr<CUDAGlobalAttr>() && f->doesThisDeclarationHaveABody() &&
        sm_.isWrittenInMainFile(sm_.getExpansionLoc(f->getLocation())))
      kernels.push_back(f);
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

// __managed__ (cpudevice/device_api.h) marks a variable so.
bool is_managed(const VarDecl* v) {
  for (const auto* a : v->specific_attrs<AnnotateAttr>())
    if (a->getAnnotation() == "cpudevice_managed") return true;
  return false;
}

// The registration of a device variable with the runtime
// (cpudevice/internal/device_variable.h), written in the variable's own
// namespace so that its plain name finds it, anonymous namespaces included.
std::string registration(const VarDecl* v, const std::string& number) {
  const char* space = is_managed(v) ? "managed" : v->hasAttr<CUDAConstantAttr>() ? "constant" : "global";
  return within_namespaces_of(v, "[[gnu::constructor(101)]] static void __cpudevice_variable_" + number +
                                     "() { ::cpudevice::detail::device_variable(" + v->getNameAsString() +
                                     ", ::cpudevice::detail::VariableSpace::" + space + "); }") +
         "\n";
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
  // The registrations' functions are named after the file too: a .cu file
  // may include another, translated with registrations of its own.
  const std::string file_tag = std::to_string(std::hash<std::string>{}(path) % 1000000007u);
  if (!survey.variables.empty()) result.registrations = "\n";
  for (std::size_t i = 0; i < survey.variables.size(); ++i)
    result.registrations += registration(survey.variables[i], file_tag + "_" + std::to_string(i));
  result.registrations += kernel_records(context, file_tag);

  Rewriter rewriter(sm, context.getLangOpts());
  for (const CUDAKernelCallExpr* launch : survey.launches)
    if (!rewrite_launch(rewriter, sm, context.getLangOpts(), launch)) {
      result.notes.push_back(
          "a launch comes from a macro: launches rewritten by the lexer, every kernel on fibers");
      return result;
    }

  SharedVariables shared = rewrite_shared_variables(context);
  if (!shared.error.empty()) {
    result.error = shared.error;
    result.error_line = shared.error_line;
    return result;
  }
  // A kernel compiled into thread loops gets a new body, which keeps the
  // rewrites of its __shared__ declarations; the others are made here.
  DeviceCalls calls(context);
  std::vector<std::pair<unsigned, unsigned>> new_bodies;
  for (const FunctionDecl* kernel : survey.kernels) {
    const std::string name = kernel->getNameAsString();
    if (!options.thread_loops) continue;
    const ThreadLoops loops = compile_thread_loops(context, calls, *kernel, path, shared.whole_block_edits);
    if (!loops.has_barrier) continue;
    if (loops.body.empty()) {
      result.notes.push_back("kernel " + name + " runs on fibers: " + loops.why_not);
      continue;
    }
    const auto* body = kernel->getBody();
    rewriter.ReplaceText(SourceRange(body->getBeginLoc(), body->getEndLoc()), loops.body);
    new_bodies.push_back({sm.getFileOffset(sm.getExpansionLoc(body->getBeginLoc())),
                          sm.getFileOffset(sm.getExpansionLoc(body->getEndLoc()))});
    result.notes.push_back("kernel " + name + " compiled into thread loops");
  }
  const SourceLocation file_start = sm.getLocForStartOfFile(sm.getMainFileID());
  for (const auto& [begin, edit] : shared.edits) {
    bool in_new_body = false;
    for (const auto& [b, e] : new_bodies) in_new_body |= begin >= b && begin <= e;
    if (!in_new_body)
      rewriter.ReplaceText(file_start.getLocWithOffset(static_cast<int>(begin)), edit.end - begin, edit.text);
  }
  if (const RewriteBuffer* buffer = rewriter.getRewriteBufferFor(sm.getMainFileID()))
    result.text = std::string(buffer->begin(), buffer->end());
  else
    result.text = source;
  return result;
}

}  // namespace cpudevice::translate
