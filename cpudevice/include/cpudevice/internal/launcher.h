// What a translated launch expands to: the kernel and its call site, the
// configuration, then the arguments, converted to the kernel's parameter
// types and handed to the runtime with the task that runs them.
//
// What a launch compiles is shared by every launch of the same kernel: the
// task and the loop running a block's threads are instantiated once per
// kernel named (keyed on its address), once per kernel type for a kernel
// that a pointer gives; a call site only converts and packs its arguments.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <cstddef>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <cpudevice/device_api.h>
#include <cpudevice/internal/kernel_task.h>
#include <cpudevice/runtime_api.h>

// What a call site's launch inlines when the compiler optimises, where
// inlining is what lets it keep the launch's values out of memory; without
// optimisation, a call is cheaper to compile.
#if defined(__OPTIMIZE__)
#define CPUDEVICE_LAUNCH_INLINE gnu::always_inline
#else
#define CPUDEVICE_LAUNCH_INLINE
#endif

namespace cpudevice::detail {

// Checks the configuration and queues the task on the current device. A
// refused launch runs nothing and leaves its error for cudaGetLastError.
// `function` is the kernel's address, which its attributes are kept under
// (null when the launch's arguments choose the kernel in a template, where
// its type is not known: one without static shared memory to the launch's
// limits).
void submit_launch(std::unique_ptr<Task> task, const void* function, dim3 grid, dim3 block,
                   size_t shared_bytes, cudaStream_t stream);
// A launch whose task could not get host memory: refused as the runtime
// refuses a call without memory (cudaErrorLaunchOutOfResources, and a line).
void refuse_launch_without_memory(const char* name, dim3 grid, dim3 block, size_t shared_bytes,
                                  cudaStream_t stream);
// The same checks and queueing, for a call of the runtime that launches
// (cudaLaunchKernel) and passes the gate itself: the error, returned. A
// cooperative launch (cudaLaunchCooperativeKernel) runs every block of the
// grid at once, each on a thread of its own, so that this_grid().sync()
// meets them all; the caller has checked that they fit.
cudaError_t enqueue_launch(std::unique_ptr<Task> task, const void* function, dim3 grid, dim3 block,
                           size_t shared_bytes, cudaStream_t stream, bool cooperative);

// The body of a kernel known by its address at compile time: each thread's
// call is a direct one, which the compiler inlines into the thread loop.
template <auto kernel>
struct NamedKernel {
  static const void* address() { return reinterpret_cast<const void*>(kernel); }
  template <class... Args>
  void operator()(Args&... args) const {
    kernel(args...);
  }
};

// The body of a kernel that an expression gave as a pointer, evaluated once
// at the launch: each thread calls through the pointer.
template <class... Params>
struct KernelPointer {
  void (*kernel)(Params...);
  const void* address() const { return reinterpret_cast<const void*>(kernel); }
  template <class... Args>
  void operator()(Args&... args) const {
    kernel(args...);
  }
};

// What __cpudevice_kernel hands its call site's lambda, which answers with
// the body: NamedKernel<address(kernel)> when the launch names a function,
// this tag otherwise.
template <bool Named>
struct KernelName {
  static constexpr bool named = Named;
  template <class... Params>
  static constexpr auto address(void (*kernel)(Params...)) {
    return kernel;
  }
};

// The task that runs `body` on `args`, the arguments as the kernel's
// parameters hold them.
template <class Body, class Tuple>
std::unique_ptr<Task> make_task(const char* name, Body body, Tuple args) {
  auto task = std::make_unique<KernelTask<Body, Tuple>>(std::move(body), std::move(args));
  task->name = name;
  return task;
}

template <class Body, class Tuple>
void queue_launch(const char* name, const void* function, Body body, Tuple args, dim3 grid, dim3 block,
                  size_t shared_bytes, cudaStream_t stream) {
#if defined(__cpp_exceptions)
  std::unique_ptr<Task> task;
  try {
    task = make_task(name, std::move(body), std::move(args));
  } catch (const std::bad_alloc&) {
    refuse_launch_without_memory(name, grid, block, shared_bytes, stream);
    return;
  }
  submit_launch(std::move(task), function, grid, block, shared_bytes, stream);
#else
  submit_launch(make_task(name, std::move(body), std::move(args)), function, grid, block, shared_bytes,
                stream);
#endif
}

// Out of line, once per kernel. The call site passes everything as scalars
// (a dim3 kept whole costs the optimiser of a function of many launches a
// memory object each), so that it keeps only the conversions of its
// arguments.
template <class Body, class... Params>
[[gnu::noinline]] void launch_kernel(const char* name, Body body, unsigned grid_x, unsigned grid_y,
                                     unsigned grid_z, unsigned block_x, unsigned block_y, unsigned block_z,
                                     size_t shared_bytes, cudaStream_t stream, Params... args) {
  const void* function = body.address();
  queue_launch(name, function, std::move(body), std::tuple<std::decay_t<Params>...>(std::move(args)...),
               dim3(grid_x, grid_y, grid_z), dim3(block_x, block_y, block_z), shared_bytes, stream);
}

template <class Body, class... Params>
struct PendingLaunch {
  const char* name;
  Body body;
  dim3 grid, block;
  size_t shared_bytes;
  cudaStream_t stream;

