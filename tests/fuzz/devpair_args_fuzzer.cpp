// Fuzzes devpair's reading of its command line: the program name taken
// from argv[0], the QA flag and the prompt flag. The input is the command
// line, its pieces separated by NUL bytes (no piece: argc is 0).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define main devpair_main
#include DEVPAIR_SOURCE  // the program, as translated for the CPU device
#undef main

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces;
  if (size > 0) pieces.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\0')
      pieces.emplace_back();
    else
      pieces.back() += static_cast<char>(data[i]);
  }
  std::vector<char*> argv;
  for (std::string& p : pieces) argv.push_back(p.data());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  // The name is the end of the path after its last separator.
  const char* path = argc > 0 ? argv[0] : "";
  const char* name = programName(path);
  const std::size_t length = std::strlen(path);
  if (name < path || name > path + length) std::abort();
  if (std::strpbrk(name, "/\\") != nullptr) std::abort();
  if (name != path && name[-1] != '/' && name[-1] != '\\') std::abort();
  if (name == path && std::strpbrk(path, "/\\") != nullptr) std::abort();

  const bool qa = qaMode(argc, argv.data());
  const bool prompt = promptWanted(argc, argv.data());
  if (argc <= 1 && (qa || !prompt)) std::abort();
  // Neither flag reads argv[0].
  if (argc >= 1) {
    char* const first = argv[0];
    argv[0] = const_cast<char*>("qatest");
    if (qaMode(argc, argv.data()) != qa || (argc > 1 && promptWanted(argc, argv.data()) != prompt))
      std::abort();
    argv[0] = first;
  }
  return 0;
}
