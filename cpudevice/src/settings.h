// The CPU device's settings, read once from the environment, and the fault
// and corruption injection they drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cpudevice::detail {

struct DeviceSpec {
  std::string name;
  int major = 8;
  int minor = 0;
  bool unified_addressing = true;
};

enum class Schedule { forward, reverse, random };

struct Settings {
  std::vector<DeviceSpec> devices;
  std::vector<std::pair<int, int>> no_peer;  // (a, b): device a cannot access device b
  unsigned threads = 0;                      // worker threads, all cores by default
  Schedule schedule = Schedule::forward;
  std::uint64_t schedule_seed = 0;
  std::size_t stack_bytes = 0;  // per thread of a block; 0 means the default
  bool trace = false;
};

// Parsed on first use; a malformed setting ends the process with a message.
const Settings& settings();

struct MalformedSetting {
  std::string name, value, reason;
};

// Parses the settings as `lookup` gives them (by name, null when unset),
// throwing MalformedSetting for the first malformed one. For tests.
void check_settings(const std::function<const char*(const char*)>& lookup);

// Counts one call of `operation` and tells whether CPUDEVICE_FAIL makes this
// call fail, and with which code (the operation's own error when none is given).
std::optional<int> injected_failure(std::string_view operation);

// Counts one transfer into host memory and applies CPUDEVICE_CORRUPT to it.
void corrupt_host_transfer(void* destination, std::size_t bytes);

// Writes one line to standard error when CPUDEVICE_TRACE is set.
void trace_call(std::string_view operation, std::string_view detail, std::string_view result);

}  // namespace cpudevice::detail
