// The blocks of a launch, handed out to the workers in the schedule's order.
#include "executor/scheduler.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "checks/checks.h"
#include "executor/executor.h"
#include "executor/fibers.h"
#include "executor/worker.h"
#include "executor/worker_pool.h"
#include "gate/settings.h"

namespace cpudevice::detail {
namespace {

void run_blocks(Worker& w, Job& job) {
  const unsigned thread_count = job.block.x * job.block.y * job.block.z;
  const std::uint64_t seed = settings().schedule_seed;
  const Schedule schedule = settings().schedule;
  const std::uint64_t gx = job.grid.x, gxy = gx * job.grid.y;
  const bool one_dimensional = job.grid.y == 1 && job.grid.z == 1;
  auto run_one = [&](std::uint64_t i) {
    const std::uint64_t b = job.order(i);
    // All of them for every block, from the job: a block that wrote over
    // them (through a __shared__ array left in thread-local storage, one the
    // translator did not see) spoils no other block.
    gridDim = job.grid;
    blockDim = job.block;
    if (one_dimensional)
      blockIdx = uint3{static_cast<unsigned>(b), 0, 0};
    else
      blockIdx = uint3{static_cast<unsigned>(b % gx), static_cast<unsigned>(b / gx % job.grid.y),
                       static_cast<unsigned>(b / gxy)};
    w.shared.begin_block(job.shared_bytes);
    run_block(w, *job.task, thread_count, schedule, seed * 0x100000001b3ull + b);
  };
  // In the forward order, outside the checking mode and a cooperative
  // launch, the blocks of a chunk run as one loop (run_blocks_in_order);
  // a block one of whose threads waited at a barrier ends it, and the loop
  // starts again after it.
  const bool in_order =
      schedule == Schedule::forward && !checking && !filling_shared && job.grid_barrier == nullptr;
  while (true) {
    const std::uint64_t first = job.next.fetch_add(job.chunk, std::memory_order_relaxed);
    if (first >= job.total) break;
    const std::uint64_t end = std::min(job.total, first + job.chunk);
    if (in_order) {
      for (std::uint64_t i = first; i < end;) {
        if (job.failure.load(std::memory_order_relaxed) != cudaSuccess) return;
        w.shared.begin_block(job.shared_bytes);
        i = run_blocks_in_order(w, *job.task, thread_count,
                                BlockSpan{i, end, job.grid, job.block, &job.failure});
      }
      continue;
    }
    for (std::uint64_t i = first; i < end; ++i) {
      if (job.failure.load(std::memory_order_relaxed) != cudaSuccess) {
        if (job.grid_barrier == nullptr) return;
        // A block of a failed cooperative launch that never starts meets no one.
        job.grid_barrier->arrive_and_drop();
        continue;
      }
      run_one(i);
      if (job.grid_barrier != nullptr) job.grid_barrier->arrive_and_drop();
    }
  }
}

// The blocks of a job run on the worker's block stack, so that the thread
// that started them is a thread of a block like any other.
[[noreturn]] void run_blocks_on_block_stack() {
  Worker& w = worker();
  finish_switch(nullptr);
  run_blocks(w, *w.job);
  jump(w, w.os_context, &w.os, nullptr);  // this context is not resumed: the next job starts afresh
  std::abort();
}

// The calling thread's worker with its block stack and shared memory
// mapped; null when one cannot be mapped, the job failed with the reason.
Worker* ready_worker(Job& job) {
  Worker& w = worker();
  if (w.block_stack == nullptr) {
    w.block_stack = w.stacks.block_stack();
    if (w.block_stack == nullptr) {
      const int e = errno;
      fail_job(job, cudaErrorLaunchOutOfResources,
               "cpudevice: cannot map a " + std::to_string(StackPool::block_stack_bytes()) +
                   "-byte stack for the blocks of kernel " + job.task->name + " (" + std::strerror(e) +
                   "); set CPUDEVICE_THREADS or CPUDEVICE_STACK lower");
      return nullptr;
    }
    w.base = &w.block_stack->frame;
  }
  if (!w.shared.mapped() && !w.shared.map()) {
    const int e = errno;
    fail_job(job, cudaErrorLaunchOutOfResources,
             "cpudevice: cannot map the " + std::to_string(SharedArena::mapping_bytes()) +
                 "-byte shared memory (with its guards) for the blocks of kernel " + job.task->name + " (" +
                 std::strerror(e) + "); set CPUDEVICE_THREADS lower");
    return nullptr;
  }
  return &w;
}

}  // namespace

void work(Job& job) {
  if (job.piece != nullptr) {
    // Plain host work: no block stack, no index variables.
    for (std::uint64_t i = job.next.fetch_add(1, std::memory_order_relaxed); i < job.total;
         i = job.next.fetch_add(1, std::memory_order_relaxed))
      job.piece(job.piece_context, i);
    return;
  }
  Worker* w = nullptr;
  try {
    w = ready_worker(job);
  } catch (const std::bad_alloc&) {
    // No memory for the worker's own state, or for the message of its
    // failure (under an address space limit): a helper of the pool leaves
    // the job to the others; any other thread fails the launch.
    if (in_worker_pool) {
      static std::once_flag said;
      std::call_once(said, [] {
        std::fputs(
            "cpudevice: a worker thread cannot get the memory it runs blocks with; it leaves them to the "
            "others. set CPUDEVICE_THREADS lower\n",
            stderr);
      });
      return;
    }
    int expected = cudaSuccess;
    if (job.failure.compare_exchange_strong(expected, cudaErrorLaunchOutOfResources))
      std::fprintf(
          stderr,
          "cpudevice: cannot get the memory to run the blocks of kernel %s; set CPUDEVICE_THREADS lower\n",
          job.task->name);
    stop_handing_out(job);
    return;
  }
  if (w == nullptr) return;  // the job has failed
  w->job = &job;
  jump(*w, make_context(w->block_stack->top, &run_blocks_on_block_stack), w->base, &w->os_context);
  w->job = nullptr;
}

void fail_job(Job& job, cudaError_t e, const std::string& message) {
  int expected = cudaSuccess;
  if (job.failure.compare_exchange_strong(expected, e)) std::fprintf(stderr, "%s\n", message.c_str());
  stop_handing_out(job);
}

void stop_handing_out(Job& job) {
  const std::uint64_t handed = job.next.exchange(job.total, std::memory_order_relaxed);
  // The blocks of a cooperative launch that never start no longer count at
  // its meetings, so that the blocks waiting there go on (and stop).
  if (job.grid_barrier != nullptr)
    for (std::uint64_t i = handed; i < job.total; ++i) job.grid_barrier->arrive_and_drop();
}

unsigned worker_count() { return worker_pool().helpers() + 1; }

void run_pieces(std::uint64_t count, void (*piece)(void*, std::uint64_t), void* context) {
  Job job{nullptr, dim3{}, dim3{}, count, BlockOrder(count, Schedule::forward, 0), 1, piece, context};
  worker_pool().run(job);
}

cudaError_t run_grid(Task& task, dim3 grid, dim3 block, std::size_t shared_bytes) {
  const std::uint64_t total = std::uint64_t{grid.x} * grid.y * grid.z;
  // About sixteen chunks a worker: few enough that workers seldom meet on
  // the shared counter, enough that the last ones still even out the load.
  const std::uint64_t chunk = std::max<std::uint64_t>(1, total / (std::uint64_t{worker_count()} * 16));
  Job job{&task, grid, block, total, BlockOrder(total, settings().schedule, settings().schedule_seed), chunk};
  job.shared_bytes = shared_bytes;
  worker_pool().run(job);
  say_unshown_assert_failures(job);
  return static_cast<cudaError_t>(job.failure.load());
}

cudaError_t run_cooperative_grid(Task& task, dim3 grid, dim3 block, std::size_t shared_bytes) {
  const std::uint64_t total = std::uint64_t{grid.x} * grid.y * grid.z;
  Job job{&task, grid, block, total, BlockOrder(total, settings().schedule, settings().schedule_seed), 1};
  job.shared_bytes = shared_bytes;
  std::barrier<> meeting(static_cast<std::ptrdiff_t>(total));
  job.grid_barrier = &meeting;
  // One block a thread: a thread takes a second only once its first is
  // done, and every block is taken before any passes a meeting. The helpers
  // stay parked between launches, with their stacks; one cooperative launch
  // runs at a time, so that none waits for helpers another one holds.
  static std::mutex one_at_a_time;
  static WorkerPool* helpers = nullptr;
  static std::uint64_t helper_count = 0;
  std::lock_guard lock(one_at_a_time);
  if (helper_count < total - 1) {
    delete helpers;
    helpers = new WorkerPool(static_cast<unsigned>(total - 1));
    helper_count = helpers->helpers();
  }
  if (helper_count < total - 1) {
    std::fprintf(stderr,
                 "cpudevice: cannot start a thread for each of the %llu blocks of cooperative kernel %s\n",
                 static_cast<unsigned long long>(total), task.name);
    return cudaErrorCooperativeLaunchTooLarge;
  }
  if (helpers != nullptr)
    helpers->run(job);
  else
    work(job);
  say_unshown_assert_failures(job);
  return static_cast<cudaError_t>(job.failure.load());
}

bool grid_is_valid() {
  const Worker& w = worker();
  return w.job == nullptr || w.job->grid_barrier != nullptr;  // outside a kernel: a grid of one thread
}

void grid_sync(unsigned line) {
  Worker& w = worker();
  if (w.threads == nullptr) return;  // outside a kernel: a grid of one thread
  if (w.job == nullptr || w.job->grid_barrier == nullptr) {
    const uint3 b = blockIdx;
    char message[200];
    std::snprintf(message, sizeof message,
                  "cpudevice: kernel %s, block (%u, %u, %u): this_grid().sync() in a kernel not launched "
                  "cooperatively",
                  w.task->name, b.x, b.y, b.z);
    // Kept by the worker: this fiber's stack is dropped for good.
    w.failure_message = message;
    fail_block(cudaErrorIllegalInstruction, w.failure_message);
  }
  block_barrier(line);
  const uint3 t = threadIdx;
  if (t.x == 0 && t.y == 0 && t.z == 0) {
    w.job->grid_barrier->arrive_and_wait();
    // Another block stopped the kernel: this one goes no further either.
    if (w.job->failure.load() != cudaSuccess) leave_stopped_block();
  }
  block_barrier(line);
}

}  // namespace cpudevice::detail
