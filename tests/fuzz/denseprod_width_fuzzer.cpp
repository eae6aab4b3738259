// Fuzzes denseprod's reading of its width argument: any text gives a width
// whose byte count fits in 32 bits, or 0.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define main denseprod_main
#include DENSEPROD_SOURCE  // the program, as translated for the CPU device
#undef main

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The program's messages go nowhere; the fuzzer's own reports still reach fd 2.
  static FILE* const quiet = fopen("/dev/null", "w");
  const std::string arg(reinterpret_cast<const char*>(data), size);
  FILE* const saved = stderr;
  stderr = quiet;
  const int width = readWidth(arg.c_str());
  stderr = saved;
  if (width < 0 || (width > 0 && (long long)width * width * 4 >= (1LL << 31))) std::abort();
  return 0;
}
