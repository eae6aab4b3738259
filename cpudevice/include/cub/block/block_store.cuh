// cub::BlockStore on the CPU device: the block stores a tile of
// BLOCK_THREADS * ITEMS_PER_THREAD items from its threads to memory.
//
// BLOCK_STORE_STRIPED takes each thread's items as striped (item i of
// thread t goes to the tile's i * BLOCK_THREADS + t); every other algorithm
// (BLOCK_STORE_DIRECT, _VECTORIZE, _TRANSPOSE, _WARP_TRANSPOSE,
// _WARP_TRANSPOSE_TIMESLICED) as blocked (thread t's items go to t *
// ITEMS_PER_THREAD...), as CUB's do, each thread writing its own items
// directly. The guarded form writes the tile's first `valid_items` items.
#pragma once

#include <cub/block/detail/primitives.cuh>

namespace cub {

enum BlockStoreAlgorithm {
  BLOCK_STORE_DIRECT,
  BLOCK_STORE_STRIPED,
  BLOCK_STORE_VECTORIZE,
  BLOCK_STORE_TRANSPOSE,
  BLOCK_STORE_WARP_TRANSPOSE,
  BLOCK_STORE_WARP_TRANSPOSE_TIMESLICED,
};

template <typename T, int ITEMS_PER_THREAD, typename OutputIteratorT>
__device__ void StoreDirectBlocked(int linear_tid, OutputIteratorT block_itr, T (&items)[ITEMS_PER_THREAD]) {
  for (int i = 0; i < ITEMS_PER_THREAD; ++i) block_itr[linear_tid * ITEMS_PER_THREAD + i] = items[i];
}
template <typename T, int ITEMS_PER_THREAD, typename OutputIteratorT>
__device__ void StoreDirectBlocked(int linear_tid, OutputIteratorT block_itr, T (&items)[ITEMS_PER_THREAD],
                                   int valid_items) {
  for (int i = 0; i < ITEMS_PER_THREAD; ++i)
    if (linear_tid * ITEMS_PER_THREAD + i < valid_items)
      block_itr[linear_tid * ITEMS_PER_THREAD + i] = items[i];
}
template <int BLOCK_THREADS, typename T, int ITEMS_PER_THREAD, typename OutputIteratorT>
__device__ void StoreDirectStriped(int linear_tid, OutputIteratorT block_itr, T (&items)[ITEMS_PER_THREAD]) {
  for (int i = 0; i < ITEMS_PER_THREAD; ++i) block_itr[i * BLOCK_THREADS + linear_tid] = items[i];
}
template <int BLOCK_THREADS, typename T, int ITEMS_PER_THREAD, typename OutputIteratorT>
__device__ void StoreDirectStriped(int linear_tid, OutputIteratorT block_itr, T (&items)[ITEMS_PER_THREAD],
                                   int valid_items) {
  for (int i = 0; i < ITEMS_PER_THREAD; ++i)
    if (i * BLOCK_THREADS + linear_tid < valid_items) block_itr[i * BLOCK_THREADS + linear_tid] = items[i];
}

// Warp-striped: each warp of 32 threads writes its stretch of 32 *
// ITEMS_PER_THREAD items, item i of its lane l to the stretch's i * 32 + l.
template <typename T, int ITEMS_PER_THREAD, typename OutputIteratorT>
__device__ void StoreDirectWarpStriped(int linear_tid, OutputIteratorT block_itr,
                                       T (&items)[ITEMS_PER_THREAD]) {
  constexpr int warp = detail::primitives::kWarpThreads;
  const int base = linear_tid / warp * warp * ITEMS_PER_THREAD + linear_tid % warp;
  for (int i = 0; i < ITEMS_PER_THREAD; ++i) block_itr[base + i * warp] = items[i];
}
template <typename T, int ITEMS_PER_THREAD, typename OutputIteratorT>
__device__ void StoreDirectWarpStriped(int linear_tid, OutputIteratorT block_itr,
                                       T (&items)[ITEMS_PER_THREAD], int valid_items) {
  constexpr int warp = detail::primitives::kWarpThreads;
  const int base = linear_tid / warp * warp * ITEMS_PER_THREAD + linear_tid % warp;
  for (int i = 0; i < ITEMS_PER_THREAD; ++i)
    if (base + i * warp < valid_items) block_itr[base + i * warp] = items[i];
}

template <typename T, int BLOCK_DIM_X, int ITEMS_PER_THREAD,
          BlockStoreAlgorithm ALGORITHM = BLOCK_STORE_DIRECT, int BLOCK_DIM_Y = 1, int BLOCK_DIM_Z = 1,
          int LEGACY_PTX_ARCH = 0>
class BlockStore {
  static constexpr int BLOCK_THREADS = BLOCK_DIM_X * BLOCK_DIM_Y * BLOCK_DIM_Z;
  static constexpr bool kStriped = ALGORITHM == BLOCK_STORE_STRIPED;

  struct _TempStorage {
    char unused;
  };

 public:
  struct TempStorage : _TempStorage {};

  __device__ BlockStore() : tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}
  __device__ BlockStore(TempStorage&)
      : tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}

  template <typename OutputIteratorT>
  __device__ void Store(OutputIteratorT block_itr, T (&items)[ITEMS_PER_THREAD]) {
    if constexpr (kStriped) {
      StoreDirectStriped<BLOCK_THREADS>(tid_, block_itr, items);
    } else {
      StoreDirectBlocked(tid_, block_itr, items);
    }
  }
  template <typename OutputIteratorT>
  __device__ void Store(OutputIteratorT block_itr, T (&items)[ITEMS_PER_THREAD], int valid_items) {
    if constexpr (kStriped) {
      StoreDirectStriped<BLOCK_THREADS>(tid_, block_itr, items, valid_items);
    } else {
      StoreDirectBlocked(tid_, block_itr, items, valid_items);
    }
  }

 private:
  int tid_;
};

}  // namespace cub
