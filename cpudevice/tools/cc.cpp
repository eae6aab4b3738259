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

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cc_options.h"

// Turns an nvcc-style command line into a series of child processes and passes their exit status
// on. parse() folds the arguments into one Options value and ends the process itself on a bad one,
// so drive() starts from options already checked. drive() builds argument vectors, translates and
// compiles each source in turn, collects the objects in input order and links them; the first step
// that fails ends the series. Children are started through run(), which shares stop_signal and
// running_step with the signal handler. main() installs that handler before drive() and raises the
// signal again after it, once the scratch directory is gone.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Printed as it stands by --help. Nothing here is generated from the option tables below, so a new
// table entry needs its line added by hand.
constexpr const char* usage_text = R"(usage: cpudevice-cc [options] FILE...

Compiles CUDA C++ sources for the CPU device, which runs kernels on this
machine's cores, and links them into a program. The options are nvcc's.

Files:
  NAME.cu                     CUDA C++: launches translated, then compiled as
                              C++ with __CUDACC__ defined
  NAME.cpp .cc .cxx .c++      C++
  NAME.c                      C, by the C compiler ($CC, default cc)
  NAME.o .obj .a .lib .so .res
                              linked as they are
  -x cu|c++|c|none            the language of the files that follow, whatever
                              their extension (none: by extension again)

Options:
  -o FILE                     the output (default a.out; with -c, NAME.o)
  -c, -dc                     compile only: each source to an object file
                              (every object is relocatable here)
  -dlink, --device-link       the device link step: writes an empty object the
                              final link accepts (kernels are host code)
  -E                          preprocess only (a .cu file after translation)
  -O0 -O1 -O2 -O3             optimisation (default -O3, as nvcc optimises
                              device code: here kernels are host code)
  -g                          debugging information
  -G                          debugging information, and -O0 unless -O is given
  -I DIR, -isystem DIR        add DIR to the include path: -I folders come
                              before the CPU device's headers, as before the
                              toolkit's with nvcc; the toolkit's own include
                              folder is left out (the CPU device's headers
                              stand in for it)
  -D NAME[=VALUE], -U NAME    define or undefine a macro
  -include FILE               include FILE first
  -L DIR, -LDIR               add DIR to the library path
  -l NAME, -lNAME             link a library: -lcublas and -lcurand (and
                              their _static names) link the CPU device's
                              cuBLAS and cuRAND; -lcudart, -lcudart_static,
                              -lcudadevrt and -lculibos are the CPU device's
                              runtime, always linked; the toolkit's other
                              libraries (-lcufft, -lcuda, -lnvidia-ml...)
                              are refused; other names go to the linker
  -std=c++11|14|17|20|23      the language; the CPU device's headers need
                              C++17, so earlier standards compile as C++17
                              (-v says so); default gnu++17, the host
                              compiler's own default that nvcc leaves it
  -Xcompiler A,B, --compiler-options A,B
                              options for the host compiler, which also gets
                              them when it links, as with nvcc (-fopenmp,
                              -pthread, -fsanitize=...)
  -Xlinker A,B, --linker-options A,B
                              options for the linker
  -forward-unknown-to-host-compiler, -forward-unknown-to-host-linker
                              other options go to the host compiler / linker
                              instead of being refused
  -ccbin X, --compiler-bindir X
                              the host compiler: an executable, or a folder
                              holding g++ (and gcc for .c files)
  --default-stream per-thread|legacy|null
                              per-thread: stream 0 is each host thread's own
                              default stream (cudaStreamPerThread) in the
                              program, and CUDA_API_PER_THREAD_DEFAULT_STREAM
                              is defined; legacy (null): the one shared
                              default stream, the default
  --options-file FILE, -optf FILE
                              more options, read from FILE
  -M, -MM                     only write the dependencies of the sources (on
                              standard output, or to -o / -MF)
  -MD, -MMD                   compile and write dependencies (default FILE:
                              the object's name with .d); -MM and -MMD leave
                              out system headers
  -MF FILE, -MT TARGET, -MP   the dependency file, its target, phony targets
                              for the headers; the files named are the .cu
                              sources and their headers, as with nvcc
  --generate-dependencies, --generate-nonsystem-dependencies,
  --generate-dependencies-with-compile,
  --generate-nonsystem-dependencies-with-compile,
  --dependency-output FILE, --dependency-target-name TARGET,
  --generate-dependency-targets
                              the long names of -M -MM -MD -MMD -MF -MT -MP
  --use_fast_math             --fmad=true --prec-div=false --prec-sqrt=false
                              --ftz=true, and __USE_FAST_MATH__ defined
  --fmad=true|false           contract multiply and add into fused
                              multiply-add (-ffp-contract=fast) or not
                              (-ffp-contract=off, the default here)
  --prec-div=false            division may use the reciprocal
                              (-freciprocal-math); true: IEEE division
  --prec-sqrt=false           square root as the plain instruction without
                              errno (-fno-math-errno); it stays correctly
                              rounded
  --ftz=true|false            accepted; denormals are kept, since flushing
                              them on the CPU would change host code too
  -w                          no warnings
  -Werror KIND,...            all-warnings: host -Werror;
                              deprecated-declarations: host
                              -Werror=deprecated-declarations; others (GPU
                              diagnostics) accepted and ignored
  -Wreorder, -Wno-deprecated-declarations
                              passed to the host compiler
  -shared                     refused (the CPU device's libraries are static,
                              not position-independent), except with -dlink
  --check, --check=CHECK,...  the checking mode on by default in the program
                              (CPUDEVICE_CHECK still decides when set):
                              memcheck (accesses outside allocations, freed
                              memory, host pointers), initcheck (kernels
                              reading device memory never written),
                              synccheck (barriers some threads miss),
                              racecheck (shared-memory hazards); --check
                              alone is all four
  --no-fiber-warnings         no warning for each kernel with barriers that
                              runs on fibers (not compiled into thread
                              loops): -v still says it
  -v, --verbose               show the commands run
  --dryrun                    show the commands without running them
  --version                   what this driver is, in nvcc's lines
  --help                      this text

Accepted and ignored, since the CPU device generates no GPU code:
  -arch=ARCH, --gpu-architecture=ARCH, -code=CODE, -gencode SPEC,
  --generate-code=SPEC, -rdc=true|false, --relocatable-device-code=...,
  -lineinfo, --generate-line-info, --expt-relaxed-constexpr,
  --expt-extended-lambda, --extended-lambda, -Xptxas A, --ptxas-options=A,
  -Xnvlink A, --nvlink-options=A, -maxrregcount N, --resource-usage,
  -Wno-deprecated-gpu-targets, -Wdefault-stream-launch,
  -Wmissing-launch-bounds, -Wext-lambda-captures-this, --threads N, -t N,
  -m64, --machine=64, --diag-suppress=N, --diag-warn=N, --diag-error=N,
  -keep, --keep, --keep-dir DIR, -cudart=static|shared|none,
  -allow-unsupported-compiler, -Xcudafe A, --cudafe-options=A

Environment:
  CXX                         the C++ compiler to run (default g++)
  CC                          the C compiler for .c files (default cc)
                              Both are split into words as a shell splits
                              them ("gcc -DX=1"); one that is cpudevice-cc
                              itself (make CC=cpudevice-cc) is passed over
                              for the default
)";

