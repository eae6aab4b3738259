// The threads of one block on the worker that took it.
#pragma once

#include <cstdint>
#include <string>

#include <cpudevice/runtime_api.h>

#include <cpudevice/launch.h>

#include "settings.h"
#include "worker.h"

namespace cpudevice::detail {

// Runs every thread of a block, in the order the schedule gives, on the
// worker's base frame; returns there once the last thread has returned.
void run_block(Worker& w, Task& task, unsigned thread_count, Schedule schedule, std::uint64_t seed);

// Leaves the block being run unfinished, for good: the launch fails with
// cudaErrorLaunchOutOfResources and `message` is said (see fail_job); the
// worker goes back to its own frame, its stacks all free again.
[[noreturn]] void abandon_block(const std::string& message);

// Stops the kernel the calling thread of a block runs, with error e, as a
// GPU does after a fault or a failed assert: the thread and the rest of its
// block are left where they are (their stacks go back to the pool), no
// further block of the launch starts, and the worker goes on with its next
// job. Called on the thread's own stack, outside any signal handler.
[[noreturn]] void stop_kernel(cudaError_t e);

}  // namespace cpudevice::detail
