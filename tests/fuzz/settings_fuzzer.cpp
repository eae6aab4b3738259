// Fuzzes the CPU device's settings parser. The input holds the values of the
// CPUDEVICE_* variables, one a line, in the order of `names`; an empty line
// leaves that variable unset. A malformed value must give MalformedSetting,
// nothing else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gate/settings.h"

namespace {
const char* const names[] = {"CPUDEVICE_DEVICES", "CPUDEVICE_NOPEER",  "CPUDEVICE_FAIL",
                             "CPUDEVICE_CORRUPT", "CPUDEVICE_THREADS", "CPUDEVICE_SCHEDULE",
                             "CPUDEVICE_STACK",   "CPUDEVICE_TRACE"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> values(8);
  std::size_t field = 0;
  for (std::size_t i = 0; i < size && field < values.size(); ++i) {
    if (data[i] == '\n')
      ++field;
    else
      values[field] += static_cast<char>(data[i]);
  }
  try {
    cpudevice::detail::check_settings([&](const char* name) -> const char* {
      for (std::size_t i = 0; i < values.size(); ++i)
        if (std::string(name) == names[i]) return values[i].empty() ? nullptr : values[i].c_str();
      return nullptr;
    });
  } catch (const cpudevice::detail::MalformedSetting&) {}
  return 0;
}
