#include "runtime/stream.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <system_error>

#include <sched.h>

namespace cpudevice::detail {
namespace {

// A short spin before sleeping: a stream's next operation, or the host's
// wait for it, often follows within microseconds. The spin is bounded by
// time, not by a count of pause instructions, whose length differs tenfold
// between processors; a waiter that shares its core with the thread it
// waits for gives the core up soon.
constexpr auto spin_time = std::chrono::microseconds(20);
constexpr int pauses_between_clock_reads = 32;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Whether the process may run on more than one core. On one core the
// thread a spin waits for cannot run while it spins: both sides would spend
// their whole spin time on every launch and wait.
bool spinning_can_help() {
  static const bool more_than_one = [] {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return true;
    return CPU_COUNT(&cpus) > 1;
  }();
  return more_than_one;
}

// Spins until ready() or the spin time is over.
template <class Ready>
void spin_briefly(Ready ready) {
  if (!spinning_can_help()) return;
  const auto end = std::chrono::steady_clock::now() + spin_time;
  while (true) {
    for (int i = 0; i < pauses_between_clock_reads; ++i) {
      if (ready()) return;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() >= end) return;
  }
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

void Stream::wait_for_room() {
  std::unique_lock lock(mutex_);
  if (std::this_thread::get_id() == thread_.get_id()) return;
  room_.wait(lock, [this] { return ops_.size() < max_pending; });
}

void Stream::wait(std::uint64_t ticket) {
  spin_briefly([&] { return reached(ticket); });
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
    spin_briefly([this] { return pending_.load(std::memory_order_acquire) != 0; });
    std::function<void()> op;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !ops_.empty(); });
      if (ops_.empty()) return;
      op = std::move(ops_.front());
      ops_.pop_front();
      pending_.fetch_sub(1, std::memory_order_relaxed);
    }
    room_.notify_all();
    try {
      op();
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "cpudevice: an operation of a stream could not get host memory; free memory\n");
      raise(cudaErrorMemoryAllocation);
    } catch (const std::system_error& e) {
      std::fprintf(
          stderr,
          "cpudevice: an operation of a stream could not get a thread (%s); set CPUDEVICE_THREADS lower\n",
          e.code().message().c_str());
      raise(cudaErrorLaunchOutOfResources);
    }
    completed_.fetch_add(1, std::memory_order_release);
    completed_.notify_all();
  }
}

}  // namespace cpudevice::detail
