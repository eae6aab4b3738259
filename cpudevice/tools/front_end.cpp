#include "front_end.h"

#include <cctype>
#include <map>
#include <set>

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
#include "launch_rewrite.h"
#include "lock_step.h"
#include "registrations.h"
#include "shared_variables.h"
#include "shared_fill.h"
#include "thread_loops.h"

namespace cpudevice::translate {
namespace {

using namespace clang;

// Collects the launches and the kernels with bodies, in the source and in
// the user headers it includes (system headers are left as they are), and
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
  std::vector<const FunctionDecl*> device_functions;  // kernels among them
  bool VisitFunctionDecl(FunctionDecl* f) {
    if (!f->doesThisDeclarationHaveABody()) return true;
    const SourceLocation at = sm_.getExpansionLoc(f->getLocation());
    if (f->hasAttr<CUDAGlobalAttr>() && !sm_.isInSystemHeader(at)) kernels.push_back(f);
    // The lock-step rewrite reaches the main file's statements only.
    if ((f->hasAttr<CUDAGlobalAttr>() || f->hasAttr<CUDADeviceAttr>()) && sm_.isWrittenInMainFile(at))
      device_functions.push_back(f);
    return true;
  }

 private:
  const SourceManager& sm_;
};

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

  bool rewrite(const CUDAKernelCallExpr* e) {
    const bool chosen = chosen_.count(sm_.getDecomposedLoc(spelled_open(e))) != 0;
    const char* const kernel = chosen ? "__cpudevice_chosen_kernel(" : "__cpudevice_kernel(";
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
      rewriter_.InsertTextBefore(
          callee, type.empty() ? std::string(kernel) : "__cpudevice_kernel_of_type(" + type + ", ");
      replace_bracket(open, ").launch(");
      replace_bracket(close, ")");
      return true;
    }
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
    std::size_t end = at;
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    const std::size_t start = kernel_expression_start(std::string_view(text.data(), text.size()), end);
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

// Every entry of a user header (not a system one) the source reached; a
// header entered again has an entry again.
std::vector<FileID> user_files(const SourceManager& sm) {
  std::vector<FileID> files;
  for (unsigned i = 0, n = sm.local_sloc_entry_size(); i < n; ++i) {
    const SrcMgr::SLocEntry& entry = sm.getLocalSLocEntry(i);
    if (!entry.isFile() || SrcMgr::isSystem(entry.getFile().getFileCharacteristic())) continue;
    const FileID file = sm.getFileID(SourceLocation::getFromRawEncoding(entry.getOffset()));
    const OptionalFileEntryRef ref = sm.getFileEntryRefForID(file);
    if (file == sm.getMainFileID() || !ref || ref->getName() == prelude_name) continue;
    files.push_back(file);
  }
  return files;
}

// The user headers the source reached, each once, with their texts as
// `read` gives them (the entry whose text was rewritten, if any); their
// names are added to `inputs`.
template <typename Read>
std::vector<SourceFile> reached_headers(const SourceManager& sm, std::vector<std::string>& inputs,
                                        Read read) {
  std::vector<SourceFile> headers;
  std::map<const FileEntry*, std::size_t> seen;
  for (FileID file : user_files(sm)) {
    const FileEntryRef ref = *sm.getFileEntryRefForID(file);
    const auto [it, first] = seen.emplace(&ref.getFileEntry(), headers.size());
    if (!first && headers[it->second].rewritten) continue;
    SourceFile header = read(sm, file);
    header.path = ref.getName().str();
    if (first) {
      inputs.push_back(header.path);
      headers.push_back(std::move(header));
    } else if (header.rewritten) {
      headers[it->second] = std::move(header);
    }
  }
  return headers;
}

// The source's text and the copies of the headers it needs.
void finish(FrontEndResult& result, const SourceFile& main, const std::vector<SourceFile>& headers,
            const FrontEndOptions& options) {
  HeaderCopies copies =
      copy_headers(main, headers, include_search(options.arguments), options.header_copy_dir);
  result.text = std::move(copies.main_text);
  result.headers = std::move(copies.copies);
}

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
  // clang reads a launch's brackets only as <<< and >>>; the source and the
  // headers that write them with spaces are given to it joined.
  const std::string joined = join_spaced_brackets(source);
  tooling::FileContentMappings files{{prelude_name, prelude}};
  auto parse = [&](DiagnosticConsumer* messages) {
    return tooling::buildASTFromCodeWithArgs(joined, args, path, "cpudevice-translate",
                                             std::make_shared<PCHContainerOperations>(),
                                             tooling::getClangStripDependencyFileAdjuster(), files, messages);
  };
  // Quiet at first: a second parse with joined headers may succeed.
  std::unique_ptr<ASTUnit> unit = parse(&quiet);
  if (unit != nullptr && unit->getDiagnostics().hasErrorOccurred()) {
    const SourceManager& sm = unit->getSourceManager();
    bool any = false;
    for (FileID file : user_files(sm)) {
      const llvm::StringRef text = sm.getBufferData(file);
      std::string header = join_spaced_brackets(std::string_view(text.data(), text.size()));
      if (header == text) continue;
      files.emplace_back(sm.getFileEntryRefForID(file)->getName().str(), std::move(header));
      any = true;
    }
    if (any || options.show_errors) unit = parse(consumer);
  }
  if (unit == nullptr || unit->getDiagnostics().hasErrorOccurred()) {
    // The lexer rewrites the launches of the source and of the user headers
    // clang saw it include.
    result.notes.push_back("clang cannot parse it: launches rewritten by the lexer, every kernel on fibers");
    const Rewrite rewrite = rewrite_launches(source);
    if (!rewrite.error.empty()) {
      result.error = rewrite.error;
      result.error_file = path;
      result.error_line = static_cast<unsigned>(rewrite.error_line);
      return result;
    }
    std::vector<SourceFile> headers;
    result.inputs.push_back(path);
    if (unit != nullptr)
      headers =
          reached_headers(unit->getSourceManager(), result.inputs, [](const SourceManager& sm, FileID file) {
            const std::string text = sm.getBufferData(file).str();
            if (text.find("<<") != std::string::npos) {
              Rewrite header = rewrite_launches(text);
              if (header.error.empty() && header.text != text)
                return SourceFile{{}, std::move(header.text), true};
            }
            return SourceFile{{}, text, false};
          });
    finish(result, {path, rewrite.text, true}, headers, options);
    return result;
  }
  ASTContext& context = unit->getASTContext();
  SourceManager& sm = context.getSourceManager();
  Survey survey(sm);
  survey.TraverseDecl(context.getTranslationUnitDecl());
  result.registrations =
      variable_registrations(path, survey.variables) + kernel_registrations(context, path, survey.kernels);
  if (!result.registrations.empty()) result.registrations.insert(0, "\n");

