// CUDA's warp functions on the CPU device: __syncwarp, the shuffles, votes,
// matches and reductions. A warp is 32 threads of consecutive linear index
// in the block (the last one may have fewer). Each of these functions is a
// meeting of the lanes its mask names: a lane waits there until every other
// lane of the mask that exists in its block has arrived, and all of them
// then read what the meeting gives. Lanes of the mask that cannot arrive
// (they have returned, or wait elsewhere) make the kernel fail with
// cudaErrorIllegalInstruction, with a message naming the kernel.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <cpudevice/device_api.h>

namespace cpudevice::detail {

// What the lanes of a meeting do with what each brings.
enum class WarpOp : unsigned char {
  sync,
  shuffle,       // arg: the source lane
  shuffle_up,    // arg: the distance
  shuffle_down,  // arg: the distance
  shuffle_xor,   // arg: the lane mask
  ballot,
  all,
  any,
  uni,
  match_any,
  match_all,
  reduce_add,
  reduce_min_signed,
  reduce_min_unsigned,
  reduce_max_signed,
  reduce_max_unsigned,
  reduce_and,
  reduce_or,
  reduce_xor,
  combined,     // a whole collective of several steps, worked out by the meeting's `combine`
  block_count,  // __syncthreads_count and its kin: the block's threads that bring a nonzero value
};

// In a kernel compiled into thread loops (internal/warp_meetings.h), what
// the lanes of the block brought to one meeting point, a plain array per
// operand indexed by the thread's linear index (so that a stretch's loop
// writes them, and the meeting reads a warp's, in vectors), and their
// results (the arrays have room for the largest block); and the point the calling lane brings its operands
// to, with its linear index (none when the kernel runs on fibers); `taking` when the lane calls the function
// again in the next stretch to read its result (the collectives of cooperative groups, whose result the
// group's own code finishes). Which lanes came the meeting works out itself, from the threads alive and the
// conditions around it. Every result of one group of lanes of a warp (`group`, lanes indexed from the warp's
// first) of a WarpOp::combined meeting.
using CombineLanes = void (*)(const std::uint64_t* value, std::uint64_t* result, unsigned group);
// The arrays have room for the largest block: in place, they are found
// from the meeting's address with no load, which a stretch's loop would
// otherwise repeat for each thread under a condition.
constexpr int meeting_threads = 1024;
struct LoopMeeting {
  std::uint64_t value[meeting_threads];
  std::uint64_t result[meeting_threads];
  unsigned mask[meeting_threads];
  int arg[meeting_threads];
  int width[meeting_threads];
  unsigned arrived[meeting_threads / 32];  // the lanes that came, a word per warp, while the meeting is held
  int count;                               // the block's threads
  WarpOp op;
  CombineLanes combine;
};
struct Bringing {
  LoopMeeting* meeting;
  int thread;
  bool taking;
};
extern thread_local CPUDEVICE_CONSTINIT Bringing bringing;

// The calling lane meets the lanes of `mask`, bringing `value` (the bits of
// a value of `bytes` bytes, zero-extended) and `arg`; returns its result.
std::uint64_t meet_on_fibers(WarpOp op, unsigned mask, std::uint64_t value, int arg, int width);
// A lane of a kernel compiled into thread loops that is not in its own mask.
[[noreturn]] void refuse_outside_mask(WarpOp op, unsigned mask, int thread);

// A lane's operands at a meeting point.
inline void keep_operands(LoopMeeting& m, int thread, unsigned mask, std::uint64_t value, int arg,
                          int width) {
  m.value[thread] = value;
  m.mask[thread] = mask;
  m.arg[thread] = arg;
  m.width[thread] = width;
}

inline std::uint64_t warp_meet(WarpOp op, unsigned mask, std::uint64_t value, unsigned bytes, int arg,
                               int width) {
  (void)bytes;
  Bringing& b = bringing;
  if (b.meeting == nullptr) return meet_on_fibers(op, mask, value, arg, width);
  LoopMeeting& m = *b.meeting;
  b.meeting = nullptr;
  if (b.taking) {
    b.taking = false;
    return m.result[b.thread];
  }
  m.op = op;
  keep_operands(m, b.thread, mask, value, arg, width);
  return 0;
}

// The same in a kernel compiled into thread loops for a collective whose
// results `combine` works out all at once, the lanes of `mask` each
// bringing `value`.
inline std::uint64_t meet_combined(unsigned mask, std::uint64_t value, int width, CombineLanes combine) {
  Bringing& b = bringing;
  LoopMeeting& m = *b.meeting;
  b.meeting = nullptr;
  if (b.taking) {
    b.taking = false;
    return m.result[b.thread];
  }
  m.op = WarpOp::combined;
  m.combine = combine;
  keep_operands(m, b.thread, mask, value, 0, width);
  return 0;
}

// What a lane brings to a meeting of a warp function in a kernel compiled
// into thread loops: the translator calls the twin of the function in
// `lane_operands`, which takes the same parameters (and so the same
// conversions and defaults), and keeps what it gives in the meeting's
// arrays, with no call into the runtime.
struct LaneOperands {
  std::uint64_t value;
  unsigned mask;
  int arg = 0;
  int width = 32;
  bool shuffle = false;  // whether the meeting reads arg and width
};

// The calling thread's own lane in the mask of __activemask.
unsigned active_lanes();

// A point of the warp-synchronous idiom the translator split (see
// tools/translate/lock_step.h): under every schedule the lane waits there
// until every lane of its warp that can come has come (those that have
// returned or wait elsewhere cannot), as lanes in lock-step.
void lock_step();

// A value's bits, zero-extended, and back. Values of 1, 2, 4 and 8 bytes
// go through an integer of their size, which the compiler keeps in a
// register (a copy into the low bytes of a 64-bit variable would keep that in
// memory, and a loop of such copies from being vectorised).
template <class T>
inline std::uint64_t warp_bits(const T& v) {
  static_assert(sizeof(T) <= 8 && std::is_trivially_copyable_v<T>);
  if constexpr (sizeof(T) == 8)
    return __builtin_bit_cast(std::uint64_t, v);
  else if constexpr (sizeof(T) == 4)
    return __builtin_bit_cast(std::uint32_t, v);
  else if constexpr (sizeof(T) == 2)
    return __builtin_bit_cast(std::uint16_t, v);
  else if constexpr (sizeof(T) == 1)
    return __builtin_bit_cast(std::uint8_t, v);
  else {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof(T));
    return bits;
  }
}

