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
void submit_launch(std::unique_ptr<Task> task, dim3 grid, dim3 block, size_t shared_bytes,
                   cudaStream_t stream, std::vector<const void*> pointer_args);

// The same for cudaLaunchCooperativeKernel: every block of the grid runs at
// once, so that this_grid().sync() can meet them all; returns the error of
// the launch (cudaErrorCooperativeLaunchTooLarge for a grid of more blocks
// than the device holds at once).
cudaError_t submit_cooperative_launch(std::unique_ptr<Task> task, dim3 grid, dim3 block, size_t shared_bytes,
                                      cudaStream_t stream, std::vector<const void*> pointer_args);

template <class T>
void collect_pointer(std::vector<const void*>& out, const T& value) {
  if constexpr (std::is_pointer_v<T>) out.push_back(static_cast<const void*>(value));
}

template <class Body, class... Params>
struct PendingLaunch {
  const char* name;
  Body body;
  dim3 grid, block;
  size_t shared_bytes;
  cudaStream_t stream;

  template <class... Args>
  void operator()(Args&&... args) && {
    static_assert(sizeof...(Args) == sizeof...(Params),
                  "a kernel launch passes exactly one argument per kernel parameter");
    using Tuple = std::tuple<std::decay_t<Params>...>;
    Tuple converted(static_cast<std::decay_t<Params>>(std::forward<Args>(args))...);
    std::vector<const void*> pointers;
    std::apply([&](const auto&... v) { (collect_pointer(pointers, v), ...); }, converted);
    auto task = std::make_unique<KernelTask<Body, Tuple>>(std::move(body), std::move(converted));
    task->name = name;
    submit_launch(std::move(task), grid, block, shared_bytes, stream, std::move(pointers));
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

// What cudaLaunchCooperativeKernel(kernel, grid, block, args, ...) becomes:
// the arguments come as pointers to values of the parameters' types.
template <class Body, class... Params>
struct CooperativeLauncher {
  const char* name;
  Body body;

  cudaError_t operator()(dim3 grid, dim3 block, void** args, size_t shared_bytes = 0,
                         cudaStream_t stream = 0) && {
    using Tuple = std::tuple<std::decay_t<Params>...>;
    if (sizeof...(Params) != 0 && args == nullptr)
      return submit_cooperative_launch(nullptr, grid, block, 0, stream, {});
    auto converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return Tuple(*static_cast<const std::decay_t<Params>*>(args[I])...);
    }
    (std::index_sequence_for<Params...>{});
    std::vector<const void*> pointers;
    std::apply([&](const auto&... v) { (collect_pointer(pointers, v), ...); }, converted);
    auto task = std::make_unique<KernelTask<Body, Tuple>>(std::move(body), std::move(converted));
    task->name = name;
    return submit_cooperative_launch(std::move(task), grid, block, shared_bytes, stream, std::move(pointers));
  }
};

template <class... Params, class Body>
CooperativeLauncher<Body, Params...> make_cooperative_launcher(const char* name, void (*)(Params...),
                                                               Body body) {
  return {name, std::move(body)};
}

template <class... Params, class Body>
Launcher<Body, Params...> make_launcher(const char* name, void (*)(Params...), Body body) {
  return {name, std::move(body)};
}

}  // namespace cpudevice::detail
