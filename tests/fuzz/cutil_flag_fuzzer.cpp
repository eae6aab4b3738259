// Fuzzes cutil's command-line flag lookup. The input holds the flag name,
// then the command line (the program name first), the pieces separated by
// NUL bytes. The lookup answers 0 or 1, and 0 whenever an argument after
// the program name does not begin with '-'.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cutil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The lookup's message goes nowhere; the fuzzer's own reports still reach fd 2.
  static FILE* const quiet = fopen("/dev/null", "w");
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\0')
      pieces.emplace_back();
    else
      pieces.back() += static_cast<char>(data[i]);
  }
  const std::string flag = pieces.front();
  std::vector<char*> argv;
  bool refused = false;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    argv.push_back(pieces[i].data());
    if (i > 1 && pieces[i][0] != '-') refused = true;
  }
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  FILE* const saved = stderr;
  stderr = quiet;
  const int found = cutCheckCmdLineFlag(argc, argv.data(), flag.c_str());
  stderr = saved;
  if (found != 0 && found != 1) std::abort();
  if (refused && found) std::abort();
  // "-flag" and "--flag=..." name a flag that has no '=' and no leading dash,
  // when the command line is otherwise well formed.
  const bool plain = !flag.empty() && flag[0] != '-' && flag.find('=') == std::string::npos;
  if (plain && !refused && argc > 1 &&
      (pieces[2] == "-" + flag || pieces[2].starts_with("--" + flag + "=")) && !found)
    std::abort();
  return 0;
}
