// The CPU device's settings, read once from the environment. The rules of
// CPUDEVICE_FAIL and CPUDEVICE_CORRUPT are the gate's to apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/operations.h"

namespace cpudevice::detail {

struct DeviceSpec {
  std::string name;
  int major = 8;
  int minor = 0;
  bool unified_addressing = true;
};

enum class Schedule { forward, reverse, random };

// The nth call of `operation` fails with `code`.
struct FaultRule {
  Op operation;
  std::uint64_t nth;
  int code;
};

// The nth transfer into host memory has bit 30 of its word at `offset` inverted.
struct CorruptRule {
  std::uint64_t nth;
  std::uint64_t offset;
};

// The checks of the checking mode, named as in CPUDEVICE_CHECK.
enum Check : unsigned {
  memcheck = 1,   // accesses outside allocations, freed memory, host pointers
  initcheck = 2,  // reads of memory never written
  synccheck = 4,  // barriers only some threads of a block reach
  racecheck = 8,  // shared memory two threads of a block use with no barrier between
  apicheck = 16,  // runtime calls that fail
};
constexpr unsigned all_checks = memcheck | initcheck | synccheck | racecheck | apicheck;

// The checks a value of CPUDEVICE_CHECK names: 1 or all for every one, 0
// for none, or a list such as memcheck,initcheck; an empty optional when it
// is malformed, with `why` saying how.
std::optional<unsigned> parse_checks(std::string_view value, std::string& why);

struct Settings {
  std::vector<DeviceSpec> devices;
  std::vector<std::pair<int, int>> no_peer;  // (a, b): device a cannot access device b
  unsigned threads = 0;                      // worker threads, all cores by default
  Schedule schedule = Schedule::forward;
  std::uint64_t schedule_seed = 0;
  std::size_t stack_bytes = 0;  // per thread of a block; 0 means the default
  std::vector<FaultRule> faults;
  std::vector<CorruptRule> corruptions;
  bool trace = false;
  // CPUDEVICE_CHECK (or the default the program was built with): the
  // checking mode's checks (checks.h), a set of Check bits.
  unsigned checks = 0;
};

// Parsed on first use; a malformed setting ends the process with a message.
const Settings& settings();

struct MalformedSetting {
  std::string name, value, reason;
};

// Parses the settings as `lookup` gives them (by name, null when unset),
// throwing MalformedSetting for the first malformed one. For tests.
void check_settings(const std::function<const char*(const char*)>& lookup);

}  // namespace cpudevice::detail
