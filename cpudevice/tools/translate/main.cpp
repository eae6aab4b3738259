// cpudevice-translate [OPTIONS] IN.cu OUT.cpp [-- COMPILE-OPTIONS...]
//
// Prepares a CUDA C++ source for the CPU device. clang parses it as CUDA
// (front_end.h) with the compile options given (the build's -D, -I, -std);
// every kernel launch becomes a call into the CPU device and each kernel
// with barriers is compiled into loops over its block's threads where it can
// be, in the source and in the user headers it includes: those headers are
// written again, translated, under OUT.cpp.headers/ (header_copies.h). Each
// device variable is registered with the runtime at the end of the file. A
// call of a __device__ function from host code, or a launch outside a
// function, stops it with one error at its line. When clang cannot parse
// the source, a warning says so with clang's first error, the lexer
// rewrites the launches (launch_rewrite.h), in the source and its user
// headers, every kernel runs as written and no device variable is
// registered. Each kernel with barriers left on fibers is a warning too.
// Every line stays where it was, and #line directives name the original
// file, so compiler messages and __FILE__ and __LINE__ refer to the .cu
// source and its headers.
//
//   -v              says, once per kernel with barriers, how it runs
//   --no-fiber-warnings
//                   says that a kernel with barriers runs on fibers only
//                   with -v, not in a warning
//   --fibers        compiles no kernel into thread loops: all run on fibers
//   --depfile=FILE  writes the dependencies of OUT.cpp, in make's syntax: the
//                   source and every user header it reached
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "front_end.h"
#include "launch_rewrite.h"
#include "make_rules.h"

namespace {

constexpr const char* usage =
    "usage: cpudevice-translate [-v] [--fibers] [--no-fiber-warnings] [--depfile=FILE] IN.cu OUT.cpp [-- "
    "COMPILE-OPTIONS...]\n";

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) std::fprintf(stderr, "cpudevice-translate: cannot write %s\n", path.c_str());
  return static_cast<bool>(file);
}

}  // namespace

// Built with AddressSanitizer (the sanitize preset), the translator would
// fail every build at exit: clang's libraries keep some allocations to the
// end of the process on purpose. Leaks of a short-lived tool do no harm.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  bool verbose = false;
  cpudevice::translate::FrontEndOptions options;
  options.include_dir = CPUDEVICE_TRANSLATE_INCLUDE_DIR;
  options.resource_dir = CPUDEVICE_TRANSLATE_RESOURCE_DIR;
  std::vector<std::string> files;
  std::string depfile;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "-v") {
      verbose = true;
      options.show_errors = true;
    } else if (arg == "--fibers") {
      options.thread_loops = false;
    } else if (arg == "--no-fiber-warnings") {
      options.fiber_warnings = false;
    } else if (arg.starts_with("--depfile=")) {
      depfile = arg.substr(10);
    } else if (arg.starts_with("--include-dir=")) {
      options.include_dir = arg.substr(14);
    } else {
      files.push_back(arg);
    }
  }
  for (; i < argc; ++i) options.arguments.push_back(argv[i]);
  if (files.size() != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string& in_path = files[0];
  const std::string& out_path = files[1];
  std::ifstream in(in_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cpudevice-translate: cannot read %s\n", in_path.c_str());
    return 1;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string source = buffer.str();

  // The copies of headers live beside the translation; a header that is no
  // longer translated leaves no copy behind.
  namespace fs = std::filesystem;
  const std::string copy_dir = fs::absolute(out_path).string() + ".headers";
  std::error_code ec;
  fs::remove_all(copy_dir, ec);
  options.header_copy_dir = copy_dir;
  cpudevice::translate::FrontEndResult front =
      cpudevice::translate::translate_source(in_path, source, options);
  for (const std::string& warning : front.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  if (verbose)
    for (const std::string& note : front.notes)
      std::fprintf(stderr, "%s: %s\n", in_path.c_str(), note.c_str());
  if (!front.error.empty()) {
    std::fprintf(stderr, "%s:%u: error: cpudevice-translate: %s\n", front.error_file.c_str(),
                 front.error_line, front.error.c_str());
    return 1;
  }
  for (const cpudevice::translate::HeaderCopy& copy : front.headers) {
    fs::create_directories(fs::path(copy.path).parent_path(), ec);
    if (!write_file(copy.path, copy.text)) return 1;
  }
  if (!depfile.empty()) {
    if (!write_file(depfile, cpudevice::tools::make_rule(out_path, front.inputs))) return 1;
  }
  const std::string text = std::move(*front.text) + front.registrations;
  return write_file(out_path, cpudevice::translate::translated_file(text, in_path)) ? 0 : 1;
}
