// cpudevice-cc's options: nvcc's option table, read into Options. A usage
// error is said and ends the driver with usage_status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cc_options.h"

namespace cpudevice::cc {

constexpr int usage_status = 2;

[[noreturn]] void usage_error(const std::string& message);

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
  std::optional<bool> fmad, prec_div, prec_sqrt, ftz;
  Dependencies dependencies = Dependencies::none;
  std::string dependency_file;                  // -MF
  std::vector<std::string> dependency_targets;  // -MT
  bool phony_targets = false;                   // -MP
};

// The command line read, or a usage error; --help and --version are
// answered here.
Options parse(int argc, char** argv);

// Words as a shell splits them: white space between, '...' and "..."
// quoting, backslash escapes.
std::vector<std::string> shell_words(std::string_view text);

}  // namespace cpudevice::cc
