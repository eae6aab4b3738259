/*
 * Carries out the failure and corruption rules of the settings, and keeps the last error, the
 * lost-context query and the trace that gate::call relies on. Each gated call first asks
 * injected_failure, then lost_context_error where its operation requires it; its outcome goes to
 * record_error and, if tracing, to trace. Counters and fired marks are shared by all threads and
 * atomic, while the last error belongs to one thread. At exit the marks and counters show which
 * rules never took effect.
 */
#include "gate/gate.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <mutex>

#include "gate/settings.h"

namespace cpudevice::detail::gate {
namespace {

// How often each operation has been called, and how many transfers into
// host memory there have been: what the rules' N counts.
std::atomic<std::uint64_t> calls[operation_count];
std::atomic<std::uint64_t> host_transfers{0};

thread_local cudaError_t recorded = cudaSuccess;

// Which rules have fired, rule by rule, so that the end of the run can name
// those that never did: a test relying on one would otherwise pass without
// having tested anything.
struct Fired {
  // Entry i belongs to rule i of the settings and starts false. Atomics cannot be moved, so the
  // vectors get their full size at construction and never grow.
  std::vector<std::atomic<bool>> faults, corruptions;
  Fired() : faults(settings().faults.size()), corruptions(settings().corruptions.size()) {}
};

Fired& fired() {
  static Fired* f = new Fired;  // read at exit, after other statics may be gone
  return *f;
}

// 11 to 13 are tested before the last digit: 21 gives "st", but 111 leaves 11 and gives "th".
const char* ordinal_suffix(std::uint64_t n) {
  if (n % 100 >= 11 && n % 100 <= 13) return "th";
  switch (n % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
  }
  return "th";
}

void report_rules_that_never_fired() {
  const Settings& s = settings();
  if (s.faults.empty() && s.corruptions.empty()) return;
  Fired& f = fired();
  for (std::size_t i = 0; i < s.faults.size(); ++i) {
    const FaultRule& r = s.faults[i];
    if (f.faults[i].load()) continue;
    const std::uint64_t made = calls[static_cast<std::size_t>(r.operation)].load();
    std::fprintf(stderr,
                 "cpudevice: CPUDEVICE_FAIL never failed a call: it names the %" PRIu64
                 "%s call of %s, "
                 "and the program made %" PRIu64 "\n",
                 r.nth, ordinal_suffix(r.nth), std::string(operation(r.operation).name).c_str(), made);
  }
  for (std::size_t i = 0; i < s.corruptions.size(); ++i) {
    const CorruptRule& r = s.corruptions[i];
    if (f.corruptions[i].load() || r.nth <= host_transfers.load()) continue;  // too short: said then
    std::fprintf(stderr,
                 "cpudevice: CPUDEVICE_CORRUPT never corrupted a transfer: it names the %" PRIu64
                 "%s transfer into host memory, and the program made %" PRIu64 "\n",
                 r.nth, ordinal_suffix(r.nth), host_transfers.load());
  }
}

// A variable only so that its initializer registers the report during static initialization; the
// comma expression drops atexit's result and yields true.
[[maybe_unused]] const bool reports_at_exit = (std::atexit(report_rules_that_never_fired), true);

}  // namespace

void Arg::append_to(std::string& out) const {
  out += name_;
  out += '=';
  char text[48];
  switch (kind_) {
    case Kind::signed_integer: out += std::to_string(i_); return;
    case Kind::unsigned_integer: out += std::to_string(u_); return;
    case Kind::character: out += c_; return;
    case Kind::text: out += s_; return;
    case Kind::dims: std::snprintf(text, sizeof text, "(%u,%u,%u)", d_.x, d_.y, d_.z); break;
    case Kind::pointer:
      std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(p_));
      break;
  }
  out += text;
}

std::optional<int> injected_failure(Op op) {
  const auto& faults = settings().faults;
  if (faults.empty()) return std::nullopt;
  const std::uint64_t n = calls[static_cast<std::size_t>(op)].fetch_add(1) + 1;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const FaultRule& r = faults[i];
    // The first rule that matches both operation and number decides the code; later ones are not
    // looked at.
    if (r.operation != op || r.nth != n) continue;
    fired().faults[i] = true;
    return r.code;
  }
  return std::nullopt;
}

void corrupt_host_transfer(void* destination, std::size_t bytes) {
  const auto& corruptions = settings().corruptions;
  if (corruptions.empty()) return;
  const std::uint64_t n = host_transfers.fetch_add(1) + 1;
  for (std::size_t i = 0; i < corruptions.size(); ++i) {
    const CorruptRule& r = corruptions[i];
    if (r.nth != n) continue;
    // Testing bytes < 4 first keeps bytes - 4 from wrapping. A transfer of 8 bytes takes offsets
    // up to 4; at 5 the word would run past its end.
    if (bytes < 4 || r.offset > bytes - 4) {
      std::fprintf(stderr,
                   "cpudevice: CPUDEVICE_CORRUPT corrupted nothing: transfer %" PRIu64
                   " into host memory holds %zu bytes, no 32-bit word at offset %" PRIu64 "\n",
                   n, bytes, r.offset);
      continue;
    }
    fired().corruptions[i] = true;
    auto* word = static_cast<unsigned char*>(destination) + r.offset;
    // For the float 1.0, 0x3F800000, the top byte 0x3F becomes 0x7F, and the word reads as
    // infinity.
    word[3] ^= 0x40;  // bit 30 of the little-endian 32-bit word
  }
}

cudaError_t last_error() { return recorded; }

void record_error(cudaError_t e) { recorded = e; }

namespace {
std::atomic<LostContextQuery> lost_context_query{nullptr};
}  // namespace

// The release store pairs with the acquire load in lost_context_error: a thread that sees the
// query also sees whatever was set up before it was handed over. Until then the pointer is null
// and the answer is cudaSuccess.
void ask_for_lost_contexts(LostContextQuery query) {
  lost_context_query.store(query, std::memory_order_release);
}

cudaError_t lost_context_error() {
  const LostContextQuery query = lost_context_query.load(std::memory_order_acquire);
  return query == nullptr ? cudaSuccess : query();
}

// Returns an int because the three libraries have different status types; gate::call casts it back
// to the one of the operation. The name is printed by length straight from its view, so no string
// has to be allocated while memory is short.
int out_of_resources(Op op, const char* what) {
  const Operation& o = operation(op);
  std::fprintf(stderr, "cpudevice: %.*s could not get %s; set CPUDEVICE_THREADS lower or free memory\n",
               static_cast<int>(o.name.size()), o.name.data(), what);
  switch (o.family) {
    case Family::runtime: return op == Op::launch ? cudaErrorLaunchOutOfResources : cudaErrorMemoryAllocation;
    case Family::cublas: return CUBLAS_STATUS_ALLOC_FAILED;
    case Family::curand: return CURAND_STATUS_ALLOCATION_FAILED;
  }
  return cudaErrorMemoryAllocation;
}

bool tracing() { return settings().trace; }

std::string call_text(Op op, Args args, const char* result) {
  std::string line(operation(op).name);
  line += '(';
  for (const Arg& a : args) {
    if (&a != args.begin()) line += ", ";
    a.append_to(line);
  }
  line += ") -> ";
  line += result;
  return line;
}

void trace(Op op, Args args, const char* result) {
  // Built before the lock is taken, so threads wait for each other only during the write.
  const std::string line = "cpudevice: " + call_text(op, args, result) + '\n';
  static std::mutex m;  // one whole line at a time
  std::lock_guard lock(m);
  std::fputs(line.c_str(), stderr);
}

}  // namespace cpudevice::detail::gate
