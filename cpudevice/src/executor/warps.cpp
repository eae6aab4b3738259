// Warp functions: each call is a meeting of the lanes its mask names. A lane
// leaves what it brings in the meeting of its warp with that mask and waits
// (fibers.cpp) until every lane of the mask that exists in the block has
// come; the last one to come works out every lane's result and makes the
// others ready to go on.
#include "executor/warps.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <vector>

#include <cpudevice/warp_functions.h>
#define CPUDEVICE_INCLUDING_INTERNALS
#include <cpudevice/internal/warp_meetings.h>
#undef CPUDEVICE_INCLUDING_INTERNALS

#include "executor/fibers.h"
#include "executor/per_thread.h"

namespace cpudevice::detail {
namespace {

constexpr unsigned warp_lanes = 32;
constexpr unsigned max_warps = max_block_threads / warp_lanes;
static_assert(max_block_threads <= static_cast<unsigned>(meeting_threads),
              "a meeting has room for every thread");

struct Meeting {
  WarpOp op;
  unsigned mask;      // as the lanes gave it
  unsigned expected;  // the lanes of the mask that exist
  unsigned arrived;
  std::uint64_t value[warp_lanes];
  int arg[warp_lanes];
  int width[warp_lanes];
};

// The meetings under way in each warp of the block the worker runs. Lanes
// of one warp may meet apart, in groups of different masks.
struct Meetings {
  std::vector<Meeting> of_warp[max_warps];
  unsigned in_lock_step[max_warps] = {};  // the lanes waiting at a lock-step point
  unsigned lock_step_warps = 0;           // the warps with any
};

PerThread<Meetings> own_meetings;

// The worker's meetings, made at its first warp function on fibers; a
// worker that cannot get them abandons its block.
Meetings& meetings() {
  try {
    return own_meetings.get();
  } catch (const std::bad_alloc&) {
    abandon_block("cpudevice: cannot allocate the warp meetings of a block of kernel " +
                  std::string(this_worker->task->name) + "; set CPUDEVICE_THREADS lower");
  }
}

const char* name_of(WarpOp op) {
  switch (op) {
    case WarpOp::sync: return "__syncwarp";
    case WarpOp::shuffle: return "__shfl_sync";
    case WarpOp::shuffle_up: return "__shfl_up_sync";
    case WarpOp::shuffle_down: return "__shfl_down_sync";
    case WarpOp::shuffle_xor: return "__shfl_xor_sync";
    case WarpOp::ballot: return "__ballot_sync";
    case WarpOp::all: return "__all_sync";
    case WarpOp::any: return "__any_sync";
    case WarpOp::uni: return "__uni_sync";
    case WarpOp::match_any: return "__match_any_sync";
    case WarpOp::match_all: return "__match_all_sync";
    case WarpOp::reduce_add: return "__reduce_add_sync";
    case WarpOp::reduce_min_signed:
    case WarpOp::reduce_min_unsigned: return "__reduce_min_sync";
    case WarpOp::reduce_max_signed:
    case WarpOp::reduce_max_unsigned: return "__reduce_max_sync";
    case WarpOp::reduce_and: return "__reduce_and_sync";
    case WarpOp::reduce_or: return "__reduce_or_sync";
    case WarpOp::reduce_xor: return "__reduce_xor_sync";
    case WarpOp::combined: return "__shfl_xor_sync";  // a reduction's first step on fibers
    case WarpOp::block_count: return "__syncthreads_count";
  }
  return "a warp function";
}

// The lane a shuffle reads, as the hardware picks it: within the lane's
// group of `width`; a lane outside the group reads its own value.
unsigned source_lane(WarpOp op, unsigned lane, int arg, int width) {
  const unsigned group = (warp_lanes - static_cast<unsigned>(width)) & (warp_lanes - 1);  // the group's bits
  const unsigned first = lane & group;
  const unsigned last = first | (~group & (warp_lanes - 1));
  const unsigned b = static_cast<unsigned>(arg) & (warp_lanes - 1);
  switch (op) {
    case WarpOp::shuffle: return first | (b & ~group);
    case WarpOp::shuffle_up: return lane >= first + b ? lane - b : lane;
    case WarpOp::shuffle_down: return lane + b <= last ? lane + b : lane;
    case WarpOp::shuffle_xor: return (lane ^ b) <= last ? lane ^ b : lane;
    default: return lane;
  }
}

template <class Combine>
std::uint64_t fold(const Meeting& m, std::uint64_t start, Combine combine) {
  std::uint64_t r = start;
  for (unsigned lanes = m.arrived; lanes != 0; lanes &= lanes - 1)
    r = combine(r, m.value[std::countr_zero(lanes)]);
  return r;
}

std::uint64_t as_signed_min(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::int32_t>(a) < static_cast<std::int32_t>(b) ? a : b;
}
std::uint64_t as_signed_max(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::int32_t>(a) > static_cast<std::int32_t>(b) ? a : b;
}

// Every lane's result of a meeting all its lanes have come to, into `out`
// (indexed by lane).
void results(const Meeting& m, std::uint64_t* out) {
  const unsigned all = m.arrived;
  unsigned ballot = 0;
  for (unsigned lanes = all; lanes != 0; lanes &= lanes - 1) {
    const unsigned l = static_cast<unsigned>(std::countr_zero(lanes));
    if (m.value[l] != 0) ballot |= 1u << l;
  }
  std::uint64_t common = 0;
  switch (m.op) {
    case WarpOp::reduce_add:
      common = fold(m, 0, [](std::uint64_t a, std::uint64_t b) { return (a + b) & 0xffffffffu; });
      break;
    case WarpOp::reduce_min_signed: common = fold(m, 0x7fffffff, as_signed_min); break;
    case WarpOp::reduce_min_unsigned:
      common = fold(m, 0xffffffff, [](std::uint64_t a, std::uint64_t b) { return std::min(a, b); });
      break;
    case WarpOp::reduce_max_signed: common = fold(m, 0x80000000, as_signed_max); break;
    case WarpOp::reduce_max_unsigned:
      common = fold(m, 0, [](std::uint64_t a, std::uint64_t b) { return std::max(a, b); });
      break;
    case WarpOp::reduce_and:
      common = fold(m, 0xffffffff, [](std::uint64_t a, std::uint64_t b) { return a & b; });
      break;
    case WarpOp::reduce_or:
      common = fold(m, 0, [](std::uint64_t a, std::uint64_t b) { return a | b; });
      break;
    case WarpOp::reduce_xor:
      common = fold(m, 0, [](std::uint64_t a, std::uint64_t b) { return a ^ b; });
      break;
    case WarpOp::ballot: common = ballot; break;
    case WarpOp::all: common = ballot == all; break;
    case WarpOp::any: common = ballot != 0; break;
    case WarpOp::uni: common = ballot == 0 || ballot == all; break;
    case WarpOp::match_all: {
      const std::uint64_t first = m.value[std::countr_zero(all)];
      common = all;
      for (unsigned lanes = all; lanes != 0; lanes &= lanes - 1)
        if (m.value[std::countr_zero(lanes)] != first) common = 0;
      break;
    }
    default: break;
  }
  for (unsigned lanes = all; lanes != 0; lanes &= lanes - 1) {
    const unsigned l = static_cast<unsigned>(std::countr_zero(lanes));
    switch (m.op) {
      case WarpOp::shuffle:
      case WarpOp::shuffle_up:
      case WarpOp::shuffle_down:
      case WarpOp::shuffle_xor: {
        const unsigned from = source_lane(m.op, l, m.arg[l], m.width[l]);
        out[l] = (all >> from & 1) ? m.value[from] : m.value[l];
        break;
      }
      case WarpOp::match_any: {
        unsigned same = 0;
        for (unsigned k = all; k != 0; k &= k - 1) {
          const unsigned o = static_cast<unsigned>(std::countr_zero(k));
          if (m.value[o] == m.value[l]) same |= 1u << o;
        }
        out[l] = same;
        break;
      }
      default: out[l] = common;
    }
  }
}

std::string hex(unsigned mask) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", mask);
  return text;
}

std::string where(const Worker& w) {
  char text[160];
  const uint3 b = blockIdx;
  std::snprintf(text, sizeof text, "cpudevice: kernel %s, block (%u, %u, %u): ", w.task ? w.task->name : "?",
                b.x, b.y, b.z);
  return text;
}

// Fails the block for the reason in w.failure_message, which the caller
// has set in a statement of its own: nothing on this fiber's stack, which
// is dropped, may hold memory.
[[noreturn]] void refuse(Worker& w) { fail_block(cudaErrorIllegalInstruction, w.failure_message); }

// The linear index of the calling thread, its warp and its lane, and the
// lanes of that warp the block has.
struct Place {
  unsigned linear, warp, lane, existing;
};

Place place_of(const Worker& w) {
  const dim3 dim = blockDim;
  const uint3 t = threadIdx;
  const unsigned linear = t.x + dim.x * (t.y + dim.y * t.z);
  const unsigned warp = linear / warp_lanes;
  const unsigned lanes_here = std::min(warp_lanes, w.threads->count - warp * warp_lanes);
  return {linear, warp, linear % warp_lanes, lanes_here == warp_lanes ? ~0u : (1u << lanes_here) - 1};
}

void release_lock_step(Worker& w, unsigned warp, unsigned lanes) {
  for (; lanes != 0; lanes &= lanes - 1)
    release_from_warp(w, warp * warp_lanes + static_cast<unsigned>(std::countr_zero(lanes)));
}

// The shuffles' results as results() gives them, without its copies, for
// the lanes of the group.
template <WarpOp op>
void shuffles(LoopMeeting& m, unsigned first, unsigned group) {
  for (unsigned lanes = group; lanes != 0; lanes &= lanes - 1) {
    const unsigned l = static_cast<unsigned>(std::countr_zero(lanes));
    const unsigned from = source_lane(op, l, m.arg[first + l], m.width[first + l]);
    m.result[first + l] = (group >> from & 1) ? m.value[first + from] : m.value[first + l];
  }
}

// The votes' results, as results() gives them.
void votes(WarpOp op, LoopMeeting& m, unsigned first, unsigned group) {
  unsigned ballot = 0;
  for (unsigned lanes = group; lanes != 0; lanes &= lanes - 1) {
    const unsigned l = static_cast<unsigned>(std::countr_zero(lanes));
    if (m.value[first + l] != 0) ballot |= 1u << l;
  }
  const std::uint64_t common = op == WarpOp::ballot ? ballot
                               : op == WarpOp::all  ? ballot == group
                               : op == WarpOp::any  ? ballot != 0
                                                    : ballot == 0 || ballot == group;
  for (unsigned lanes = group; lanes != 0; lanes &= lanes - 1)
    m.result[first + std::countr_zero(lanes)] = common;
}

}  // namespace

