// What a kernel compiled as a grid-stride loop calls. cpudevice-translate
// turns a kernel whose body is one loop of the form
//   for (int i = <first index of the thread>; i < n; i += <stride>) body
// (after declarations the same for every thread) into rounds: in each
// round, every thread of the block that is still in its loop runs its next
// iteration, thread after thread, so that consecutive threads' iterations,
// which a GPU's author lays side by side in memory, run together. Each
// thread's own iterations keep their order; the threads of a block have no
// order between them without barriers.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <type_traits>

#include <cpudevice/device_api.h>
#include <cpudevice/internal/checks.h>
#include <cpudevice/internal/thread_loops.h>

namespace cpudevice::detail {

// The index of the thread that runs i-th in the block (in the schedule's
// order). In the checking mode it is also in threadIdx, for the reports of
// faults, as in thread loops.
[[gnu::always_inline]] inline uint3 thread_of(const WholeBlock& block, int i) {
  uint3 t;
  if (block.order == nullptr && block.y == 1 && block.z == 1) {
    t = uint3{static_cast<unsigned>(i), 0, 0};
  } else {
    const int linear = block.order == nullptr ? i : static_cast<int>(block.order[i]);
    t = uint3{static_cast<unsigned>(linear % block.x), static_cast<unsigned>(linear / block.x % block.y),
              static_cast<unsigned>(linear / (block.x * block.y))};
  }
  if (checking) [[unlikely]]
    ::threadIdx = t;
  return t;
}

// The same, made the current thread (threadIdx), for a loop body that reads
// threadIdx.
[[gnu::always_inline]] inline uint3 enter_thread(const WholeBlock& block, int i) {
  const uint3 t = thread_of(block, i);
  ::threadIdx = t;
  return t;
}

// A counter that started at `first` after `round` steps of `step`, as
// `round` additions `counter += step` leave it (wrapping as they do).
template <class T, class Step>
[[gnu::always_inline]] inline T stride_step(T first, unsigned long long round, Step step) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(first) + static_cast<U>(round) * static_cast<U>(step)));
}

}  // namespace cpudevice::detail