// A bad command line ends with 2 and the driver's own failures with 1, while run() hands on
// whatever status a tool returned.
constexpr int usage_status = 2;

// std::exit does not destroy automatic objects, so this belongs to parsing, before drive() has
// made its scratch directory; later errors are returned instead. Because it is noreturn, functions
// such as input_kind() and true_or_false() can end with it and need no return value after it.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "cpudevice-cc: %s\n", message.c_str());
  std::exit(usage_status);
}

// Decides the path through drive(): cuda is translated and then compiled as C++, cxx and c are
// compiled directly, and linked skips compilation and goes straight to the link line.
enum class Kind { cuda, cxx, c, linked };

// What -M and friends ask for: only the dependencies, or them beside the
// object; with or without system headers.
enum class Dependencies { none, only, only_user, with_compile, with_compile_user };

struct Input {
  std::string path;
  Kind kind;
};

struct Options {
  std::string output;
  bool compile_only = false;
  bool verbose = false;
  bool fiber_warnings = true;
  std::string optimisation;  // e.g. "-O2"; empty: the default
  bool debug = false;
  bool device_debug = false;
  std::string standard = cpudevice::cc::default_standard;
  std::vector<std::string> include_dirs;  // -I, searched before the CPU device's headers
  std::vector<std::string> preprocessor;  // -D, -U, -isystem, -include, in the order given
  std::vector<std::string> library_dirs;  // -L
  std::vector<std::string> libraries;     // -l names for the linker
  bool cublas = false;
  bool curand = false;
  std::vector<Input> inputs;
  std::vector<std::string> host_options;       // -Xcompiler and the like, in order
  std::vector<std::string> link_host_options;  // -Xcompiler's, which the link gets too
  std::vector<std::string> linker_options;     // -Xlinker, as the host compiler takes them
  std::vector<std::string> notes;              // said under -v
  std::string host_compiler;                   // -ccbin; empty: $CXX or g++
  std::string c_compiler;                      // from a -ccbin folder; empty: $CC or cc
  std::optional<Kind> language;                // -x; empty: by extension
  bool forward_to_compiler = false;
  bool forward_to_linker = false;
  bool device_link = false;
  bool preprocess_only = false;
  bool shared = false;
  bool dry_run = false;
  std::string checks;                      // --check: the checks built in, in CPUDEVICE_CHECK's words
  bool per_thread_default_stream = false;  // --default-stream per-thread
  // nvcc's floating-point controls; --use_fast_math fills in those not given.
  bool fast_math = false;
  // Not given differs from false here: --fmad=false writes -ffp-contract=off, while no --fmad and
  // no fast math leaves the compile line as it was.
  std::optional<bool> fmad, prec_div, prec_sqrt, ftz;
  Dependencies dependencies = Dependencies::none;
  std::string dependency_file;                  // -MF
  std::vector<std::string> dependency_targets;  // -MT
  bool phony_targets = false;                   // -MP
};

