// cub::BlockLoad on the CPU device: the block loads a tile of
// BLOCK_THREADS * ITEMS_PER_THREAD items from memory into its threads.
//
// BLOCK_LOAD_STRIPED gives each thread its striped items (item i of thread
// t is the tile's i * BLOCK_THREADS + t); every other algorithm
// (BLOCK_LOAD_DIRECT, _VECTORIZE, _TRANSPOSE, _WARP_TRANSPOSE,
// _WARP_TRANSPOSE_TIMESLICED) gives the blocked arrangement (thread t holds
// items t * ITEMS_PER_THREAD...), as CUB's do, each thread reading its own
// items directly: on the CPU device the exchange through shared memory that
// a GPU's coalescing asks for would only cost time. The guarded forms read
// the tile's first `block_items_end` items, leaving the others as they were
// or setting them to `oob_default`.
#pragma once

#include <cub/block/detail/primitives.cuh>

namespace cub {

enum BlockLoadAlgorithm {
  BLOCK_LOAD_DIRECT,
  BLOCK_LOAD_STRIPED,
  BLOCK_LOAD_VECTORIZE,
  BLOCK_LOAD_TRANSPOSE,
  BLOCK_LOAD_WARP_TRANSPOSE,
  BLOCK_LOAD_WARP_TRANSPOSE_TIMESLICED,
};

// The direct loads CUB offers as functions: blocked and striped.
template <typename T, int ITEMS_PER_THREAD, typename RandomAccessIterator>
__device__ void LoadDirectBlocked(int linear_tid, RandomAccessIterator block_src_it,
                                  T (&dst_items)[ITEMS_PER_THREAD]) {
  for (int i = 0; i < ITEMS_PER_THREAD; ++i) dst_items[i] = block_src_it[linear_tid * ITEMS_PER_THREAD + i];
}
template <typename T, int ITEMS_PER_THREAD, typename RandomAccessIterator>
__device__ void LoadDirectBlocked(int linear_tid, RandomAccessIterator block_src_it,
                                  T (&dst_items)[ITEMS_PER_THREAD], int block_items_end) {
  for (int i = 0; i < ITEMS_PER_THREAD; ++i)
    if (linear_tid * ITEMS_PER_THREAD + i < block_items_end)
      dst_items[i] = block_src_it[linear_tid * ITEMS_PER_THREAD + i];
}
template <typename T, typename DefaultT, int ITEMS_PER_THREAD, typename RandomAccessIterator>
__device__ void LoadDirectBlocked(int linear_tid, RandomAccessIterator block_src_it,
                                  T (&dst_items)[ITEMS_PER_THREAD], int block_items_end,
                                  DefaultT oob_default) {
  for (int i = 0; i < ITEMS_PER_THREAD; ++i) dst_items[i] = oob_default;
  LoadDirectBlocked(linear_tid, block_src_it, dst_items, block_items_end);
}
template <int BLOCK_THREADS, typename T, int ITEMS_PER_THREAD, typename RandomAccessIterator>
__device__ void LoadDirectStriped(int linear_tid, RandomAccessIterator block_src_it,
                                  T (&dst_items)[ITEMS_PER_THREAD]) {
  for (int i = 0; i < ITEMS_PER_THREAD; ++i) dst_items[i] = block_src_it[i * BLOCK_THREADS + linear_tid];
}
template <int BLOCK_THREADS, typename T, int ITEMS_PER_THREAD, typename RandomAccessIterator>
__device__ void LoadDirectStriped(int linear_tid, RandomAccessIterator block_src_it,
                                  T (&dst_items)[ITEMS_PER_THREAD], int block_items_end) {
  for (int i = 0; i < ITEMS_PER_THREAD; ++i)
    if (i * BLOCK_THREADS + linear_tid < block_items_end)
      dst_items[i] = block_src_it[i * BLOCK_THREADS + linear_tid];
}
template <int BLOCK_THREADS, typename T, typename DefaultT, int ITEMS_PER_THREAD,
          typename RandomAccessIterator>
__device__ void LoadDirectStriped(int linear_tid, RandomAccessIterator block_src_it,
                                  T (&dst_items)[ITEMS_PER_THREAD], int block_items_end,
                                  DefaultT oob_default) {
  for (int i = 0; i < ITEMS_PER_THREAD; ++i) dst_items[i] = oob_default;
  LoadDirectStriped<BLOCK_THREADS>(linear_tid, block_src_it, dst_items, block_items_end);
}

// Warp-striped: each warp of 32 threads reads its stretch of 32 *
// ITEMS_PER_THREAD items, item i of its lane l being the stretch's i * 32 + l.
template <typename T, int ITEMS_PER_THREAD, typename RandomAccessIterator>
__device__ void LoadDirectWarpStriped(int linear_tid, RandomAccessIterator block_src_it,
                                      T (&dst_items)[ITEMS_PER_THREAD]) {
  constexpr int warp = detail::primitives::kWarpThreads;
  const int base = linear_tid / warp * warp * ITEMS_PER_THREAD + linear_tid % warp;
  for (int i = 0; i < ITEMS_PER_THREAD; ++i) dst_items[i] = block_src_it[base + i * warp];
}
template <typename T, int ITEMS_PER_THREAD, typename RandomAccessIterator>
__device__ void LoadDirectWarpStriped(int linear_tid, RandomAccessIterator block_src_it,
                                      T (&dst_items)[ITEMS_PER_THREAD], int block_items_end) {
  constexpr int warp = detail::primitives::kWarpThreads;
  const int base = linear_tid / warp * warp * ITEMS_PER_THREAD + linear_tid % warp;
  for (int i = 0; i < ITEMS_PER_THREAD; ++i)
    if (base + i * warp < block_items_end) dst_items[i] = block_src_it[base + i * warp];
}
template <typename T, typename DefaultT, int ITEMS_PER_THREAD, typename RandomAccessIterator>
__device__ void LoadDirectWarpStriped(int linear_tid, RandomAccessIterator block_src_it,
                                      T (&dst_items)[ITEMS_PER_THREAD], int block_items_end,
                                      DefaultT oob_default) {
  for (int i = 0; i < ITEMS_PER_THREAD; ++i) dst_items[i] = oob_default;
  LoadDirectWarpStriped(linear_tid, block_src_it, dst_items, block_items_end);
}

template <typename T, int BLOCK_DIM_X, int ITEMS_PER_THREAD, BlockLoadAlgorithm ALGORITHM = BLOCK_LOAD_DIRECT,
          int BLOCK_DIM_Y = 1, int BLOCK_DIM_Z = 1, int LEGACY_PTX_ARCH = 0>
class BlockLoad {
  static constexpr int BLOCK_THREADS = BLOCK_DIM_X * BLOCK_DIM_Y * BLOCK_DIM_Z;
  static constexpr bool kStriped = ALGORITHM == BLOCK_LOAD_STRIPED;

