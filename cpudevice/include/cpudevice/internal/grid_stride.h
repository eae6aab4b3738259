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

#include <cpudevice/device_api.h>
#include <cpudevice/internal/thread_loops.h>

namespace cpudevice::detail {

// Makes the thread that runs i-th in the block (in the schedule's order) the
// current one, threadIdx included, and returns its linear index.
[[gnu::always_inline]] inline int enter_thread(const WholeBlock& block, int i) {
  if (block.order == nullptr && block.y == 1 && block.z == 1) {
    ::threadIdx = uint3{static_cast<unsigned>(i), 0, 0};
    return i;
  }
  const int t = block.order == nullptr ? i : static_cast<int>(block.order[i]);
  ::threadIdx = uint3{static_cast<unsigned>(t % block.x), static_cast<unsigned>(t / block.x % block.y),
                      static_cast<unsigned>(t / (block.x * block.y))};
  return t;
}

}  // namespace cpudevice::detail
