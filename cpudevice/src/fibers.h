// The threads of one block on the worker that took it.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace cpudevice::detail
