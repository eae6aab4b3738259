// cub::WarpReduce on the CPU device: reductions across a logical warp of
// LOGICAL_WARP_THREADS lanes (1 to 32; the hardware warp holds 32 /
// LOGICAL_WARP_THREADS of them side by side). The result is valid in the
// warp's first lane (for the segmented forms, in each segment's first lane).
//
// Each lane puts its value in TempStorage (one per logical warp, as CUB
// asks), the warp meets at __syncwarp, and its first lane combines the
// values in the tree of CUB's shuffles down (at offsets 1, 2, 4..., each
// lane taking the one above it while that is valid); the lanes meet again
// before the storage may be used again. Logical warps whose size is not a
// power of two combine in the same tree (CUB's shared-memory variant
// combines them otherwise: floating-point sums may differ in the last bits).
#pragma once

#include <cub/block/detail/primitives.cuh>

namespace cub {

template <typename T, int LOGICAL_WARP_THREADS = 32, int LEGACY_PTX_ARCH = 0>
class WarpReduce {
  struct _TempStorage {
    detail::primitives::Slots<T, LOGICAL_WARP_THREADS> values;
    int flags[LOGICAL_WARP_THREADS];
  };

 public:
  struct TempStorage : _TempStorage {};

  __device__ WarpReduce(TempStorage& temp_storage) : storage_(temp_storage) {}

  CPUDEVICE_CUB_WAITS __device__ T Sum(T input) {
    return reduce(input, detail::primitives::Plus(), warp_.count);
  }
  CPUDEVICE_CUB_WAITS __device__ T Sum(T input, int valid_items) {
    return reduce(input, detail::primitives::Plus(), valid_items);
  }
  template <typename ReductionOp>
  CPUDEVICE_CUB_WAITS __device__ T Reduce(T input, ReductionOp reduction_op) {
    return reduce(input, reduction_op, warp_.count);
  }
  template <typename ReductionOp>
  CPUDEVICE_CUB_WAITS __device__ T Reduce(T input, ReductionOp reduction_op, int valid_items) {
    return reduce(input, reduction_op, valid_items);
  }
  template <typename FlagT>
  CPUDEVICE_CUB_WAITS __device__ T HeadSegmentedSum(T input, FlagT head_flag) {
    return segmented<true>(input, head_flag, detail::primitives::Plus());
  }
  template <typename FlagT>
  CPUDEVICE_CUB_WAITS __device__ T TailSegmentedSum(T input, FlagT tail_flag) {
    return segmented<false>(input, tail_flag, detail::primitives::Plus());
  }
  template <typename ReductionOp, typename FlagT>
  CPUDEVICE_CUB_WAITS __device__ T HeadSegmentedReduce(T input, FlagT head_flag, ReductionOp reduction_op) {
    return segmented<true>(input, head_flag, reduction_op);
  }
  template <typename ReductionOp, typename FlagT>
  CPUDEVICE_CUB_WAITS __device__ T TailSegmentedReduce(T input, FlagT tail_flag, ReductionOp reduction_op) {
    return segmented<false>(input, tail_flag, reduction_op);
  }

 private:
  template <class Op>
  __device__ T reduce(T input, Op op, int valid_items) {
    if (valid_items > warp_.count) valid_items = warp_.count;
    T* v = storage_.values.get();
    v[warp_.lane] = input;
    warp_.sync();  // every lane's value is in
    T result = input;
    if (warp_.lane == 0 && valid_items > 0)
      result = detail::primitives::warp_tree(v, valid_items, LOGICAL_WARP_THREADS, op);
    warp_.sync();  // the first lane has read every value
    return result;
  }

  // Segments start at lanes whose head flag is set (and at lane 0), or
  // after lanes whose tail flag is set; each segment's first lane gets its
  // reduction.
  template <bool Heads, class FlagT, class Op>
  __device__ T segmented(T input, FlagT flag, Op op) {
    T* v = storage_.values.get();
    v[warp_.lane] = input;
    storage_.flags[warp_.lane] = flag ? 1 : 0;
    warp_.sync();  // every lane's value and flag are in
    T result = input;
    const int n = warp_.count;
    const bool first =
        warp_.lane == 0 || (Heads ? storage_.flags[warp_.lane] != 0 : storage_.flags[warp_.lane - 1] != 0);
    if (first) {
      int end = warp_.lane + 1;
      if (Heads) {
        while (end < n && storage_.flags[end] == 0) ++end;
      } else {
        end = warp_.lane;
        while (end < n - 1 && storage_.flags[end] == 0) ++end;
        ++end;
      }
      T segment[LOGICAL_WARP_THREADS];
      for (int i = warp_.lane; i < end; ++i) segment[i - warp_.lane] = v[i];
      result = detail::primitives::warp_tree(segment, end - warp_.lane, LOGICAL_WARP_THREADS, op);
    }
    warp_.sync();  // every segment has been read
    return result;
  }

  _TempStorage& storage_;
  detail::primitives::LogicalWarp<LOGICAL_WARP_THREADS> warp_;
};

}  // namespace cub
