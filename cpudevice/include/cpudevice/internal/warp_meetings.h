// The meetings of warp functions in a kernel compiled into thread loops.
// cpudevice-translate splits a statement that calls a warp function (a
// shuffle, a vote, a match, a reduction, __syncwarp) like a barrier: at the
// end of the stretch before it every lane that comes brings its operands
// (it calls the function while `bringing` names the meeting: warp_meet then
// keeps them and returns at once); the block then holds the meeting once for
// all the warps; and in the next stretch the statement runs with the call
// replaced by the lane's result. Lanes that do not come (they have returned,
// or a condition of theirs leaves the call out) are missing from the
// meeting as they are on fibers.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <cstdint>
#include <type_traits>

#include <cpudevice/internal/thread_loops.h>
#include <cpudevice/warp_functions.h>

namespace cpudevice::detail {

// A meeting point's storage, taken once at the start of the kernel.
inline LoopMeeting* loop_meeting(const WholeBlock& block) {
  auto* m = static_cast<LoopMeeting*>(take_thread_slots(sizeof(LoopMeeting), alignof(LoopMeeting)));
  const int warps = (block.count + 31) / 32;
  m->lanes = thread_slots<LoopLane>(block);
  m->arrived = static_cast<unsigned*>(
      take_thread_slots(sizeof(unsigned) * static_cast<std::size_t>(warps), alignof(unsigned)));
  for (int w = 0; w < warps; ++w) m->arrived[w] = 0;
  m->count = block.count;
  m->op = WarpOp::sync;
  m->combine = nullptr;
  return m;
}

inline void bring_to_meeting(LoopMeeting* m, int thread) { bringing = {m, thread, false}; }
// Before a lane calls a collective of cooperative groups again for its
// result: the call reads it from the meeting instead of meeting.
inline void take_from_meeting(LoopMeeting* m, int thread) { bringing = {m, thread, true}; }

// What a lane that never comes to a meeting does instead, on fibers: it
// ends (or returns), waits at the block's barrier, or at another meeting.
enum class MissingLanes : unsigned char { returned, at_barrier, elsewhere };

// Works out every lane's result of the meeting, warp by warp and mask by
// mask; a lane of a mask that has not come fails the kernel with the line
// the fibers give. `alive` (or null) marks the threads that have not returned.
void hold_loop_meeting(LoopMeeting& m, const unsigned char* alive, MissingLanes others);

// The result of the lane's call, as the warp function gives it.
template <class R>
inline R meeting_result(const LoopMeeting* m, int thread) {
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_integral_v<R>)
    return static_cast<R>(m->lanes[thread].result);
  else
    return warp_value<R>(m->lanes[thread].result);
}

// __match_all_sync also tells through its pointer whether the lanes agree.
inline unsigned meeting_match_all(const LoopMeeting* m, int thread, int* pred) {
  const auto all = static_cast<unsigned>(m->lanes[thread].result);
  *pred = all != 0;
  return all;
}

}  // namespace cpudevice::detail
