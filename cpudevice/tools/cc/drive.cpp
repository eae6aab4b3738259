// cpudevice-cc [options] FILE...
//
// Compiles CUDA C++ sources for the CPU device and links them into a program,
// taking the options of nvcc that ordinary builds use. Each .cu file goes
// through cpudevice-translate (kernel launches become calls into the CPU
// device) and is then compiled as C++ by g++ (or $CXX) against the CPU
// device's headers; the program links the CPU device's runtime.
//
// The driver finds the CPU device next to itself: in the build tree it uses
// the paths the build gave it; installed as <prefix>/bin/cpudevice-cc it uses
// <prefix>/include/cpudevice-sdk, <prefix>/lib and <prefix>/bin. Every tool is
// started with posix_spawnp and an argument vector: no shell sees a file name.
//
// The drive: the steps that the options ask for, from the translation of
// each .cu file to the link.
#include "drive.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dependencies.h"
#include "processes.h"

namespace cpudevice::cc {

namespace fs = std::filesystem;

namespace {

// Where the CPU device's parts are, for this copy of the driver.
struct Layout {
  std::string include_dir, translate, runtime, cublas, curand, openblas;
  // Headers that refuse the CUDA toolkit's other names; installed in
  // include_dir itself.
  std::string refused_headers_dir;
  // Thrust and libcu++ (CCCL's headers, searched after the refused ones) and
  // the TBB library their algorithms run on; empty where the build had none.
  std::string cccl_include_dir, tbb;
};

Layout find_layout() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "cpudevice-cc: cannot find its own executable: %s\n", ec.message().c_str());
    std::exit(1);
  }
  const fs::path bin = self.parent_path();
  if (fs::equivalent(bin, CPUDEVICE_CC_BUILD_BIN_DIR, ec))
    return {CPUDEVICE_CC_BUILD_INCLUDE,         CPUDEVICE_CC_BUILD_TRANSLATE, CPUDEVICE_CC_BUILD_RUNTIME,
            CPUDEVICE_CC_BUILD_CUBLAS,          CPUDEVICE_CC_BUILD_CURAND,    CPUDEVICE_CC_BUILD_OPENBLAS,
            CPUDEVICE_CC_BUILD_REFUSED_HEADERS, CPUDEVICE_CC_BUILD_CCCL,      CPUDEVICE_CC_BUILD_TBB};
  const fs::path prefix = bin.parent_path();
  const fs::path lib = prefix / CPUDEVICE_CC_INSTALL_LIB;
  Layout l{(prefix / CPUDEVICE_CC_INSTALL_INCLUDE).string(),
           (bin / "cpudevice-translate").string(),
           (lib / CPUDEVICE_CC_RUNTIME_NAME).string(),
           (lib / CPUDEVICE_CC_CUBLAS_NAME).string(),
           (lib / CPUDEVICE_CC_CURAND_NAME).string(),
           "-lopenblas",
           "",
           "",
           ""};
  if (!fs::exists(fs::path(l.include_dir) / "cuda_runtime.h", ec)) {
    std::fprintf(stderr, "cpudevice-cc: the CPU device's headers are not in %s\n", l.include_dir.c_str());
    std::exit(1);
  }
  return l;
}

// Whitespace-separated words, as a build's flags variable holds them.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// The translation rule's test, made on the machine that compiles.
// The host compiler's floating-point options for nvcc's controls. The
// rule's -ffp-contract=off comes earlier on the line, so a later option wins.
std::vector<std::string> math_options(const Options& o) {
  std::vector<std::string> out;
  const bool fmad = o.fmad.value_or(o.fast_math);
  const bool fast_div = !o.prec_div.value_or(!o.fast_math);
  const bool fast_sqrt = !o.prec_sqrt.value_or(!o.fast_math);
  if (o.fmad.has_value() || o.fast_math) out.push_back(fmad ? "-ffp-contract=fast" : "-ffp-contract=off");
  if (fast_sqrt) out.push_back("-fno-math-errno");
  if (fast_div) out.push_back("-freciprocal-math");
  if (o.fast_math) out.push_back("-D__USE_FAST_MATH__");
  return out;
}