  Rewriter rewriter(sm, context.getLangOpts());
  LaunchRewriter launches(rewriter, sm, context.getLangOpts(), context);
  launches.survey(survey.launches);
  for (const CUDAKernelCallExpr* launch : survey.launches)
    if (!launches.rewrite(launch)) {
      const PresumedLoc at = sm.getPresumedLoc(launches.where);
      result.error = "unsupported: " + launches.why_not;
      result.error_file = at.isValid() ? at.getFilename() : path;
      result.error_line = at.isValid() ? at.getLine() : 0;
      return result;
    }

  SharedVariables shared = rewrite_shared_variables(context);
  if (!shared.error.empty()) {
    result.error = shared.error;
    result.error_file = path;
    result.error_line = shared.error_line;
    return result;
  }
  for (const FunctionDecl* f : survey.device_functions)
    for (std::string& w : rewrite_lock_steps(context, *f, rewriter)) result.warnings.push_back(std::move(w));

  // A kernel of the source compiled into thread loops gets a new body, which
  // keeps the rewrites of its __shared__ declarations; the others are made
  // after.
  // The name each user file goes by in messages and #line directives.
  auto file_name = [&](FileID file) -> std::string {
    if (file == sm.getMainFileID()) return path;
    const OptionalFileEntryRef entry = sm.getFileEntryRefForID(file);
    return entry ? entry->getName().str() : path;
  };

  DeviceCalls calls(context);
  std::vector<std::pair<unsigned, unsigned>> compiled;  // the main file's bodies replaced, as offsets
  for (const FunctionDecl* kernel : survey.kernels) {
    const std::string name = kernel->getNameAsString();
    if (!options.thread_loops) continue;
    const FileID file = sm.getFileID(sm.getExpansionLoc(kernel->getLocation()));
    const bool in_source = file == sm.getMainFileID();
    const ThreadLoops loops = compile_thread_loops(context, calls, *kernel, file_name(file),
                                                   in_source ? shared.whole_block_edits : TextEdits{});
    if (!loops.has_barrier) continue;
    if (loops.body.empty()) {
      result.notes.push_back("kernel " + name + " runs on fibers: " + loops.why_not);
      continue;
    }
    const auto* body = kernel->getBody();
    rewriter.ReplaceText(SourceRange(body->getBeginLoc(), body->getEndLoc()), loops.body);
    if (in_source)
      compiled.emplace_back(sm.getFileOffset(sm.getExpansionLoc(body->getBeginLoc())),
                            sm.getFileOffset(sm.getExpansionLoc(body->getEndLoc())));
    result.notes.push_back("kernel " + name + " compiled into thread loops");
  }
  const SourceLocation file_start = sm.getLocForStartOfFile(sm.getMainFileID());
  for (const auto& [begin, edit] : shared.edits) {
    bool in_new_body = false;
    for (const auto& [b, e] : compiled) in_new_body |= begin >= b && begin <= e;
    if (!in_new_body)
      rewriter.ReplaceText(file_start.getLocWithOffset(static_cast<int>(begin)), edit.end - begin, edit.text);
  }
  // The thread loops fill their own shared variables; every other function's are filled here.
  for (const SharedFill& fill : shared_fills(context)) {
    bool inside = false;
    for (const auto& [begin, end] : compiled) inside |= fill.offset > begin && fill.offset <= end;
    if (!inside)
      rewriter.InsertTextAfter(sm.getLocForStartOfFile(sm.getMainFileID()).getLocWithOffset(fill.offset),
                               fill.calls);
  }

  auto text_of = [&](FileID file) {
    if (const RewriteBuffer* buffer = rewriter.getRewriteBufferFor(file))
      return std::string(buffer->begin(), buffer->end());
    return sm.getBufferData(file).str();
  };
  result.inputs.push_back(path);
  const std::vector<SourceFile> headers =
      reached_headers(sm, result.inputs, [&](const SourceManager&, FileID file) {
        return SourceFile{{}, text_of(file), rewriter.getRewriteBufferFor(file) != nullptr};
      });
  finish(result, {path, text_of(sm.getMainFileID()), true}, headers, options);
  return result;
}

}  // namespace cpudevice::translate