template <class T>
inline T warp_value(std::uint64_t bits) {
  if constexpr (sizeof(T) == 8)
    return __builtin_bit_cast(T, bits);
  else if constexpr (sizeof(T) == 4)
    return __builtin_bit_cast(T, static_cast<std::uint32_t>(bits));
  else if constexpr (sizeof(T) == 2)
    return __builtin_bit_cast(T, static_cast<std::uint16_t>(bits));
  else if constexpr (sizeof(T) == 1)
    return __builtin_bit_cast(T, static_cast<std::uint8_t>(bits));
  else {
    T v;
    std::memcpy(static_cast<void*>(&v), &bits, sizeof(T));
    return v;
  }
}

template <class T>
inline T warp_shuffle(WarpOp op, unsigned mask, T var, int arg, int width) {
  return warp_value<T>(warp_meet(op, mask, warp_bits(var), sizeof(T), arg, width));
}

}  // namespace cpudevice::detail

// The front end sees these (and cooperative groups' meetings) as functions
// that wait for other threads, so that kernels calling them run on fibers.
#if defined(CPUDEVICE_FRONT_END)
#define CPUDEVICE_WARP_FUNCTION __attribute__((annotate("cpudevice_waits_for_threads")))
#pragma clang force_cuda_host_device begin
#else
#define CPUDEVICE_WARP_FUNCTION
#endif

CPUDEVICE_WARP_FUNCTION inline void __syncwarp(unsigned mask = 0xffffffffu) {
  cpudevice::detail::warp_meet(cpudevice::detail::WarpOp::sync, mask, 0, 0, 0, warpSize);
}
namespace cpudevice::detail::lane_operands {
inline LaneOperands __syncwarp(unsigned mask = 0xffffffffu) { return {0, mask, 0, warpSize}; }
}  // namespace cpudevice::detail::lane_operands

