// cub::BlockReduce on the CPU device: the block's threads reduce their
// items; the result is valid in thread 0.
//
// Each thread reduces its own items (cub::ThreadReduce's order), puts its
// partial in TempStorage, and after a barrier thread 0 combines them as
// BLOCK_REDUCE_WARP_REDUCTIONS does: each warp's partials in the tree of
// its shuffles, then the warps' totals in order. The raking algorithms are
// accepted and combine in the same order (their floating-point sums can
// differ from CUB's in the last bits; integer results are the same).
// As with CUB, the storage is used again only after a __syncthreads(): thread
// 0 may still be reading it when the others return.
#pragma once

#include <cub/block/detail/primitives.cuh>

namespace cub {

enum BlockReduceAlgorithm {
  BLOCK_REDUCE_RAKING_COMMUTATIVE_ONLY,
  BLOCK_REDUCE_RAKING,
  BLOCK_REDUCE_WARP_REDUCTIONS,
};

template <typename T, int BLOCK_DIM_X, BlockReduceAlgorithm ALGORITHM = BLOCK_REDUCE_WARP_REDUCTIONS,
          int BLOCK_DIM_Y = 1, int BLOCK_DIM_Z = 1, int LEGACY_PTX_ARCH = 0>
class BlockReduce {
  static constexpr int BLOCK_THREADS = BLOCK_DIM_X * BLOCK_DIM_Y * BLOCK_DIM_Z;
  static constexpr int kWarp = detail::primitives::kWarpThreads;

  struct _TempStorage {
    detail::primitives::Slots<T, BLOCK_THREADS> partials;
  };

 public:
  struct TempStorage : _TempStorage {};

  __device__ BlockReduce()
      : storage_(detail::primitives::private_storage<_TempStorage>()),
        tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}
  __device__ BlockReduce(TempStorage& temp_storage)
      : storage_(temp_storage),
        tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}

  template <typename ReductionOp>
  CPUDEVICE_CUB_WAITS __device__ T Reduce(T input, ReductionOp reduction_op) {
    return reduce(input, reduction_op, BLOCK_THREADS);
  }
  template <int ITEMS_PER_THREAD, typename ReductionOp>
  CPUDEVICE_CUB_WAITS __device__ T Reduce(T (&inputs)[ITEMS_PER_THREAD], ReductionOp reduction_op) {
    return reduce(detail::primitives::thread_reduce(inputs, reduction_op), reduction_op, BLOCK_THREADS);
  }
  template <typename ReductionOp>
  CPUDEVICE_CUB_WAITS __device__ T Reduce(T input, ReductionOp reduction_op, int num_valid) {
    return reduce(input, reduction_op, num_valid);
  }
  CPUDEVICE_CUB_WAITS __device__ T Sum(T input) {
    return reduce(input, detail::primitives::Plus(), BLOCK_THREADS);
  }
  template <int ITEMS_PER_THREAD>
  CPUDEVICE_CUB_WAITS __device__ T Sum(T (&inputs)[ITEMS_PER_THREAD]) {
    return reduce(detail::primitives::thread_reduce(inputs, detail::primitives::Plus()),
                  detail::primitives::Plus(), BLOCK_THREADS);
  }
  CPUDEVICE_CUB_WAITS __device__ T Sum(T input, int num_valid) {
    return reduce(input, detail::primitives::Plus(), num_valid);
  }

 private:
  template <class Op>
  __device__ T reduce(T partial, Op op, int num_valid) {
    if (num_valid > BLOCK_THREADS) num_valid = BLOCK_THREADS;
    T* slots = storage_.partials.get();
    if (tid_ < num_valid) slots[tid_] = partial;
    __syncthreads();  // every partial is in
    if (tid_ == 0 && num_valid > 0) {
      T total = detail::primitives::warp_tree(slots, num_valid < kWarp ? num_valid : kWarp, kWarp, op);
      for (int warp = 1; warp * kWarp < num_valid; ++warp) {
        const int base = warp * kWarp;
        const int count = num_valid - base < kWarp ? num_valid - base : kWarp;
        total = op(total, detail::primitives::warp_tree(slots + base, count, kWarp, op));
      }
      partial = total;
    }
    return partial;
  }

  _TempStorage& storage_;
  int tid_;
};

}  // namespace cub