bool ends_with(std::string_view s, std::string_view tail) {
  // The size is compared first because s.size() - tail.size() is unsigned and would wrap round for
  // a shorter s.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

Kind input_kind(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext == ".cu") return Kind::cuda;
  if (ext == ".cpp" || ext == ".cc" || ext == ".cxx" || ext == ".c++") return Kind::cxx;
  if (ext == ".c") return Kind::c;
  // nvcc's suffixes of linker inputs.
  if (ext == ".o" || ext == ".obj" || ext == ".a" || ext == ".lib" || ext == ".so" || ext == ".res" ||
      ends_with(path, ".so.0"))
    return Kind::linked;
  usage_error(path +
              ": unsupported input file (expected .cu, .cpp, .cc, .cxx, .c++, .c, .o, .obj, .a, .lib, .so or "
              ".res)");
}

void set_standard(Options& o, const std::string& value) {
  if (value == "c++17" || value == "c++20" || value == "c++23") {
    o.standard = value;
    return;
  }
  // Nearly all code of the earlier standards is valid C++17, which the CPU
  // device's headers need.
  if (value == "c++03" || value == "c++11" || value == "c++14") {
    o.standard = "c++17";
    o.notes.push_back("-std=" + value + " compiles as C++17: the CPU device's headers need C++17");
    return;
  }
  usage_error("unsupported option -std=" + value);
}

