// The meetings of warp functions in a kernel compiled into thread loops.
// cpudevice-translate splits a statement that calls a warp function (a
// shuffle, a vote, a match, a reduction, __syncwarp) like a barrier: at the
// end of the stretch before it every lane that comes brings its operands
// (it calls the function's twin in lane_operands, which the meeting's
// arrays keep; a collective of cooperative groups is called while
// `bringing` names the meeting); the block then holds the meeting once for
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
  m->count = block.count;
  m->op = WarpOp::sync;
  m->combine = nullptr;
  return m;
}

// A lane brings its operands to a meeting of a warp function: `operands`
// is the call of the function's twin in lane_operands.
[[gnu::always_inline]] inline void bring_operands(LoopMeeting* m, int thread, const LaneOperands& operands) {
  m->value[thread] = operands.value;
  m->mask[thread] = operands.mask;
  if (operands.shuffle) {
    m->arg[thread] = operands.arg;
    m->width[thread] = operands.width;
  }
}

// A collective of cooperative groups or a block vote, called by the lane:
// the call brings its operands through `bringing`.
inline void bring_to_meeting(LoopMeeting* m, int thread) { bringing = {m, thread, false}; }
// Before a lane calls a collective of cooperative groups again for its
// result: the call reads it from the meeting instead of meeting.
inline void take_from_meeting(LoopMeeting* m, int thread) { bringing = {m, thread, true}; }

// What a lane that never comes to a meeting does instead, on fibers: it
// ends (or returns), waits at the block's barrier, or at another meeting.
enum class MissingLanes : unsigned char { returned, at_barrier, elsewhere };

// Which lanes come to a meeting outside any condition kept per thread:
// every one that has not returned.
struct EveryLane {
  constexpr bool operator()(int) const { return true; }
};
inline constexpr EveryLane every_lane{};

// The lane a shuffle reads, as the hardware picks it: within the lane's
// group of `width`; a lane outside the group reads its own value.
template <WarpOp op>
constexpr unsigned shuffle_source(unsigned lane, int arg, int width) {
  constexpr unsigned lanes = 32;
  const unsigned group = (lanes - static_cast<unsigned>(width)) & (lanes - 1);  // the group's bits
  const unsigned first = lane & group;
  const unsigned last = first | (~group & (lanes - 1));
  const unsigned b = static_cast<unsigned>(arg) & (lanes - 1);
  if constexpr (op == WarpOp::shuffle) return first | (b & ~group);
  if constexpr (op == WarpOp::shuffle_up) return lane >= first + b ? lane - b : lane;
  if constexpr (op == WarpOp::shuffle_down) return lane + b <= last ? lane + b : lane;
  if constexpr (op == WarpOp::shuffle_xor) return (lane ^ b) <= last ? lane ^ b : lane;
  return lane;
}

// The meeting of a whole warp whose 32 lanes all came with the full mask:
// each lane's result from the warp's arrays, in loops over the lanes the
// compiler vectorises. False for what only the general path works out.
template <WarpOp op>
[[gnu::always_inline]] inline void shuffle_whole_warp(LoopMeeting& m, int first) {
  const std::uint64_t* const value = m.value + first;
  std::uint64_t* const result = m.result + first;
  const int* const arg = m.arg + first;
  const int* const width = m.width + first;
  int differ = 0;
  for (int l = 0; l < 32; ++l) differ |= (arg[l] ^ arg[0]) | (width[l] ^ 32);
  if (differ == 0) {
    // One lane or distance for the whole warp, the common case: copies.
    const unsigned b = static_cast<unsigned>(arg[0]) & 31;
    if constexpr (op == WarpOp::shuffle) {
      const std::uint64_t v = value[b];
      for (unsigned l = 0; l < 32; ++l) result[l] = v;
    } else if constexpr (op == WarpOp::shuffle_down) {
      for (unsigned l = 0; l < 32 - b; ++l) result[l] = value[l + b];
      for (unsigned l = 32 - b; l < 32; ++l) result[l] = value[l];
    } else if constexpr (op == WarpOp::shuffle_up) {
      for (unsigned l = 0; l < b; ++l) result[l] = value[l];
      for (unsigned l = b; l < 32; ++l) result[l] = value[l - b];
    } else {
      for (unsigned l = 0; l < 32; ++l) result[l] = value[l ^ b];
    }
    return;
  }
  for (unsigned l = 0; l < 32; ++l) result[l] = value[shuffle_source<op>(l, arg[l], width[l])];
}

template <class Combine>
[[gnu::always_inline]] inline void fold_whole_warp(LoopMeeting& m, int first, std::uint32_t start,
                                                   Combine combine) {
  std::uint32_t r = start;
  for (int l = 0; l < 32; ++l) r = combine(r, static_cast<std::uint32_t>(m.value[first + l]));
  for (int l = 0; l < 32; ++l) m.result[first + l] = r;
}

