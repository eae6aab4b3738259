/*
 * Runs submitted operations one at a time, in order, on a thread that the first submit starts. A
 * ticket is an operation's place in that order, so once completed_ reaches it, that operation and
 * those before it have finished. Waiters and the thread spin briefly before they sleep.
 */
#include "stream.h"

namespace cpudevice::detail {
namespace {

// A short spin before sleeping: a stream's next operation, or the host's
// wait for it, often follows within microseconds.
constexpr int spin_iterations = 20000;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

Stream::~Stream() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t Stream::submit(std::function<void()> op) {
  std::uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    ops_.push_back(std::move(op));
    ticket = ++submitted_;
    pending_.fetch_add(1, std::memory_order_release);
  }
  cv_.notify_one();
  return ticket;
}

void Stream::wait(std::uint64_t ticket) {
  for (int i = 0; i < spin_iterations && !reached(ticket); ++i) cpu_relax();
  // The atomic wait sleeps only while the value is still c, so a completion between the load and
  // the sleep is not missed.
  for (std::uint64_t c = completed_.load(std::memory_order_acquire); c < ticket;
       c = completed_.load(std::memory_order_acquire))
    completed_.wait(c);
}

void Stream::wait_all() {
  std::uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = submitted_;
  }
  wait(ticket);
}

void Stream::loop() {
  while (true) {
    for (int i = 0; i < spin_iterations && pending_.load(std::memory_order_acquire) == 0; ++i) cpu_relax();
    std::function<void()> op;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !ops_.empty(); });
      // Tests the queue rather than stop_, so operations still queued at destruction run before
      // the thread ends.
      if (ops_.empty()) return;
      op = std::move(ops_.front());
      ops_.pop_front();
      pending_.fetch_sub(1, std::memory_order_relaxed);
    }
    op();
    completed_.fetch_add(1, std::memory_order_release);
    completed_.notify_all();
  }
}

}  // namespace cpudevice::detail
