// A launch being run: its blocks are taken a chunk at a time by every
// worker that joins it.
#pragma once

#include <atomic>
#include <barrier>
#include <cstddef>
#include <cstdint>
#include <string>

#include <cpudevice/launch.h>

#include "executor/block_order.h"

namespace cpudevice::detail {

struct Job {
  Task* task;
  dim3 grid, block;
  std::uint64_t total;
  BlockOrder order;
  std::uint64_t chunk;  // blocks a worker takes at once
  // Set for host work shared among the workers (a large copy) instead of
  // blocks: piece(piece_context, i) for every i below total.
  void (*piece)(void*, std::uint64_t) = nullptr;
  void* piece_context = nullptr;
  std::atomic<std::uint64_t> next{0};  // how many blocks have been handed out
  std::atomic<unsigned> active{0};     // helpers still working on it
  std::size_t shared_bytes = 0;        // the dynamic shared memory of each block
  // Why the launch stopped short, once it did: set by the first thread of a
  // block that stops the kernel (an illegal address, a failed assert, lanes
  // of a warp that never meet) or by fail_job; no block starts after it.
  std::atomic<int> failure{cudaSuccess};
  // The threads whose assert failed, each said in a line of its own up to a
  // limit (device_assert.cpp).
  std::atomic<unsigned> failed_asserts{0};
  // A cooperative launch's: every block not yet done meets there at
  // this_grid().sync(), and leaves it when done, or when it is left or
  // never started because the launch failed.
  std::barrier<>* grid_barrier = nullptr;
};

// Stops the job: no more blocks are handed out, and the launch fails with
// `e`. The first failure of a job is said on standard error as `message`.
void fail_job(Job& job, cudaError_t e, const std::string& message);

// No more blocks of the job are handed out (it has failed).
void stop_handing_out(Job& job);

// device_assert.cpp: once the job is done, the failed asserts beyond those
// said one by one, counted in one line on standard error.
void say_unshown_assert_failures(const Job& job);

struct Worker;

// Takes blocks of the job on the calling thread until none is left.
void work(Job& job);

}  // namespace cpudevice::detail
