// How cudaLaunchKernel finds a kernel from its address. At the end of each
// .cu file, cpudevice-translate registers every kernel the file defines at
// namespace scope (each instantiation of a kernel template the file uses):
//     [[gnu::constructor(101)]] static void __cpudevice_kernel_H_N() {
//       ::cpudevice::detail::kernel_entry<&name>("name", static_shared_bytes, max_threads, min_blocks); }
// in the kernel's own namespace. The entry reads each parameter from the
// argument array, args[i] pointing at a value of the parameter's type, and
// launches as a launch written with <<< >>> does.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <cpudevice/device_api.h>
#include <cpudevice/internal/launcher.h>
#include <cpudevice/runtime_api.h>

namespace cpudevice::detail {

// Launches the kernel with the arguments args[0], args[1]... (null when it
// has no parameters); the configuration is checked as any launch's is. A
// cooperative launch runs every block at once (this_grid().sync()).
using KernelEntry = cudaError_t (*)(const char* name, dim3 grid, dim3 block, void** args, size_t shared_bytes,
                                    cudaStream_t stream, bool cooperative);

void register_kernel(const void* address, const char* name, std::size_t parameters, KernelEntry entry);
// What a GPU's compiler would know of the kernel, for cudaFuncGetAttributes,
// the occupancy calculator and the limits of its launches: its static shared
// memory, its device functions' included, and its __launch_bounds__
// (max_threads and min_blocks 0 where it gives none).
void register_kernel_limits(const void* address, std::size_t static_shared_bytes, int max_threads,
                            int min_blocks);

template <class... Params>
constexpr std::size_t parameter_count(void (*)(Params...)) {
  return sizeof...(Params);
}

template <auto kernel, class... Params, std::size_t... I>
cudaError_t launch_from_array(void (*)(Params...), std::index_sequence<I...>, const char* name, dim3 grid,
                              dim3 block, void** args, size_t shared_bytes, cudaStream_t stream,
                              bool cooperative) {
  using Tuple = std::tuple<std::decay_t<Params>...>;
  // The body a launch written with <<< >>> runs too, so that both share one
  // task and thread loop.
  auto task = make_task(name, NamedKernel<kernel>{}, Tuple(*static_cast<std::decay_t<Params>*>(args[I])...));
  return enqueue_launch(std::move(task), reinterpret_cast<const void*>(kernel), grid, block, shared_bytes,
                        stream, cooperative);
}

template <auto kernel>
cudaError_t kernel_entry_launch(const char* name, dim3 grid, dim3 block, void** args, size_t shared_bytes,
                                cudaStream_t stream, bool cooperative) {
  return launch_from_array<kernel>(kernel, std::make_index_sequence<parameter_count(kernel)>(), name, grid,
                                   block, args, shared_bytes, stream, cooperative);
}

template <auto kernel>
bool kernel_entry(const char* name, std::size_t static_shared_bytes = 0, int max_threads = 0,
                  int min_blocks = 0) {
  register_kernel(reinterpret_cast<const void*>(kernel), name, parameter_count(kernel),
                  &kernel_entry_launch<kernel>);
  register_kernel_limits(reinterpret_cast<const void*>(kernel), static_shared_bytes, max_threads, min_blocks);
  return true;
}

}  // namespace cpudevice::detail
