// How the runtime learns what a GPU's compiler would know of each kernel. At
// the end of each .cu file, cpudevice-translate defines, for every kernel the
// file defines (each instantiation of a kernel template it can name too),
//     [[gnu::constructor(101)]] static void __cpudevice_kernel_F_N() { kernel_record(&name, ...); }
// in the kernel's own namespace: its static shared memory (its device
// functions' included) and its __launch_bounds__, which cudaFuncGetAttributes,
// the occupancy calculator and the launch's limits read.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <cstddef>

namespace cpudevice::detail {

// max_threads and min_blocks are 0 when the kernel has no __launch_bounds__
// (min_blocks, when it gives none).
void register_kernel(const void* function, std::size_t static_shared_bytes, int max_threads, int min_blocks);

template <class... Params>
void kernel_record(void (*function)(Params...), std::size_t static_shared_bytes, int max_threads,
                   int min_blocks) {
  register_kernel(reinterpret_cast<const void*>(function), static_shared_bytes, max_threads, min_blocks);
}

}  // namespace cpudevice::detail