  // The arguments initialise the kernel's parameters as in a call (a null
  // pointer constant such as NULL or 0 for a pointer included), and are
  // copied.
  [[CPUDEVICE_LAUNCH_INLINE]] void operator()(Params... args) && {
    launch_kernel<Body, Params...>(name, std::move(body), grid.x, grid.y, grid.z, block.x, block.y, block.z,
                                   shared_bytes, stream, std::move(args)...);
  }
  template <class... Args, std::enable_if_t<sizeof...(Args) != sizeof...(Params), int> = 0>
  void operator()(Args&&...) && {
    static_assert(sizeof...(Args) == sizeof...(Params),
                  "a kernel launch passes exactly one argument per kernel parameter");
  }
};

template <class Body, class... Params>
struct Launcher {
  const char* name;
  Body body;
  PendingLaunch<Body, Params...> launch(dim3 grid, dim3 block, size_t shared_bytes = 0,
                                        cudaStream_t stream = 0) {
    return {name, std::move(body), grid, block, shared_bytes, stream};
  }
};

// The launcher of __cpudevice_kernel. The last argument is the call site's
// lambda, which, called with KernelName<named>, gives the kernel's body type;
// it and this are the only parts made for each call site.
template <bool named, class... Params, class BodyOf>
[[CPUDEVICE_LAUNCH_INLINE]] inline auto make_launcher(const char* name, void (*function)(Params...), BodyOf) {
  if constexpr (named) {
    using Body = decltype(std::declval<BodyOf&>()(KernelName<true>{}));
    return Launcher<Body, Params...>{name, Body{}};
  } else {
    return Launcher<KernelPointer<Params...>, Params...>{name, KernelPointer<Params...>{function}};
  }
}

// The launcher of __cpudevice_kernel_of_type: a kernel whose address is a
// constant, the translator having named its type. Nothing of it is made for
// the call site.
template <auto kernel, class... Params>
Launcher<NamedKernel<kernel>, Params...> named_launcher(const char* name, void (*)(Params...)) {
  return {name, NamedKernel<kernel>{}};
}
template <auto kernel>
[[CPUDEVICE_LAUNCH_INLINE]] inline auto make_named_launcher(const char* name) {
  return named_launcher<kernel>(name, kernel);
}

// A kernel that only its arguments choose: a kernel template whose template
// arguments they deduce, or an overloaded kernel. The arguments are copied
// as they are given, and each thread's call picks the kernel from them, as
// the launch would have.
template <class Body>
struct PendingChosenLaunch {
  const char* name;
  Body body;
  dim3 grid, block;
  size_t shared_bytes;
  cudaStream_t stream;

  template <class... Args>
  void operator()(Args&&... args) && {
    using Tuple = std::tuple<std::decay_t<Args>...>;
    queue_launch(name, nullptr, std::move(body), Tuple(std::forward<Args>(args)...), grid, block,
                 shared_bytes, stream);
  }
};

template <class Body>
struct ChosenLauncher {
  const char* name;
  Body body;
  PendingChosenLaunch<Body> launch(dim3 grid, dim3 block, size_t shared_bytes = 0, cudaStream_t stream = 0) {
    return {name, std::move(body), grid, block, shared_bytes, stream};
  }
};

template <class Body>
ChosenLauncher<Body> make_chosen_launcher(const char* name, Body body) {
  return {name, std::move(body)};
}

}  // namespace cpudevice::detail

#undef CPUDEVICE_LAUNCH_INLINE
