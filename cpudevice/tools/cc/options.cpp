/*
 * Turns an nvcc-style command line into the Options record that the drive acts on, or ends the
 * program with a message. parse reads the words from left to right: files become inputs, and
 * options are looked up first as exact flags, then in a table of options with values, whose
 * functions fill the record. Words of an options file join the same list and go through the same
 * steps. Checks that involve several options wait until the line is read. Position matters for -x
 * and the -forward-unknown options, which act on what follows them.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace cpudevice::cc {

namespace fs = std::filesystem;
namespace {

// Printed verbatim by --help. The raw string ends at the first closing parenthesis followed
// directly by a double quote, so the text must not contain that pair. The tables below do not
// generate it: an option added there has to be described here by hand.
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
  -l NAME, -lNAME             link a library: -lcublas, -lcublasLt and
                              -lcurand (and their _static names) link the
                              CPU device's cuBLAS (cuBLASLt with it) and
                              cuRAND; -lcudart, -lcudart_static,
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
                              racecheck (shared-memory hazards), apicheck
                              (runtime calls that fail); --check alone is
                              all five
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

}  // namespace

// Declared noreturn so that functions such as input_kind and true_or_false can end in a call to it
// without returning a value. It sits outside the unnamed namespace because main calls it too. The
// message is printed through %s, so a percent sign in a file name is plain text.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "cpudevice-cc: %s\n", message.c_str());
  std::exit(usage_status);
}

namespace {

// The size test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the tail.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The last extension decides, with case respected: a.cu.cpp is C++, and a file named just .cu has
// no extension and is refused. A library such as libx.so.0 has the extension .0, hence the
// separate test of the path's tail.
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

// The value is stored without -std=, which the drive puts back for both the translator and the C++
// compiler, so the two parse the source by the same standard. A later -std replaces an earlier
// one.
void set_standard(Options& o, const std::string& value) {
  if (value == "c++17" || value == "c++20" || value == "c++23") {
    o.standard = value;
    return;
  }
  // Nearly all code of the earlier standards is valid C++17, which the CPU
  // device's headers need.
  if (value == "c++03" || value == "c++11" || value == "c++14") {
    // The change is silent unless -v is given: the drive prints notes only then.
    o.standard = "c++17";
    o.notes.push_back("-std=" + value + " compiles as C++17: the CPU device's headers need C++17");
    return;
  }
  usage_error("unsupported option -std=" + value);
}

// The values nvcc writes as lists: "a,b,c".
std::vector<std::string> comma_list(const std::string& value) {
  // Empty items are dropped, so an empty value gives an empty list. For "a,,b" the start moves 0,
  // 2, 3: "a" is taken, the empty stretch at 2 is skipped, and "b" runs to the end. There is no
  // escape for a comma inside an item.
  std::vector<std::string> items;
  std::size_t start = 0;
  // A start equal to the size is allowed: after "a," it is 2, no comma is found, nothing is added
  // and the loop breaks.
  while (start <= value.size()) {
    const std::size_t comma = value.find(',', start);
    const std::size_t end = comma == std::string::npos ? value.size() : comma;
    if (end > start) items.push_back(value.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// Accepts just the two lower-case words; the option's name serves the message alone. -rdc calls
// this for the check and drops the result.
bool true_or_false(const std::string& option, const std::string& value) {
  if (value == "true") return true;
  if (value == "false") return false;
  usage_error("option " + option + " takes true or false, not " + value);
}

// Takes effect for the files that come after it, because parse reads the language at the moment it
// meets a file. With none the field is emptied, and the extension decides again.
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
  // With an error code the test does not throw for a name that is no path here, such as a bare
  // g++; that name is then kept as the command to run.
  std::error_code ec;
  if (fs::is_directory(value, ec)) {
    // A folder sets both compilers, so /opt/x/bin gives /opt/x/bin/g++ and /opt/x/bin/gcc. An
    // executable sets the C++ compiler alone, and C files still go by $CC or the default. Whether
    // the programs exist is not looked at here.
    o.host_compiler = (fs::path(value) / "g++").string();
    o.c_compiler = (fs::path(value) / "gcc").string();
  } else {
    o.host_compiler = value;
  }
}

// The host options filled here go to the compile steps but not to the final link, unlike those of
// -Xcompiler. GPU kinds are named in an empty branch so that they do not fall through to the
// refusal of unknown kinds.
void add_werror(Options& o, const std::string& value) {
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

// For options whose value has no use here. Their table entries are still needed, because a match
// makes parse consume the value: without one for -maxrregcount, the 20 in "-maxrregcount 20" would
// be taken for an input file.
void ignore(Options&, const std::string&) {}

// --check=memcheck,initcheck: the names CPUDEVICE_CHECK takes.
void set_checks(Options& o, const std::string& value) {
  // A value with commas alone gives no names and is refused like an empty one.
  const std::vector<std::string> names = comma_list(value);
  if (names.empty())
    usage_error("--check= needs checks: memcheck, initcheck, synccheck, racecheck, apicheck");
  for (const std::string& name : names)
    if (name != "memcheck" && name != "initcheck" && name != "synccheck" && name != "racecheck" &&
        name != "apicheck")
      usage_error("--check=" + name +
                  ": unknown check (memcheck, initcheck, synccheck, racecheck, apicheck)");
  // Cleared so that a later --check= replaces the earlier choice instead of adding to it. The
  // names are joined again from the list, which tidies stray commas: "memcheck,,apicheck" becomes
  // "memcheck,apicheck". A non-empty string also makes the drive add the checking mode's compile
  // options.
  o.checks.clear();
  for (const std::string& name : names) o.checks += (o.checks.empty() ? "" : ",") + name;
}

// The libraries of the CUDA toolkit the CPU device provides, by the names a
// link line gives them.
enum class Provided { runtime, cublas, curand };

// Pairs one -l name with the library that serves it. Several names may share a library, since the
// drive needs to know just whether to link it.
struct ProvidedLibrary {
  std::string_view name;
  Provided library;
};

// Names are matched whole and without the lib prefix. The runtime's entries set no flag, but they
// must be listed: a name missing here goes on to the refusal test or to the linker.
constexpr ProvidedLibrary provided_libraries[] = {
    {"cudart", Provided::runtime},
    {"cudart_static", Provided::runtime},
    // The device runtime (kernels launching kernels) and the static
    // libraries' support library need nothing beyond the runtime here.
    {"cudadevrt", Provided::runtime},
    {"culibos", Provided::runtime},
    {"cublas", Provided::cublas},
    {"cublas_static", Provided::cublas},
    // cuBLASLt lives in the CPU device's cuBLAS library.
    {"cublasLt", Provided::cublas},
    {"cublasLt_static", Provided::cublas},
    {"curand", Provided::curand},
    {"curand_static", Provided::curand},
};

// Three outcomes in a fixed order: a name the CPU device provides sets a flag, another toolkit
// name is refused, and the rest is kept for the linker.
void add_library(Options& o, const std::string& name) {
  if (const auto* p = std::ranges::find(provided_libraries, name, &ProvidedLibrary::name);
      p != std::end(provided_libraries)) {
    // A flag rather than an entry in the list of libraries, so repeating -lcublas is harmless and
    // the drive chooses the place on the link line: after the user's libraries and before the
    // runtime.
    if (p->library == Provided::cublas) o.cublas = true;
    if (p->library == Provided::curand) o.curand = true;
    return;  // the runtime is always linked
  }
  // Never the toolkit's own copy, wherever -L points.
  if (std::ranges::find(cpudevice::cc::toolkit_libraries, name) != std::end(cpudevice::cc::toolkit_libraries))
    usage_error("the CPU device has no lib" + name + " (-l" + name + ")");
  // Kept without -l, which the drive adds when it builds the link command.
  o.libraries.push_back(name);
}

// Records the choice only. parse defines the macro after the last option is read, so
// "--default-stream per-thread --default-stream legacy" ends with the shared stream and no macro.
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
  // The error code keeps a missing or unreadable folder from throwing. A folder that does not
  // exist is not taken for the toolkit's and stays on the include path.
  std::error_code ec;
  const fs::path p(dir);
  // Recognised by contents, not by name, so it works wherever the toolkit is installed. An entry
  // named cpudevice marks a folder of the CPU device's own headers, which must not be dropped.
  if (fs::exists(p / "cuda_runtime_api.h", ec) && !fs::exists(p / "cpudevice", ec)) return true;
  // The bundled C++ libraries hold no cuda_runtime_api.h themselves, so the parent is tested: for
  // include/cccl the header is looked for in include.
  return p.filename() == "cccl" && fs::exists(p.parent_path() / "cuda_runtime_api.h", ec) &&
         !fs::exists(p.parent_path() / "cpudevice", ec);
}

void add_include_dir(Options& o, const std::string& dir) {
  if (toolkit_include_dir(dir)) {
    // The folder is dropped without an error, and -v is the way to learn of it.
    o.notes.push_back("-I " + dir + " left out: the CPU device's headers stand in for the toolkit's");
    return;
  }
  // Kept apart from the preprocessor options because the drive puts these folders before the CPU
  // device's headers, and the preprocessor options, -isystem folders among them, after.
  o.include_dirs.push_back("-I" + dir);
}

// An option with a value, in any of the spellings nvcc accepts:
// -x VALUE, -xVALUE (one-letter names), -name=VALUE, -name VALUE,
// --long-name=VALUE, --long-name VALUE.
struct ValueOption {
  // parse puts one dash before this name and two before the long one. An option with a single
  // spelling repeats it in both fields, since neither may be null.
  const char* short_name;  // without the dash
  const char* long_name;   // without the dashes
  // A plain function pointer, so a lambda in the table cannot capture anything; what it changes
  // must be reached through the Options argument.
  void (*apply)(Options&, const std::string&);
};

// Searched from the top, and the first entry that matches ends the search. Macro, -isystem and
// -include entries append to one shared list, which keeps their order on the command line: -DX
// followed by -UX leaves X undefined.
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
       // Two separate words, because the commands run from an argument vector and nothing splits
       // "-isystem DIR" later.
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
       // Every item gets an -Xlinker of its own, since the compiler passes on one word for each:
       // "-rpath,/x" becomes -Xlinker -rpath -Xlinker /x.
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
       // The spelling -m64 never gets here, as the flag table takes it first; this serves
       // --machine=64 and "-m 64".
       if (v != "64") usage_error("--machine=" + v + ": the CPU device is 64-bit only");
     }},
};

// Short names that also take their value glued on: -Ifoo, -DX=1, -xcu.
constexpr std::string_view glued_names[] = {"o", "I", "D", "L", "l", "U", "x"};

// Options without a value, beyond the common ones parse() knows.
struct FlagOption {
  // Entries left out of an initialiser are null, which the search in parse has to test before it
  // compares. A fourth spelling needs a second row, as --extended-lambda and -extended-lambda
  // show.
  const char* names[3];  // with their dashes; unused entries null
  void (*apply)(Options&);
};

// These spellings must match the whole argument, and they are tried before the options with
// values. Rows with an empty function accept an option and change nothing; removing one would make
// the option an unknown one, to be refused or forwarded.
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

}  // namespace

// Splits text by quotes, backslashes and blanks, with no expansion of variables or patterns. For
// example, gcc -DX="a b" gives the two words gcc and -DX=a b. Blank text gives no words, on which
// the drive falls back to its default compiler.
std::vector<std::string> shell_words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  // Tells an empty quoted word from no word at all: '' opens a word and adds no characters, and it
  // must still come out as an empty argument.
  bool in_word = false;
  // The quote character that is open, or 0 outside quotes. One kind is plain text inside the
  // other, so "it's" stays one word.
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // False on the last character, so the steps to the next one never pass the end; a backslash
    // there is kept as itself.
    const bool escapes = i + 1 < text.size();
    if (quote != 0) {
      // Inside double quotes a backslash yields the next character, whichever it is; inside single
      // quotes it is plain text. Closing a quote does not end the word, so a"b"c gives abc.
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
      // In a run of blanks just the first one ends a word; the others find in_word false and add
      // nothing.
      if (in_word) out.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  // The last word has no blank after it. A quote left open also ends here, with the rest of the
  // text in its word.
  if (in_word) out.push_back(word);
  return out;
}

namespace {

// Options read from a file (--options-file), as CMake writes its response
// files: shell words.
std::vector<std::string> file_words(const std::string& path) {
  // Line ends separate words like blanks do, so options may be spread over lines. A # has no
  // special meaning: there are no comments in such a file.
  std::ifstream in(path);
  if (!in) usage_error("--options-file " + path + ": cannot read it");
  std::stringstream text;
  text << in.rdbuf();
  return shell_words(text.str());
}

}  // namespace

Options parse(int argc, char** argv) {
  Options o;
  // A copy of the arguments, because the words of an options file are inserted into it; the loop
  // therefore reads the size afresh on each turn.
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string arg = args[i];
    // Moves i onto the value, so that the loop's own step then goes past it. The next word is
    // taken whatever it looks like, which lets "-Xcompiler -fopenmp" work although the value
    // starts with a dash.
    auto next_value = [&](const std::string& option) {
      if (i + 1 >= args.size()) usage_error("option " + option + " needs a value");
      return args[++i];
    };
    // The test for an empty argument guards the look at its first character. An empty one is
    // treated as a file name and refused as missing.
    if (arg.empty() || arg[0] != '-') {
      std::error_code ec;
      // Checked before any step runs. A folder fails this test as a missing file does.
      if (!fs::is_regular_file(arg, ec)) usage_error(arg + ": no such file");
      // A language set by -x wins, and the extension is then not looked at, so "-x cu kernel.inc"
      // is accepted. Inputs keep their order, which is also the order of the objects at the link.
      o.inputs.push_back({arg, o.language ? *o.language : input_kind(arg)});
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      // Answered as soon as it is met, so it needs no input file, and the words after it are not
      // read.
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
      // The first equals sign ends the option's name, so the path may contain others. The separate
      // form matched exactly and has none, which sends it to next_value.
      const std::size_t eq = arg.find('=');
      const std::string path = eq == std::string::npos ? next_value(arg) : arg.substr(eq + 1);
      const std::vector<std::string> more = file_words(path);
      // Inserted right after i, so the next turn reads the file's first word. With "--options-file
      // f" at 1 and 2, next_value has moved i to 2 and the words start at 3; with the = form they
      // start at 2. Since they are parsed in place, -x in the file also affects the files after
      // it.
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, more.begin(), more.end());
      continue;
    }
    if (const auto flag = std::ranges::find_if(flag_options,
                                               [&](const FlagOption& f) {
                                                 // The null test must come before the comparison,
                                                 // because a std::string cannot be compared with a
                                                 // null pointer.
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
    // Has to come before the table of options with values, where the glued form of -l would read
    // -lineinfo as a library named ineinfo. The same holds for -optf above and the glued form of
    // -o.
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
      // Like --check= below, this overwrites the earlier choice, so the last of the two on the
      // line counts.
      o.checks = "all";
      continue;
    }
    if (arg.rfind("--check=", 0) == 0 || arg.rfind("-check=", 0) == 0) {
      set_checks(o, arg.substr(arg.find('=') + 1));
      continue;
    }
    // The last level given wins. If none is, the field stays as it was and the drive picks the
    // level, which depends on -G.
    if (arg == "-O0" || arg == "-O1" || arg == "-O2" || arg == "-O3") {
      o.optimisation = arg;
      continue;
    }

    bool matched = false;
    // Spellings are tried in this order for an entry: the bare name with its value in the next
    // word, the name with =, then the glued form. So "-I foo", -I=foo and -Ifoo all give foo.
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
        // The glued names have one letter, so the value starts at index 2: -xcu gives cu. Longer
        // names never get here, as they are not in glued_names.
        v.apply(o, arg.substr(2));
      } else {
        // Goes on to the next entry and skips the two lines below, which are for a match.
        continue;
      }
      matched = true;
      break;
    }
    if (matched) continue;
    // nvcc's -forward-unknown-to-host-*: an option it does not know goes to
    // the host compiler (and so to its links) or to the linker.
    if (o.forward_to_compiler) {
      // The flag must already have been read: an unknown option that stands before
      // -forward-unknown-to-host-compiler is still refused. If both forwarding flags are set, this
      // branch wins, and it serves the linker as well.
      o.host_options.push_back(arg);
      o.linker_options.push_back(arg);
    } else if (o.forward_to_linker) {
      o.linker_options.push_back(arg);
    } else {
      usage_error("unsupported option " + arg);
    }
  }

  if (o.inputs.empty()) usage_error("no input files");
  // The quotes are part of the macro's value and make it a string literal, such as
  // "memcheck,apicheck". They reach the compiler because no shell strips them. Done after the
  // loop, so the macro is defined once, with the final choice.
  if (!o.checks.empty()) o.preprocessor.push_back("-DCPUDEVICE_CHECK_BUILT_IN=\"" + o.checks + "\"");
  // As nvcc defines it; the CPU device's headers then make stream 0 per-thread.
  if (o.per_thread_default_stream) o.preprocessor.push_back("-DCUDA_API_PER_THREAD_DEFAULT_STREAM=1");
  // Tested after the loop so that -shared and -dlink may come in either order.
  if (o.shared && !o.device_link)
    usage_error(
        "-shared: the CPU device's libraries are static and not position-independent; "
        "link a program, or a static library of objects made with -c");
  if (o.dependencies == Dependencies::only || o.dependencies == Dependencies::only_user ||
      o.preprocess_only) {
    // These modes make no object and do not link, so an object or library has no role in them. The
    // return below passes over the checks for -c.
    for (const Input& in : o.inputs)
      if (in.kind == Kind::linked) usage_error(in.path + " is not a source: -M, -MM and -E read sources");
    return o;
  }
  // The device link step does not read its inputs, so their kinds need no check, though at least
  // one must have been named.
  if (o.device_link) return o;
  if (o.dependencies != Dependencies::none && !o.dependency_file.empty()) {
    // Objects and libraries yield no dependencies and are not counted: "a.cu b.o" may go with -MF,
    // and "a.cu b.cu" may not. Just -MD and -MMD get this far.
    const auto sources =
        std::ranges::count_if(o.inputs, [](const Input& in) { return in.kind != Kind::linked; });
    if (sources > 1) usage_error("-MF names the dependency file of a single source");
  }
  if (o.compile_only) {
    // A linked input ends the program in the loop, so this comes to the number of inputs. Without
    // -o several sources are fine, since the drive names an object after each source's stem.
    int sources = 0;
    for (const Input& in : o.inputs) {
      if (in.kind == Kind::linked) usage_error("-c compiles sources; " + in.path + " is not one");
      ++sources;
    }
    if (sources > 1 && !o.output.empty()) usage_error("-o with -c names the object of a single source");
  }
  return o;
}

}  // namespace cpudevice::cc
