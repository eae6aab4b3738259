// The parse: clang reads the source as CUDA C++, host side only, with the
// CPU device's headers as the system's and the compile options given. A
// launch's brackets written with spaces are joined first, in the source
// and, on a second parse, in the user headers that need it.
#include "pipeline.h"

#include <algorithm>

#include <clang/Basic/DiagnosticIDs.h>
#include <clang/Basic/DiagnosticSema.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Frontend/TextDiagnosticPrinter.h>
#include <clang/Tooling/Tooling.h>
#include <llvm/Support/FileSystem.h>

#include "device_calls.h"
#include "launch_rewrite.h"
#include "runtime_names.h"

namespace cpudevice::translate {

using namespace clang;

namespace {

// The errors of clang's parse, passed on to `next` (if any): the first,
// and the calls of device functions from host functions among them.
class ParseErrors : public DiagnosticConsumer {
 public:
  using Error = ParseError;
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
std::string prelude() {
  const std::string kernel = names::kernel, chosen = names::chosen_kernel, of_type = names::kernel_of_type;
  return "#pragma clang force_cuda_host_device begin\n"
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
         "#undef " +
         kernel +
         "\n"
         "#undef " +
         chosen +
         "\n"
         "#undef " +
         of_type +
         "\n"
         "namespace cpudevice::front_end {\n"
         "template <class Body> struct Translated {\n"
         "  Body body;\n"
         "  Body launch(dim3, dim3, size_t = 0, cudaStream_t = 0) const { return body; }\n"
         "};\n"
         "template <class Body> Translated<Body> translated(Body body) { return {body}; }\n"
         "}\n"
         "#define " +
         kernel +
         "(...) \\\n"
         "  ::cpudevice::front_end::translated([=](auto&&... p) { (__VA_ARGS__)<<<1, 1>>>(p...); })\n"
         "#define " +
         chosen + "(...) " + kernel +
         "(__VA_ARGS__)\n"
         "#define " +
         of_type + "(type, ...) " + kernel + "(__VA_ARGS__)\n";
}

}  // namespace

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

// Needs nothing before it. Leaves the syntax tree and whether clang parsed
// the source without errors; when it did not, its first error and any call
// of a device function from host code among them.
bool passes::parse(Translation& t) {
  const std::string& path = t.path;
  const FrontEndOptions& options = t.options;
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
  // The ranges of conditional blocks the preprocessor skipped, for the
  // bodies thread loops rewrite (passes/thread_loops.cpp).
  args.insert(args.end(), {"-Xclang", "-detailed-preprocessing-record"});
  // The C library's mathematics and printf are device functions too, as in
  // CUDA, so that the syntax tree holds the calls of kernels to them. The
  // prelude comes before the build's own -include files, as nvcc's implicit
  // includes do: a forced header that includes <cuda_runtime.h> or <math.h>
  // then finds them made already.
  args.insert(args.end(), {"-include", prelude_name});
  for (const std::string& a : options.arguments) {
    if (a == "-I" + options.include_dir) continue;  // ours stay system headers
    // CCCL's headers (Thrust, libcu++), a system folder of the compile, are
    // searched after ours, some of which stand in front of theirs.
    if (a.rfind("-I", 0) == 0 && a.size() > 2 &&
        llvm::sys::fs::exists(a.substr(2) + "/cuda/std/__cccl/compiler.h")) {
      args.insert(args.end(), {"-isystem", a.substr(2)});
      continue;
    }
    args.push_back(a);
  }
  auto& quiet = static_cast<ParseErrors&>(*t.messages.emplace_back(std::make_unique<ParseErrors>()));
  auto& shown = static_cast<ParseErrors&>(*t.messages.emplace_back(std::make_unique<ParseErrors>()));
  DiagnosticConsumer& printer =
      *t.messages.emplace_back(std::make_unique<TextDiagnosticPrinter>(llvm::errs(), new DiagnosticOptions));
  if (options.show_errors) shown.next = &printer;
  ParseErrors* consumer = &shown;
  // clang reads a launch's brackets only as <<< and >>>; the source and the
  // headers that write them with spaces are given to it joined.
  const std::string joined = join_spaced_brackets(t.inlined_source ? *t.inlined_source : t.source);
  // clang reads these files where they are: they live as long as the tree.
  tooling::FileContentMappings& files = t.parse_files;
  files = {{prelude_name, prelude()}};
  // The user headers whose kernels' calls were written out, in their new texts.
  for (const auto& [name, text] : t.inlined_headers) files.emplace_back(name, join_spaced_brackets(text));
  auto parse = [&](DiagnosticConsumer* messages) {
    return tooling::buildASTFromCodeWithArgs(joined, args, path, "cpudevice-translate",
                                             std::make_shared<PCHContainerOperations>(),
                                             tooling::getClangStripDependencyFileAdjuster(), files, messages);
  };
  // Quiet at first: a second parse with joined headers may succeed.
  std::unique_ptr<ASTUnit>& unit = t.unit;
  unit = parse(&quiet);
  ParseErrors* errors = &quiet;
  if (unit != nullptr && unit->getDiagnostics().hasErrorOccurred()) {
    const SourceManager& sm = unit->getSourceManager();
    bool any = false;
    for (FileID file : user_files(sm)) {
      const llvm::StringRef text = sm.getBufferData(file);
      std::string header = join_spaced_brackets(std::string_view(text.data(), text.size()));
      if (header == text) continue;
      const std::string name = sm.getFileEntryRefForID(file)->getName().str();
      auto same = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == name; });
      if (same != files.end()) {
        same->second = std::move(header);
      } else {
        files.emplace_back(name, std::move(header));
      }
      any = true;
    }
    if (any || options.show_errors) {
      unit = parse(consumer);
      errors = consumer;
    }
  }
  t.parsed = unit != nullptr && !unit->getDiagnostics().hasErrorOccurred();
  t.first_error = errors->first;
  t.wrong_side = errors->wrong_side;
  return true;
}

}  // namespace cpudevice::translate
