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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cc_options.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* usage_text = R"(usage: cpudevice-cc [options] FILE...

Compiles CUDA C++ sources for the CPU device, which runs kernels on this
machine's cores, and links them into a program. The options are nvcc's.

Files:
  NAME.cu                     CUDA C++: launches translated, then compiled as C++
  NAME.cpp .cc .cxx .c++      C++
  NAME.o .a .so               linked as they are

Options:
  -o FILE                     the output (default a.out; with -c, NAME.o)
  -c                          compile only: each source to an object file
  -O0 -O1 -O2 -O3             optimisation (default -O3, as nvcc optimises
                              device code: here kernels are host code)
  -g                          debugging information
  -G                          debugging information, and -O0 unless -O is given
  -I DIR, -IDIR               add DIR to the include path
  -D NAME[=VALUE], -DNAME     define a macro
  -L DIR, -LDIR               add DIR to the library path
  -l NAME, -lNAME             link a library: -lcublas and -lcurand link the
                              CPU device's cuBLAS and cuRAND; -lcudart is
                              always linked; other names go to the linker
  -std=c++20, -std=c++23      the language (default c++20; the CPU device's
                              headers need C++20)
  -arch=ARCH, --gpu-architecture=ARCH, -code=CODE, -gencode SPEC, -lineinfo
                              accepted and ignored: the CPU device generates
                              no GPU code
  -v, --verbose               show the commands run
  --help                      this text

Environment:
  CXX                         the C++ compiler to run (default g++)
)";

constexpr int usage_status = 2;

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "cpudevice-cc: %s\n", message.c_str());
  std::exit(usage_status);
}

enum class Kind { cuda, cxx, linked };

struct Input {
  std::string path;
  Kind kind;
};

struct Options {
  std::string output;
  bool compile_only = false;
  bool verbose = false;
  std::string optimisation;  // e.g. "-O2"; empty: the default
  bool debug = false;
  bool device_debug = false;
  std::string standard = cpudevice::cc::default_standard;
  std::vector<std::string> preprocessor;  // -I and -D, in the order given
  std::vector<std::string> library_dirs;  // -L
  std::vector<std::string> libraries;     // -l names for the linker
  bool cublas = false;
  bool curand = false;
  std::vector<Input> inputs;
};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

Kind input_kind(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext == ".cu") return Kind::cuda;
  if (ext == ".cpp" || ext == ".cc" || ext == ".cxx" || ext == ".c++") return Kind::cxx;
  if (ext == ".o" || ext == ".a" || ext == ".so" || ends_with(path, ".so.0")) return Kind::linked;
  usage_error(path + ": unsupported input file (expected .cu, .cpp, .cc, .cxx, .c++, .o, .a or .so)");
}

void set_standard(Options& o, const std::string& value) {
  if (value == "c++20" || value == "c++23") {
    o.standard = value;
    return;
  }
  if (value == "c++03" || value == "c++11" || value == "c++14" || value == "c++17")
    usage_error("-std=" + value + ": the CPU device's headers need C++20 or later (-std=c++20 or -std=c++23)");
  usage_error("unsupported option -std=" + value);
}

void add_library(Options& o, const std::string& name) {
  if (name == "cublas") o.cublas = true;
  else if (name == "curand") o.curand = true;
  else if (name == "cudart" || name == "cudart_static") {
    // The CPU device's runtime is always linked.
  } else o.libraries.push_back(name);
}

// An option with a value, in any of the spellings nvcc accepts:
// -x VALUE, -xVALUE (one-letter names), -name=VALUE, -name VALUE,
// --long-name=VALUE, --long-name VALUE.
struct ValueOption {
  const char* short_name;  // without the dash
  const char* long_name;   // without the dashes
  void (*apply)(Options&, const std::string&);
};