[[gnu::always_inline]] inline bool hold_whole_warp(LoopMeeting& m, const WarpOp op, const int first) {
  switch (op) {
    case WarpOp::sync: return true;
    case WarpOp::shuffle: shuffle_whole_warp<WarpOp::shuffle>(m, first); return true;
    case WarpOp::shuffle_up: shuffle_whole_warp<WarpOp::shuffle_up>(m, first); return true;
    case WarpOp::shuffle_down: shuffle_whole_warp<WarpOp::shuffle_down>(m, first); return true;
    case WarpOp::shuffle_xor: shuffle_whole_warp<WarpOp::shuffle_xor>(m, first); return true;
    case WarpOp::ballot:
    case WarpOp::all:
    case WarpOp::any:
    case WarpOp::uni: {
      unsigned ballot = 0;
      for (unsigned l = 0; l < 32; ++l) ballot |= static_cast<unsigned>(m.value[first + l] != 0) << l;
      const std::uint64_t common = op == WarpOp::ballot ? ballot
                                   : op == WarpOp::all  ? ballot == ~0u
                                   : op == WarpOp::any  ? ballot != 0
                                                        : ballot == 0 || ballot == ~0u;
      for (int l = 0; l < 32; ++l) m.result[first + l] = common;
      return true;
    }
    case WarpOp::reduce_add:
      fold_whole_warp(m, first, 0, [](std::uint32_t a, std::uint32_t b) { return a + b; });
      return true;
    case WarpOp::reduce_min_unsigned:
      fold_whole_warp(m, first, ~0u, [](std::uint32_t a, std::uint32_t b) { return b < a ? b : a; });
      return true;
    case WarpOp::reduce_max_unsigned:
      fold_whole_warp(m, first, 0, [](std::uint32_t a, std::uint32_t b) { return b > a ? b : a; });
      return true;
    case WarpOp::reduce_min_signed:
      fold_whole_warp(m, first, 0x7fffffffu, [](std::uint32_t a, std::uint32_t b) {
        return static_cast<std::int32_t>(b) < static_cast<std::int32_t>(a) ? b : a;
      });
      return true;
    case WarpOp::reduce_max_signed:
      fold_whole_warp(m, first, 0x80000000u, [](std::uint32_t a, std::uint32_t b) {
        return static_cast<std::int32_t>(b) > static_cast<std::int32_t>(a) ? b : a;
      });
      return true;
    case WarpOp::reduce_and:
      fold_whole_warp(m, first, ~0u, [](std::uint32_t a, std::uint32_t b) { return a & b; });
      return true;
    case WarpOp::reduce_or:
      fold_whole_warp(m, first, 0, [](std::uint32_t a, std::uint32_t b) { return a | b; });
      return true;
    case WarpOp::reduce_xor:
      fold_whole_warp(m, first, 0, [](std::uint32_t a, std::uint32_t b) { return a ^ b; });
      return true;
    case WarpOp::combined: m.combine(m.value + first, m.result + first, ~0u); return true;
    default: return false;
  }
}

// The general path: the warps whose word in m.arrived names the lanes that
// came (the others have none, or were held whole), warp by warp and mask by
// mask; a lane outside its own mask, or one of a mask that has not come,
// fails the kernel with the line the fibers give. `alive` (or null) marks
// the threads that have not returned.
// `order` is the schedule's (null for the plain one); the block is passed
// by value, so that its counts stay known to the compiler in the loops.
void hold_lanes_apart(LoopMeeting& m, WarpOp op, const unsigned* order, const unsigned char* alive,
                      MissingLanes others);

// Works out every lane's result of the meeting of `op` (the lanes' own, or
// what the collective they called left in m.op). `came(t)` says whether
// thread t, if it has not returned, comes (the conditions kept around the
// meeting hold for it). In the plain order, outside the checking mode, a
// warp whose 32 lanes all came with the full mask meets whole, in loops the
// compiler vectorises, with no call; the others (partial masks, lanes
// missing, a partial last warp) and the other schedules take the general
// path, chosen once per warp.
template <class Came>
[[gnu::always_inline]] inline void hold_loop_meeting(LoopMeeting& m, const WarpOp op, const WholeBlock& block,
                                                     const unsigned char* alive, const MissingLanes others,
                                                     Came&& came) {
  const int count = block.count;
  const bool whole_warps = !checking && block.order == nullptr;
  bool apart = false;
  for (int first = 0; first < count; first += 32) {
    const int here = count - first < 32 ? count - first : 32;
    const unsigned existing = here == 32 ? ~0u : (1u << here) - 1;
    unsigned lanes = existing;
    if (alive != nullptr || !std::is_same_v<std::decay_t<Came>, EveryLane>) {
      // Counted first, in a loop the compiler vectorises: mostly a warp
      // comes whole or not at all.
      auto comes = [&](int t) { return (alive == nullptr || alive[t] != 0) && came(t); };
      int coming = 0;
      if (here == 32)
        for (int l = 0; l < 32; ++l) coming += comes(first + l) ? 1 : 0;
      else
        for (int l = 0; l < here; ++l) coming += comes(first + l) ? 1 : 0;
      if (coming == 0)
        lanes = 0;
      else if (coming != here) {
        lanes = 0;
        for (int l = 0; l < here; ++l) lanes |= static_cast<unsigned>(comes(first + l)) << l;
      }
    }
    if (whole_warps && lanes == ~0u) {
      unsigned masks = ~0u;
      for (int l = 0; l < 32; ++l) masks &= m.mask[first + l];
      if (masks == ~0u && hold_whole_warp(m, op, first)) lanes = 0;
    }
    m.arrived[first / 32] = lanes;
    apart |= lanes != 0;
  }
  if (apart) hold_lanes_apart(m, op, block.order, alive, others);
}

// The result of the lane's call, as the warp function gives it.
template <class R>
inline R meeting_result(const LoopMeeting* m, int thread) {
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_integral_v<R>)
    return static_cast<R>(m->result[thread]);
  else
    return warp_value<R>(m->result[thread]);
}

// __match_all_sync also tells through its pointer whether the lanes agree.
inline unsigned meeting_match_all(const LoopMeeting* m, int thread, int* pred) {
  const auto all = static_cast<unsigned>(m->result[thread]);
  *pred = all != 0;
  return all;
}

}  // namespace cpudevice::detail