thread_local CPUDEVICE_CONSTINIT Bringing bringing = {nullptr, 0, false};

void refuse_outside_mask(WarpOp op, unsigned mask, int thread) {
  bringing.meeting = nullptr;
  const unsigned warp = static_cast<unsigned>(thread) / warp_lanes,
                 lane = static_cast<unsigned>(thread) % warp_lanes;
  Worker& w = worker();
  w.failure_message = where(w) + "lane " + std::to_string(lane) + " of warp " + std::to_string(warp) +
                      " calls " + name_of(op) + " with mask " + hex(mask) + ", which leaves it out";
  refuse(w);
}

int block_vote_in_loops(int predicate) {
  Bringing& b = bringing;
  LoopMeeting& m = *b.meeting;
  b.meeting = nullptr;
  if (b.taking) {
    b.taking = false;
    return static_cast<int>(m.result[b.thread]);
  }
  m.op = WarpOp::block_count;
  keep_operands(m, b.thread, ~0u, static_cast<std::uint64_t>(predicate != 0), 0,
                static_cast<int>(warp_lanes));
  return 0;
}

namespace {

// The block's vote: every thread that came (those that returned do not)
// counts, and reads the count.
void hold_block_vote(LoopMeeting& m) {
  const unsigned count = static_cast<unsigned>(m.count);
  std::uint64_t votes = 0;
  for (unsigned warp = 0; warp * warp_lanes < count; ++warp)
    for (unsigned lanes = m.arrived[warp]; lanes != 0; lanes &= lanes - 1)
      votes += m.value[warp * warp_lanes + static_cast<unsigned>(std::countr_zero(lanes))];
  for (unsigned warp = 0; warp * warp_lanes < count; ++warp) {
    for (unsigned lanes = m.arrived[warp]; lanes != 0; lanes &= lanes - 1)
      m.result[warp * warp_lanes + static_cast<unsigned>(std::countr_zero(lanes))] = votes;
    m.arrived[warp] = 0;
  }
}

}  // namespace

