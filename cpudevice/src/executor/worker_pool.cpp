// Helpers park here between jobs; each one joins a job until its blocks are
// all handed out.
#include "executor/worker_pool.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>

#include "executor/context.h"
#include "executor/executor.h"
#include "executor/shared_memory.h"
#include "executor/worker.h"
#include "gate/settings.h"

namespace cpudevice::detail {

namespace {

// What a worker costs the process, at most: memory map entries (its thread's
// stack and guard, its signal stack, its block stack, the mappings of its
// stacks for fibers, a malloc arena, its shared memory and guards) and
// address space (its thread's stack, its block stack and its shared memory
// with its guards).
constexpr std::size_t maps_per_worker = 10 + SharedArena::map_entries;
constexpr std::size_t thread_stack_bytes = 8u << 20;
// How long a helper that has finished a job looks for the next before it sleeps.
constexpr std::chrono::microseconds look_before_sleeping{50};

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

std::size_t count_lines(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return 0;
  std::size_t lines = 0;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) lines += c == '\n';
  std::fclose(f);
  return lines;
}

std::optional<std::size_t> read_number(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return std::nullopt;
  unsigned long long n = 0;
  const bool read = std::fscanf(f, "%llu", &n) == 1;
  std::fclose(f);
  return read ? std::optional<std::size_t>(n) : std::nullopt;
}

// The workers (the calling thread among them) the machine leaves room for,
// up to `wanted`; what limits them is said on standard error.
unsigned workers_allowed(unsigned wanted) {
  unsigned allowed = wanted;
  const char* limit = nullptr;
  // Half of the memory map entries still free, the rest left to the program.
  if (const auto max_maps = read_number("/proc/sys/vm/max_map_count")) {
    const std::size_t used = count_lines("/proc/self/maps");
    const std::size_t room = *max_maps > used ? (*max_maps - used) / 2 / maps_per_worker : 0;
    if (room < allowed) {
      allowed = static_cast<unsigned>(std::max<std::size_t>(room, 1));
      limit = "vm.max_map_count";
    }
  }
  // A quarter of the address space (ulimit -v), the rest left to the program.
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    const std::size_t each =
        thread_stack_bytes + StackPool::block_stack_bytes() + SharedArena::mapping_bytes();
    const std::size_t room = static_cast<std::size_t>(as.rlim_cur) / 4 / each;
    if (room < allowed) {
      allowed = static_cast<unsigned>(std::max<std::size_t>(room, 1));
      limit = "the address space limit (ulimit -v)";
    }
  }
  if (allowed < wanted)
    std::fprintf(stderr,
                 "cpudevice: cannot start %u worker threads (%s leaves room for %u); running %u, set "
                 "CPUDEVICE_THREADS lower\n",
                 wanted, limit, allowed, allowed);
  return allowed;
}

}  // namespace

WorkerPool::WorkerPool(unsigned helpers) {
  helpers = workers_allowed(helpers + 1) - 1;
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      threads_.emplace_back([this] { loop(); });
    } catch (const std::system_error& e) {
      std::fprintf(stderr,
                   "cpudevice: cannot start %u worker threads (%s after %u); running %u, set "
                   "CPUDEVICE_THREADS lower\n",
                   helpers + 1, e.code().message().c_str(), i + 1, i + 1);
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::run(Job& job) {
  const std::uint64_t helpers_wanted = std::min<std::uint64_t>(job.total - 1, threads_.size());
  if (helpers_wanted == 0) {
    work(job);
    return;
  }
  std::uint64_t to_wake;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(&job);
    posted_.fetch_add(1, std::memory_order_release);
    // Helpers still looking for work take the job unwoken.
    to_wake = std::min<std::uint64_t>(helpers_wanted, sleeping_);
  }
  if (to_wake == threads_.size())
    cv_.notify_all();
  else
    for (std::uint64_t i = 0; i < to_wake; ++i) cv_.notify_one();
  work(job);
  {
    std::lock_guard lock(mutex_);
    std::erase(jobs_, &job);
  }
  for (unsigned a = job.active.load(); a != 0; a = job.active.load()) job.active.wait(a);
}

void WorkerPool::loop() {
  in_worker_pool = true;
  std::uint64_t seen = posted_.load(std::memory_order_acquire);
  while (true) {
    Job* job;
    // A helper that has just finished looks for a new job for a while
    // before it sleeps: a program that launches kernel after kernel finds
    // it awake, and waking each sleeping helper costs more than a small
    // kernel's share of work.
    const auto until = std::chrono::steady_clock::now() + look_before_sleeping;
    while (posted_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
      pause();
    {
      std::unique_lock lock(mutex_);
      ++sleeping_;
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      --sleeping_;
      if (stop_) return;
      seen = posted_.load(std::memory_order_relaxed);
      job = jobs_.front();
      job->active.fetch_add(1);
    }
    work(*job);
    {
      std::lock_guard lock(mutex_);
      std::erase(jobs_, job);
    }
    if (job->active.fetch_sub(1) == 1) job->active.notify_all();
  }
}

WorkerPool& worker_pool() {
  static WorkerPool* p = new WorkerPool(settings().threads - 1);
  return *p;
}

}  // namespace cpudevice::detail
