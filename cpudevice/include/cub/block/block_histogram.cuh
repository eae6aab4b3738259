// cub::BlockHistogram on the CPU device: the block counts its items into
// BINS bins of a histogram in shared memory (or any memory) that the
// program gives. Each item is a bin's index. Both algorithms
// (BLOCK_HISTO_SORT, BLOCK_HISTO_ATOMIC) count with atomicAdd: the counts
// are the same.
#pragma once

#include <cub/block/detail/primitives.cuh>

namespace cub {

enum BlockHistogramAlgorithm {
  BLOCK_HISTO_SORT,
  BLOCK_HISTO_ATOMIC,
};

template <typename T, int BLOCK_DIM_X, int ITEMS_PER_THREAD, int BINS,
          BlockHistogramAlgorithm ALGORITHM = BLOCK_HISTO_SORT, int BLOCK_DIM_Y = 1, int BLOCK_DIM_Z = 1,
          int LEGACY_PTX_ARCH = 0>
class BlockHistogram {
  static constexpr int BLOCK_THREADS = BLOCK_DIM_X * BLOCK_DIM_Y * BLOCK_DIM_Z;

  struct _TempStorage {
    char unused;
  };

 public:
  struct TempStorage : _TempStorage {};

  __device__ BlockHistogram()
      : tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}
  __device__ BlockHistogram(TempStorage&)
      : tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}

  // Sets every bin to 0, the threads sharing the bins.
  template <typename CounterT>
  __device__ void InitHistogram(CounterT histogram[BINS]) {
    for (int bin = tid_; bin < BINS; bin += BLOCK_THREADS) histogram[bin] = 0;
  }

  // Zeroes the histogram and counts the items into it.
  template <typename CounterT>
  CPUDEVICE_CUB_WAITS __device__ void Histogram(T (&items)[ITEMS_PER_THREAD], CounterT histogram[BINS]) {
    InitHistogram(histogram);
    __syncthreads();  // every bin is zero
    Composite(items, histogram);
  }

  // Adds the items' counts to the histogram.
  template <typename CounterT>
  __device__ void Composite(T (&items)[ITEMS_PER_THREAD], CounterT histogram[BINS]) {
    for (int i = 0; i < ITEMS_PER_THREAD; ++i) atomicAdd(&histogram[static_cast<int>(items[i])], CounterT(1));
  }

 private:
  int tid_;
};

}  // namespace cub