// The values nvcc writes as lists: "a,b,c".
std::vector<std::string> comma_list(const std::string& value) {
  // Empty items are dropped: "a,,b" gives a and b, and an empty value gives an empty list. For
  // "a," the second round begins with start equal to the size, finds no comma, adds nothing and
  // leaves the loop.
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t comma = value.find(',', start);
    const std::size_t end = comma == std::string::npos ? value.size() : comma;
    if (end > start) items.push_back(value.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// Takes the two exact words and refuses anything else. -rdc calls it for this check alone and
// drops the result.
bool true_or_false(const std::string& option, const std::string& value) {
  if (value == "true") return true;
  if (value == "false") return false;
  usage_error("option " + option + " takes true or false, not " + value);
}

// Affects the inputs that come after it, since parse() fixes the kind of a file when it meets the
// file. "none" empties the optional, which brings back the choice by extension.
void set_language(Options& o, const std::string& value) {
  if (value == "cu")
    o.language = Kind::cuda;
  else if (value == "c++")
    o.language = Kind::cxx;
  else if (value == "c")
    o.language = Kind::c;
  else if (value == "none")
    o.language.reset();
  else
    usage_error("-x " + value + ": unsupported language (cu, c++, c or none)");
}

// -ccbin names the host compiler, or the folder that holds it.
void set_host_compiler(Options& o, const std::string& value) {
  // With an error_code, a path that does not exist simply counts as no directory instead of
  // throwing, so a bare command name falls to the else branch and is later looked up in PATH. That
  // branch leaves c_compiler as it was: naming an executable chooses the C++ compiler alone.
  std::error_code ec;
  if (fs::is_directory(value, ec)) {
    o.host_compiler = (fs::path(value) / "g++").string();
    o.c_compiler = (fs::path(value) / "gcc").string();
  } else {
    o.host_compiler = value;
  }
}

void add_werror(Options& o, const std::string& value) {
  // Each kind of the list is handled by itself: "all-warnings,reorder" adds -Werror and accepts
  // reorder without adding anything. One unknown kind refuses the command line.
  for (const std::string& kind : comma_list(value)) {
    if (kind == "all-warnings")
      o.host_options.push_back("-Werror");
    else if (kind == "deprecated-declarations")
      o.host_options.push_back("-Werror=deprecated-declarations");
    else if (kind == "cross-execution-space-call" || kind == "reorder" || kind == "default-stream-launch" ||
             kind == "missing-launch-bounds" || kind == "ext-lambda-captures-this") {
      // Diagnostics of GPU code generation: nothing to check here.
    } else
      usage_error("-Werror " + kind + ": unsupported kind");
  }
}

// The option still has to be in the table so that its value is consumed with it. Otherwise the 32
// of "-maxrregcount 32" would be read as an input file and refused.
void ignore(Options&, const std::string&) {}

// --check=memcheck,initcheck: the names CPUDEVICE_CHECK takes.
void set_checks(Options& o, const std::string& value) {
  // The names are checked before o.checks is touched, and the value is put together again from the
  // list, so "memcheck,,initcheck" is stored as "memcheck,initcheck".
  const std::vector<std::string> names = comma_list(value);
  if (names.empty()) usage_error("--check= needs checks: memcheck, initcheck, synccheck, racecheck");
  for (const std::string& name : names)
    if (name != "memcheck" && name != "initcheck" && name != "synccheck" && name != "racecheck")
      usage_error("--check=" + name + ": unknown check (memcheck, initcheck, synccheck, racecheck)");
  // A later --check= replaces an earlier one, or the "all" of a plain --check; the lists are not
  // merged.
  o.checks.clear();
  for (const std::string& name : names) o.checks += (o.checks.empty() ? "" : ",") + name;
}

// The libraries of the CUDA toolkit the CPU device provides, by the names a
// link line gives them.
enum class Provided { runtime, cublas, curand };

struct ProvidedLibrary {
  std::string_view name;
  Provided library;
};

constexpr ProvidedLibrary provided_libraries[] = {
    {"cudart", Provided::runtime},
    {"cudart_static", Provided::runtime},
    // The device runtime (kernels launching kernels) and the static
    // libraries' support library need nothing beyond the runtime here.
    {"cudadevrt", Provided::runtime},
    {"culibos", Provided::runtime},
    {"cublas", Provided::cublas},
    {"cublas_static", Provided::cublas},
    {"curand", Provided::curand},
    {"curand_static", Provided::curand},
};

void add_library(Options& o, const std::string& name) {
  if (const auto* p = std::ranges::find(provided_libraries, name, &ProvidedLibrary::name);
      p != std::end(provided_libraries)) {
    if (p->library == Provided::cublas) o.cublas = true;
    if (p->library == Provided::curand) o.curand = true;
    return;  // the runtime is always linked
  }
  // Never the toolkit's own copy, wherever -L points.
  if (std::ranges::find(cpudevice::cc::toolkit_libraries, name) != std::end(cpudevice::cc::toolkit_libraries))
    usage_error("the CPU device has no lib" + name + " (-l" + name + ")");
  o.libraries.push_back(name);
}

void set_default_stream(Options& o, const std::string& value) {
  if (value == "per-thread")
    o.per_thread_default_stream = true;
  else if (value == "legacy" || value == "null")
    o.per_thread_default_stream = false;
  else
    usage_error("--default-stream " + value + ": unsupported (per-thread, legacy or null)");
}

// A folder of the CUDA toolkit's headers (or of its bundled C++ libraries):
// the CPU device's headers stand in for them.
bool toolkit_include_dir(const std::string& dir) {
  std::error_code ec;
  const fs::path p(dir);
  if (fs::exists(p / "cuda_runtime_api.h", ec) && !fs::exists(p / "cpudevice", ec)) return true;
  return p.filename() == "cccl" && fs::exists(p.parent_path() / "cuda_runtime_api.h", ec) &&
         !fs::exists(p.parent_path() / "cpudevice", ec);
}

void add_include_dir(Options& o, const std::string& dir) {
  if (toolkit_include_dir(dir)) {
    o.notes.push_back("-I " + dir + " left out: the CPU device's headers stand in for the toolkit's");
    return;
  }
  o.include_dirs.push_back("-I" + dir);
}

// An option with a value, in any of the spellings nvcc accepts:
// -x VALUE, -xVALUE (one-letter names), -name=VALUE, -name VALUE,
// --long-name=VALUE, --long-name VALUE.
struct ValueOption {
  const char* short_name;  // without the dash
  const char* long_name;   // without the dashes
  // A plain function pointer, which the lambdas of the table convert to because they capture
  // nothing. It gets the value without the option's name, whichever spelling was used.
  void (*apply)(Options&, const std::string&);
};

const ValueOption value_options[] = {
    {"o", "output-file", [](Options& o, const std::string& v) { o.output = v; }},
    {"I", "include-path", add_include_dir},
    {"D", "define-macro", [](Options& o, const std::string& v) { o.preprocessor.push_back("-D" + v); }},
    {"L", "library-path", [](Options& o, const std::string& v) { o.library_dirs.push_back("-L" + v); }},
    {"l", "library", add_library},
    {"std", "std", set_standard},
    {"arch", "gpu-architecture", [](Options&, const std::string&) {}},
    {"code", "gpu-code", [](Options&, const std::string&) {}},
    {"gencode", "generate-code", [](Options&, const std::string&) {}},
    {"U", "undefine-macro", [](Options& o, const std::string& v) { o.preprocessor.push_back("-U" + v); }},
    {"isystem", "system-include",
     [](Options& o, const std::string& v) {
       o.preprocessor.insert(o.preprocessor.end(), {"-isystem", v});
     }},
    {"include", "pre-include",
     [](Options& o, const std::string& v) {
       o.preprocessor.insert(o.preprocessor.end(), {"-include", v});
     }},
    {"Xcompiler", "compiler-options",
     [](Options& o, const std::string& v) {
       std::ranges::copy(comma_list(v), std::back_inserter(o.host_options));
       std::ranges::copy(comma_list(v), std::back_inserter(o.link_host_options));
     }},
    {"Xlinker", "linker-options",
     [](Options& o, const std::string& v) {
       for (const std::string& item : comma_list(v))
         o.linker_options.insert(o.linker_options.end(), {"-Xlinker", item});
     }},
    {"ccbin", "compiler-bindir", set_host_compiler},
    {"x", "x", set_language},
    {"MF", "dependency-output", [](Options& o, const std::string& v) { o.dependency_file = v; }},
    {"MT", "dependency-target-name",
     [](Options& o, const std::string& v) { o.dependency_targets.push_back(v); }},
    {"fmad", "fmad", [](Options& o, const std::string& v) { o.fmad = true_or_false("--fmad", v); }},
    {"ftz", "ftz", [](Options& o, const std::string& v) { o.ftz = true_or_false("--ftz", v); }},
    {"prec-div", "prec-div",
     [](Options& o, const std::string& v) { o.prec_div = true_or_false("--prec-div", v); }},
    {"prec-sqrt", "prec-sqrt",
     [](Options& o, const std::string& v) { o.prec_sqrt = true_or_false("--prec-sqrt", v); }},
    {"Werror", "Werror", add_werror},
    // Only GPU code generation is concerned.
    {"rdc", "relocatable-device-code", [](Options&, const std::string& v) { true_or_false("-rdc", v); }},
    {"Xptxas", "ptxas-options", ignore},
    {"Xnvlink", "nvlink-options", ignore},
    {"maxrregcount", "maxrregcount", ignore},
    {"t", "threads", ignore},
    {"diag-suppress", "diag-suppress", ignore},
    {"diag-warn", "diag-warn", ignore},
    {"diag-error", "diag-error", ignore},
    {"keep-dir", "keep-dir", ignore},
    {"cudart", "cudart", ignore},
    {"Xcudafe", "cudafe-options", ignore},  // the front end of GPU compilation
    {"default-stream", "default-stream", set_default_stream},
    {"m", "machine",
     [](Options&, const std::string& v) {
       if (v != "64") usage_error("--machine=" + v + ": the CPU device is 64-bit only");
     }},
};

// Short names that also take their value glued on: -Ifoo, -DX=1, -xcu.
constexpr std::string_view glued_names[] = {"o", "I", "D", "L", "l", "U", "x"};

// Options without a value, beyond the common ones parse() knows.
struct FlagOption {
  // Rows with fewer names leave the rest null through aggregate initialisation, and parse() skips
  // those before comparing. An option with more than three spellings needs a second row.
  const char* names[3];  // with their dashes; unused entries null
  void (*apply)(Options&);
};

const FlagOption flag_options[] = {
    {{"-dc", "--device-c"}, [](Options& o) { o.compile_only = true; }},
    {{"-dw", "--device-w"}, [](Options& o) { o.compile_only = true; }},
    {{"-dlink", "--device-link"}, [](Options& o) { o.device_link = true; }},
    {{"-E", "--preprocess"}, [](Options& o) { o.preprocess_only = true; }},
    {{"-shared", "--shared"}, [](Options& o) { o.shared = true; }},
    {{"-M", "--generate-dependencies"}, [](Options& o) { o.dependencies = Dependencies::only; }},
    {{"-MM", "--generate-nonsystem-dependencies"},
     [](Options& o) { o.dependencies = Dependencies::only_user; }},
    {{"-MD", "--generate-dependencies-with-compile"},
     [](Options& o) { o.dependencies = Dependencies::with_compile; }},
    {{"-MMD", "--generate-nonsystem-dependencies-with-compile"},
     [](Options& o) { o.dependencies = Dependencies::with_compile_user; }},
    {{"-MP", "--generate-dependency-targets"}, [](Options& o) { o.phony_targets = true; }},
    {{"-use_fast_math", "--use_fast_math"}, [](Options& o) { o.fast_math = true; }},
    {{"-forward-unknown-to-host-compiler", "--forward-unknown-to-host-compiler"},
     [](Options& o) { o.forward_to_compiler = true; }},
    {{"-forward-unknown-to-host-linker", "--forward-unknown-to-host-linker"},
     [](Options& o) { o.forward_to_linker = true; }},
    {{"-w", "--disable-warnings"}, [](Options& o) { o.host_options.push_back("-w"); }},
    {{"-Wreorder"}, [](Options& o) { o.host_options.push_back("-Wreorder"); }},
    {{"-Wno-deprecated-declarations"},
     [](Options& o) { o.host_options.push_back("-Wno-deprecated-declarations"); }},
    {{"--dryrun", "-dryrun"}, [](Options& o) { o.dry_run = true; }},
    {{"-m64"}, [](Options&) {}},
    // Only GPU code generation is concerned.
    {{"--expt-relaxed-constexpr", "-expt-relaxed-constexpr"}, [](Options&) {}},
    {{"--expt-extended-lambda", "-expt-extended-lambda", "--extended-lambda"}, [](Options&) {}},
    {{"-extended-lambda"}, [](Options&) {}},
    {{"--resource-usage", "-res-usage"}, [](Options&) {}},
    {{"-Wno-deprecated-gpu-targets", "--Wno-deprecated-gpu-targets"}, [](Options&) {}},
    {{"-Wdefault-stream-launch", "-Wmissing-launch-bounds", "-Wext-lambda-captures-this"}, [](Options&) {}},
    {{"-keep", "--keep"}, [](Options&) {}},
    // Any host compiler runs here.
    {{"-allow-unsupported-compiler", "--allow-unsupported-compiler"}, [](Options&) {}},
};

// Words as a shell splits them: white space between, '...' and "..."
// quoting, backslash escapes.
std::vector<std::string> shell_words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool escapes = i + 1 < text.size();
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else if (c == '\\' && quote == '"' && escapes)
        word += text[++i];
      else
        word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && escapes) {
      word += text[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) out.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(word);
  return out;
}

// Options read from a file (--options-file), as CMake writes its response
// files: shell words.
std::vector<std::string> file_words(const std::string& path) {
  std::ifstream in(path);
  if (!in) usage_error("--options-file " + path + ": cannot read it");
  std::stringstream text;
  text << in.rdbuf();
  return shell_words(text.str());
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string arg = args[i];
    auto next_value = [&](const std::string& option) {
      if (i + 1 >= args.size()) usage_error("option " + option + " needs a value");
      return args[++i];
    };
    if (arg.empty() || arg[0] != '-') {
      std::error_code ec;
      if (!fs::is_regular_file(arg, ec)) usage_error(arg + ": no such file");
      o.inputs.push_back({arg, o.language ? *o.language : input_kind(arg)});
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text, stdout);
      std::exit(0);
    }
    if (arg == "--version" || arg == "-V") {
      // nvcc's lines, which scripts read for the release, with this
      // driver's own identity.
      std::printf(
          "cpudevice-cc: the CPU device's CUDA compile driver\n"
          "Takes nvcc's options; builds programs whose kernels run on this machine's cores\n"
          "Cuda compilation tools, release %s, V%s.0\n"
          "Build cudalab cpudevice %s\n",
          cpudevice::cc::cuda_release, cpudevice::cc::cuda_release, cpudevice::cc::version);
      std::exit(0);
    }
    // The file's words take the place of the option.
    if (arg == "--options-file" || arg == "-optf" || arg.rfind("--options-file=", 0) == 0 ||
        arg.rfind("-optf=", 0) == 0) {
      const std::size_t eq = arg.find('=');
      const std::string path = eq == std::string::npos ? next_value(arg) : arg.substr(eq + 1);
      const std::vector<std::string> more = file_words(path);
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, more.begin(), more.end());
      continue;
    }
    if (const auto flag = std::ranges::find_if(flag_options,
                                               [&](const FlagOption& f) {
                                                 return std::ranges::any_of(f.names, [&](const char* name) {
                                                   return name != nullptr && arg == name;
                                                 });
                                               });
        flag != std::end(flag_options)) {
      flag->apply(o);
      continue;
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
    if (arg == "--no-fiber-warnings") {
      o.fiber_warnings = false;
      continue;
    }
    if (arg == "--check" || arg == "-check") {
      o.checks = "all";
      continue;
    }
    if (arg.rfind("--check=", 0) == 0 || arg.rfind("-check=", 0) == 0) {
      set_checks(o, arg.substr(arg.find('=') + 1));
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
      } else if (std::ranges::find(glued_names, v.short_name) != std::end(glued_names) && arg.size() > 2 &&
                 arg.compare(0, 2, dash) == 0 && arg[1] != '-') {
        v.apply(o, arg.substr(2));
      } else {
        continue;
      }
      matched = true;
      break;
    }
    if (matched) continue;
    // nvcc's -forward-unknown-to-host-*: an option it does not know goes to
    // the host compiler (and so to its links) or to the linker.
    if (o.forward_to_compiler) {
      o.host_options.push_back(arg);
      o.linker_options.push_back(arg);
    } else if (o.forward_to_linker) {
      o.linker_options.push_back(arg);
    } else {
      usage_error("unsupported option " + arg);
    }
  }

  if (o.inputs.empty()) usage_error("no input files");
  if (!o.checks.empty()) o.preprocessor.push_back("-DCPUDEVICE_CHECK_BUILT_IN=\"" + o.checks + "\"");
  // As nvcc defines it; the CPU device's headers then make stream 0 per-thread.
  if (o.per_thread_default_stream) o.preprocessor.push_back("-DCUDA_API_PER_THREAD_DEFAULT_STREAM=1");
  if (o.shared && !o.device_link)
    usage_error(
        "-shared: the CPU device's libraries are static and not position-independent; "
        "link a program, or a static library of objects made with -c");
  if (o.dependencies == Dependencies::only || o.dependencies == Dependencies::only_user ||
      o.preprocess_only) {
    for (const Input& in : o.inputs)
      if (in.kind == Kind::linked) usage_error(in.path + " is not a source: -M, -MM and -E read sources");
    return o;
  }
  if (o.device_link) return o;
  if (o.dependencies != Dependencies::none && !o.dependency_file.empty()) {
    const auto sources =
        std::ranges::count_if(o.inputs, [](const Input& in) { return in.kind != Kind::linked; });
    if (sources > 1) usage_error("-MF names the dependency file of a single source");
  }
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
  // The strings go on the command lines as they stand. In the installed layout runtime, cublas and
  // curand are full paths, while openblas is a -l option that the linker looks up.
  std::string include_dir, translate, runtime, cublas, curand, openblas;
  // Headers that refuse the CUDA toolkit's other names; installed in
  // include_dir itself.
  std::string refused_headers_dir;
};

