// A launch being run: its blocks are taken a chunk at a time by every
// worker that joins it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <cpudevice/launch.h>

#include "block_order.h"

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
  std::atomic<int> fault{0};           // the error of a block that was abandoned, or cudaSuccess
};

struct Worker;

// Takes blocks of the job on the calling thread until none is left.
void work(Job& job);

// Abandons the block the worker runs, from any of its threads (or from the
// fault handler on their behalf): the launch fails with `error`, its blocks
// not yet handed out do not run, and the worker goes on with its job.
[[noreturn]] void abandon_block(Worker& w, cudaError_t error);

}  // namespace cpudevice::detail
