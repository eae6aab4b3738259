// Kernel launches on the CPU device.
//
// The CPU build passes every .cu file through cpudevice-translate, which
// rewrites a launch
//     kernel<<<grid, block>>>(a, b, c);
// as
//     __cpudevice_kernel(kernel).launch(grid, block)(a, b, c);
// on the same line. The arguments are converted to the kernel's parameter
// types, as CUDA does, and copied; the launch is queued on the current
// device's stream and returns at once. When the arguments choose the kernel
// (a kernel template whose template arguments they deduce, an overloaded
// kernel), the launch is __cpudevice_chosen_kernel(kernel): the arguments
// are copied as given, and the call of each thread converts them. Each call site gets its own lambda,
// so the kernel body is compiled inline into the loop that runs the threads
// of a block.
#pragma once

#include <type_traits>

#include <cpudevice/device_api.h>
#include <cpudevice/runtime_api.h>

#define CPUDEVICE_INCLUDING_INTERNALS
#include <cpudevice/internal/checks.h>
#include <cpudevice/internal/launcher.h>
#include <cpudevice/internal/kernel_entry.h>
#include <cpudevice/internal/shared_memory.h>
#include <cpudevice/internal/thread_loops.h>
#undef CPUDEVICE_INCLUDING_INTERNALS

#if defined(CPUDEVICE_FRONT_END)
// What clang makes of <<<grid, block, bytes, stream>>> when cpudevice-translate
// parses a source; declared only, as nothing compiled from that parse runs.
extern "C" int cudaConfigureCall(dim3 grid, dim3 block, size_t shared_bytes = 0, cudaStream_t stream = 0);
extern "C" unsigned __cudaPushCallConfiguration(dim3 grid, dim3 block, size_t shared_bytes = 0,
                                                cudaStream_t stream = 0);
#endif

// A kernel named is called by its name in each thread, for the compiler to
// inline it; a kernel that an expression gives (a pointer) is called through
// the pointer that expression gave at the launch, as CUDA evaluates it once.
#define __cpudevice_kernel(...)                                                                 \
  ::cpudevice::detail::make_launcher(                                                           \
      #__VA_ARGS__, __VA_ARGS__, [=, __cpudevice_pointer = +(__VA_ARGS__)](auto&&... p) {       \
        if constexpr (::std::is_function_v<::std::remove_reference_t<decltype((__VA_ARGS__))>>) \
          (__VA_ARGS__)(p...);                                                                  \
        else                                                                                    \
          __cpudevice_pointer(p...);                                                            \
      })
// A launch of a kernel template whose template arguments the launch's
// arguments deduce, or of an overloaded kernel, `fill<<<g, b>>>(p, 1.5f)`:
#define __cpudevice_chosen_kernel(...) \
  ::cpudevice::detail::make_chosen_launcher(#__VA_ARGS__, [=](auto&&... p) { (__VA_ARGS__)(p...); })
