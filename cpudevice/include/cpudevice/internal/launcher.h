// What a translated launch expands to: the kernel and its call site, the
// configuration, then the arguments, converted to the kernel's parameter
// types and handed to the runtime with the task that runs them.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <cpudevice/device_api.h>
#include <cpudevice/internal/kernel_task.h>
#include <cpudevice/runtime_api.h>

namespace cpudevice::detail {

// Checks the configuration and queues the task on the current device. A
// refused launch runs nothing and leaves its error for cudaGetLastError.
// `function` is the kernel's address, which its attributes are kept under
// (null when the launch's arguments choose the kernel: one without static
// shared memory to the launch's limits).
void submit_launch(std::unique_ptr<Task> task, const void* function, dim3 grid, dim3 block,
                   size_t shared_bytes, cudaStream_t stream);
// The same checks and queueing, for a call of the runtime that launches
// (cudaLaunchKernel) and passes the gate itself: the error, returned. A
// cooperative launch (cudaLaunchCooperativeKernel) runs every block of the
// grid at once, each on a thread of its own, so that this_grid().sync()
// meets them all; the caller has checked that they fit.
cudaError_t enqueue_launch(std::unique_ptr<Task> task, const void* function, dim3 grid, dim3 block,
                           size_t shared_bytes, cudaStream_t stream, bool cooperative);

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
  submit_launch(make_task(name, std::move(body), std::move(args)), function, grid, block, shared_bytes,
                stream);
}

template <class Body, class... Params>
struct PendingLaunch {
  const char* name;
  const void* function;
  Body body;
  dim3 grid, block;
  size_t shared_bytes;
  cudaStream_t stream;

  template <class... Args>
  void operator()(Args&&... args) && {
    static_assert(sizeof...(Args) == sizeof...(Params),
                  "a kernel launch passes exactly one argument per kernel parameter");
    if constexpr (sizeof...(Args) == sizeof...(Params)) {  // one message of a wrong count, not two
      using Tuple = std::tuple<std::decay_t<Params>...>;
      queue_launch(name, function, std::move(body),
                   Tuple(static_cast<std::decay_t<Params>>(std::forward<Args>(args))...), grid, block,
                   shared_bytes, stream);
    }
  }
};

template <class Body, class... Params>
struct Launcher {
  const char* name;
  const void* function;
  Body body;
  PendingLaunch<Body, Params...> launch(dim3 grid, dim3 block, size_t shared_bytes = 0,
                                        cudaStream_t stream = 0) {
    return {name, function, std::move(body), grid, block, shared_bytes, stream};
  }
};

template <class... Params, class Body>
Launcher<Body, Params...> make_launcher(const char* name, void (*function)(Params...), Body body) {
  return {name, reinterpret_cast<const void*>(function), std::move(body)};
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
