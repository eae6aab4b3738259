// What translated kernels call for the checking mode (CPUDEVICE_CHECK):
// shared memory filled with a pattern at each block's start, and barriers
// that only some threads of a block reach. With the mode off each is one
// test of a flag that never changes once the settings are read.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <cpudevice/internal/block_threads.h>

namespace cpudevice::detail {

// The checking mode, set once the settings are read (before main): any
// check; initcheck's pattern in shared memory; synccheck.
extern bool checking;
extern bool filling_shared;
extern bool checking_barriers;

// Counts the blocks the calling worker has started, in the checking mode.
// Inline, as threadIdx is (device_api.h), so that every object reaches it directly.
CPUDEVICE_CONSTINIT inline thread_local std::uint64_t block_serial = 0;

// racecheck: counts the stretches between barriers of the blocks the
// calling worker runs (a new block starts a new one too), counted where a
// barrier runs: on fibers as the threads leave it, in thread loops where the
// translation wrote it (thread_loop_barrier), not at each split of a body
// into stretches, which a barrier under a condition that does not hold
// splits too. Accesses to shared memory of two threads in the same stretch
// are not ordered by a barrier.
CPUDEVICE_CONSTINIT inline thread_local std::uint32_t shared_epoch = 0;

// Every byte of shared memory holds this until the block writes it: a NaN
// as float or double, -1 as a signed integer, the largest value unsigned.
constexpr unsigned char shared_poison = 0xff;

// Follows each __shared__ declaration: the variable is filled with the
// pattern once per block, where the block first reaches it. `Site`, a
// lambda's type, tells declarations apart.
template <class Site, class T>
[[gnu::always_inline]] inline void poison_shared(Site, T& variable) {
  if constexpr (std::is_trivially_copyable_v<T> && !std::is_const_v<T>) {
    if (!filling_shared) [[likely]]
      return;
    static thread_local std::uint64_t filled_in = 0;
    if (filled_in == block_serial) return;
    filled_in = block_serial;
    std::memset(static_cast<void*>(&variable), shared_poison, sizeof(T));
  }
}

// A barrier of a kernel compiled into thread loops, as the block's
// threads pass it: racecheck's accesses after it are ordered after those
// before.
[[gnu::always_inline]] inline void thread_loop_barrier() {
  if (checking) [[unlikely]]
    ++shared_epoch;
}

// A barrier, at `line`, of a kernel compiled into thread loops that may
// return before it: `alive` marks the threads that have not returned.
void check_thread_loop_barrier(const unsigned char* alive, int count, unsigned line);
[[gnu::always_inline]] inline void at_thread_loop_barrier(const unsigned char* alive, int count,
                                                          unsigned line) {
  if (checking_barriers) [[unlikely]]
    check_thread_loop_barrier(alive, count, line);
}

}  // namespace cpudevice::detail
