#include "front_end.h"

#include <cctype>
#include <map>
#include <set>

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/ParentMapContext.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/DiagnosticIDs.h>
#include <clang/Basic/DiagnosticSema.h>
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

// The errors of clang's parse, passed on to `next` (if any): the first,
// and the calls of device functions from host functions among them.
class ParseErrors : public DiagnosticConsumer {
 public:
  struct Error {
    std::string message, file;
    unsigned line = 0, column = 0;
  };
  std::optional<Error> first, wrong_side;
  DiagnosticConsumer* next = nullptr;

  void BeginSourceFile(const LangOptions& lang, const Preprocessor* pp) override {
    if (next != nullptr) next->BeginSourceFile(lang, pp);
  }
  void EndSourceFile() override {
    if (next != nullptr) next->EndSourceFile();
  }
  void finish() override {
    if (next != nullptr) next->finish();
  }
  void clear() override {
    DiagnosticConsumer::clear();
    first.reset();
    wrong_side.reset();
    unmatched.reset();
  }

  void HandleDiagnostic(DiagnosticsEngine::Level level, const Diagnostic& info) override {
    DiagnosticConsumer::HandleDiagnostic(level, info);
    if (next != nullptr) next->HandleDiagnostic(level, info);
    // A call that finds no function but a __device__ one, from a __host__ function.
    if (level == DiagnosticsEngine::Note && info.getID() == diag::note_ovl_candidate_bad_target &&
        !wrong_side && unmatched && info.getNumArgs() >= 5 && info.getRawArg(3) == 0 &&
        info.getRawArg(4) == 2) {
      wrong_side = unmatched->first;
      wrong_side->message = wrong_side_call(unmatched->second, "");
    }
    if (level < DiagnosticsEngine::Error) return;
    unmatched.reset();
    Error error;
    llvm::SmallString<160> text;
    info.FormatDiagnostic(text);
    error.message = text.str().str();
    if (info.hasSourceManager() && info.getLocation().isValid()) {
      const SourceManager& sm = info.getSourceManager();
      const PresumedLoc at = sm.getPresumedLoc(sm.getFileLoc(info.getLocation()));
      if (at.isValid()) {
        error.file = at.getFilename();
        error.line = at.getLine();
        error.column = at.getColumn();
      }
    }
    // "reference to __device__ function F in __host__ function", said as nvcc says it.
    if (info.getID() == diag::err_ref_bad_target && !wrong_side && info.getNumArgs() >= 4 &&
        info.getArgKind(2) == DiagnosticsEngine::ak_nameddecl && info.getRawArg(0) == 0 &&
        info.getRawArg(1) == 0 && info.getRawArg(3) == 2) {
      wrong_side = error;
      const auto* callee = reinterpret_cast<const NamedDecl*>(info.getRawArg(2));
      wrong_side->message = wrong_side_call(callee->getNameAsString(), "");
    }
    if (info.getID() == diag::err_ovl_no_viable_function_in_call && info.getNumArgs() >= 1 &&
        info.getArgKind(0) == DiagnosticsEngine::ak_declarationname)
      unmatched = {error, DeclarationName::getFromOpaqueInteger(info.getRawArg(0)).getAsString()};
    if (!first) first = std::move(error);
  }