// The executable a command's first word runs, with its links resolved;
// nothing if there is none.
std::optional<fs::path> executable(const std::string& name) {
  std::error_code ec;
  auto runnable = [&](const fs::path& p) -> std::optional<fs::path> {
    if (access(p.c_str(), X_OK) != 0 || !fs::is_regular_file(p, ec)) return std::nullopt;
    fs::path resolved = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return resolved;
  };
  if (name.find('/') != std::string::npos) return runnable(name);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (auto found = runnable(fs::path(dir.empty() ? "." : std::string(dir)) / name)) return found;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// Whether a command would run this driver (or another copy of it) again.
bool runs_the_driver(const std::string& name) {
  const std::optional<fs::path> target = executable(name);
  if (!target) return false;
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  return target->filename() == "cpudevice-cc" || (!ec && fs::equivalent(*target, self, ec));
}

// The compiler a step runs, as words: -ccbin's path, else the variable's
// words as a shell splits them, else the default. A compiler that is
// cpudevice-cc itself (make CC=cpudevice-cc exports CC to every recipe)
// gives way to the default.
std::vector<std::string> host_command(const std::string& chosen, const char* variable, const char* fallback,
                                      std::vector<std::string>& notes) {
  std::vector<std::string> command;
  std::string source;
  if (!chosen.empty()) {
    command = {chosen};
    source = "-ccbin";
  } else if (const char* value = std::getenv(variable); value != nullptr) {
    command = shell_words(value);
    source = std::string("$") + variable;
  }
  if (command.empty()) return {fallback};
  if (runs_the_driver(command[0])) {
    notes.push_back(source + " names cpudevice-cc itself: " + fallback + " compiles instead");
    return {fallback};
  }
  return command;
}

}  // namespace