void hold_lanes_apart(LoopMeeting& m, WarpOp op, const unsigned* order, const unsigned char* alive,
                      MissingLanes others) {
  m.op = op;
  if (op == WarpOp::block_count) {
    hold_block_vote(m);
    return;
  }
  const unsigned count = static_cast<unsigned>(m.count);
  // A lane outside its own mask fails first, the first to come in the
  // schedule's order, as it would at its call.
  for (unsigned i = 0; i < count; ++i) {
    const unsigned t = order == nullptr ? i : order[i];
    const unsigned lane = t % warp_lanes;
    if ((m.arrived[t / warp_lanes] >> lane & 1) != 0 && (m.mask[t] >> lane & 1) == 0)
      refuse_outside_mask(op, m.mask[t], static_cast<int>(t));
  }
  for (unsigned warp = 0; warp * warp_lanes < count; ++warp) {
    unsigned came = m.arrived[warp];
    if (came == 0) continue;
    m.arrived[warp] = 0;
    const unsigned first = warp * warp_lanes;
    const unsigned lanes_here = std::min(warp_lanes, count - first);
    const unsigned existing = lanes_here == warp_lanes ? ~0u : (1u << lanes_here) - 1;
    const unsigned all_came = came;
    // Lanes of one warp with different masks meet apart.
    while (came != 0) {
      const unsigned mask = m.mask[first + static_cast<unsigned>(std::countr_zero(came))];
      unsigned group = 0;
      for (unsigned lanes = came; lanes != 0; lanes &= lanes - 1) {
        const unsigned l = static_cast<unsigned>(std::countr_zero(lanes));
        if (m.mask[first + l] == mask) group |= 1u << l;
      }
      came &= ~group;
      const unsigned expected = mask & existing;
      if (group != expected) {
        unsigned returned = 0, elsewhere = 0, at_barrier = 0;
        for (unsigned missing = expected & ~group; missing != 0; missing &= missing - 1) {
          const unsigned l = static_cast<unsigned>(std::countr_zero(missing));
          // A lane that came with another mask, one that has returned, and
          // one whose conditions leave the call out, which goes on to `others`.
          const MissingLanes fate = (all_came >> l & 1) != 0                    ? MissingLanes::elsewhere
                                    : alive != nullptr && alive[first + l] == 0 ? MissingLanes::returned
                                                                                : others;
          (fate == MissingLanes::returned     ? returned
           : fate == MissingLanes::at_barrier ? at_barrier
                                              : elsewhere) |= 1u << l;
        }
        Worker& w = worker();
        {
          // Ended before refuse() leaves the stack, with the message it
          // takes the place of.
          std::string why = where(w) + "lanes " + hex(group) + " of warp " + std::to_string(warp) +
                            " wait at " + name_of(m.op) + " with mask " + hex(mask) +
                            " for lanes that never come:";
          if (returned) why += " " + hex(returned) + " returned;";
          if (at_barrier) why += " " + hex(at_barrier) + " wait at __syncthreads;";
          if (elsewhere) why += " " + hex(elsewhere) + " wait at another warp function or mask;";
          why.pop_back();
          w.failure_message = std::move(why);
        }
        refuse(w);
      }
      switch (m.op) {
        case WarpOp::shuffle: shuffles<WarpOp::shuffle>(m, first, group); continue;
        case WarpOp::shuffle_up: shuffles<WarpOp::shuffle_up>(m, first, group); continue;
        case WarpOp::shuffle_down: shuffles<WarpOp::shuffle_down>(m, first, group); continue;
        case WarpOp::shuffle_xor: shuffles<WarpOp::shuffle_xor>(m, first, group); continue;
        case WarpOp::ballot:
        case WarpOp::all:
        case WarpOp::any:
        case WarpOp::uni: votes(m.op, m, first, group); continue;
        case WarpOp::combined: m.combine(m.value + first, m.result + first, group); continue;
        default: break;
      }
      Meeting meeting{m.op, mask, expected, group, {}, {}, {}};
      for (unsigned lanes = group; lanes != 0; lanes &= lanes - 1) {
        const unsigned l = static_cast<unsigned>(std::countr_zero(lanes));
        meeting.value[l] = m.value[first + l];
        meeting.arg[l] = m.arg[first + l];
        meeting.width[l] = m.width[first + l];
      }
      std::uint64_t out[warp_lanes];
      results(meeting, out);
      for (unsigned lanes = group; lanes != 0; lanes &= lanes - 1) {
        const unsigned l = static_cast<unsigned>(std::countr_zero(lanes));
        m.result[first + l] = out[l];
      }
    }
    if (warp < checked_warps) ++warp_meetings[warp];  // racecheck: as a meeting on fibers
  }
}

