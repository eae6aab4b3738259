// The meetings of the lanes of a warp at a warp function.
#pragma once

#include <cstdint>
#include <string>

#include "executor/worker.h"

namespace cpudevice::detail {

// Why the lanes waiting in their warps cannot go on, for the message of
// the failed kernel.
std::string describe_stuck_warps(const Worker& w);

// Lets the lanes waiting at lock-step points go on (none of the threads
// they wait for can come); false when there are none.
bool release_lock_steps(Worker& w);

// Drops every meeting of the worker's block (it has been abandoned).
void forget_warp_meetings();

// __syncthreads_count and its kin in a kernel compiled into thread loops:
// the lane brings its predicate to the meeting `bringing` names, or reads
// the count back from it.
int block_vote_in_loops(int predicate);

// racecheck: the meetings each warp of the block the calling worker runs
// has completed.
constexpr unsigned checked_warps = 32;
inline thread_local constinit std::uint32_t warp_meetings[checked_warps] = {};

}  // namespace cpudevice::detail
