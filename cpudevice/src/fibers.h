// The threads of one block on the worker that took it.
#pragma once

#include <cstdint>

#include <cpudevice/launch.h>

#include "settings.h"
#include "worker.h"

namespace cpudevice::detail {

// Runs every thread of a block, in the order the schedule gives, on the
// worker's base frame; returns there once the last thread has returned.
// False when the block was abandoned (fail_block).
bool run_block(Worker& w, Task& task, unsigned thread_count, Schedule schedule, std::uint64_t seed);

// The calling thread, of linear index `linear`, waits for the other lanes
// of its warp until release_from_warp(linear); the other threads of the
// block run meanwhile.
void wait_in_warp(Worker& w, unsigned linear);
// Makes a thread waiting in its warp ready to go on.
void release_from_warp(Worker& w, unsigned linear);

// Abandons the block: the kernel fails with `code` for the reason
// `message` gives; no thread of the block runs further. Returns only when
// called on the worker's base frame by a thread that has `returned`.
void fail_block(Worker& w, cudaError_t code, const char* message, bool returned);

}  // namespace cpudevice::detail
