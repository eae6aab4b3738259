// cpudevice-translate IN.cu OUT.cpp
//
// Prepares a CUDA C++ source for the CPU device: every kernel launch
// becomes a call into the CPU device (launch_rewrite.h) and nothing else
// changes. Every line stays where it was, and a #line directive names the
// original file, so compiler messages and __FILE__ and __LINE__ refer to the
// .cu source.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "launch_rewrite.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cpudevice-translate IN.cu OUT.cpp\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cpudevice-translate: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();

  const cpudevice::translate::Rewrite rewrite = cpudevice::translate::rewrite_launches(buffer.str());
  if (!rewrite.error.empty()) {
    std::fprintf(stderr, "%s:%d: error: cpudevice-translate: %s\n", argv[1], rewrite.error_line,
                 rewrite.error.c_str());
    return 1;
  }
  std::ofstream file(argv[2], std::ios::binary);
  file << cpudevice::translate::translated_file(rewrite.text, argv[1]);
  if (!file) {
    std::fprintf(stderr, "cpudevice-translate: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
