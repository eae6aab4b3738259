// cub::BlockExchange on the CPU device: rearranges the block's items among
// its threads through TempStorage (the tile of BLOCK_THREADS *
// ITEMS_PER_THREAD items), between barriers. Arrangements: blocked (thread t
// holds items t * ITEMS_PER_THREAD...), striped (item i of thread t is the
// tile's i * BLOCK_THREADS + t) and warp-striped (each warp of 32 threads
// holds a stretch of 32 * ITEMS_PER_THREAD items, striped among its lanes).
// WARP_TIME_SLICING is accepted: the tile is whole either way.
#pragma once

#include <cub/block/detail/primitives.cuh>

namespace cub {

template <typename T, int BLOCK_DIM_X, int ITEMS_PER_THREAD, bool WARP_TIME_SLICING = false,
          int BLOCK_DIM_Y = 1, int BLOCK_DIM_Z = 1, int LEGACY_PTX_ARCH = 0>
class BlockExchange {
  static constexpr int BLOCK_THREADS = BLOCK_DIM_X * BLOCK_DIM_Y * BLOCK_DIM_Z;
  static constexpr int TILE_ITEMS = BLOCK_THREADS * ITEMS_PER_THREAD;
  static constexpr int kWarp = detail::primitives::kWarpThreads;

  struct _TempStorage {
    detail::primitives::Slots<T, TILE_ITEMS> tile;
  };

 public:
  struct TempStorage : _TempStorage {};