const ValueOption value_options[] = {
    {"o", "output-file", [](Options& o, const std::string& v) { o.output = v; }},
    {"I", "include-path", [](Options& o, const std::string& v) { o.preprocessor.push_back("-I" + v); }},
    {"D", "define-macro", [](Options& o, const std::string& v) { o.preprocessor.push_back("-D" + v); }},
    {"L", "library-path", [](Options& o, const std::string& v) { o.library_dirs.push_back("-L" + v); }},
    {"l", "library", add_library},
    {"std", "std", set_standard},
    {"arch", "gpu-architecture", [](Options&, const std::string&) {}},
    {"code", "gpu-code", [](Options&, const std::string&) {}},
    {"gencode", "generate-code", [](Options&, const std::string&) {}},
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next_value = [&](const std::string& option) {
      if (i + 1 >= argc) usage_error("option " + option + " needs a value");
      return std::string(argv[++i]);
    };
    if (arg.empty() || arg[0] != '-') {
      std::error_code ec;
      if (!fs::is_regular_file(arg, ec)) usage_error(arg + ": no such file");
      o.inputs.push_back({arg, input_kind(arg)});
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text, stdout);
      std::exit(0);
    }
    if (arg == "-c" || arg == "--compile") {
      o.compile_only = true;
      continue;
    }
    if (arg == "-g" || arg == "--debug") {
      o.debug = true;
      continue;
    }
    if (arg == "-G" || arg == "--device-debug") {
      o.device_debug = true;
      continue;
    }
    if (arg == "-lineinfo" || arg == "--generate-line-info") {
      continue;  // line tables for GPU code: nothing to do here
    }
    if (arg == "-v" || arg == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (arg == "-O0" || arg == "-O1" || arg == "-O2" || arg == "-O3") {
      o.optimisation = arg;
      continue;
    }

    bool matched = false;
    for (const ValueOption& v : value_options) {
      const std::string dash = std::string("-") + v.short_name;
      const std::string dashes = std::string("--") + v.long_name;
      if (arg == dash || arg == dashes) {
        v.apply(o, next_value(arg));
      } else if (arg.rfind(dash + "=", 0) == 0) {
        v.apply(o, arg.substr(dash.size() + 1));
      } else if (arg.rfind(dashes + "=", 0) == 0) {
        v.apply(o, arg.substr(dashes.size() + 1));
      } else if (std::strlen(v.short_name) == 1 && arg.size() > 2 && arg.compare(0, 2, dash) == 0 && arg[1] != '-') {
        v.apply(o, arg.substr(2));
      } else {
        continue;
      }
      matched = true;
      break;
    }
    if (!matched) usage_error("unsupported option " + arg);
  }

  if (o.inputs.empty()) usage_error("no input files");
  if (o.compile_only) {
    int sources = 0;
    for (const Input& in : o.inputs) {
      if (in.kind == Kind::linked) usage_error("-c compiles sources; " + in.path + " is not one");
      ++sources;
    }
    if (sources > 1 && !o.output.empty()) usage_error("-o with -c names the object of a single source");
  }
  return o;
}

// Where the CPU device's parts are, for this copy of the driver.
struct Layout {
  std::string include_dir, translate, runtime, cublas, curand, openblas;
  // Headers that refuse the CUDA toolkit's other names; installed in
  // include_dir itself.
  std::string refused_headers_dir;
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
    return {CPUDEVICE_CC_BUILD_INCLUDE, CPUDEVICE_CC_BUILD_TRANSLATE, CPUDEVICE_CC_BUILD_RUNTIME,
            CPUDEVICE_CC_BUILD_CUBLAS, CPUDEVICE_CC_BUILD_CURAND, CPUDEVICE_CC_BUILD_OPENBLAS,
            CPUDEVICE_CC_BUILD_REFUSED_HEADERS};
  const fs::path prefix = bin.parent_path();
  const fs::path lib = prefix / CPUDEVICE_CC_INSTALL_LIB;
  Layout l{(prefix / CPUDEVICE_CC_INSTALL_INCLUDE).string(), (bin / "cpudevice-translate").string(),
           (lib / CPUDEVICE_CC_RUNTIME_NAME).string(), (lib / CPUDEVICE_CC_CUBLAS_NAME).string(),
           (lib / CPUDEVICE_CC_CURAND_NAME).string(), "-lopenblas", ""};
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

void show(const std::vector<std::string>& command) {
  std::string line = "#$";
  for (const std::string& a : command) {
    const bool plain = !a.empty() && a.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~") == std::string::npos;
    line += ' ';
    if (plain) {
      line += a;
      continue;
    }
    line += '\'';
    for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A signal that asks the driver to stop (Ctrl-C, a kill): the running step
// is passed the same signal, the scratch directory is removed, and the
// driver then ends by that signal.
volatile std::sig_atomic_t stop_signal = 0;
volatile pid_t running_step = 0;

extern "C" void on_stop_signal(int sig) {
  stop_signal = sig;
  if (running_step > 0) kill(running_step, sig);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
}

// Runs a command and returns 0 when it succeeded, or the status to exit with.
int run(const std::vector<std::string>& command, bool verbose) {
  if (stop_signal != 0) return 1;
  if (verbose) show(command);
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The stop signals are held while the step starts, so that one arriving
  // meanwhile still finds the step's pid.
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  pid_t pid;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &previous);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int rc = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc == 0) running_step = pid;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "cpudevice-cc: cannot run %s: %s\n", argv[0], std::strerror(rc));
    return 1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "cpudevice-cc: lost %s: %s\n", argv[0], std::strerror(errno));
      running_step = 0;
      return 1;
    }
  }
  running_step = 0;
  if (stop_signal != 0) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "cpudevice-cc: %s ended by signal %d\n", argv[0], WTERMSIG(status));
  return 1;
}

