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
// on, is abandoned as a stopped kernel is: the launch fails, its fibers are
// dropped and the worker goes back to its own frame (leave_block).
#include "executor/fibers.h"

#include "executor/check_hooks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include <cpudevice/launch.h>

#include "executor/fault.h"
#include "executor/scheduler.h"
#include "executor/warps.h"

namespace cpudevice::detail {
namespace {

// A thread about to leave its stack; see check_stack_of_block_thread.
inline void check_leaving(Worker& w) {
  char* sp;
  asm volatile("movq %%rsp, %0" : "=r"(sp));
  if (sp < w.current->bottom || w.stacks.patterned()) check_stack_of_block_thread(w);
}

// Resumes a thread waiting at, or released from, the barrier.
inline void resume(Worker& w, Waiter& next, Context* save) {
  threadIdx = next.tid;
  jump(w, next.context, next.frame, save);
}

// Leaves the current fiber for good; its stack goes back to the pool at
// once, as nothing else can take it before the switch is done.
[[noreturn]] void exit_to(Worker& w, Context to, Frame* to_frame) {
  check_leaving(w);
  w.stacks.give_back(stack_of(*w.current));
  jump(w, to, to_frame, nullptr);
  std::abort();
}

[[noreturn]] void exit_to(Worker& w, Waiter& next) {
  threadIdx = next.tid;
  exit_to(w, next.context, next.frame);
}

// The next thread to resume, or null when no thread is left. When none has
// been released yet, every thread that has not returned waits at the
// barrier: release it. Threads waiting in their warps then can never go on:
// the block is abandoned. Called once every thread has started.
Waiter* next_ready(Worker& w) {
  w.starting = false;
  if (w.ready_head < w.ready_count) return &w.ready[w.ready_head++];
  if (release_lock_steps(w)) return &w.ready[w.ready_head++];
  if (w.in_warp_count != 0) {
    // Kept by the worker: this fiber's stack is dropped for good.
    w.failure_message = describe_stuck_warps(w);
    fail_block(cudaErrorIllegalInstruction, w.failure_message);
  }
  if (w.waiting_count == 0) return nullptr;
  // Every thread that has not returned waits: fewer than the block's, and
  // some returned without reaching the barrier (or ended at a failed assert,
  // which is no barrier's fault).
  if (checking_barriers && w.waiting_count < w.threads->count && !w.thread_ended) [[unlikely]]
    if (check_hooks.divergent_barrier != nullptr)
      check_hooks.divergent_barrier(*w.task, w.barrier_line, w.waiting_count, w.threads->count);
  if (checking_barriers && w.other_barrier_line != 0 && check_hooks.mismatched_barriers != nullptr)
      [[unlikely]]
    check_hooks.mismatched_barriers(*w.task, w.first_barrier_line, w.other_barrier_line);
  ++shared_epoch;  // racecheck: the threads are past the barrier
  std::swap(w.ready, w.waiting);
  w.ready_count = w.waiting_count;
  w.ready_head = 0;
  w.waiting_count = 0;
  if (w.shuffle) std::shuffle(w.ready, w.ready + w.ready_count, w.random);
  return &w.ready[w.ready_head++];
}

[[noreturn]] void leave_block(Worker& w);

// Where the threads left to start go on once one of them waits at a barrier
// (or ends at a failed assert).
[[noreturn]] void start_remaining_threads() {
  Worker& w = worker();
  finish_switch(nullptr);
  w.task->run_threads(*w.threads);
  // Every thread has started; this fiber's own threads have all returned.
  Waiter* next = next_ready(w);
  if (next == nullptr && w.thread_ended) leave_block(w);  // the one that would end the block has ended
  if (next == nullptr) {
    std::fprintf(stderr, "cpudevice: internal error: a block ended on a fiber\n");
    std::abort();
  }
  exit_to(w, *next);
}

// A fresh stack for the threads left to start, once the first of them
// waits; the first thread to wait makes room for the whole block at once.
Stack* stack_for_remaining_threads(Worker& w) {
  const unsigned count = w.threads->count;
  if (Stack* s = w.stacks.reserve(count - 1) ? w.stacks.take() : nullptr) return s;
  const int e = errno;
  abandon_block("cpudevice: cannot map " + std::to_string(count - 1) + " stacks of " +
                std::to_string(StackPool::stack_bytes()) + " bytes for the threads of a block of kernel " +
                w.task->name + " (" + std::strerror(e) + "); set CPUDEVICE_STACK or CPUDEVICE_THREADS lower");
}

}  // namespace

thread_local constinit BlockThreads* running_block = nullptr;

void run_block(Worker& w, Task& task, unsigned thread_count, Schedule schedule, std::uint64_t seed) {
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
  if (filling_shared) ++block_serial;  // shared memory is filled with its pattern again
  ++shared_epoch;
  if (checking && check_hooks.forget_local_memory != nullptr) check_hooks.forget_local_memory();
  BlockThreads threads{0, thread_count, 0, order};
  w.task = &task;
  w.threads = &threads;
  running_block = &threads;
  w.waiting_count = w.ready_head = w.ready_count = 0;
  w.starting = true;
  w.shuffle = schedule == Schedule::random;
  w.reverse = schedule == Schedule::reverse;
  w.thread_ended = false;
  w.current = w.base;
  task.run_threads(threads);
  if (w.thread_ended) leave_block(w);
  running_block = nullptr;
  w.threads = nullptr;
  w.task = nullptr;
}

std::uint64_t run_blocks_in_order(Worker& w, Task& task, unsigned thread_count, const BlockSpan& span) {
  ++shared_epoch;
  BlockThreads threads{0, thread_count, 0, nullptr};
  w.task = &task;
  w.threads = &threads;
  running_block = &threads;
  w.waiting_count = w.ready_head = w.ready_count = 0;
  w.starting = true;
  w.shuffle = false;
  w.reverse = false;
  w.thread_ended = false;
  w.current = w.base;
  const std::uint64_t next = task.run_blocks(threads, span);
  if (w.thread_ended) leave_block(w);
  running_block = nullptr;
  w.threads = nullptr;
  w.task = nullptr;
  return next;
}

namespace {

// Leaves the block being run for good: the threads waiting at a barrier or
// in their warps, or released and not yet resumed, are never resumed, and
// nothing runs on their stacks, nor on this one, before the switch is done;
// the worker goes back to its own frame with all its stacks free, as at the
// end of a job. A block of a cooperative launch no longer counts at the
// grid's meetings.
void leave_block(Worker& w) {
  running_block = nullptr;
  w.thread_ended = false;
  w.threads = nullptr;
  w.task = nullptr;
  w.waiting_count = w.ready_head = w.ready_count = 0;
  for (unsigned i = 0; i < max_block_threads && w.in_warp_count != 0; ++i)
    if (w.in_warp[i].frame != nullptr) {
      w.in_warp[i].frame = nullptr;
      --w.in_warp_count;
    }
  forget_warp_meetings();
  if (w.job->grid_barrier != nullptr) w.job->grid_barrier->arrive_and_drop();
  release_thread_slots();
  w.stacks.reclaim_all_but(nullptr);
  forget_frames(*w.base);
  jump(w, w.os_context, &w.os, nullptr);
  std::abort();
}

}  // namespace

void stop_kernel(cudaError_t e) {
  Worker& w = worker();
  int none = cudaSuccess;
  w.job->failure.compare_exchange_strong(none, e);
  stop_handing_out(*w.job);
  leave_block(w);
}

void fail_block(cudaError_t e, const std::string& message) {
  Worker& w = worker();
  fail_job(*w.job, e, message);
  leave_block(w);
}

void leave_stopped_block() { leave_block(worker()); }

void end_failed_thread() {
  Worker& w = worker();
  if (w.threads->whole_block) leave_block(w);
  w.thread_ended = true;
  BlockThreads& threads = *w.threads;
  threads.suspend(threadIdx, blockDim, w.starting);  // the loop that ran it goes on no further
  check_leaving(w);
  if (!threads.all_started()) {
    // The threads left to start go on on a fresh stack; this one is never
    // resumed, and leave_block takes its stack back.
    Stack* s = stack_for_remaining_threads(w);
    jump(w, make_context(s->top, &start_remaining_threads), &s->frame, nullptr);
    std::abort();
  }
  Waiter* next = next_ready(w);
  if (next == nullptr) leave_block(w);
  if (w.current == w.base) {
    // The block's own stack stays the worker's.
    threadIdx = next->tid;
    jump(w, next->context, next->frame, nullptr);
    std::abort();
  }
  exit_to(w, *next);
}

void block_barrier(unsigned line) {
  Worker& w = worker();
  if (w.threads == nullptr) return;  // not inside a kernel
  BlockThreads& threads = *w.threads;
  w.barrier_line = line;
  if (w.waiting_count == 0) {
    w.first_barrier_line = line;
    w.other_barrier_line = 0;
  } else if (line != w.first_barrier_line) {
    w.other_barrier_line = line;
  }
  Waiter& self = w.waiting[w.waiting_count++];
  self.frame = w.current;
  self.tid = threadIdx;
  threads.suspend(self.tid, blockDim, w.starting);
  check_leaving(w);
  if (!threads.all_started()) {
    // Threads are left to start: they go on on a fresh stack, this one stays ours.
    Stack* s = stack_for_remaining_threads(w);
    jump(w, make_context(s->top, &start_remaining_threads), &s->frame, &self.context);
    return;
  }
  Frame* const frame = self.frame;
  Waiter* next = next_ready(w);
  // Releasing the barrier may shuffle the waiters: this thread's entry is
  // the one on its own frame, and its context has yet to be saved there.
  Waiter* mine = &self;
  if (mine->frame != frame)
    mine =
        std::find_if(w.ready, w.ready + w.ready_count, [frame](const Waiter& x) { return x.frame == frame; });
  if (next != mine) resume(w, *next, &mine->context);
}

// The threads of a block run on one worker thread, so a count of one
// worker's is the block's. Each call meets the block three times: before
// adding (every thread has taken back what it added to the count before),
// before reading (every thread has added), and after (every thread has read
// it before any takes its share back).
int block_barrier_count(int predicate, unsigned line) {
  if (bringing.meeting != nullptr) return block_vote_in_loops(predicate);
  thread_local int count = 0;
  if (worker().threads == nullptr) return predicate;  // not inside a kernel
  block_barrier(line);
  count += predicate;
  block_barrier(line);
  const int counted = count;
  block_barrier(line);
  count -= predicate;
  return counted;
}

void wait_in_warp(Worker& w, unsigned linear) {
  Waiter& self = w.in_warp[linear];
  self.frame = w.current;
  self.tid = threadIdx;
  ++w.in_warp_count;
  BlockThreads& threads = *w.threads;
  threads.suspend(self.tid, blockDim, w.starting);
  check_leaving(w);
  if (!threads.all_started()) {
    Stack* s = stack_for_remaining_threads(w);
    jump(w, make_context(s->top, &start_remaining_threads), &s->frame, &self.context);
    return;
  }
  Waiter* next = next_ready(w);
  // This thread itself only when it alone waited at a lock-step point: it
  // goes on at once.
  if (next->frame != self.frame) resume(w, *next, &self.context);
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

void abandon_block(const std::string& message) { fail_block(cudaErrorLaunchOutOfResources, message); }

void finish_resumed_thread() {
  Worker& w = worker();
  Waiter* next = next_ready(w);
  // The thread that would end the block may have ended at a failed assert.
  if (next == nullptr && w.thread_ended) leave_block(w);
  if (w.current == w.base) {
    if (next == nullptr) return;  // the block is done, and we are on the worker's own frame
    resume(w, *next, &w.base_context);
    return;  // resumed once the block is done
  }
  if (next != nullptr) exit_to(w, *next);
  exit_to(w, w.base_context, w.base);
}

}  // namespace cpudevice::detail
