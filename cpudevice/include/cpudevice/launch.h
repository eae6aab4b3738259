// Kernel launches on the CPU device.
//
// The CPU build passes every .cu file through cpudevice-translate, which
// rewrites a launch
//     kernel<<<grid, block>>>(a, b, c);
// as
//     __cpudevice_kernel(kernel).launch(grid, block)(a, b, c);
// on the same line. The arguments are converted to the kernel's parameter
// types, as CUDA does, and copied; the launch is queued on the current
// device's stream and returns at once. Each call site gets its own lambda,
// so the kernel body is compiled inline into the loop that runs the threads
// of a block.
#pragma once

#include <cpudevice/device_api.h>
#include <cpudevice/runtime_api.h>

#define CPUDEVICE_INCLUDING_INTERNALS
#include <cpudevice/internal/launcher.h>
#include <cpudevice/internal/thread_loops.h>
#undef CPUDEVICE_INCLUDING_INTERNALS

#if defined(CPUDEVICE_FRONT_END)
// What clang makes of <<<grid, block, bytes, stream>>> when cpudevice-translate
// parses a source; declared only, as nothing compiled from that parse runs.
extern "C" int cudaConfigureCall(dim3 grid, dim3 block, size_t shared_bytes = 0, cudaStream_t stream = 0);
extern "C" unsigned __cudaPushCallConfiguration(dim3 grid, dim3 block, size_t shared_bytes = 0,
                                                cudaStream_t stream = 0);
#endif

#define __cpudevice_kernel(...) \
  ::cpudevice::detail::make_launcher(#__VA_ARGS__, __VA_ARGS__, [=](auto&&... p) { (__VA_ARGS__)(p...); })

// The translator rewrites cudaLaunchCooperativeKernel((void*)kernel, grid,
// block, args, ...) as __cpudevice_cooperative(kernel)(grid, block, args, ...).
#define __cpudevice_cooperative(...)                                        \
  ::cpudevice::detail::make_cooperative_launcher(#__VA_ARGS__, __VA_ARGS__, \
                                                 [=](auto&&... p) { (__VA_ARGS__)(p...); })

// What the translator leaves: a kernel it cannot name at the call (one
// reached through a pointer variable).
template <class T = void>
cudaError_t cudaLaunchCooperativeKernel(const void*, dim3, dim3, void**, size_t = 0, cudaStream_t = 0) {
#if !defined(CPUDEVICE_FRONT_END)
  static_assert(
      !std::is_same_v<T, T>,
      "cpudevice: cudaLaunchCooperativeKernel of a kernel not named at the call is not supported on the "
      "CPU device");
#endif
  return cudaErrorInvalidDeviceFunction;
}
template <class T>
cudaError_t cudaLaunchCooperativeKernel(T* func, dim3 grid, dim3 block, void** args, size_t shared = 0,
                                        cudaStream_t stream = 0) {
  return cudaLaunchCooperativeKernel<T>(reinterpret_cast<const void*>(func), grid, block, args, shared,
                                        stream);
}