// A private directory for the translated sources and objects, removed on exit.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cpudevice-cc.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "cpudevice-cc: cannot make a scratch directory %s: %s\n", pattern.c_str(),
                   std::strerror(errno));
      std::exit(1);
    }
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

// The translation rule's test, made on the machine that compiles.
bool machine_has_fma() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

int drive(const Options& o) {
  const Layout layout = find_layout();
  const char* cxx_env = std::getenv("CXX");
  const std::string cxx = cxx_env != nullptr && *cxx_env != '\0' ? cxx_env : "g++";
  const std::vector<std::string> build_flags = words(CPUDEVICE_CC_BUILD_FLAGS);

  std::vector<std::string> compile{cxx, "-std=" + o.standard};
  compile.insert(compile.end(), std::begin(cpudevice::cc::rule_options), std::end(cpudevice::cc::rule_options));
  if (machine_has_fma()) compile.push_back(cpudevice::cc::fma_option);
  compile.insert(compile.end(), {"-pthread", "-I" + layout.include_dir});
  compile.insert(compile.end(), o.preprocessor.begin(), o.preprocessor.end());
  // After the user's folders, so that a header of the user's own of a
  // toolkit name still wins.
  if (!layout.refused_headers_dir.empty()) compile.push_back("-I" + layout.refused_headers_dir);
  std::string level = o.optimisation;
  if (level.empty()) level = o.device_debug ? "-O0" : cpudevice::cc::default_optimisation;
  compile.push_back(level);
  if (o.debug || o.device_debug) compile.push_back("-g");
  compile.insert(compile.end(), build_flags.begin(), build_flags.end());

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
    std::vector<std::string> command = compile;
    std::string source = in.path;
    if (in.kind == Kind::cuda) {
      source = scratch_name + ".cu.cpp";
      // The translator parses the source as it will be compiled: with our
      // headers, the -I and -D given, and the language standard.
      std::vector<std::string> translate = {layout.translate};
      if (o.verbose) translate.push_back("-v");
      translate.insert(translate.end(), {"--include-dir=" + layout.include_dir, in.path, source, "--"});
      translate.insert(translate.end(), o.preprocessor.begin(), o.preprocessor.end());
      translate.push_back("-std=" + o.standard);
      if (const int status = run(translate, o.verbose)) return status;
      // The translated copy lives elsewhere: quoted includes still look
      // beside the .cu file first.
      std::string dir = fs::path(in.path).parent_path().string();
      command.push_back("-iquote");
      command.push_back(dir.empty() ? "." : dir);
    }
    std::string object;
    if (o.compile_only) object = o.output.empty() ? stem + ".o" : o.output;
    else object = scratch_name + ".o";
    command.insert(command.end(), {"-c", source, "-o", object});
    if (const int status = run(command, o.verbose)) return status;
    objects.push_back(object);
  }
  if (o.compile_only) return 0;

  std::vector<std::string> link{cxx};
  link.insert(link.end(), build_flags.begin(), build_flags.end());
  link.insert(link.end(), objects.begin(), objects.end());
  link.push_back("-o");
  link.push_back(o.output.empty() ? "a.out" : o.output);
  link.insert(link.end(), o.library_dirs.begin(), o.library_dirs.end());
  for (const std::string& l : o.libraries) link.push_back("-l" + l);
  if (o.cublas) link.push_back(layout.cublas);
  if (o.curand) link.push_back(layout.curand);
  link.push_back(layout.runtime);
  if (o.cublas) link.push_back(layout.openblas);
  link.push_back("-pthread");
  return run(link, o.verbose);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  catch_stop_signals();
  const int status = drive(options);  // the scratch directory is gone when it returns
  if (stop_signal != 0) {
    signal(stop_signal, SIG_DFL);
    raise(stop_signal);
  }
  return status;
}
