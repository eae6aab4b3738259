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

// Over a tile: halves exchanged by shuffles, so every thread combines the
// same values in the same order.
template <unsigned N, class Parent, class T, class Op>
CPUDEVICE_WARP_FUNCTION T reduce(const thread_block_tile<N, Parent>& group, T value, Op op) {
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
