// Helpers park here between jobs; each one joins a job until its blocks are
// all handed out.
#include "worker_pool.h"

#include <algorithm>
#include <cstdint>

#include "executor.h"

namespace cpudevice::detail {

WorkerPool::WorkerPool(unsigned helpers) {
  for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { loop(); });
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
  // The calling thread works too: a job of 5 blocks wants at most 4 helpers, and a job of 1 runs
  // without any.
  const std::uint64_t helpers_wanted = std::min<std::uint64_t>(job.total - 1, threads_.size());
  if (helpers_wanted == 0) {
    work(job);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(&job);
  }
  if (helpers_wanted == threads_.size())
    cv_.notify_all();
  else
    for (std::uint64_t i = 0; i < helpers_wanted; ++i) cv_.notify_one();
  work(job);
  {
    std::lock_guard lock(mutex_);
    // No helper can join after this; if one has already erased the job, nothing happens.
    std::erase(jobs_, &job);
  }
  for (unsigned a = job.active.load(); a != 0; a = job.active.load()) job.active.wait(a);
}

void WorkerPool::loop() {
  while (true) {
    Job* job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = jobs_.front();
      // Counted under the mutex while the job is still listed, so once run() has erased it the
      // count can only fall.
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

// The pool is never destroyed, so process exit does not join its helpers. One worker fewer is
// started because run()'s caller is one.
WorkerPool& worker_pool() {
  static WorkerPool* p = new WorkerPool(worker_count() - 1);
  return *p;
}

}  // namespace cpudevice::detail
