// Parses the CPUDEVICE_* settings. The rules of CPUDEVICE_FAIL and
// CPUDEVICE_CORRUPT are only parsed here; the gate applies them.
#include "gate/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "gate/errors.h"
#include "gate/library_names.h"

// The checks the program was built with (cpudevice-cc --check; startup.h
// defines it then), in CPUDEVICE_CHECK's words; null when there are none.
extern "C" __attribute__((weak)) const char cpudevice_check_built_in[];

namespace cpudevice::detail {
namespace {

// Throws copies of the texts, so the exception does not depend on the string being parsed. Since
// it does not return, the code after a failed check can go on to use the value that was checked.
[[noreturn]] void malformed(const char* name, std::string_view value, std::string_view why) {
  throw MalformedSetting{name, std::string(value), std::string(why)};
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece. The
// result therefore has at least one element, and a stray separator reaches the caller as an empty
// item it can refuse. The pieces are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A whole number of decimal digits within [low, high], nothing else.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t low, std::uint64_t high) {
  std::uint64_t value = 0;
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused even
  // when it is only leading zeros. A 20-digit number that is still too large is caught by the
  // error from from_chars.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Entries are appended in the order written, and that position is the ordinal parse_no_peer checks
// against. "A,7.5,nouva;B" gives A with capability 7.5 and no unified addressing, then B with the
// defaults of DeviceSpec: 8.0 and unified addressing.
void parse_devices(Settings& s, const char* name, const char* raw) {
  const std::string_view value(raw);
  for (std::string_view entry : split(value, ';')) {
    const auto fields = split(entry, ',');
    if (fields.size() > 3) malformed(name, value, "a device is NAME[,MAJOR.MINOR[,nouva]]");
    DeviceSpec d;
    if (fields[0].empty()) malformed(name, value, "a device needs a name");
    if (fields[0].size() > 255) malformed(name, value, "a device name has at most 255 characters");
    d.name = std::string(fields[0]);
    if (fields.size() >= 2) {
      const std::size_t dot = fields[1].find('.');
      if (dot == std::string_view::npos) malformed(name, value, "compute capability is MAJOR.MINOR");
      const auto major = parse_number(fields[1].substr(0, dot), 1, 99);
      // Splitting at the first dot leaves "0.1" as the minor part of "8.0.1", which parse_number
      // refuses; "8.10" fails because 10 is above 9.
      const auto minor = parse_number(fields[1].substr(dot + 1), 0, 9);
      if (!major || !minor) malformed(name, value, "compute capability is MAJOR.MINOR");
      d.major = static_cast<int>(*major);
      d.minor = static_cast<int>(*minor);
    }
    if (fields.size() == 3) {
      if (fields[2] != "nouva") malformed(name, value, "the third field can only be nouva");
      d.unified_addressing = false;
    }
    s.devices.push_back(std::move(d));
  }
  if (s.devices.size() > 4096) malformed(name, value, "at most 4096 devices");
}

void parse_no_peer(Settings& s, const char* name, const char* raw) {
  const std::string_view value(raw);
  // The devices must be parsed by now: with an empty list, count - 1 would wrap round and let
  // through any ordinal.
  const auto count = static_cast<std::uint64_t>(s.devices.size());
  for (std::string_view pair : split(value, ',')) {
    const std::size_t gt = pair.find('>');
    if (gt == std::string_view::npos) malformed(name, value, "pairs are A>B, separated by commas");
    const auto a = parse_number(pair.substr(0, gt), 0, count - 1);
    const auto b = parse_number(pair.substr(gt + 1), 0, count - 1);
    if (!a || !b) malformed(name, value, "A and B are ordinals of devices in CPUDEVICE_DEVICES");
    if (*a == *b) malformed(name, value, "a pair names two different devices");
    // A pair holds in one direction only; cutting off both takes "0>1,1>0".
    s.no_peer.emplace_back(static_cast<int>(*a), static_cast<int>(*b));
  }
}

// Gives an empty optional when the text is neither a number nor a name the family knows, which
// parse_faults reports as malformed.
std::optional<int> parse_code(Family family, std::string_view text) {
  // A number must be a code the family has: any other would be a status
  // the call's type cannot hold.
  if (auto n = parse_number(text, 1, 100000)) {
    const int code = static_cast<int>(*n);
    const bool known = family == Family::runtime  ? is_runtime_error_code(code)
                       : family == Family::cublas ? is_cublas_failure(code)
                                                  : is_curand_failure(code);
    if (known) return code;
    return std::nullopt;
  }
  // Text that parse_number refused, "0" included, is tried as a name, in the lookup of the
  // operation's own library.
  switch (family) {
    case Family::runtime: return runtime_error_by_name(text);
    case Family::cublas: return cublas_status_by_name(text);
    case Family::curand: return curand_status_by_name(text);
  }
  return std::nullopt;
}

// Cuts each rule into operation, call number and code: "cudaFuncSetAttribute#2=1" becomes that
// operation, "2" and "1". A part left out stays an empty view, which later means its default.
// Rules are kept in the order written, repeated ones too.
void parse_faults(Settings& s, const char* name, const char* raw) {
  const std::string_view value(raw);
  for (std::string_view rule : split(value, ',')) {
    std::string_view op = rule, count, code;
    if (const std::size_t hash = rule.find('#'); hash != std::string_view::npos) {
      op = rule.substr(0, hash);
      count = rule.substr(hash + 1);
      // The = is looked for only after a #, so "OP=CODE" stays whole as the operation's name and
      // is refused below.
      if (const std::size_t eq = count.find('='); eq != std::string_view::npos) {
        code = count.substr(eq + 1);
        count = count.substr(0, eq);
        if (code.empty()) malformed(name, value, "OP#N=CODE needs a code after =");
      }
      if (count.empty()) malformed(name, value, "OP#N needs a call number after #");
    }
    const auto operation = operation_named(op);
    if (!operation)
      malformed(name, value,
                "rules are OP, OP#N or OP#N=CODE with OP an operation of the runtime, cuBLAS, cuRAND, launch "
                "or kernel");
    // Starts from the defaults, the first call and the operation's natural error, which the parts
    // given then replace. The function needs its detail:: prefix because the local variable
    // operation hides it.
    FaultRule r{*operation, 1, detail::operation(*operation).natural_error};
    if (!count.empty()) {
      const auto n = parse_number(count, 1, UINT64_MAX);
      if (!n) malformed(name, value, "N counts calls from 1");
      r.nth = *n;
    }
    if (!code.empty()) {
      // The family decides which codes are accepted, so a cuRAND status name on a cuBLAS operation
      // is refused.
      const auto c = parse_code(detail::operation(*operation).family, code);
      if (!c) malformed(name, value, "CODE is an error code or error name of that operation's library");
      r.code = *c;
    }
    s.faults.push_back(r);
  }
}

void parse_corrupt(Settings& s, const char* name, const char* raw) {
  const std::string_view value(raw);
  for (std::string_view rule : split(value, ',')) {
    std::string_view count = rule, offset;
    if (const std::size_t at = rule.find('@'); at != std::string_view::npos) {
      count = rule.substr(0, at);
      offset = rule.substr(at + 1);
      if (offset.empty()) malformed(name, value, "N@OFFSET needs a byte offset");
    }
    // "3@8" means the third transfer at offset 8, and "3" alone means offset 0. "@8" leaves count
    // empty, which parse_number refuses.
    const auto n = parse_number(count, 1, UINT64_MAX);
    if (!n) malformed(name, value, "rules are N or N@OFFSET, N counting transfers from 1");
    CorruptRule r{*n, 0};
    if (!offset.empty()) {
      const auto o = parse_number(offset, 0, UINT64_MAX);
      if (!o) malformed(name, value, "OFFSET is a byte offset");
      r.offset = *o;
    }
    s.corruptions.push_back(r);
  }
}

void parse_schedule(Settings& s, const char* name, const char* raw) {
  const std::string_view value(raw);
  if (value == "forward") {
    s.schedule = Schedule::forward;
  } else if (value == "reverse") {
    s.schedule = Schedule::reverse;
  } else if (value.substr(0, 6) == "random") {
    s.schedule = Schedule::random;
    if (value.size() > 6) {
      // The character at index 6 exists because the size was just tested. "random:42" sets the
      // seed to 42, while "randomly" and "random:" both end without a seed and are refused; plain
      // "random" keeps the seed Settings starts with.
      const auto seed = value[6] == ':' ? parse_number(value.substr(7), 0, UINT64_MAX) : std::nullopt;
      if (!seed) malformed(name, value, "the form is random or random:SEED");
      s.schedule_seed = *seed;
    }
  } else {
    malformed(name, value, "the schedule is forward, reverse, random or random:SEED");
  }
}

void parse_stack(Settings& s, const char* name, const char* raw) {
  std::string_view value(raw);
  std::uint64_t unit = 1;
  if (!value.empty() && (value.back() == 'K' || value.back() == 'k')) unit = 1024;
  if (!value.empty() && (value.back() == 'M' || value.back() == 'm')) unit = 1024 * 1024;
  // The upper bound is divided by the unit so that the multiplication below cannot overflow. "64K"
  // is read as 64 with unit 1024, giving 65536 bytes.
  const auto n = parse_number(unit == 1 ? value : value.substr(0, value.size() - 1), 1, UINT64_MAX / unit);
  // An unreadable number becomes 0, which is below the minimum, so the one range test reports both
  // kinds of mistake.
  const std::uint64_t bytes = n ? *n * unit : 0;
  if (bytes < 16 * 1024 || bytes > 1024ull * 1024 * 1024)
    malformed(name, std::string_view(raw), "a stack size from 16K to 1024M, in bytes or with K or M");
  s.stack_bytes = static_cast<std::size_t>(bytes);
}

// Fills set from whatever lookup returns, so the environment and a test's own values go through
// the same checks. A variable that is set but empty is still parsed, and does not count as unset.
// A throw leaves set half filled, so callers must not use it afterwards.
void parse_all(Settings& set, const std::function<const char*(const char*)>& lookup) {
  if (const char* v = lookup("CPUDEVICE_DEVICES"))
    parse_devices(set, "CPUDEVICE_DEVICES", v);
  else
    set.devices.push_back(DeviceSpec{"CPU device", 8, 0, true});
  // Has to come after the devices, whose number bounds the ordinals. With the single default
  // device every pair is refused: 0>0 names one device twice and 0>1 is out of range.
  if (const char* v = lookup("CPUDEVICE_NOPEER")) parse_no_peer(set, "CPUDEVICE_NOPEER", v);
  if (const char* v = lookup("CPUDEVICE_FAIL")) parse_faults(set, "CPUDEVICE_FAIL", v);
  if (const char* v = lookup("CPUDEVICE_CORRUPT")) parse_corrupt(set, "CPUDEVICE_CORRUPT", v);
  if (const char* v = lookup("CPUDEVICE_THREADS")) {
    const auto n = parse_number(v, 1, 4096);
    if (!n) malformed("CPUDEVICE_THREADS", v, "a number of threads from 1 to 4096");
    set.threads = static_cast<unsigned>(*n);
  } else {
    // hardware_concurrency may return 0 when the number of cores is unknown, so at least one
    // thread is asked for.
    set.threads = std::max(1u, std::thread::hardware_concurrency());
  }
  if (const char* v = lookup("CPUDEVICE_SCHEDULE")) parse_schedule(set, "CPUDEVICE_SCHEDULE", v);
  if (const char* v = lookup("CPUDEVICE_STACK")) parse_stack(set, "CPUDEVICE_STACK", v);
  if (const char* v = lookup("CPUDEVICE_TRACE")) {
    if (std::strcmp(v, "1") == 0)
      set.trace = true;
    else if (std::strcmp(v, "0") != 0)
      malformed("CPUDEVICE_TRACE", v, "the value is 1 or 0");
  }
  // The program's build may have chosen checks (cpudevice-cc --check); the
  // environment's choice wins.
  const char* checks = lookup("CPUDEVICE_CHECK");
  const char* name = "CPUDEVICE_CHECK";
  // The address of a weak symbol that nothing defines is null, so it must be tested before the
  // text is read. An environment value of 0 is not null, and so turns built-in checks off.
  if (checks == nullptr && cpudevice_check_built_in != nullptr) {
    checks = cpudevice_check_built_in;
    name = "CPUDEVICE_CHECK (built in)";
  }
  if (checks != nullptr) {
    std::string why;
    const auto parsed = parse_checks(checks, why);
    if (!parsed) malformed(name, checks, why);
    set.checks = *parsed;
  }
}

}  // namespace

// ORs the bits of the listed names, so "memcheck,synccheck" gives 1 | 4 = 5 and a repeated name
// changes nothing. The words 1, all and 0 count only as the whole value; "memcheck,all" is
// malformed. why is written only on failure.
std::optional<unsigned> parse_checks(std::string_view value, std::string& why) {
  if (value == "1" || value == "all") return all_checks;
  if (value == "0") return 0u;
  constexpr std::pair<std::string_view, Check> names[] = {{"memcheck", memcheck},
                                                          {"initcheck", initcheck},
                                                          {"synccheck", synccheck},
                                                          {"racecheck", racecheck},
                                                          {"apicheck", apicheck}};
  unsigned checks = 0;
  for (std::string_view item : split(value, ',')) {
    const auto* found = std::ranges::find(names, item, &std::pair<std::string_view, Check>::first);
    if (found == std::end(names)) {
      why = "the value is 1, all, 0, or a list of memcheck, initcheck, synccheck, racecheck and apicheck";
      return std::nullopt;
    }
    checks |= found->second;
  }
  return checks;
}

// The static's initialiser runs once even when several threads arrive together; the others wait
// for it. The object is not deleted, so the reference stays valid until the process ends, even
// while static objects are being destroyed.
const Settings& settings() {
  static const Settings* parsed = [] {
    auto* s = new Settings;
    try {
      parse_all(*s, [](const char* name) { return std::getenv(name); });
    } catch (const MalformedSetting& m) {
      std::fprintf(stderr, "cpudevice: malformed setting %s=\"%s\": %s\n", m.name.c_str(), m.value.c_str(),
                   m.reason.c_str());
      // _Exit runs no exit handlers or static destructors and need not flush streams, so the
      // message is flushed first. Ending here also keeps half-parsed settings from being returned.
      std::fflush(stderr);
      std::_Exit(2);
    }
    return s;
  }();
  return *parsed;
}

// Parses into a local object that is then dropped, so the settings of the process stay as they
// are, and a malformed value reaches the caller as an exception without ending the process.
void check_settings(const std::function<const char*(const char*)>& lookup) {
  Settings s;
  parse_all(s, lookup);
}

}  // namespace cpudevice::detail
