// The threads of one block on the worker that took it.
#pragma once

#include <cstdint>
#include <string>

#include <cpudevice/runtime_api.h>

#include <cpudevice/launch.h>

#include "executor/worker.h"
#include "gate/settings.h"

namespace cpudevice::detail {

// Runs every thread of a block, in the order the schedule gives, on the
// worker's base frame; returns there once the last thread has returned.
void run_block(Worker& w, Task& task, unsigned thread_count, Schedule schedule, std::uint64_t seed);
// Runs the blocks of `span` in the forward order as run_block runs one, in
// one loop (Task::run_blocks); returns the block it stopped before.
std::uint64_t run_blocks_in_order(Worker& w, Task& task, unsigned thread_count, const BlockSpan& span);

// The calling thread, of linear index `linear`, waits for the other lanes
// of its warp until release_from_warp(linear); the other threads of the
// block run meanwhile.
void wait_in_warp(Worker& w, unsigned linear);
// Makes a thread waiting in its warp ready to go on.
void release_from_warp(Worker& w, unsigned linear);

// Leaves the block being run unfinished, for good, as stop_kernel does:
// the launch fails with `e` and `message` is said (see fail_job). The
// message must not live on the stack of a thread of the block (one kept
// by the worker will do): that stack is dropped.
[[noreturn]] void fail_block(cudaError_t e, const std::string& message);

// Ends the calling thread of the block for good, the launch having failed
// already (its assert failed): the block's other threads go on, each to
// its end or its own failure, and the block then ends as a stopped one.
// In a kernel compiled into thread loops, whose threads share one loop,
// the block stops at once, as stop_kernel stops it.
[[noreturn]] void end_failed_thread();

// Leaves the block being run for good, the launch having failed already
// (another block stopped it).
[[noreturn]] void leave_stopped_block();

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
