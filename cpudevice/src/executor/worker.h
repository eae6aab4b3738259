// The state of a thread that runs blocks: its stacks, the block it is
// running and the threads of that block waiting at a barrier.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <cpudevice/launch.h>

#include "executor/context.h"
#include "executor/shared_memory.h"

namespace cpudevice::detail {

constexpr unsigned max_block_threads = 1024;

// A thread waiting at the barrier, or released from it and not yet resumed.
struct Waiter {
  Context context;
  Frame* frame;
  uint3 tid;  // its threadIdx, set again by whoever resumes it
};

struct Job;

// Every thread of a block runs on a stack of the same size with a guard page
// below it: the block starts on the worker's block stack, and threads that
// wait at a barrier keep theirs while the others go on on fresh ones.
struct Worker {
  Frame os = Frame::of_this_thread();  // the worker thread's own stack
  Context os_context = nullptr;        // the worker thread, while it runs blocks
  Stack* block_stack = nullptr;        // where each block starts
  Frame* base = nullptr;               // its frame
  Context base_context = nullptr;      // parked there while fibers finish a block
  Frame* current = &os;
  Job* job = nullptr;
  StackPool stacks;
  SharedArena shared;  // the shared memory of the block being run

  // The block being run.
  Task* task = nullptr;
  BlockThreads* threads = nullptr;
  std::unique_ptr<Waiter[]> waiting_buffer{new Waiter[max_block_threads]};
  std::unique_ptr<Waiter[]> ready_buffer{new Waiter[max_block_threads]};
  Waiter* waiting = waiting_buffer.get();
  Waiter* ready = ready_buffer.get();
  unsigned waiting_count = 0, ready_head = 0, ready_count = 0;
  bool starting = false;      // some threads of the block have not started yet
  bool shuffle = false;       // release barrier waiters in random order
  unsigned barrier_line = 0;  // where the latest thread to wait called the barrier
  // synccheck: where the first thread waiting at the barrier called it, and
  // another line a thread waiting with it called one at (0: none).
  unsigned first_barrier_line = 0, other_barrier_line = 0;
  // Threads waiting for the other lanes of their warp, by linear index, and
  // what each gets once its warp has met.
  // (A null frame: not waiting.)
  std::unique_ptr<Waiter[]> in_warp{new Waiter[max_block_threads]()};
  std::unique_ptr<std::uint64_t[]> warp_results{new std::uint64_t[max_block_threads]()};
  unsigned in_warp_count = 0;
  bool reverse = false;  // lanes released from a meeting go on from the highest
  // A thread of the block has ended for good (a failed assert) while the
  // others go on: the block ends as a stopped one (leave_block in fibers.cpp).
  bool thread_ended = false;
  // Why the block is being abandoned at a warp function, kept here rather
  // than on the stack of a fiber that is dropped.
  std::string failure_message;
  std::vector<unsigned> order;
  std::mt19937_64 random;
};

extern thread_local constinit Worker* this_worker;
// Whether the calling thread is a helper of the worker pool.
extern thread_local constinit bool in_worker_pool;

// The calling thread's worker, made on first use.
Worker& new_worker();
inline Worker& worker() { return this_worker != nullptr ? *this_worker : new_worker(); }

// Switches to `to`, which runs on `to_frame`; see switch_frame.
inline void jump(Worker& w, Context to, Frame* to_frame, Context* save) {
  const Frame& from = *w.current;
  w.current = to_frame;
  switch_frame(from, to, *to_frame, save);
}

}  // namespace cpudevice::detail