// The shuffles: every type CUDA's have (int, unsigned, long, unsigned long,
// long long, unsigned long long, float, double; __half and kin come with
// their headers, through this macro). `width` is a power of two up to 32:
// each group of `width` lanes shuffles among itself.
#define CPUDEVICE_SHUFFLES(T)                                                                               \
  CPUDEVICE_WARP_FUNCTION inline T __shfl_sync(unsigned mask, T var, int src_lane, int width = warpSize) {  \
    return cpudevice::detail::warp_shuffle(cpudevice::detail::WarpOp::shuffle, mask, var, src_lane, width); \
  }                                                                                                         \
  CPUDEVICE_WARP_FUNCTION inline T __shfl_up_sync(unsigned mask, T var, unsigned delta,                     \
                                                  int width = warpSize) {                                   \
    return cpudevice::detail::warp_shuffle(cpudevice::detail::WarpOp::shuffle_up, mask, var,                \
                                           static_cast<int>(delta), width);                                 \
  }                                                                                                         \
  CPUDEVICE_WARP_FUNCTION inline T __shfl_down_sync(unsigned mask, T var, unsigned delta,                   \
                                                    int width = warpSize) {                                 \
    return cpudevice::detail::warp_shuffle(cpudevice::detail::WarpOp::shuffle_down, mask, var,              \
                                           static_cast<int>(delta), width);                                 \
  }                                                                                                         \
  CPUDEVICE_WARP_FUNCTION inline T __shfl_xor_sync(unsigned mask, T var, int lane_mask,                     \
                                                   int width = warpSize) {                                  \
    return cpudevice::detail::warp_shuffle(cpudevice::detail::WarpOp::shuffle_xor, mask, var, lane_mask,    \
                                           width);                                                          \
  }                                                                                                         \
  namespace cpudevice::detail::lane_operands {                                                              \
  inline LaneOperands __shfl_sync(unsigned mask, T var, int src_lane, int width = warpSize) {               \
    return {warp_bits(var), mask, src_lane, width, true};                                                   \
  }                                                                                                         \
  inline LaneOperands __shfl_up_sync(unsigned mask, T var, unsigned delta, int width = warpSize) {          \
    return {warp_bits(var), mask, static_cast<int>(delta), width, true};                                    \
  }                                                                                                         \
  inline LaneOperands __shfl_down_sync(unsigned mask, T var, unsigned delta, int width = warpSize) {        \
    return {warp_bits(var), mask, static_cast<int>(delta), width, true};                                    \
  }                                                                                                         \
  inline LaneOperands __shfl_xor_sync(unsigned mask, T var, int lane_mask, int width = warpSize) {          \
    return {warp_bits(var), mask, lane_mask, width, true};                                                  \
  }                                                                                                         \
  }
CPUDEVICE_SHUFFLES(int)
CPUDEVICE_SHUFFLES(unsigned)
CPUDEVICE_SHUFFLES(long)
CPUDEVICE_SHUFFLES(unsigned long)
CPUDEVICE_SHUFFLES(long long)
CPUDEVICE_SHUFFLES(unsigned long long)
CPUDEVICE_SHUFFLES(float)
CPUDEVICE_SHUFFLES(double)

// Votes: the predicate of every lane of the meeting.
CPUDEVICE_WARP_FUNCTION inline unsigned __ballot_sync(unsigned mask, int predicate) {
  return static_cast<unsigned>(
      cpudevice::detail::warp_meet(cpudevice::detail::WarpOp::ballot, mask, predicate != 0, 4, 0, warpSize));
}
CPUDEVICE_WARP_FUNCTION inline int __all_sync(unsigned mask, int predicate) {
  return static_cast<int>(
      cpudevice::detail::warp_meet(cpudevice::detail::WarpOp::all, mask, predicate != 0, 4, 0, warpSize));
}
CPUDEVICE_WARP_FUNCTION inline int __any_sync(unsigned mask, int predicate) {
  return static_cast<int>(
      cpudevice::detail::warp_meet(cpudevice::detail::WarpOp::any, mask, predicate != 0, 4, 0, warpSize));
}
CPUDEVICE_WARP_FUNCTION inline int __uni_sync(unsigned mask, int predicate) {
  return static_cast<int>(
      cpudevice::detail::warp_meet(cpudevice::detail::WarpOp::uni, mask, predicate != 0, 4, 0, warpSize));
}
namespace cpudevice::detail::lane_operands {
inline LaneOperands __ballot_sync(unsigned mask, int predicate) {
  return {predicate != 0, mask, 0, warpSize};
}
inline LaneOperands __all_sync(unsigned mask, int predicate) { return {predicate != 0, mask, 0, warpSize}; }
inline LaneOperands __any_sync(unsigned mask, int predicate) { return {predicate != 0, mask, 0, warpSize}; }
inline LaneOperands __uni_sync(unsigned mask, int predicate) { return {predicate != 0, mask, 0, warpSize}; }
}  // namespace cpudevice::detail::lane_operands