int drive(const Options& o) {
  const Layout layout = find_layout();
  dry_run = o.dry_run;
  std::vector<std::string> notes = o.notes;
  const std::vector<std::string> cxx = host_command(o.host_compiler, "CXX", "g++", notes);
  const std::vector<std::string> c_compiler = host_command(o.c_compiler, "CC", "cc", notes);
  for (const std::string& note : notes)
    if (o.verbose) std::fprintf(stderr, "cpudevice-cc: %s\n", note.c_str());
  const std::vector<std::string> build_flags = words(CPUDEVICE_CC_BUILD_FLAGS);

  // The device link step: kernels are host code, already in the objects.
  if (o.device_link) {
    std::vector<std::string> empty = cxx;
    empty.insert(empty.end(), o.host_options.begin(), o.host_options.end());
    empty.insert(empty.end(),
                 {"-x", "c++", "-c", "/dev/null", "-o", o.output.empty() ? "a_dlink.o" : o.output});
    return run(empty, o.verbose);
  }

  std::vector<std::string> compile = cxx;
  compile.push_back("-std=" + o.standard);
  compile.insert(compile.end(), std::begin(cpudevice::cc::rule_options),
                 std::end(cpudevice::cc::rule_options));
  if (*cpudevice::cc::machine_option != '\0') compile.push_back(cpudevice::cc::machine_option);
  compile.push_back("-pthread");
  // The user's -I folders first, as nvcc searches them before the
  // toolkit's: a header of the user's own of a toolkit name (a stub of a
  // refused one, say) wins. The CPU device's headers come next, before the
  // compiler's default folders where the toolkit's may lie.
  std::vector<std::string> includes = o.include_dirs;
  includes.push_back("-I" + layout.include_dir);
  if (!layout.refused_headers_dir.empty()) includes.push_back("-I" + layout.refused_headers_dir);
  if (!layout.cccl_include_dir.empty())
    includes.insert(includes.end(), {"-isystem", layout.cccl_include_dir});
  compile.insert(compile.end(), includes.begin(), includes.end());
  compile.insert(compile.end(), o.preprocessor.begin(), o.preprocessor.end());
  std::string level = o.optimisation;
  if (level.empty()) level = o.device_debug ? "-O0" : cpudevice::cc::default_optimisation;
  compile.push_back(level);
  if (o.debug || o.device_debug) compile.push_back("-g");
  if (!o.checks.empty())
    compile.insert(compile.end(), std::begin(cpudevice::cc::check_options),
                   std::end(cpudevice::cc::check_options));
  compile.insert(compile.end(), build_flags.begin(), build_flags.end());
  const std::vector<std::string> math = math_options(o);
  compile.insert(compile.end(), math.begin(), math.end());
  compile.insert(compile.end(), o.host_options.begin(), o.host_options.end());

  // C sources: the C compiler, the user's folders, macros and options.
  std::vector<std::string> compile_c = c_compiler;
  compile_c.insert(compile_c.end(), includes.begin(), includes.end());
  compile_c.insert(compile_c.end(), o.preprocessor.begin(), o.preprocessor.end());
  compile_c.push_back(level);
  if (o.debug || o.device_debug) compile_c.push_back("-g");
  compile_c.insert(compile_c.end(), build_flags.begin(), build_flags.end());
  compile_c.insert(compile_c.end(), o.host_options.begin(), o.host_options.end());

  const bool only_dependencies =
      o.dependencies == Dependencies::only || o.dependencies == Dependencies::only_user;
  const bool user_headers_only =
      o.dependencies == Dependencies::only_user || o.dependencies == Dependencies::with_compile_user;

  ScratchDir scratch;
  std::vector<std::string> objects;
  int index = 0;
  for (const Input& in : o.inputs) {
    if (in.kind == Kind::linked) {
      objects.push_back(in.path);
      continue;
    }
    const std::string stem = fs::path(in.path).stem().string();
    const std::string scratch_name = scratch.path + "/" + std::to_string(index++) + "-" + stem;
    std::vector<std::string> command = in.kind == Kind::c ? compile_c : compile;
    if (in.kind == Kind::c)
      command.insert(command.end(), {"-x", "c"});
    else if (in.kind == Kind::cxx)
      command.insert(command.end(), {"-x", "c++"});
    std::string source = in.path;
    if (in.kind == Kind::cuda) {
      source = scratch_name + ".cu.cpp";
      // The translator parses the source as it will be compiled: with our
      // headers, the -I and -D given, and the language standard.
      std::vector<std::string> translate = {layout.translate};
      if (o.verbose) translate.push_back("-v");
      if (!o.fiber_warnings) translate.push_back("--no-fiber-warnings");
      translate.insert(translate.end(), {"--include-dir=" + layout.include_dir, in.path, source, "--"});
      // In the compile's order: the translator puts the CPU device's own
      // folder after every -I.
      translate.insert(translate.end(), o.include_dirs.begin(), o.include_dirs.end());
      if (!layout.refused_headers_dir.empty()) translate.push_back("-I" + layout.refused_headers_dir);
      if (!layout.cccl_include_dir.empty())
        translate.insert(translate.end(), {"-isystem", layout.cccl_include_dir});
      translate.insert(translate.end(), o.preprocessor.begin(), o.preprocessor.end());
      translate.push_back("-D__CUDACC__");  // as the compile below has it
      translate.push_back("-std=" + o.standard);
      if (const int status = run(translate, o.verbose)) return status;
      // The translated copy lives elsewhere: quoted includes still look
      // beside the .cu file first.
      std::string dir = fs::path(in.path).parent_path().string();
      command.push_back("-iquote");
      command.push_back(dir.empty() ? "." : dir);
      command.push_back("-D__CUDACC__");  // as nvcc defines it for CUDA sources
    }
    std::string object;
    if (o.compile_only)
      object = o.output.empty() ? stem + ".o" : o.output;
    else
      object = scratch_name + ".o";

    if (o.preprocess_only) {
      command.insert(command.end(), {"-E", source});
      if (!o.output.empty()) command.insert(command.end(), {"-o", o.output});
      if (const int status = run(command, o.verbose)) return status;
      continue;
    }

    // Dependencies go to a scratch file first, to name the .cu file in it.
    std::string dependency_file;
    if (o.dependencies != Dependencies::none) {
      dependency_file = scratch_name + ".d";
      command.push_back(only_dependencies ? (user_headers_only ? "-MM" : "-M")
                                          : (user_headers_only ? "-MMD" : "-MD"));
      command.insert(command.end(), {"-MF", dependency_file});
      // By default the target is what this command makes of the source.
      if (o.dependency_targets.empty())
        command.insert(command.end(), {"-MT", o.compile_only      ? object
                                              : only_dependencies ? stem + ".o"
                                                                  : (o.output.empty() ? "a.out" : o.output)});
      for (const std::string& t : o.dependency_targets) command.insert(command.end(), {"-MT", t});
      if (o.phony_targets) command.push_back("-MP");
    }
    if (only_dependencies)
      command.insert(command.end(), {"-E", source, "-o", "/dev/null"});
    else
      command.insert(command.end(), {"-c", source, "-o", object});
    if (const int status = run(command, o.verbose)) return status;
    if (!dependency_file.empty() && !dry_run) {
      std::string to = o.dependency_file;
      if (to.empty() && only_dependencies) to = o.output;  // empty: standard output
      if (to.empty() && !only_dependencies)
        to = fs::path(o.compile_only ? object : stem + ".o").replace_extension(".d").string();
      if (!rewrite_dependencies(dependency_file, source, in.path, to)) return 1;
    }
    objects.push_back(object);
  }
  if (o.compile_only || only_dependencies || o.preprocess_only) return 0;

  std::vector<std::string> link = cxx;
  link.insert(link.end(), build_flags.begin(), build_flags.end());
  // nvcc gives the host compiler's options to the link too (-fopenmp,
  // -pthread, -fsanitize=...).
  link.insert(link.end(), o.link_host_options.begin(), o.link_host_options.end());
  link.insert(link.end(), objects.begin(), objects.end());
  link.push_back("-o");
  link.push_back(o.output.empty() ? "a.out" : o.output);
  link.insert(link.end(), o.library_dirs.begin(), o.library_dirs.end());
  link.insert(link.end(), o.linker_options.begin(), o.linker_options.end());
  for (const std::string& l : o.libraries) link.push_back("-l" + l);
  if (o.cublas) link.push_back(layout.cublas);
  if (o.curand) link.push_back(layout.curand);
  link.push_back(layout.runtime);
  link.push_back("-ldw");  // the checking mode's source lines (elfutils)
  // Thrust's algorithms run on TBB: a dependency of programs that use them.
  if (!layout.tbb.empty())
    link.insert(link.end(), {"-Wl,--push-state,--as-needed", layout.tbb, "-Wl,--pop-state"});
  if (o.cublas) link.push_back(layout.openblas);
  link.push_back("-pthread");
  return run(link, o.verbose);
}

}  // namespace cpudevice::cc
