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

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <cpudevice/device_api.h>
#include <cpudevice/runtime_api.h>

namespace cpudevice::detail {

// The threads of the block a worker is running. `next` is the next thread to
// start (kept up to date when a thread first waits at a barrier);
// `suspensions` grows each time a thread of the block waits at a barrier, so
// the loop below can tell that the thread it just ran had been suspended and
// resumed elsewhere.
struct BlockThreads {
  unsigned next;
  unsigned count;
  unsigned suspensions;
  const unsigned* order;  // start order, or null for 0, 1, 2, ...
};

// Called on the frame of a thread that has finished after having waited at a
// barrier. Returns only on the worker's own frame once the whole block is done.
void finish_resumed_thread(BlockThreads& threads);

struct Task {
  const char* name = "kernel";  // as written at the launch
  virtual ~Task() = default;
  virtual void run_threads(BlockThreads& threads) = 0;
};

template <class Body, class Args>
struct KernelTask final : Task {
  Body body;
  Args args;
  KernelTask(Body b, Args a) : body(std::move(b)), args(std::move(a)) {}

  void run_threads(BlockThreads& threads) override {
    const dim3 dim = blockDim;
    unsigned i = threads.next;
    if (threads.order != nullptr) {
      while (i < threads.count) {
        threads.next = i + 1;
        const unsigned t = threads.order[i];
        threadIdx = uint3{t % dim.x, t / dim.x % dim.y, t / (dim.x * dim.y)};
        const unsigned seen = threads.suspensions;
        std::apply(body, args);
        if (threads.suspensions != seen) {
          finish_resumed_thread(threads);
          return;
        }
        i = threads.next;
      }
      return;
    }
    // In order 0, 1, 2, ...: a thread that waits at a barrier sets `next`
    // from its own index, so this loop keeps no count of its own in memory.
    if (dim.y == 1 && dim.z == 1) {
      threadIdx.y = 0;
      threadIdx.z = 0;
      // Unrolled, so that a short kernel body is not outweighed by the loop.
#pragma GCC unroll 4
      for (; i < threads.count; ++i) {
        threadIdx.x = i;
        const unsigned seen = threads.suspensions;
        std::apply(body, args);
        if (threads.suspensions != seen) {
          finish_resumed_thread(threads);
          return;
        }
      }
      threads.next = threads.count;
      return;
    }
    unsigned x = i % dim.x, y = i / dim.x % dim.y, z = i / (dim.x * dim.y);
    for (; i < threads.count; ++i) {
      threadIdx = uint3{x, y, z};
      const unsigned seen = threads.suspensions;
      std::apply(body, args);
      if (threads.suspensions != seen) {
        finish_resumed_thread(threads);
        return;
      }
      if (++x == dim.x) {
        x = 0;
        if (++y == dim.y) {
          y = 0;
          ++z;
        }
      }
    }
    threads.next = threads.count;
  }
};

// Checks the configuration and queues the task on the current device. A
// refused launch runs nothing and leaves its error for cudaGetLastError.
void submit_launch(std::unique_ptr<Task> task, dim3 grid, dim3 block, size_t shared_bytes,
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

template <class... Params, class Body>
Launcher<Body, Params...> make_launcher(const char* name, void (*)(Params...), Body body) {
  return {name, std::move(body)};
}

}  // namespace cpudevice::detail

#define __cpudevice_kernel(...) \
  ::cpudevice::detail::make_launcher(#__VA_ARGS__, __VA_ARGS__, [=](auto&&... p) { (__VA_ARGS__)(p...); })