// The lanes of the calling warp that are active at this moment. Lanes run
// one after the other on the CPU device, so that is the calling lane alone:
// as CUDA says, a mask from __activemask promises no convergence, and code
// that shuffles with it stays correct.
inline unsigned __activemask() { return cpudevice::detail::active_lanes(); }

// The lanes of the mask whose value has the same bits as the caller's;
// __match_all_sync gives the mask when all agree (and sets *pred), else 0.
#define CPUDEVICE_MATCHES(T)                                                                              \
  CPUDEVICE_WARP_FUNCTION inline unsigned __match_any_sync(unsigned mask, T value) {                      \
    return static_cast<unsigned>(cpudevice::detail::warp_meet(cpudevice::detail::WarpOp::match_any, mask, \
                                                              cpudevice::detail::warp_bits(value),        \
                                                              sizeof(T), 0, warpSize));                   \
  }                                                                                                       \
  CPUDEVICE_WARP_FUNCTION inline unsigned __match_all_sync(unsigned mask, T value, int* pred) {           \
    const auto all = static_cast<unsigned>(                                                               \
        cpudevice::detail::warp_meet(cpudevice::detail::WarpOp::match_all, mask,                          \
                                     cpudevice::detail::warp_bits(value), sizeof(T), 0, warpSize));       \
    *pred = all != 0;                                                                                     \
    return all;                                                                                           \
  }                                                                                                       \
  namespace cpudevice::detail::lane_operands {                                                            \
  inline LaneOperands __match_any_sync(unsigned mask, T value) {                                          \
    return {warp_bits(value), mask, 0, warpSize};                                                         \
  }                                                                                                       \
  inline LaneOperands __match_all_sync(unsigned mask, T value, int*) {                                    \
    return {warp_bits(value), mask, 0, warpSize};                                                         \
  }                                                                                                       \
  }
CPUDEVICE_MATCHES(int)
CPUDEVICE_MATCHES(unsigned)
CPUDEVICE_MATCHES(long)
CPUDEVICE_MATCHES(unsigned long)
CPUDEVICE_MATCHES(long long)
CPUDEVICE_MATCHES(unsigned long long)
CPUDEVICE_MATCHES(float)
CPUDEVICE_MATCHES(double)
#undef CPUDEVICE_MATCHES

// Reductions over the lanes of the mask; add wraps around.
#define CPUDEVICE_REDUCTION(NAME, T, OP)                                                               \
  CPUDEVICE_WARP_FUNCTION inline T NAME(unsigned mask, T value) {                                      \
    return static_cast<T>(cpudevice::detail::warp_meet(cpudevice::detail::WarpOp::OP, mask,            \
                                                       static_cast<unsigned>(value), 4, 0, warpSize)); \
  }                                                                                                    \
  namespace cpudevice::detail::lane_operands {                                                         \
  inline LaneOperands NAME(unsigned mask, T value) {                                                   \
    return {static_cast<unsigned>(value), mask, 0, warpSize};                                          \
  }                                                                                                    \
  }
CPUDEVICE_REDUCTION(__reduce_add_sync, unsigned, reduce_add)
CPUDEVICE_REDUCTION(__reduce_add_sync, int, reduce_add)
CPUDEVICE_REDUCTION(__reduce_min_sync, unsigned, reduce_min_unsigned)
CPUDEVICE_REDUCTION(__reduce_min_sync, int, reduce_min_signed)
CPUDEVICE_REDUCTION(__reduce_max_sync, unsigned, reduce_max_unsigned)
CPUDEVICE_REDUCTION(__reduce_max_sync, int, reduce_max_signed)
CPUDEVICE_REDUCTION(__reduce_and_sync, unsigned, reduce_and)
CPUDEVICE_REDUCTION(__reduce_or_sync, unsigned, reduce_or)
CPUDEVICE_REDUCTION(__reduce_xor_sync, unsigned, reduce_xor)
#undef CPUDEVICE_REDUCTION

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
