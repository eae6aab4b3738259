// One stream's queue: operations run in the order issued, on a thread of
// their own. Each device's default stream is one, and so is every stream a
// program creates; streams.cpp orders them against each other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <cpudevice/runtime_api.h>

namespace cpudevice::detail {

class Stream {
 public:
  ~Stream();

  // At most this many operations wait in a queue, as on a GPU: the host
  // waits for room before it issues more.
  static constexpr std::size_t max_pending = 1024;

  // Queues `op`; returns its ticket, the stream position it ends at.
  // Throws std::system_error when the stream's thread cannot be started.
  std::uint64_t submit(std::function<void()> op);
  // Waits until fewer than max_pending operations wait (at once on the
  // stream's own thread, which would wait for itself).
  void wait_for_room();

  bool reached(std::uint64_t ticket) const { return completed_.load(std::memory_order_acquire) >= ticket; }
  // The ticket of the latest operation issued (0 before the first).
  std::uint64_t last_ticket() {
    std::lock_guard lock(mutex_);
    return submitted_;
  }
  void wait(std::uint64_t ticket);
  void wait_all();

  // An error raised by a kernel, reported once at the next synchronisation.
  void raise(cudaError_t e) {
    int expected = cudaSuccess;
    error_.compare_exchange_strong(expected, e);
  }
  cudaError_t take_error() { return static_cast<cudaError_t>(error_.exchange(cudaSuccess)); }

  // Waits for all the work issued; returns an error a kernel raised meanwhile.
  cudaError_t synchronize() {
    wait_all();
    return take_error();
  }

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable room_;  // an operation has been taken off the queue
  std::deque<std::function<void()>> ops_;
  std::uint64_t submitted_ = 0;
  std::atomic<std::uint64_t> pending_{0};
  std::atomic<std::uint64_t> completed_{0};
  std::atomic<int> error_{cudaSuccess};
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace cpudevice::detail
