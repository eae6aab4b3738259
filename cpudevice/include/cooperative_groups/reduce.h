// cooperative_groups::reduce over a tile or a coalesced group, with the
// operators cooperative groups name: every thread of the group gets the
// reduction of all the group's values.
#pragma once

#include <cooperative_groups.h>

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

namespace cooperative_groups {
inline namespace __v1 {

template <class T>
struct plus {
  T operator()(const T& a, const T& b) const { return a + b; }
};
// The lesser and the greater of two values.
template <class T>
struct less {
  T operator()(const T& a, const T& b) const { return b < a ? b : a; }
};
template <class T>
struct greater {
  T operator()(const T& a, const T& b) const { return a < b ? b : a; }
};
template <class T>
struct bit_and {
  T operator()(const T& a, const T& b) const { return a & b; }
};
template <class T>
struct bit_or {
  T operator()(const T& a, const T& b) const { return a | b; }
};
template <class T>
struct bit_xor {
  T operator()(const T& a, const T& b) const { return a ^ b; }
};

namespace details {

// Whether a reduction over a tile meets once in a kernel compiled into
// thread loops: values of a meeting's size and an operator without state.
template <class T, class Op>
constexpr bool reduced_in_one_meeting =
    sizeof(T) <= 8 &&
    std::is_trivially_copyable_v<T>&& std::is_empty_v<Op>&& std::is_default_constructible_v<Op>;

// The steps of the shuffles below for all the lanes of a tile at once: at
// each step a lane combines its value with that of the lane `offset` away
// (its own when that lane is missing, as a shuffle gives), in the same order.
template <unsigned N, class T, class Op>
void reduce_lanes(const std::uint64_t* brought, std::uint64_t* result, unsigned group) {
  constexpr unsigned lanes = 32;
  T value[lanes], next[lanes];
  const Op op{};
  if (group == ~0u) {
    // The whole warp: the same steps with no lane missing, in loops the
    // compiler vectorises.
    for (unsigned l = 0; l < lanes; ++l) value[l] = cpudevice::detail::warp_value<T>(brought[l]);
    for (unsigned offset = N / 2; offset > 0; offset /= 2) {
      for (unsigned l = 0; l < lanes; ++l)
        next[l] = (l % N) & offset ? op(value[l ^ offset], value[l]) : op(value[l], value[l ^ offset]);
      for (unsigned l = 0; l < lanes; ++l) value[l] = next[l];
    }
    for (unsigned l = 0; l < lanes; ++l) result[l] = cpudevice::detail::warp_bits(value[l]);
    return;
  }
  for (unsigned l = 0; l < lanes; ++l)
    if (group >> l & 1) value[l] = cpudevice::detail::warp_value<T>(brought[l]);
  for (unsigned offset = N / 2; offset > 0; offset /= 2) {
    for (unsigned l = 0; l < lanes; ++l) {
      if ((group >> l & 1) == 0) continue;
      const unsigned from = l ^ offset;
      const T other = (group >> from & 1) ? value[from] : value[l];
      next[l] = (l % N) & offset ? op(other, value[l]) : op(value[l], other);
    }
    for (unsigned l = 0; l < lanes; ++l)
      if (group >> l & 1) value[l] = next[l];
  }
  for (unsigned l = 0; l < lanes; ++l)
    if (group >> l & 1) result[l] = cpudevice::detail::warp_bits(value[l]);
}

}  // namespace details

// Over a tile: halves exchanged by shuffles, so every thread combines the
// same values in the same order. In a kernel compiled into thread loops the
// lanes meet once and the meeting works out the same steps.
template <unsigned N, class Parent, class T, class Op>
CPUDEVICE_WARP_FUNCTION T reduce(const thread_block_tile<N, Parent>& group, T value, Op op) {
  if constexpr (details::reduced_in_one_meeting<T, Op>) {
    const cpudevice::detail::Bringing& b = cpudevice::detail::bringing;
    if (b.meeting != nullptr)
      return cpudevice::detail::warp_value<T>(cpudevice::detail::meet_combined(
          details::tile_mask(N, static_cast<unsigned>(b.thread) % 32), cpudevice::detail::warp_bits(value),
          static_cast<int>(N), &details::reduce_lanes<N, T, Op>));
  }
  for (unsigned offset = N / 2; offset > 0; offset /= 2) {
    const T other = group.shfl_xor(value, offset);
    value = group.thread_rank() & offset ? op(other, value) : op(value, other);
  }
  return value;
}

// Over a coalesced group: each thread folds the values of all ranks in order.
template <class T, class Op>
CPUDEVICE_WARP_FUNCTION T reduce(const coalesced_group& group, T value, Op op) {
  T total = group.shfl(value, 0);
  for (unsigned rank = 1; rank < group.size(); ++rank) total = op(total, group.shfl(value, rank));
  return total;
}

}  // namespace __v1
}  // namespace cooperative_groups

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
