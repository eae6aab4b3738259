// cooperative_groups::inclusive_scan and exclusive_scan over a tile or a
// coalesced group (the groups CUDA scans over; a thread_block is refused at
// compile time, as in CUDA), with cg::plus by default or any associative
// operator: the thread of rank r gets the operator folded over the values of
// ranks 0 to r (inclusive) or 0 to r - 1 (exclusive; rank 0 gets a
// value-initialised T).
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

namespace cooperative_groups {
inline namespace __v1 {
namespace details {

template <class T>
using value_of = std::remove_cv_t<std::remove_reference_t<T>>;

template <class Group>
struct scans_over : std::false_type {};
template <unsigned N, class Parent>
struct scans_over<thread_block_tile<N, Parent>> : std::true_type {};
template <>
struct scans_over<coalesced_group> : std::true_type {};

// The steps of the tile's shuffles below for all the lanes of a tile at
// once: at step d a lane of rank d or more combines the value of the lane d
// below (its own when that lane is missing, as a shuffle gives) with its
// own, in that order; the exclusive scan then takes the value of the lane
// below.
template <unsigned N, class T, class Op, bool Exclusive>
void scan_lanes(const std::uint64_t* brought, std::uint64_t* result, unsigned group) {
  constexpr unsigned lanes = 32;
  T value[lanes], next[lanes];
  for (unsigned l = 0; l < lanes; ++l)
    if (group >> l & 1) value[l] = cpudevice::detail::warp_value<T>(brought[l]);
  const Op op{};
  for (unsigned d = 1; d < N; d *= 2) {
    for (unsigned l = 0; l < lanes; ++l) {
      if ((group >> l & 1) == 0) continue;
      if (l % N < d) {
        next[l] = value[l];
        continue;
      }
      const T other = (group >> (l - d) & 1) ? value[l - d] : value[l];
      next[l] = op(other, value[l]);
    }
    for (unsigned l = 0; l < lanes; ++l)
      if (group >> l & 1) value[l] = next[l];
  }
  for (unsigned l = 0; l < lanes; ++l) {
    if ((group >> l & 1) == 0) continue;
    T out = value[l];
    if constexpr (Exclusive) out = l % N == 0 ? T{} : (group >> (l - 1) & 1) ? value[l - 1] : value[l];
    result[l] = cpudevice::detail::warp_bits(out);
  }
}

template <bool Exclusive, unsigned N, class Parent, class T, class Op>
CPUDEVICE_WARP_FUNCTION T scan(const thread_block_tile<N, Parent>& group, T value, Op& op) {
  if constexpr (reduced_in_one_meeting<T, Op>) {
    const cpudevice::detail::Bringing& b = cpudevice::detail::bringing;
    if (b.meeting != nullptr)
      return cpudevice::detail::warp_value<T>(cpudevice::detail::meet_combined(
          tile_mask(N, static_cast<unsigned>(b.thread) % 32), cpudevice::detail::warp_bits(value),
          static_cast<int>(N), &scan_lanes<N, T, Op, Exclusive>));
  }
  const unsigned rank = static_cast<unsigned>(group.thread_rank());
  for (unsigned d = 1; d < N; d *= 2) {
    const T other = group.shfl_up(value, d);
    if (rank >= d) value = op(other, value);
  }
  if constexpr (Exclusive) {
    const T below = group.shfl_up(value, 1);
    return rank == 0 ? T{} : below;
  }
  return value;
}

// Over a coalesced group: each thread folds the values of the ranks below
// its own (and its own, inclusive) in order.
template <bool Exclusive, class T, class Op>
CPUDEVICE_WARP_FUNCTION T scan(const coalesced_group& group, T value, Op& op) {
  const unsigned rank = static_cast<unsigned>(group.thread_rank());
  T total{};
  for (unsigned r = 0; r < group.size(); ++r) {
    const T v = group.shfl(value, r);
    if (r == 0)
      total = v;
    else if (r < rank + (Exclusive ? 0 : 1))
      total = op(total, v);
  }
  return Exclusive && rank == 0 ? T{} : total;
}

template <class Group, class T>
constexpr void check_scan() {
  static_assert(scans_over<value_of<Group>>::value,
                "cooperative groups scan over a thread_block_tile or a coalesced_group");
  static_assert(std::is_trivially_copyable_v<T>, "cooperative groups scan trivially copyable values");
}

}  // namespace details

template <class Group, class TyVal, class Op>
CPUDEVICE_WARP_FUNCTION auto inclusive_scan(const Group& group, TyVal&& value, Op&& op)
    -> decltype(op(value, value)) {
  using T = decltype(op(value, value));
  details::check_scan<Group, T>();
  return details::scan<false>(group, static_cast<T>(value), op);
}

template <class Group, class TyVal>
CPUDEVICE_WARP_FUNCTION details::value_of<TyVal> inclusive_scan(const Group& group, TyVal&& value) {
  return inclusive_scan(group, std::forward<TyVal>(value), plus<details::value_of<TyVal>>());
}

template <class Group, class TyVal, class Op>
CPUDEVICE_WARP_FUNCTION auto exclusive_scan(const Group& group, TyVal&& value, Op&& op)
    -> decltype(op(value, value)) {
  using T = decltype(op(value, value));
  details::check_scan<Group, T>();
  return details::scan<true>(group, static_cast<T>(value), op);
}

template <class Group, class TyVal>
CPUDEVICE_WARP_FUNCTION details::value_of<TyVal> exclusive_scan(const Group& group, TyVal&& value) {
  return exclusive_scan(group, std::forward<TyVal>(value), plus<details::value_of<TyVal>>());
}

// The scans that also update an atomic (cuda::atomic of libcu++) are not
// provided: a call stops the build with one line naming them.
template <class... Args>
void inclusive_scan_update(Args&&...) {
  static_assert(sizeof...(Args) < 0, "cpudevice: cooperative_groups::inclusive_scan_update is not supported");
}
template <class... Args>
void exclusive_scan_update(Args&&...) {
  static_assert(sizeof...(Args) < 0, "cpudevice: cooperative_groups::exclusive_scan_update is not supported");
}

}  // namespace __v1
}  // namespace cooperative_groups

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