void forget_warp_meetings() {
  Meetings* const meetings = own_meetings.existing();
  if (meetings == nullptr) return;
  for (auto& m : meetings->of_warp) m.clear();
  for (unsigned& lanes : meetings->in_lock_step) lanes = 0;
  meetings->lock_step_warps = 0;
}

void lock_step() {
  Worker* const w = this_worker;
  if (w == nullptr || w->threads == nullptr) return;
  const Place p = place_of(*w);
  Meetings& meetings = ::cpudevice::detail::meetings();
  unsigned& waiting = meetings.in_lock_step[p.warp];
  const unsigned here = waiting | 1u << p.lane;
  if (here == p.existing) {
    // The whole warp has come: the others go on in the order of their
    // lanes, after this one.
    if (waiting != 0) {
      waiting = 0;
      --meetings.lock_step_warps;
      release_lock_step(*w, p.warp, here & ~(1u << p.lane));
    }
    return;
  }
  if (waiting == 0) ++meetings.lock_step_warps;
  waiting = here;
  wait_in_warp(*w, p.linear);
}

bool release_lock_steps(Worker& w) {
  Meetings* const own = own_meetings.existing();
  if (own == nullptr || own->lock_step_warps == 0) return false;
  Meetings& meetings = *own;
  for (unsigned warp = 0; warp < max_warps; ++warp)
    if (const unsigned lanes = meetings.in_lock_step[warp]; lanes != 0) {
      meetings.in_lock_step[warp] = 0;
      release_lock_step(w, warp, lanes);
    }
  meetings.lock_step_warps = 0;
  return true;
}

