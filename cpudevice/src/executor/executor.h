// Runs the blocks of a kernel launch on the worker threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cpudevice/launch.h>

namespace cpudevice::detail {

// Runs every block of the grid, each with `shared_bytes` of dynamic shared
// memory, on all worker threads and the calling one, and returns when the
// last block is done: cudaSuccess, the error a thread stopped the kernel with
// (stop_kernel; cudaErrorIllegalAddress for one that reached past its
// block's shared memory), after which no block started, or
// cudaErrorLaunchOutOfResources when the blocks could not get the stacks or
// memory they need (said on standard error).
cudaError_t run_grid(Task& task, dim3 grid, dim3 block, std::size_t shared_bytes);

// The same with every block at once, each on a thread of its own, so that
// this_grid().sync() meets them all (a cooperative launch). When the host
// cannot start a thread for every block, nothing runs and the launch fails
// with cudaErrorCooperativeLaunchTooLarge.
cudaError_t run_cooperative_grid(Task& task, dim3 grid, dim3 block, std::size_t shared_bytes);

// How many threads run blocks (CPUDEVICE_THREADS, or all cores).
unsigned worker_count();

// Calls piece(context, i) for every i below count, shared among the worker
// threads and the calling one; returns when every piece is done.
void run_pieces(std::uint64_t count, void (*piece)(void*, std::uint64_t), void* context);

template <class Piece>
void for_each_piece(std::uint64_t count, Piece&& piece) {
  run_pieces(
      count, [](void* p, std::uint64_t i) { (*static_cast<Piece*>(p))(i); }, &piece);
}

}  // namespace cpudevice::detail
