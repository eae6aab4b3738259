/*
 * Fails chosen calls, flips a bit in chosen transfers into host memory, holds the last error and
 * writes trace lines. injected_failure numbers the calls of each operation and
 * corrupt_host_transfer the transfers, both from 1, and they act where a rule in the settings
 * names the number reached. Those counters are shared by all threads and so atomic, while the last
 * error is thread-local, so no thread sees another's failure.
 */
#include "gate.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "settings.h"

namespace cpudevice::detail::gate {
namespace {

// How often each operation has been called, and how many transfers into
// host memory there have been: what the rules' N counts.
std::atomic<std::uint64_t> calls[operation_count];
std::atomic<std::uint64_t> host_transfers{0};

thread_local cudaError_t recorded = cudaSuccess;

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
    case Kind::pointer: std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(p_)); break;
  }
  out += text;
}

std::optional<int> injected_failure(Op op) {
  const auto& faults = settings().faults;
  if (faults.empty()) return std::nullopt;
  // fetch_add returns the count before this call, so the first call is number 1. Threads calling
  // at once still get different numbers.
  const std::uint64_t n = calls[static_cast<std::size_t>(op)].fetch_add(1) + 1;
  for (const FaultRule& r : faults)
    if (r.operation == op && r.nth == n) return r.code;
  return std::nullopt;
}

void corrupt_host_transfer(void* destination, std::size_t bytes) {
  const auto& corruptions = settings().corruptions;
  if (corruptions.empty()) return;
  const std::uint64_t n = host_transfers.fetch_add(1) + 1;
  for (const CorruptRule& r : corruptions) {
    // The size is tested first because bytes - 4 would wrap for a shorter transfer. Of 8 bytes,
    // offset 4 is the last that fits.
    if (r.nth != n || bytes < 4 || r.offset > bytes - 4) continue;
    auto* word = static_cast<unsigned char*>(destination) + r.offset;
    word[3] ^= 0x40;  // bit 30 of the little-endian 32-bit word
  }
}

cudaError_t last_error() { return recorded; }

void record_error(cudaError_t e) { recorded = e; }

bool tracing() { return settings().trace; }

void trace(Op op, Args args, const char* result) {
  std::string line = "cpudevice: ";
  line += operation(op).name;
  line += '(';
  for (const Arg& a : args) {
    if (&a != args.begin()) line += ", ";
    a.append_to(line);
  }
  line += ") -> ";
  line += result;
  line += '\n';
  static std::mutex m;  // one whole line at a time
  // The line is already built, so the lock covers the write alone.
  std::lock_guard lock(m);
  std::fputs(line.c_str(), stderr);
}

}  // namespace cpudevice::detail::gate
