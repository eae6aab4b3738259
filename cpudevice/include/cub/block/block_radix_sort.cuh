// cub::BlockRadixSort on the CPU device: the block sorts its tile of
// BLOCK_THREADS * ITEMS_PER_THREAD keys (and values), by the bits
// [begin_bit, end_bit) of each key's radix order (unsigned integers as they
// are, signed ones with their sign bit flipped, floating-point ones with
// negative values' bits all flipped and others' sign bit, -0.0 the same key
// as +0.0), stably: equal keys keep their order in the tile, descending
// too, as CUB's radix sort does.
//
// The threads put their keys (and values) in TempStorage; after a barrier
// thread 0 sorts the tile by counting, eight bits at a time (any stable sort
// gives the one result; RADIX_BITS, MEMOIZE_OUTER_SCAN, the inner scan and
// the shared memory configuration are accepted), and after a second barrier
// each thread takes its blocked or striped items. Keys are the arithmetic
// types; CUB's decomposer forms, for keys of a program's own types, are not
// provided.
#pragma once

#include <cub/block/block_scan.cuh>
#include <cub/block/detail/primitives.cuh>

#include <cstdint>
#include <cstring>

namespace cub {

template <typename KeyT, int BLOCK_DIM_X, int ITEMS_PER_THREAD, typename ValueT = NullType,
          int RADIX_BITS = 4, bool MEMOIZE_OUTER_SCAN = true,
          BlockScanAlgorithm INNER_SCAN_ALGORITHM = BLOCK_SCAN_WARP_SCANS,
          cudaSharedMemConfig SMEM_CONFIG = cudaSharedMemBankSizeFourByte, int BLOCK_DIM_Y = 1,
          int BLOCK_DIM_Z = 1, int LEGACY_PTX_ARCH = 0>
class BlockRadixSort {
  static_assert(std::is_arithmetic_v<KeyT>,
                "cub::BlockRadixSort on the CPU device sorts keys of arithmetic types");
  static constexpr int BLOCK_THREADS = BLOCK_DIM_X * BLOCK_DIM_Y * BLOCK_DIM_Z;
  static constexpr int TILE_ITEMS = BLOCK_THREADS * ITEMS_PER_THREAD;
  static constexpr bool KEYS_ONLY = std::is_same_v<ValueT, NullType>;
  using Bits = std::conditional_t<
      sizeof(KeyT) == 1, std::uint8_t,
      std::conditional_t<sizeof(KeyT) == 2, std::uint16_t,
                         std::conditional_t<sizeof(KeyT) == 4, std::uint32_t, std::uint64_t>>>;
  using StoredValue = std::conditional_t<KEYS_ONLY, char, ValueT>;

  struct _TempStorage {
    detail::primitives::Slots<KeyT, TILE_ITEMS> keys;
    detail::primitives::Slots<StoredValue, KEYS_ONLY ? 1 : TILE_ITEMS> values;
    Bits bits[TILE_ITEMS];
    int order[2][TILE_ITEMS];
  };

 public:
  struct TempStorage : _TempStorage {};

