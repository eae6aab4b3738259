// Host work shared among the CPU device's worker threads, for the libraries
// built in headers (CUB's device-wide algorithms): the runtime's own pool,
// the one that runs the blocks of kernels.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <cstdint>

namespace cpudevice::detail {

// How many threads run blocks (CPUDEVICE_THREADS, or all cores).
unsigned worker_count();

// Calls piece(context, i) for every i below count, shared among the worker
// threads and the calling one; returns when every piece is done.
void run_pieces(std::uint64_t count, void (*piece)(void*, std::uint64_t), void* context);

}  // namespace cpudevice::detail