Layout find_layout() {
  std::error_code ec;
  // The link /proc/self/exe leads to the real executable even when the driver was started through
  // PATH or a symbolic link, where argv[0] would not tell its folder.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "cpudevice-cc: cannot find its own executable: %s\n", ec.message().c_str());
    std::exit(1);
  }
  const fs::path bin = self.parent_path();
  // Compares the folders themselves rather than their spelling. If the build folder no longer
  // exists, the error_code form does not throw, the test fails and the installed layout is used.
  if (fs::equivalent(bin, CPUDEVICE_CC_BUILD_BIN_DIR, ec))
    return {CPUDEVICE_CC_BUILD_INCLUDE,        CPUDEVICE_CC_BUILD_TRANSLATE, CPUDEVICE_CC_BUILD_RUNTIME,
            CPUDEVICE_CC_BUILD_CUBLAS,         CPUDEVICE_CC_BUILD_CURAND,    CPUDEVICE_CC_BUILD_OPENBLAS,
            CPUDEVICE_CC_BUILD_REFUSED_HEADERS};
  // For /opt/sdk/bin/cpudevice-cc, bin is /opt/sdk/bin and prefix is /opt/sdk; the other folders
  // are found from there.
  const fs::path prefix = bin.parent_path();
  const fs::path lib = prefix / CPUDEVICE_CC_INSTALL_LIB;
  Layout l{(prefix / CPUDEVICE_CC_INSTALL_INCLUDE).string(),
           (bin / "cpudevice-translate").string(),
           (lib / CPUDEVICE_CC_RUNTIME_NAME).string(),
           (lib / CPUDEVICE_CC_CUBLAS_NAME).string(),
           (lib / CPUDEVICE_CC_CURAND_NAME).string(),
           "-lopenblas",
           ""};
  // Looks for one known header so that an incomplete installation is reported here, by its folder,
  // and not later as a compile error.
  if (!fs::exists(fs::path(l.include_dir) / "cuda_runtime.h", ec)) {
    std::fprintf(stderr, "cpudevice-cc: the CPU device's headers are not in %s\n", l.include_dir.c_str());
    std::exit(1);
  }
  return l;
}