  __device__ BlockRadixSort()
      : storage_(detail::primitives::private_storage<_TempStorage>()),
        tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}
  __device__ BlockRadixSort(TempStorage& temp_storage)
      : storage_(temp_storage),
        tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}

  CPUDEVICE_CUB_WAITS __device__ void Sort(KeyT (&keys)[ITEMS_PER_THREAD], int begin_bit = 0,
                                           int end_bit = sizeof(KeyT) * 8) {
    sort<false, false>(keys, nullptr, begin_bit, end_bit);
  }
  CPUDEVICE_CUB_WAITS __device__ void Sort(KeyT (&keys)[ITEMS_PER_THREAD], ValueT (&values)[ITEMS_PER_THREAD],
                                           int begin_bit = 0, int end_bit = sizeof(KeyT) * 8) {
    sort<false, false>(keys, values, begin_bit, end_bit);
  }
  CPUDEVICE_CUB_WAITS __device__ void SortDescending(KeyT (&keys)[ITEMS_PER_THREAD], int begin_bit = 0,
                                                     int end_bit = sizeof(KeyT) * 8) {
    sort<true, false>(keys, nullptr, begin_bit, end_bit);
  }
  CPUDEVICE_CUB_WAITS __device__ void SortDescending(KeyT (&keys)[ITEMS_PER_THREAD],
                                                     ValueT (&values)[ITEMS_PER_THREAD], int begin_bit = 0,
                                                     int end_bit = sizeof(KeyT) * 8) {
    sort<true, false>(keys, values, begin_bit, end_bit);
  }
  CPUDEVICE_CUB_WAITS __device__ void SortBlockedToStriped(KeyT (&keys)[ITEMS_PER_THREAD], int begin_bit = 0,
                                                           int end_bit = sizeof(KeyT) * 8) {
    sort<false, true>(keys, nullptr, begin_bit, end_bit);
  }
  CPUDEVICE_CUB_WAITS __device__ void SortBlockedToStriped(KeyT (&keys)[ITEMS_PER_THREAD],
                                                           ValueT (&values)[ITEMS_PER_THREAD],
                                                           int begin_bit = 0,
                                                           int end_bit = sizeof(KeyT) * 8) {
    sort<false, true>(keys, values, begin_bit, end_bit);
  }
  CPUDEVICE_CUB_WAITS __device__ void SortDescendingBlockedToStriped(KeyT (&keys)[ITEMS_PER_THREAD],
                                                                     int begin_bit = 0,
                                                                     int end_bit = sizeof(KeyT) * 8) {
    sort<true, true>(keys, nullptr, begin_bit, end_bit);
  }
  CPUDEVICE_CUB_WAITS __device__ void SortDescendingBlockedToStriped(KeyT (&keys)[ITEMS_PER_THREAD],
                                                                     ValueT (&values)[ITEMS_PER_THREAD],
                                                                     int begin_bit = 0,
                                                                     int end_bit = sizeof(KeyT) * 8) {
    sort<true, true>(keys, values, begin_bit, end_bit);
  }

 private:
  static constexpr Bits kHighBit = Bits(Bits(1) << (sizeof(Bits) * 8 - 1));

  // The key's bits in radix order.
  __device__ static Bits radix_bits(KeyT key) {
    Bits b;
    std::memcpy(&b, &key, sizeof b);
    if constexpr (std::is_floating_point_v<KeyT>) {
      if (b == kHighBit) b = 0;  // -0.0 sorts as +0.0
      b = (b & kHighBit) ? Bits(~b) : Bits(b ^ kHighBit);
    } else if constexpr (std::is_signed_v<KeyT>) {
      b = Bits(b ^ kHighBit);
    }
    return b;
  }

  template <bool Descending, bool ToStriped, class Values>
  __device__ void sort(KeyT (&keys)[ITEMS_PER_THREAD], Values values, int begin_bit, int end_bit) {
    KeyT* tile_keys = storage_.keys.get();
    StoredValue* tile_values = storage_.values.get();
    for (int i = 0; i < ITEMS_PER_THREAD; ++i) {
      const int at = tid_ * ITEMS_PER_THREAD + i;
      tile_keys[at] = keys[i];
      if constexpr (!std::is_same_v<Values, std::nullptr_t>) tile_values[at] = values[i];
    }
    __syncthreads();  // the tile is whole
    if (tid_ == 0) {
      int* from = storage_.order[0];
      int* to = storage_.order[1];
      for (int i = 0; i < TILE_ITEMS; ++i) {
        const Bits b = radix_bits(tile_keys[i]);
        storage_.bits[i] = Descending ? Bits(~b) : b;
        from[i] = i;
      }
      for (int bit = begin_bit; bit < end_bit; bit += 8) {
        const int width = end_bit - bit < 8 ? end_bit - bit : 8;
        const Bits digit_mask = Bits((1u << width) - 1u);
        int counts[257] = {};
        for (int i = 0; i < TILE_ITEMS; ++i) ++counts[((storage_.bits[from[i]] >> bit) & digit_mask) + 1];
        for (int d = 1; d < 257; ++d) counts[d] += counts[d - 1];
        for (int i = 0; i < TILE_ITEMS; ++i)
          to[counts[(storage_.bits[from[i]] >> bit) & digit_mask]++] = from[i];
        int* swap = from;
        from = to;
        to = swap;
      }
    }
    __syncthreads();  // the tile's order is known
    const int passes = end_bit > begin_bit ? (end_bit - begin_bit + 7) / 8 : 0;
    const int* sorted = storage_.order[passes % 2];  // where the last pass left the order
    for (int i = 0; i < ITEMS_PER_THREAD; ++i) {
      const int at = ToStriped ? i * BLOCK_THREADS + tid_ : tid_ * ITEMS_PER_THREAD + i;
      keys[i] = tile_keys[sorted[at]];
      if constexpr (!std::is_same_v<Values, std::nullptr_t>) values[i] = tile_values[sorted[at]];
    }
    __syncthreads();  // every thread has taken its items: the storage may be used again
  }

  _TempStorage& storage_;
  int tid_;
};

}  // namespace cub
