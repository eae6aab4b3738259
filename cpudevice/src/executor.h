// Runs the blocks of a kernel launch on the worker threads.
#pragma once

#include <cpudevice/launch.h>

namespace cpudevice::detail {

// Runs every block of the grid, on all worker threads and the calling one,
// and returns when the last block is done.
void run_grid(Task& task, dim3 grid, dim3 block);

// How many threads run blocks (CPUDEVICE_THREADS, or all cores).
unsigned worker_count();

}  // namespace cpudevice::detail