// Whitespace-separated words, as a build's flags variable holds them.
std::vector<std::string> words(std::string_view text) {
  // Splits at blanks and tabs alone and knows no quotes, unlike file_words(). Runs of blanks give
  // no empty words, and an empty text gives no words.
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

// Writes to standard error, which keeps standard output free for what -E and -M produce.
void show(const std::vector<std::string>& command) {
  std::string line = "#$";
  for (const std::string& a : command) {
    // An argument that a shell would split, expand or drop is put in single quotes, so the line
    // can be pasted into one. An empty argument is shown as ''.
    const bool plain = !a.empty() && a.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~") == std::string::npos;
    line += ' ';
    if (plain) {
      line += a;
      continue;
    }
    line += '\'';
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A signal that asks the driver to stop (Ctrl-C, a kill): the running step
// is passed the same signal, the scratch directory is removed, and the
// driver then ends by that signal.
volatile std::sig_atomic_t stop_signal = 0;
// The pid of the child being waited for, or 0 when there is none. It is volatile because the
// signal handler reads it between any two steps of run().
volatile pid_t running_step = 0;

// Does no more than note the signal and pass it on, since little else may be called from a
// handler. The test for a positive pid matters: kill with pid 0 would signal the driver's whole
// process group.
extern "C" void on_stop_signal(int sig) {
  stop_signal = sig;
  if (running_step > 0) kill(running_step, sig);
}

// Used both for installing the handler and for blocking in run(). The two must agree, or a signal
// could reach the handler while a child's pid is not yet stored.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void catch_stop_signals() {
  // Its flags are zero, so SA_RESTART is not set and a signal interrupts waitpid with EINTR; the
  // loop in run() expects that. The children do not inherit the handler, because exec sets caught
  // signals back to their default.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
}

// Runs a command and returns 0 when it succeeded, or the status to exit with.
bool dry_run = false;  // --dryrun: commands are shown, not run

int run(const std::vector<std::string>& command, bool verbose) {
  // A signal that came between two steps had no child to go to; this keeps the next step from
  // starting.
  if (stop_signal != 0) return 1;
  if (verbose || dry_run) show(command);
  // Reported as success so that drive() goes on and shows the remaining commands too.
  if (dry_run) return 0;
  std::vector<char*> argv;
  // The pointers lead into the strings of command, which outlives the call. posix_spawnp wants
  // pointers to non-const characters, hence the cast.
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The stop signals are held while the step starts, so that one arriving
  // meanwhile still finds the step's pid.
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  // Without the block, a signal arriving after the child has started but before running_step is
  // set would be noted and not passed on, and the driver would wait for the child to finish. A
  // blocked signal stays pending and is delivered when the mask is restored, with the pid in
  // place.
  sigprocmask(SIG_BLOCK, &stops, &previous);
  pid_t pid;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A child inherits the signal mask, so it is given the one from before the block; otherwise the
  // tool would run with Ctrl-C held back.
  posix_spawnattr_setsigmask(&attributes, &previous);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  // The error comes back as the return value, not in errno, and strerror below is given rc for
  // that reason.
  const int rc = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc == 0) running_step = pid;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "cpudevice-cc: cannot run %s: %s\n", argv[0], std::strerror(rc));
    return 1;
  }
  int status = 0;
  // The handler's return ends waitpid with EINTR while the child may still be running, so the wait
  // is taken up again until the child has been collected.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "cpudevice-cc: lost %s: %s\n", argv[0], std::strerror(errno));
      running_step = 0;
      return 1;
    }
  }
  // Once the child has been waited for, the system may give its pid to another process, which a
  // later signal must not hit.
  running_step = 0;
  // Counts as a failure even if the tool ended well, so that drive() returns at once and main()
  // can end by the signal.
  if (stop_signal != 0) return 1;
  // The tool's own status becomes the driver's, so a build sees the number the compiler gave.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "cpudevice-cc: %s ended by signal %d\n", argv[0], WTERMSIG(status));
  return 1;
}

