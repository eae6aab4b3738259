// cpudevice-translate [-v] [--fibers] IN.cu OUT.cpp [-- COMPILE-OPTIONS...]
//
// Prepares a CUDA C++ source for the CPU device. clang parses it as CUDA
// (front_end.h) with the compile options given (the build's -D, -I, -std);
// every kernel launch becomes a call into the CPU device and each kernel
// with barriers is compiled into loops over its block's threads where it can
// be; each device variable is registered with the runtime at the end of the
// file. When clang cannot parse the source, the lexer rewrites the launches
// alone (launch_rewrite.h), every kernel runs as written and no device
// variable is registered. Every line stays
// where it was, and #line directives name the original file, so compiler
// messages and __FILE__ and __LINE__ refer to the .cu source.
//
//   -v        says, once per kernel with barriers, how it runs
//   --fibers  compiles no kernel into thread loops: all run on fibers
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "front_end.h"
#include "launch_rewrite.h"

namespace {

constexpr const char* usage =
    "usage: cpudevice-translate [-v] [--fibers] IN.cu OUT.cpp [-- COMPILE-OPTIONS...]\n";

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

  cpudevice::translate::FrontEndResult front =
      cpudevice::translate::translate_source(in_path, source, options);
  for (const std::string& warning : front.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  if (verbose)
    for (const std::string& note : front.notes)
      std::fprintf(stderr, "%s: %s\n", in_path.c_str(), note.c_str());
  std::string text;
  if (front.text) {
    text = std::move(*front.text);
  } else {
    const cpudevice::translate::Rewrite rewrite = cpudevice::translate::rewrite_launches(source);
    if (!rewrite.error.empty()) {
      std::fprintf(stderr, "%s:%d: error: cpudevice-translate: %s\n", in_path.c_str(), rewrite.error_line,
                   rewrite.error.c_str());
      return 1;
    }
    text = rewrite.text;
  }
  text += front.registrations;
  std::ofstream file(out_path, std::ios::binary);
  file << cpudevice::translate::translated_file(text, in_path);
  if (!file) {
    std::fprintf(stderr, "cpudevice-translate: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}
