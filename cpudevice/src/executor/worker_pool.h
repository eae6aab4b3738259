// The worker threads that help the calling thread run the blocks of a job.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
  unsigned sleeping_ = 0;                 // helpers waiting on cv_
  std::atomic<std::uint64_t> posted_{0};  // jobs ever posted, for the helpers that look before they sleep
  std::vector<std::thread> threads_;
};

// CPUDEVICE_THREADS - 1 helpers (fewer where the machine allows fewer), made on first use and never
// destroyed: they may still be parked when the process exits.
WorkerPool& worker_pool();

}  // namespace cpudevice::detail
