// A launched kernel with its arguments, and the loop that runs the threads of
// one block of it. The loop is compiled once per kernel (once per type of
// kernel pointer), with the kernel body inline.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <atomic>
#include <cstddef>
#include <utility>

#include <cpudevice/device_api.h>
#include <cpudevice/internal/block_threads.h>

namespace cpudevice::detail {

struct Task {
  const char* name = "kernel";  // as written at the launch
  // The checking mode has reported a barrier only some threads reached.
  std::atomic<bool> divergent_barrier{false};
  // The checking mode found an access a GPU would fail (or a hazard): the
  // error the launch then gives.
  std::atomic<int> check_error{0};
  int device = 0;  // whose kernel it is
  // The task's own bytes, which the kernel's threads read its arguments from.
  std::size_t bytes = sizeof(Task);
  virtual ~Task() = default;
  // Starts the threads from threads.next on; returns when all have started
  // and those that never waited at a barrier have returned.
  virtual void run_threads(BlockThreads& threads) = 0;
  // Runs the blocks of `span` as one loop whose counter is blockIdx, each
  // set up as the first (the caller set up its shared memory and the
  // worker's state for it), so that a block costs what its threads do.
  // Stops before a block once the launch has failed, and after a block one
  // of whose threads waited at a barrier (or which a kernel compiled into
  // thread loops ran whole): that block is done, and the caller ends it as
  // it ends any. Returns the block it stopped before.
  virtual std::uint64_t run_blocks(BlockThreads& threads, const BlockSpan& span) = 0;
};

template <class Body, class Args>
struct KernelTask final : Task {
  Body body;
  Args args;
  KernelTask(Body b, Args a) : body(std::move(b)), args(std::move(a)) { bytes = sizeof(KernelTask); }

  std::uint64_t run_blocks(BlockThreads& threads, const BlockSpan& span) override {
    const std::uint64_t gx = span.grid.x, gy = span.grid.y;
    unsigned x = static_cast<unsigned>(span.first % gx), y = static_cast<unsigned>(span.first / gx % gy),
             z = static_cast<unsigned>(span.first / (gx * gy));
    const unsigned seen = threads.suspensions;
    for (std::uint64_t b = span.first; b < span.end; ++b) {
      if (span.failure->load(std::memory_order_relaxed) != 0) [[unlikely]]
        return b;
      // All of them for every block, as for a block run alone (scheduler.cpp).
      gridDim = span.grid;
      blockDim = span.block;
      blockIdx = uint3{x, y, z};
      threads.next = 0;
      KernelTask::run_threads(threads);
      if (threads.suspensions != seen) [[unlikely]]
        return b + 1;
      if (++x == span.grid.x) {
        x = 0;
        if (++y == span.grid.y) {
          y = 0;
          ++z;
        }
      }
    }
    return span.end;
  }

  void run_threads(BlockThreads& threads) override {
    const dim3 dim = blockDim;
    unsigned i = threads.next;
    if (threads.order != nullptr) {
      while (i < threads.count) {
        threads.next = i + 1;
        const unsigned t = threads.order[i];
        threadIdx = uint3{t % dim.x, t / dim.x % dim.y, t / (dim.x * dim.y)};
        if (!run_thread(threads, body, args)) return;
        i = threads.next;
      }
      return;
    }
    // In order 0, 1, 2, ...: a thread that waits at a barrier sets `next`
    // from its own index, so these loops keep no count of their own in memory.
    if (dim.y == 1 && dim.z == 1) {
      threadIdx.y = 0;
      threadIdx.z = 0;
      // A signed counter (a block has at most 1024 threads): threadIdx.x
      // converted to int is then the counter itself, which the compiler
      // knows never wraps, so that a body indexing with it vectorises.
      // Unrolled, so that a short kernel body is not outweighed by the loop.
      const int count = static_cast<int>(threads.count);
#pragma GCC unroll 4
      for (int t = static_cast<int>(i); t < count; ++t) {
        threadIdx.x = static_cast<unsigned>(t);
        if (!run_thread(threads, body, args)) return;
      }
      threads.next = threads.count;
      return;
    }
    unsigned x = i % dim.x, y = i / dim.x % dim.y, z = i / (dim.x * dim.y);
    for (; i < threads.count; ++i) {
      threadIdx = uint3{x, y, z};
      if (!run_thread(threads, body, args)) return;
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

}  // namespace cpudevice::detail