  __device__ BlockExchange()
      : storage_(detail::primitives::private_storage<_TempStorage>()),
        tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}
  __device__ BlockExchange(TempStorage& temp_storage)
      : storage_(temp_storage),
        tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}

  template <typename OutputT>
  CPUDEVICE_CUB_WAITS __device__ void StripedToBlocked(const T (&input_items)[ITEMS_PER_THREAD],
                                                       OutputT (&output_items)[ITEMS_PER_THREAD]) {
    exchange(input_items, output_items, &BlockExchange::striped, &BlockExchange::blocked);
  }
  template <typename OutputT>
  CPUDEVICE_CUB_WAITS __device__ void BlockedToStriped(const T (&input_items)[ITEMS_PER_THREAD],
                                                       OutputT (&output_items)[ITEMS_PER_THREAD]) {
    exchange(input_items, output_items, &BlockExchange::blocked, &BlockExchange::striped);
  }
  template <typename OutputT>
  CPUDEVICE_CUB_WAITS __device__ void WarpStripedToBlocked(const T (&input_items)[ITEMS_PER_THREAD],
                                                           OutputT (&output_items)[ITEMS_PER_THREAD]) {
    exchange(input_items, output_items, &BlockExchange::warp_striped, &BlockExchange::blocked);
  }
  template <typename OutputT>
  CPUDEVICE_CUB_WAITS __device__ void BlockedToWarpStriped(const T (&input_items)[ITEMS_PER_THREAD],
                                                           OutputT (&output_items)[ITEMS_PER_THREAD]) {
    exchange(input_items, output_items, &BlockExchange::blocked, &BlockExchange::warp_striped);
  }
  CPUDEVICE_CUB_WAITS __device__ void StripedToBlocked(T (&items)[ITEMS_PER_THREAD]) {
    StripedToBlocked(items, items);
  }
  CPUDEVICE_CUB_WAITS __device__ void BlockedToStriped(T (&items)[ITEMS_PER_THREAD]) {
    BlockedToStriped(items, items);
  }
  CPUDEVICE_CUB_WAITS __device__ void WarpStripedToBlocked(T (&items)[ITEMS_PER_THREAD]) {
    WarpStripedToBlocked(items, items);
  }
  CPUDEVICE_CUB_WAITS __device__ void BlockedToWarpStriped(T (&items)[ITEMS_PER_THREAD]) {
    BlockedToWarpStriped(items, items);
  }

  // Each item goes to the tile's place `ranks[i]`; the thread then takes
  // its blocked or striped items.
  template <typename OutputT, typename OffsetT>
  CPUDEVICE_CUB_WAITS __device__ void ScatterToBlocked(const T (&input_items)[ITEMS_PER_THREAD],
                                                       OutputT (&output_items)[ITEMS_PER_THREAD],
                                                       OffsetT (&ranks)[ITEMS_PER_THREAD]) {
    scatter(input_items, output_items, ranks, nullptr, &BlockExchange::blocked);
  }
  template <typename OutputT, typename OffsetT>
  CPUDEVICE_CUB_WAITS __device__ void ScatterToStriped(const T (&input_items)[ITEMS_PER_THREAD],
                                                       OutputT (&output_items)[ITEMS_PER_THREAD],
                                                       OffsetT (&ranks)[ITEMS_PER_THREAD]) {
    scatter(input_items, output_items, ranks, nullptr, &BlockExchange::striped);
  }
  template <typename OffsetT>
  CPUDEVICE_CUB_WAITS __device__ void ScatterToBlocked(T (&items)[ITEMS_PER_THREAD],
                                                       OffsetT (&ranks)[ITEMS_PER_THREAD]) {
    ScatterToBlocked(items, items, ranks);
  }
  template <typename OffsetT>
  CPUDEVICE_CUB_WAITS __device__ void ScatterToStriped(T (&items)[ITEMS_PER_THREAD],
                                                       OffsetT (&ranks)[ITEMS_PER_THREAD]) {
    ScatterToStriped(items, items, ranks);
  }
  // Ranks below 0 are left out (their places keep what the tile held).
  template <typename OutputT, typename OffsetT>
  CPUDEVICE_CUB_WAITS __device__ void ScatterToStripedGuarded(const T (&input_items)[ITEMS_PER_THREAD],
                                                              OutputT (&output_items)[ITEMS_PER_THREAD],
                                                              OffsetT (&ranks)[ITEMS_PER_THREAD]) {
    bool valid[ITEMS_PER_THREAD];
    for (int i = 0; i < ITEMS_PER_THREAD; ++i) valid[i] = ranks[i] >= 0;
    scatter(input_items, output_items, ranks, valid, &BlockExchange::striped);
  }
  template <typename OffsetT>
  CPUDEVICE_CUB_WAITS __device__ void ScatterToStripedGuarded(T (&items)[ITEMS_PER_THREAD],
                                                              OffsetT (&ranks)[ITEMS_PER_THREAD]) {
    ScatterToStripedGuarded(items, items, ranks);
  }
  template <typename OutputT, typename OffsetT, typename ValidFlag>
  CPUDEVICE_CUB_WAITS __device__ void ScatterToStripedFlagged(const T (&input_items)[ITEMS_PER_THREAD],
                                                              OutputT (&output_items)[ITEMS_PER_THREAD],
                                                              OffsetT (&ranks)[ITEMS_PER_THREAD],
                                                              ValidFlag (&is_valid)[ITEMS_PER_THREAD]) {
    bool valid[ITEMS_PER_THREAD];
    for (int i = 0; i < ITEMS_PER_THREAD; ++i) valid[i] = static_cast<bool>(is_valid[i]);
    scatter(input_items, output_items, ranks, valid, &BlockExchange::striped);
  }
  template <typename OffsetT, typename ValidFlag>
  CPUDEVICE_CUB_WAITS __device__ void ScatterToStripedFlagged(T (&items)[ITEMS_PER_THREAD],
                                                              OffsetT (&ranks)[ITEMS_PER_THREAD],
                                                              ValidFlag (&is_valid)[ITEMS_PER_THREAD]) {
    ScatterToStripedFlagged(items, items, ranks, is_valid);
  }

 private:
  // Where item i of the calling thread is in the tile, by arrangement.
  __device__ int blocked(int i) const { return tid_ * ITEMS_PER_THREAD + i; }
  __device__ int striped(int i) const { return i * BLOCK_THREADS + tid_; }
  __device__ int warp_striped(int i) const {
    const int warp = tid_ / kWarp, lane = tid_ % kWarp;
    return warp * kWarp * ITEMS_PER_THREAD + i * kWarp + lane;
  }

  using Place = int (BlockExchange::*)(int) const;

  template <typename OutputT>
  __device__ void exchange(const T (&in)[ITEMS_PER_THREAD], OutputT (&out)[ITEMS_PER_THREAD], Place from,
                           Place to) {
    T* tile = storage_.tile.get();
    for (int i = 0; i < ITEMS_PER_THREAD; ++i) tile[(this->*from)(i)] = in[i];
    __syncthreads();  // the tile is whole
    for (int i = 0; i < ITEMS_PER_THREAD; ++i) out[i] = tile[(this->*to)(i)];
    __syncthreads();  // every thread has taken its items: the storage may be used again
  }

  template <typename OutputT, typename OffsetT>
  __device__ void scatter(const T (&in)[ITEMS_PER_THREAD], OutputT (&out)[ITEMS_PER_THREAD],
                          OffsetT (&ranks)[ITEMS_PER_THREAD], const bool* valid, Place to) {
    T* tile = storage_.tile.get();
    for (int i = 0; i < ITEMS_PER_THREAD; ++i)
      if (valid == nullptr || valid[i]) tile[static_cast<int>(ranks[i])] = in[i];
    __syncthreads();  // the tile is whole
    for (int i = 0; i < ITEMS_PER_THREAD; ++i) out[i] = tile[(this->*to)(i)];
    __syncthreads();  // every thread has taken its items: the storage may be used again
  }

  _TempStorage& storage_;
  int tid_;
};

}  // namespace cub