std::string describe_stuck_warps(const Worker& w) {
  const dim3 dim = blockDim;
  const Meetings* const meetings = own_meetings.existing();
  if (meetings == nullptr) return "";
  for (unsigned warp = 0; warp < max_warps; ++warp)
    for (const Meeting& m : meetings->of_warp[warp]) {
      // Each lane that has not come either waits at the block's barrier,
      // waits at another meeting, or has returned.
      unsigned at_barrier = 0, elsewhere = 0;
      for (unsigned missing = m.expected & ~m.arrived; missing != 0; missing &= missing - 1) {
        const unsigned lane = static_cast<unsigned>(std::countr_zero(missing));
        const unsigned linear = warp * warp_lanes + lane;
        if (w.in_warp[linear].frame != nullptr) elsewhere |= 1u << lane;
        for (unsigned i = 0; i < w.waiting_count; ++i) {
          const uint3 t = w.waiting[i].tid;
          if (t.x + dim.x * (t.y + dim.y * t.z) == linear) at_barrier |= 1u << lane;
        }
      }
      const unsigned returned = m.expected & ~m.arrived & ~at_barrier & ~elsewhere;
      std::string why = where(w) + "lanes " + hex(m.arrived) + " of warp " + std::to_string(warp) +
                        " wait at " + name_of(m.op) + " with mask " + hex(m.mask) +
                        " for lanes that never come:";
      if (returned) why += " " + hex(returned) + " returned;";
      if (at_barrier) why += " " + hex(at_barrier) + " wait at __syncthreads;";
      if (elsewhere) why += " " + hex(elsewhere) + " wait at another warp function or mask;";
      why.pop_back();
      return why;
    }
  return where(w) + "threads wait in their warps for each other";
}

