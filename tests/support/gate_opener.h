// Ordering tests without timed waits: work held at a gate (a kernel that
// spins on an atomic in page-locked memory until the host opens it), and the
// point at which to open it or to check that held work has not run, which
// the end of other work marks instead of a time.
#pragma once

#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <atomic>
#include <thread>

namespace cudalab::test {

namespace gate_detail {
namespace {
__global__ void idle() {}
}  // namespace
}  // namespace gate_detail

// Runs work that waits for nothing, kernels on a non-blocking stream of
// their own issued now, one after another to their end: the turns that
// work issued before them and wrongly waiting for nothing would have taken
// to run.
inline void run_independent_work() {
  constexpr int rounds = 4;
  cudaStream_t s;
  ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
  for (int round = 0; round < rounds; ++round) {
    gate_detail::idle<<<4, 64, 0, s>>>();
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  }
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

// Opens a gate from another thread once the calling thread is in a call
// that must wait for the gate's kernel, after independent work has run, and
// tells whether that call was still waiting when it opened. A call that
// wrongly does not wait has by then returned, or has done its work with the
// gate still shut.
class GateOpener {
 public:
  explicit GateOpener(std::atomic<int>& gate)
      : thread_([this, &gate] {
          while (!calling_.load()) std::this_thread::yield();
          run_independent_work();
          waited_ = !returned_.load();
          gate = 1;
        }) {}
  GateOpener(const GateOpener&) = delete;
  GateOpener& operator=(const GateOpener&) = delete;
  ~GateOpener() {
    calling_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Makes the call; true when the call was still waiting when the gate opened.
  template <class Call>
  bool call_waits(Call call) {
    calling_ = true;
    call();
    returned_ = true;
    thread_.join();
    return waited_;
  }

 private:
  std::atomic<bool> calling_{false}, returned_{false};
  bool waited_ = false;
  std::thread thread_;
};

}  // namespace cudalab::test
