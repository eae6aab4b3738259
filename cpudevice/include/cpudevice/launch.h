// Kernel launches on the CPU device.
//
// The CPU build passes every .cu file through cpudevice-translate, which
// rewrites a launch
//     kernel<<<grid, block>>>(a, b, c);
// as
//     __cpudevice_kernel_of_type(void (float *, int, int), kernel).launch(grid, block)(a, b, c);
// on the same line, when the launch names a function (or its arguments
// choose one) whose type it knows, and as
//     __cpudevice_kernel(kernel).launch(grid, block)(a, b, c);
// otherwise (a kernel given by a pointer, a launch in a template whose
// kernel depends on the template's parameters). The arguments initialise the
// kernel's parameters as in a call, as CUDA does, and are copied; the launch
// is queued on the current device's stream and returns at once. When the
// arguments choose the kernel in such a template (a kernel template whose
// template arguments they deduce, an overloaded kernel), the launch is
// __cpudevice_chosen_kernel(kernel): the arguments are copied as given, and
// the call of each thread converts them. The kernel body is compiled inline
// into the loop that runs the threads of a block, once per kernel (once per
// launch for __cpudevice_chosen_kernel): a call site adds only the
// conversion of its arguments.
#pragma once

#include <type_traits>

#include <cpudevice/device_api.h>
#include <cpudevice/runtime_api.h>

#define CPUDEVICE_INCLUDING_INTERNALS
#include <cpudevice/internal/checks.h>
#include <cpudevice/internal/grid_stride.h>
#include <cpudevice/internal/launcher.h>
#include <cpudevice/internal/kernel_entry.h>
#include <cpudevice/internal/shared_memory.h>
#include <cpudevice/internal/thread_loops.h>
#include <cpudevice/internal/warp_meetings.h>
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
// The lambda only names the kernel's body (it is never called): what runs
// the blocks is made once per kernel, not once per launch.
#define __cpudevice_kernel(...)                                                                   \
  ::cpudevice::detail::make_launcher<                                                             \
      ::std::is_function_v<::std::remove_reference_t<decltype((__VA_ARGS__))>>>(                  \
      #__VA_ARGS__, __VA_ARGS__, [&](auto kernel_name) {                                          \
        if constexpr (decltype(kernel_name)::named)                                               \
          return ::cpudevice::detail::NamedKernel<decltype(kernel_name)::address(__VA_ARGS__)>{}; \
        else                                                                                      \
          return kernel_name;                                                                     \
      })
// A launch where the translator knows the type of the function the launch
// names, or that its arguments chose (`fill<<<g, b>>>(p, 1.5f)`, `void
// (float *, float)`): the kernel of that type among those the name gives,
// called by its name in each thread. Nothing is made for the call site but
// the conversion of its arguments.
#define __cpudevice_kernel_of_type(type, ...) \
  ::cpudevice::detail::make_named_launcher<static_cast<::std::add_pointer_t<type>>(__VA_ARGS__)>(#__VA_ARGS__)
// A launch of a kernel template whose template arguments the launch's
// arguments deduce, or of an overloaded kernel, in a template where its type
// is not known yet:
#define __cpudevice_chosen_kernel(...) \
  ::cpudevice::detail::make_chosen_launcher(#__VA_ARGS__, [=](auto&&... p) { (__VA_ARGS__)(p...); })
