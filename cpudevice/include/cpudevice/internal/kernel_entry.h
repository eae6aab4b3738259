// How cudaLaunchKernel finds a kernel from its address. At the end of each
// .cu file, cpudevice-translate registers every kernel the file defines at
// namespace scope (each instantiation of a kernel template the file uses):
//     [[gnu::constructor(101)]] static void __cpudevice_kernel_H_N() {
//       ::cpudevice::detail::kernel_entry<&name>("name"); }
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

template <class... Params>
constexpr std::size_t parameter_count(void (*)(Params...)) {
  return sizeof...(Params);
}

template <auto kernel, class... Params, std::size_t... I>
cudaError_t launch_from_array(void (*)(Params...), std::index_sequence<I...>, const char* name, dim3 grid,
                              dim3 block, void** args, size_t shared_bytes, cudaStream_t stream,
                              bool cooperative) {
  using Tuple = std::tuple<std::decay_t<Params>...>;
  std::vector<const void*> pointers;
  auto task = make_task(
      name, [](auto&... p) { kernel(p...); }, Tuple(*static_cast<std::decay_t<Params>*>(args[I])...),
      pointers);
  return enqueue_launch(std::move(task), grid, block, shared_bytes, stream, std::move(pointers), cooperative);
}

template <auto kernel>
cudaError_t kernel_entry_launch(const char* name, dim3 grid, dim3 block, void** args, size_t shared_bytes,
                                cudaStream_t stream, bool cooperative) {
  return launch_from_array<kernel>(kernel, std::make_index_sequence<parameter_count(kernel)>(), name, grid,
                                   block, args, shared_bytes, stream, cooperative);
}

template <auto kernel>
bool kernel_entry(const char* name) {
  register_kernel(reinterpret_cast<const void*>(kernel), name, parameter_count(kernel),
                  &kernel_entry_launch<kernel>);
  return true;
}

}  // namespace cpudevice::detail
