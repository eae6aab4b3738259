// How the threads of a block are run, and how the barrier tells the loop
// running them that the thread it just ran waited at a barrier on the way.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <atomic>
#include <cstdint>
#include <tuple>

#include <cpudevice/device_api.h>

namespace cpudevice::detail {

// The threads of the block a worker is running. `next` is the next thread to
// start (kept up to date when a thread first waits at a barrier);
// `suspensions` grows each time a thread of the block waits at a barrier, so
// the loop running the threads can tell that the thread it just ran had been
// suspended and resumed elsewhere.
struct BlockThreads {
  unsigned next;
  unsigned count;
  unsigned suspensions;
  const unsigned* order;  // start order, or null for 0, 1, 2, ...
  // Set by a kernel compiled into thread loops: its call for the first
  // thread ran the whole block (run_whole_block).
  bool whole_block = false;

  // The contract between a kernel's body and the loop that calls it for
  // each thread (run_thread below), for a body compiled into thread loops:
  // such a body calls this first (through begin_whole_block,
  // internal/thread_loops.h, which the translator writes at its top), on
  // its call for the block's first thread, and then runs every thread
  // itself. Counted as a suspension, the call is not taken for a thread
  // that simply returned; `whole_block` tells the loop that the block is
  // done rather than resumed on another frame.
  void run_whole_block() {
    ++suspensions;
    whole_block = true;
  }

  // Called by a thread as it waits at a barrier. While threads of the block
  // are still starting in order 0, 1, 2, ..., the loop keeps its count in a
  // register only, so the waiting thread sets `next` from its own index.
  void suspend(const uint3& tid, const dim3& dim, bool starting) {
    ++suspensions;
    if (starting && order == nullptr) next = tid.x + dim.x * (tid.y + dim.y * tid.z) + 1;
  }
  bool all_started() const { return next >= count; }
};

// Blocks of a launch that a worker runs one after the other in the forward
// order, blocks first to end - 1 of a grid of `grid` blocks of `block`
// threads, while `failure` (the launch's error) stays 0.
struct BlockSpan {
  std::uint64_t first, end;
  dim3 grid, block;
  const std::atomic<int>* failure;
};

// The block the calling worker is running, or null outside a block.
CPUDEVICE_CONSTINIT extern thread_local BlockThreads* running_block;

// Called on the frame of a thread that has finished after having waited at a
// barrier. Returns only on the worker's own frame once the whole block is done.
void finish_resumed_thread();

// Runs one thread of the block with threadIdx already set. False when the
// thread waited at a barrier, or ran the whole block: the block has then been
// finished, from another frame or from this call, and the loop that ran the
// thread must return at once.
template <class Body, class Args>
[[gnu::always_inline]] inline bool run_thread(BlockThreads& threads, Body& body, Args& args) {
  const unsigned seen = threads.suspensions;
  std::apply(body, args);
  if (threads.suspensions == seen) return true;
  if (threads.whole_block) {  // run_whole_block: the call ran every thread
    threads.next = threads.count;
    return false;
  }
  finish_resumed_thread();
  return false;
}

}  // namespace cpudevice::detail
