// The worker threads that help the calling thread run the blocks of a job.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "executor/scheduler.h"

namespace cpudevice::detail {

class WorkerPool {
 public:
  // Starts as many of `helpers` as the machine allows; fewer are said on
  // standard error.
  explicit WorkerPool(unsigned helpers);
  ~WorkerPool();

  unsigned helpers() const { return static_cast<unsigned>(threads_.size()); }

  // Runs the job with as many helpers as it has blocks to share, and returns
  // once every block is done and no helper touches the job any more.
  void run(Job& job);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job*> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// CPUDEVICE_THREADS - 1 helpers (fewer where the machine allows fewer), made on first use and never
// destroyed: they may still be parked when the process exits.
WorkerPool& worker_pool();

}  // namespace cpudevice::detail