// A private directory for the translated sources and objects, removed on exit.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as not set. mkdtemp replaces the six X in place, so the pattern has
    // to be a writable string, and it makes the folder accessible to its owner only.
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
    // The error_code form does not throw for a file system error, which would end the program
    // inside a destructor. What cannot be removed is left behind without a message.
    fs::remove_all(path, ec);
  }
  // A copy would remove the folder when it goes out of scope, while the original is still using
  // it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

// The translation rule's test, made on the machine that compiles.
// The host compiler's floating-point options for nvcc's controls. The
// rule's -ffp-contract=off comes earlier on the line, so a later option wins.
std::vector<std::string> math_options(const Options& o) {
  // An explicit option wins over what --use_fast_math fills in. With --use_fast_math and
  // --prec-div=true the result is -ffp-contract=fast, -fno-math-errno and the macro, without
  // -freciprocal-math. With nothing given the list is empty.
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

std::string make_escaped(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

// The compiler names the translated copies it read; make and ninja must
// see the .cu file and the headers they came from. A header's copy is its
// original's absolute path under the translation's name with ".headers".
bool rewrite_dependencies(const std::string& from, const std::string& translated, const std::string& cu,
                          const std::string& to) {
  std::ifstream in(from);
  if (!in) {
    std::fprintf(stderr, "cpudevice-cc: no dependency file %s was written\n", from.c_str());
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string deps = text.str();
  const std::string copies = make_escaped(translated + ".headers");
  // Has to come before the replacement below, because a header's copy begins with the translated
  // file's own name. Erasing the prefix turns "/tmp/s/0-a.cu.cpp.headers/home/h.h" into
  // "/home/h.h"; in the other order it would become "a.cu.headers/home/h.h".
  for (std::size_t at = deps.find(copies); at != std::string::npos; at = deps.find(copies, at))
    deps.erase(at, copies.size());
  const std::string escaped = make_escaped(cu);
  for (std::size_t at = deps.find(translated); at != std::string::npos; at = deps.find(translated, at)) {
    deps.replace(at, translated.size(), escaped);
    // Goes on behind the inserted name. For a source that is not translated both names are the
    // same, and a search from the same place would find its own replacement for ever.
    at += escaped.size();
  }
  if (to.empty()) {
    std::fputs(deps.c_str(), stdout);
    return true;
  }
  std::ofstream out(to, std::ios::trunc);
  out << deps;
  if (!out) {
    std::fprintf(stderr, "cpudevice-cc: cannot write %s\n", to.c_str());
    return false;
  }
  return true;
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

// Set in the environment of every step: a driver that finds it was run by
// a step of its own (a compiler script that calls cpudevice-cc, say) stops
// instead of starting itself without end.
constexpr const char* step_variable = "CPUDEVICE_CC_STEP";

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
      translate.insert(translate.end(), o.preprocessor.begin(), o.preprocessor.end());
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
  if (o.cublas) link.push_back(layout.openblas);
  link.push_back("-pthread");
  return run(link, o.verbose);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(step_variable) != nullptr)
    usage_error("run by a step of its own (CC, CXX or -ccbin leads back to cpudevice-cc): stopped");
  const Options options = parse(argc, argv);
  setenv(step_variable, "1", 1);
  catch_stop_signals();
  const int status = drive(options);  // the scratch directory is gone when it returns
  if (stop_signal != 0) {
    signal(stop_signal, SIG_DFL);
    raise(stop_signal);
  }
  return status;
}
