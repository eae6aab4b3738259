// The threads of a block and the barrier between them.
//
// A thread runs as a plain function call on the current frame. Only when it
// reaches __syncthreads() does it keep that frame as its own: the thread's
// context is saved there, and the remaining threads start on a fresh stack.
// Kernels without barriers therefore never switch context. Once every thread
// that has not returned waits at the barrier, they are resumed one after the
// other (each switching straight to the next), until all have returned.
//
// A warp function is a meeting of lanes: a lane waits there as at a barrier
// of its warp, and goes on once its warp has met (warps.cpp). Lanes at a
// lock-step point go on once their whole warp has come, or once no other
// thread can run. A block whose threads all wait, none of them able to go
// on, is abandoned: its fibers are dropped, and the thread on the worker's
// base frame unwinds.
#include "fibers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "warps.h"

namespace cpudevice::detail {
namespace {

// Resumes a thread waiting at, or released from, the barrier.
inline void resume(Worker& w, Waiter& next, Context* save) {
  threadIdx = next.tid;
  jump(w, next.context, next.frame, save);
}

// Leaves the current fiber for good; its stack goes back to the pool at
// once, as nothing else can take it before the switch is done.
[[noreturn]] void exit_to(Worker& w, Context to, Frame* to_frame) {
  w.stacks.give_back(stack_of(*w.current));
  jump(w, to, to_frame, nullptr);
  std::abort();
}

[[noreturn]] void exit_to(Worker& w, Waiter& next) {
  threadIdx = next.tid;
  exit_to(w, next.context, next.frame);
}

// A stack whose fiber is dropped midway: what its frames poisoned is cleared.
void give_back_abandoned(Worker& w, Stack& s) {
#if defined(CPUDEVICE_ASAN)
  __asan_unpoison_memory_region(const_cast<void*>(s.frame.bottom), s.frame.size);
#endif
  w.stacks.give_back(s);
}

// What the thread on the base frame throws to leave an abandoned block.
struct BlockAbandoned {};

// The next thread to resume, or null when no thread is left. When none has
// been released yet, every thread that has not returned waits at the
// barrier: release it. Threads waiting in their warps then can never go on:
// the block is abandoned (and null returned to a thread that has returned on
// the base frame). Called once every thread has started.
Waiter* next_ready(Worker& w, bool returned) {
  w.starting = false;
  if (w.ready_head < w.ready_count) return &w.ready[w.ready_head++];
  if (release_lock_steps(w)) return &w.ready[w.ready_head++];
  if (w.in_warp_count != 0) {
    // Kept by the worker: this fiber's stack may be dropped for good.
    w.failure_message = describe_stuck_warps(w);
    fail_block(w, cudaErrorIllegalInstruction, w.failure_message.c_str(), returned);
    return nullptr;
  }
  if (w.waiting_count == 0) return nullptr;
  std::swap(w.ready, w.waiting);
  w.ready_count = w.waiting_count;
  w.ready_head = 0;
  w.waiting_count = 0;
  if (w.shuffle) std::shuffle(w.ready, w.ready + w.ready_count, w.random);
  return &w.ready[w.ready_head++];
}

// Where the threads left to start go on once one of them waits at a barrier.
[[noreturn]] void start_remaining_threads() {
  Worker& w = worker();
  finish_switch(nullptr);
  w.task->run_threads(*w.threads);
  // Every thread has started; this fiber's own threads have all returned.
  Waiter* next = next_ready(w, true);
  if (next == nullptr) {
    std::fprintf(stderr, "cpudevice: internal error: a block ended on a fiber\n");
    std::abort();
  }
  exit_to(w, *next);
}

}  // namespace

thread_local constinit BlockThreads* running_block = nullptr;

bool run_block(Worker& w, Task& task, unsigned thread_count, Schedule schedule, std::uint64_t seed) {
  const unsigned* order = nullptr;
  if (schedule != Schedule::forward) {
    w.order.resize(thread_count);
    std::iota(w.order.begin(), w.order.end(), 0u);
    if (schedule == Schedule::reverse) {
      std::reverse(w.order.begin(), w.order.end());
    } else {
      w.random.seed(seed);
      std::shuffle(w.order.begin(), w.order.end(), w.random);
    }
    order = w.order.data();
  }
  BlockThreads threads{0, thread_count, 0, order};
  w.task = &task;
  w.threads = &threads;
  running_block = &threads;
  w.waiting_count = w.ready_head = w.ready_count = 0;
  w.starting = true;
  w.shuffle = schedule == Schedule::random;
  w.reverse = schedule == Schedule::reverse;
  w.current = w.base;
  try {
    task.run_threads(threads);
  } catch (const BlockAbandoned&) {}
  running_block = nullptr;
  w.threads = nullptr;
  w.task = nullptr;
  const bool done = !w.block_failed;
  w.block_failed = false;
  return done;
}

void block_barrier() {
  Worker& w = worker();
  if (w.threads == nullptr) return;  // not inside a kernel
  BlockThreads& threads = *w.threads;
  Waiter& self = w.waiting[w.waiting_count++];
  self.frame = w.current;
  self.tid = threadIdx;
  threads.suspend(self.tid, blockDim, w.starting);
  if (!threads.all_started()) {
    // Threads are left to start: they go on on a fresh stack, this one stays ours.
    Stack* s = w.stacks.take();
    jump(w, make_context(s->top, &start_remaining_threads), &s->frame, &self.context);
    if (w.block_failed) throw BlockAbandoned{};
    return;
  }
  Frame* const frame = self.frame;
  Waiter* next = next_ready(w, false);
  // Releasing the barrier may shuffle the waiters: this thread's entry is
  // the one on its own frame, and its context has yet to be saved there.
  Waiter* mine = &self;
  if (mine->frame != frame)
    mine =
        std::find_if(w.ready, w.ready + w.ready_count, [frame](const Waiter& x) { return x.frame == frame; });
  if (next != mine) resume(w, *next, &mine->context);
  if (w.block_failed) throw BlockAbandoned{};
}

void wait_in_warp(Worker& w, unsigned linear) {
  Waiter& self = w.in_warp[linear];
  self.frame = w.current;
  self.tid = threadIdx;
  ++w.in_warp_count;
  BlockThreads& threads = *w.threads;
  threads.suspend(self.tid, blockDim, w.starting);
  if (!threads.all_started()) {
    Stack* s = w.stacks.take();
    jump(w, make_context(s->top, &start_remaining_threads), &s->frame, &self.context);
  } else {
    Waiter* next = next_ready(w, false);
    // This thread itself only when it alone waited at a lock-step point:
    // it goes on at once.
    if (next->frame != self.frame) resume(w, *next, &self.context);
  }
  if (w.block_failed) throw BlockAbandoned{};
}

void release_from_warp(Worker& w, unsigned linear) {
  if (w.ready_count == max_block_threads) {
    std::memmove(static_cast<void*>(w.ready), static_cast<const void*>(w.ready + w.ready_head),
                 sizeof(Waiter) * (w.ready_count - w.ready_head));
    w.ready_count -= w.ready_head;
    w.ready_head = 0;
  }
  w.ready[w.ready_count++] = w.in_warp[linear];
  w.in_warp[linear].frame = nullptr;
  --w.in_warp_count;
}

void fail_block(Worker& w, cudaError_t code, const char* message, bool returned) {
  w.block_failed = true;
  w.failure = code;
  if (message != w.failure_message.c_str()) w.failure_message = message;
  // Every fiber of the block but this one and the base frame's is dropped;
  // the base frame's context is found on the way.
  Context* base_context = nullptr;
  auto drop = [&](Waiter& x) {
    if (x.frame == w.base)
      base_context = &x.context;
    else if (x.frame != w.current)
      give_back_abandoned(w, stack_of(*x.frame));
  };
  for (unsigned i = 0; i < w.waiting_count; ++i) drop(w.waiting[i]);
  for (unsigned i = w.ready_head; i < w.ready_count; ++i) drop(w.ready[i]);
  for (unsigned i = 0; i < max_block_threads && w.in_warp_count != 0; ++i)
    if (w.in_warp[i].frame != nullptr) {
      drop(w.in_warp[i]);
      w.in_warp[i].frame = nullptr;
      --w.in_warp_count;
    }
  w.waiting_count = w.ready_head = w.ready_count = 0;
  forget_warp_meetings();
  if (w.threads != nullptr) w.threads->next = w.threads->count;  // nothing more starts
  if (w.current == w.base) {
    if (returned) return;
    throw BlockAbandoned{};
  }
  exit_to(w, base_context != nullptr ? *base_context : w.base_context, w.base);
}

void finish_resumed_thread() {
  Worker& w = worker();
  Waiter* next = next_ready(w, true);
  if (w.current == w.base) {
    if (next == nullptr) return;  // the block is done, and we are on the worker's own frame
    resume(w, *next, &w.base_context);
    return;  // resumed once the block is done
  }
  if (next != nullptr) exit_to(w, *next);
  exit_to(w, w.base_context, w.base);
}

}  // namespace cpudevice::detail