  struct _TempStorage {
    char unused;
  };

 public:
  struct TempStorage : _TempStorage {};

  __device__ BlockLoad() : tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}
  __device__ BlockLoad(TempStorage&)
      : tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}

  template <typename RandomAccessIterator>
  __device__ void Load(RandomAccessIterator block_src_it, T (&dst_items)[ITEMS_PER_THREAD]) {
    if constexpr (kStriped) {
      LoadDirectStriped<BLOCK_THREADS>(tid_, block_src_it, dst_items);
    } else {
      LoadDirectBlocked(tid_, block_src_it, dst_items);
    }
  }
  template <typename RandomAccessIterator>
  __device__ void Load(RandomAccessIterator block_src_it, T (&dst_items)[ITEMS_PER_THREAD],
                       int block_items_end) {
    if constexpr (kStriped) {
      LoadDirectStriped<BLOCK_THREADS>(tid_, block_src_it, dst_items, block_items_end);
    } else {
      LoadDirectBlocked(tid_, block_src_it, dst_items, block_items_end);
    }
  }
  template <typename RandomAccessIterator, typename DefaultT>
  __device__ void Load(RandomAccessIterator block_src_it, T (&dst_items)[ITEMS_PER_THREAD],
                       int block_items_end, DefaultT oob_default) {
    if constexpr (kStriped) {
      LoadDirectStriped<BLOCK_THREADS>(tid_, block_src_it, dst_items, block_items_end, oob_default);
    } else {
      LoadDirectBlocked(tid_, block_src_it, dst_items, block_items_end, oob_default);
    }
  }

 private:
  int tid_;
};

}  // namespace cub