unsigned active_lanes() {
  const Worker* w = this_worker;
  if (w == nullptr || w->threads == nullptr) return 1;
  const dim3 dim = blockDim;
  const uint3 t = threadIdx;
  return 1u << ((t.x + dim.x * (t.y + dim.y * t.z)) % warp_lanes);
}

std::uint64_t meet_on_fibers(WarpOp op, unsigned mask, std::uint64_t value, int arg, int width) {
  Worker& w = worker();
  if (w.threads == nullptr) {
    // Outside a kernel the caller is a warp of one lane.
    Meeting alone{op, mask, 1, 1, {value}, {arg}, {width}};
    std::uint64_t out[warp_lanes];
    results(alone, out);
    return out[0];
  }
  if (w.threads->whole_block) {
    std::fprintf(stderr, "cpudevice: internal error: %s in kernel %s compiled into thread loops\n",
                 name_of(op), w.task->name);
    std::abort();
  }
  const dim3 dim = blockDim;
  const uint3 t = threadIdx;
  const unsigned linear = t.x + dim.x * (t.y + dim.y * t.z);
  const unsigned warp = linear / warp_lanes, lane = linear % warp_lanes;
  const unsigned lanes_here = std::min(warp_lanes, w.threads->count - warp * warp_lanes);
  const unsigned existing = lanes_here == warp_lanes ? ~0u : (1u << lanes_here) - 1;
  if ((mask >> lane & 1) == 0) {
    w.failure_message = where(w) + "lane " + std::to_string(lane) + " of warp " + std::to_string(warp) +
                        " calls " + name_of(op) + " with mask " + hex(mask) + ", which leaves it out";
    refuse(w);
  }
  std::uint64_t* const results_of_warp = &w.warp_results[warp * warp_lanes];
  const unsigned expected = mask & existing;
  std::vector<Meeting>& under_way = meetings().of_warp[warp];
  auto m =
      std::find_if(under_way.begin(), under_way.end(), [mask](const Meeting& x) { return x.mask == mask; });
  if (m == under_way.end()) {
    if (expected == 1u << lane) {
      Meeting alone{op, mask, expected, expected, {}, {}, {}};
      alone.value[lane] = value;
      alone.arg[lane] = arg;
      alone.width[lane] = width;
      results(alone, results_of_warp);
      return results_of_warp[lane];
    }
    under_way.push_back(Meeting{op, mask, expected, 0, {}, {}, {}});
    m = under_way.end() - 1;
  } else if (m->op != op) {
    w.failure_message = where(w) + "lanes " + hex(m->arrived) + " of warp " + std::to_string(warp) +
                        " wait at " + name_of(m->op) + " and lane " + std::to_string(lane) + " comes to " +
                        name_of(op) + " with the same mask " + hex(mask);
    refuse(w);
  }
  m->value[lane] = value;
  m->arg[lane] = arg;
  m->width[lane] = width;
  m->arrived |= 1u << lane;
  if (m->arrived != expected) {
    wait_in_warp(w, linear);
    return results_of_warp[lane];
  }
  results(*m, results_of_warp);
  ++warp_meetings[warp];  // racecheck: the lanes' accesses before it come before those after
  const unsigned others = expected & ~(1u << lane);
  *m = std::move(under_way.back());
  under_way.pop_back();
  if (w.reverse) {
    for (unsigned lanes = others; lanes != 0; lanes &= ~(1u << (31 - std::countl_zero(lanes))))
      release_from_warp(w, warp * warp_lanes + 31 - static_cast<unsigned>(std::countl_zero(lanes)));
  } else {
    unsigned order[warp_lanes];
    unsigned n = 0;
    for (unsigned lanes = others; lanes != 0; lanes &= lanes - 1)
      order[n++] = warp * warp_lanes + static_cast<unsigned>(std::countr_zero(lanes));
    if (w.shuffle) std::shuffle(order, order + n, w.random);
    for (unsigned i = 0; i < n; ++i) release_from_warp(w, order[i]);
  }
  return results_of_warp[lane];
}

}  // namespace cpudevice::detail