 private:
  std::optional<std::pair<Error, std::string>> unmatched;  // the last error, a call without a match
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
    "#include <cuda_runtime.h>\n"
    // A source that includes a translated file (a test of a program's
    // kernels) holds launches rewritten already: to clang, each is a
    // launch again, and the rewrite leaves it as it is.
    "#pragma clang system_header\n"
    "#undef __cpudevice_kernel\n"
    "#undef __cpudevice_chosen_kernel\n"
    "#undef __cpudevice_kernel_of_type\n"
    "namespace cpudevice::front_end {\n"
    "template <class Body> struct Translated {\n"
    "  Body body;\n"
    "  Body launch(dim3, dim3, size_t = 0, cudaStream_t = 0) const { return body; }\n"
    "};\n"
    "template <class Body> Translated<Body> translated(Body body) { return {body}; }\n"
    "}\n"
    "#define __cpudevice_kernel(...) \\\n"
    "  ::cpudevice::front_end::translated([=](auto&&... p) { (__VA_ARGS__)<<<1, 1>>>(p...); })\n"
    "#define __cpudevice_chosen_kernel(...) __cpudevice_kernel(__VA_ARGS__)\n"
    "#define __cpudevice_kernel_of_type(type, ...) __cpudevice_kernel(__VA_ARGS__)\n";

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

// Whether a host function calls a function CUDA declares __device__ only;
// if so, the error is set.
bool refused_host_call(ASTContext& context, const std::string& path, FrontEndResult& result) {
  const std::optional<HostCall> call = host_call_of_device_function(context);
  if (!call) return false;
  const SourceManager& sm = context.getSourceManager();
  const PresumedLoc at = sm.getPresumedLoc(sm.getExpansionLoc(call->call->getBeginLoc()));
  result.error = wrong_side_call(call->callee->getNameAsString(), call->caller->getNameAsString());
  result.error_file = at.isValid() ? at.getFilename() : path;
  result.error_line = at.isValid() ? at.getLine() : 0;
  return true;
}

// Inline assembly in a kernel or a __device__ function of the user's is
// PTX, which the host's assembler cannot read: the first is refused with
// one line. (A __host__ __device__ function's is the host's, as with nvcc.)
bool refused_device_assembly(ASTContext& context, const std::string& path, FrontEndResult& result) {
  struct Finder : RecursiveASTVisitor<Finder> {
    explicit Finder(const SourceManager& sm) : sm(sm) {}
    const SourceManager& sm;
    const AsmStmt* found = nullptr;
    bool device = false;
    bool TraverseFunctionDecl(FunctionDecl* f) {
      const bool outer = device;
      device =
          (f->hasAttr<CUDAGlobalAttr>() || (f->hasAttr<CUDADeviceAttr>() && !f->hasAttr<CUDAHostAttr>())) &&
          !sm.isInSystemHeader(sm.getExpansionLoc(f->getLocation()));
      const bool go_on = RecursiveASTVisitor::TraverseFunctionDecl(f);
      device = outer;
      return go_on;
    }
    bool VisitAsmStmt(AsmStmt* s) {
      if (!device) return true;
      found = s;
      return false;
    }
  } finder(context.getSourceManager());
  finder.TraverseDecl(context.getTranslationUnitDecl());
  if (finder.found == nullptr) return false;
  const SourceManager& sm = context.getSourceManager();
  // clang may leave the statement of a device function without its own
  // place; its text has one.
  SourceLocation where = finder.found->getBeginLoc();
  if (const auto* gcc = dyn_cast<GCCAsmStmt>(finder.found); where.isInvalid() && gcc != nullptr)
    where = gcc->getAsmString()->getBeginLoc();
  const PresumedLoc at = sm.getPresumedLoc(sm.getExpansionLoc(where));
  result.error = "inline PTX assembly is not supported on the CPU device";
  result.error_file = at.isValid() ? at.getFilename() : path;
  result.error_line = at.isValid() ? at.getLine() : 0;
  return true;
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
  // Kernels are host code under the CPU device: a call from device code to
  // a host function (the C library's fmaf, say) is no error here. clang
  // defers such messages to device code it would emit, which a host-side
  // parse never does.
  args.insert(args.end(), {"-Xclang", "-fgpu-defer-diag"});
  // The C library's mathematics and printf are device functions too, as in
  // CUDA, so that the syntax tree holds the calls of kernels to them. The
  // prelude comes before the build's own -include files, as nvcc's implicit
  // includes do: a forced header that includes <cuda_runtime.h> or <math.h>
  // then finds them made already.
  args.insert(args.end(), {"-include", prelude_name});
  for (const std::string& a : options.arguments)
    if (a != "-I" + options.include_dir) args.push_back(a);  // ours stay system headers
  ParseErrors quiet;
  ParseErrors shown;
  TextDiagnosticPrinter printer(llvm::errs(), new DiagnosticOptions);
  if (options.show_errors) shown.next = &printer;
  ParseErrors* consumer = &shown;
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
  ParseErrors* errors = &quiet;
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
    if (any || options.show_errors) {
      unit = parse(consumer);
      errors = consumer;
    }
  }
  if (unit == nullptr || unit->getDiagnostics().hasErrorOccurred()) {
    // A call of a device function from host code is refused, as nvcc
    // refuses it; g++ would compile it. (A host call of one of the CPU
    // device's __host__ __device__ functions that calls a device one makes
    // clang's error in the header: the call is found in the syntax tree.)
    if (unit != nullptr && refused_host_call(unit->getASTContext(), path, result)) return result;
    if (errors->wrong_side) {
      result.error = errors->wrong_side->message;
      result.error_file = errors->wrong_side->file.empty() ? path : errors->wrong_side->file;
      result.error_line = errors->wrong_side->line;
      return result;
    }
    // The lexer rewrites the launches of the source and of the user headers
    // clang saw it include; that it does is said.
    std::string warning = path + ": warning: cpudevice: clang could not parse this file";
    if (errors->first) {
      const ParseErrors::Error& e = *errors->first;
      std::string at =
          e.file.empty() ? "" : e.file + ":" + std::to_string(e.line) + ":" + std::to_string(e.column);
      if (e.file == path)
        warning =
            at + ": warning: cpudevice: clang could not parse this file (first error: " + e.message + ")";
      else
        warning += " (first error: " + (at.empty() ? "" : at + ": ") + e.message + ")";
    }
    // A refused header stops the compile with its own line: the warning
    // would only come before it.
    const bool refused_header =
        errors->first &&
        errors->first->message.find("is not supported on the CPU device") != std::string::npos;
    if (!refused_header)
      result.warnings.push_back(warning +
                                "; its launches are rewritten by the lexer and its kernels run on fibers");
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
  // As nvcc, a call of a __device__ function from a host function is refused.
  if (refused_host_call(context, path, result)) return result;
  if (refused_device_assembly(context, path, result)) return result;
  Survey survey(sm);
  survey.TraverseDecl(context.getTranslationUnitDecl());
  result.registrations =
      variable_registrations(path, survey.variables) + kernel_registrations(context, path, survey.kernels);
  if (!result.registrations.empty()) result.registrations.insert(0, "\n");

  Rewriter rewriter(sm, context.getLangOpts());
  LaunchRewriter launches(rewriter, sm, context.getLangOpts(), context);
  launches.survey(survey.launches);
  for (const CUDAKernelCallExpr* launch : survey.launches)
    if (!launches.rewrite(launch, LaunchRewriter::namespace_initializer(launch, context))) {
      const PresumedLoc at = sm.getPresumedLoc(launches.where);
      result.error = "unsupported: " + launches.why_not;
      result.error_file = at.isValid() ? at.getFilename() : path;
      result.error_line = at.isValid() ? at.getLine() : 0;
      return result;
    }

  SharedVariables shared = rewrite_shared_variables(context);
  if (!shared.error.empty()) {
    result.error = shared.error;
    result.error_file = shared.error_file.empty() ? path : shared.error_file;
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
  std::map<FileID, std::vector<std::pair<unsigned, unsigned>>> compiled;  // the bodies replaced, as offsets
  for (const FunctionDecl* kernel : survey.kernels) {
    const std::string name = kernel->getNameAsString();
    if (!options.thread_loops) continue;
    const FileID file = sm.getFileID(sm.getExpansionLoc(kernel->getLocation()));
    const bool in_source = file == sm.getMainFileID();
    const auto edits = shared.whole_block_edits.find(file);
    const ThreadLoops loops =
        compile_thread_loops(context, calls, *kernel, file_name(file),
                             edits != shared.whole_block_edits.end() ? edits->second : TextEdits{});
    if (!loops.has_barrier) continue;
    if (loops.body.empty()) {
      const std::string line = "kernel " + name + " runs on fibers: " + loops.why_not;
      if (options.fiber_warnings) {
        const PresumedLoc at = sm.getPresumedLoc(sm.getExpansionLoc(kernel->getLocation()));
        result.warnings.push_back(
            (at.isValid() ? std::string(at.getFilename()) + ":" + std::to_string(at.getLine()) : path) +
            ": warning: cpudevice: " + line);
      } else {
        result.notes.push_back(line);
      }
      continue;
    }
    const auto* body = kernel->getBody();
    rewriter.ReplaceText(SourceRange(body->getBeginLoc(), body->getEndLoc()), loops.body);
    compiled[file].emplace_back(sm.getFileOffset(sm.getExpansionLoc(body->getBeginLoc())),
                                sm.getFileOffset(sm.getExpansionLoc(body->getEndLoc())));
    result.notes.push_back("kernel " + name + " compiled into thread loops");
  }
  for (const auto& [file, edits] : shared.edits) {
    const SourceLocation file_start = sm.getLocForStartOfFile(file);
    for (const auto& [begin, edit] : edits) {
      bool in_new_body = false;
      for (const auto& [b, e] : compiled[file]) in_new_body |= begin >= b && begin <= e;
      if (!in_new_body)
        rewriter.ReplaceText(file_start.getLocWithOffset(static_cast<int>(begin)), edit.end - begin,
                             edit.text);
    }
  }
  // The thread loops fill their own shared variables; every other function's are filled here.
  for (const SharedFill& fill : shared_fills(context)) {
    bool inside = false;
    for (const auto& [begin, end] : compiled[fill.file]) inside |= fill.offset > begin && fill.offset <= end;
    if (!inside)
      rewriter.InsertTextAfter(sm.getLocForStartOfFile(fill.file).getLocWithOffset(fill.offset), fill.calls);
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
