// cub::BlockDiscontinuity on the CPU device: flags the first item of each
// run (heads) or the last (tails) of the block's blocked items, where
// `flag_op(a, b)` (or `flag_op(a, b, b_index)`) says the two neighbours
// differ. The tile's first item is a head, and its last a tail, unless a
// predecessor (successor) item of the tile is given to compare with.
// Neighbours in other threads are read from TempStorage between barriers.
#pragma once

#include <cub/block/detail/primitives.cuh>

namespace cub {

template <typename T, int BLOCK_DIM_X, int BLOCK_DIM_Y = 1, int BLOCK_DIM_Z = 1, int LEGACY_PTX_ARCH = 0>
class BlockDiscontinuity {
  static constexpr int BLOCK_THREADS = BLOCK_DIM_X * BLOCK_DIM_Y * BLOCK_DIM_Z;

  struct _TempStorage {
    detail::primitives::Slots<T, BLOCK_THREADS> first;  // each thread's first item
    detail::primitives::Slots<T, BLOCK_THREADS> last;   // and its last
  };

 public:
  struct TempStorage : _TempStorage {};

  __device__ BlockDiscontinuity()
      : storage_(detail::primitives::private_storage<_TempStorage>()),
        tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}
  __device__ BlockDiscontinuity(TempStorage& temp_storage)
      : storage_(temp_storage),
        tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}

  template <int ITEMS_PER_THREAD, typename FlagT, typename FlagOp>
  CPUDEVICE_CUB_WAITS __device__ void FlagHeads(FlagT (&head_flags)[ITEMS_PER_THREAD],
                                                T (&input)[ITEMS_PER_THREAD], FlagOp flag_op) {
    flag<true, false>(&head_flags, static_cast<FlagT(*)[ITEMS_PER_THREAD]>(nullptr), input, flag_op, nullptr,
                      nullptr);
  }
  template <int ITEMS_PER_THREAD, typename FlagT, typename FlagOp>
  CPUDEVICE_CUB_WAITS __device__ void FlagHeads(FlagT (&head_flags)[ITEMS_PER_THREAD],
                                                T (&input)[ITEMS_PER_THREAD], FlagOp flag_op,
                                                T tile_predecessor_item) {
    flag<true, false>(&head_flags, static_cast<FlagT(*)[ITEMS_PER_THREAD]>(nullptr), input, flag_op,
                      &tile_predecessor_item, nullptr);
  }
  template <int ITEMS_PER_THREAD, typename FlagT, typename FlagOp>
  CPUDEVICE_CUB_WAITS __device__ void FlagTails(FlagT (&tail_flags)[ITEMS_PER_THREAD],
                                                T (&input)[ITEMS_PER_THREAD], FlagOp flag_op) {
    flag<false, true>(static_cast<FlagT(*)[ITEMS_PER_THREAD]>(nullptr), &tail_flags, input, flag_op, nullptr,
                      nullptr);
  }
  template <int ITEMS_PER_THREAD, typename FlagT, typename FlagOp>
  CPUDEVICE_CUB_WAITS __device__ void FlagTails(FlagT (&tail_flags)[ITEMS_PER_THREAD],
                                                T (&input)[ITEMS_PER_THREAD], FlagOp flag_op,
                                                T tile_successor_item) {
    flag<false, true>(static_cast<FlagT(*)[ITEMS_PER_THREAD]>(nullptr), &tail_flags, input, flag_op, nullptr,
                      &tile_successor_item);
  }
  template <int ITEMS_PER_THREAD, typename FlagT, typename FlagOp>
  CPUDEVICE_CUB_WAITS __device__ void FlagHeadsAndTails(FlagT (&head_flags)[ITEMS_PER_THREAD],
                                                        FlagT (&tail_flags)[ITEMS_PER_THREAD],
                                                        T (&input)[ITEMS_PER_THREAD], FlagOp flag_op) {
    flag<true, true>(&head_flags, &tail_flags, input, flag_op, nullptr, nullptr);
  }
  template <int ITEMS_PER_THREAD, typename FlagT, typename FlagOp>
  CPUDEVICE_CUB_WAITS __device__ void FlagHeadsAndTails(FlagT (&head_flags)[ITEMS_PER_THREAD],
                                                        FlagT (&tail_flags)[ITEMS_PER_THREAD],
                                                        T tile_successor_item, T (&input)[ITEMS_PER_THREAD],
                                                        FlagOp flag_op) {
    flag<true, true>(&head_flags, &tail_flags, input, flag_op, nullptr, &tile_successor_item);
  }
  template <int ITEMS_PER_THREAD, typename FlagT, typename FlagOp>
  CPUDEVICE_CUB_WAITS __device__ void FlagHeadsAndTails(FlagT (&head_flags)[ITEMS_PER_THREAD],
                                                        T tile_predecessor_item,
                                                        FlagT (&tail_flags)[ITEMS_PER_THREAD],
                                                        T (&input)[ITEMS_PER_THREAD], FlagOp flag_op) {
    flag<true, true>(&head_flags, &tail_flags, input, flag_op, &tile_predecessor_item, nullptr);
  }
  template <int ITEMS_PER_THREAD, typename FlagT, typename FlagOp>
  CPUDEVICE_CUB_WAITS __device__ void FlagHeadsAndTails(FlagT (&head_flags)[ITEMS_PER_THREAD],
                                                        T tile_predecessor_item,
                                                        FlagT (&tail_flags)[ITEMS_PER_THREAD],
                                                        T tile_successor_item, T (&input)[ITEMS_PER_THREAD],
                                                        FlagOp flag_op) {
    flag<true, true>(&head_flags, &tail_flags, input, flag_op, &tile_predecessor_item, &tile_successor_item);
  }

 private:
  template <bool Heads, bool Tails, int N, typename FlagT, typename FlagOp>
  __device__ void flag(FlagT (*heads)[N], FlagT (*tails)[N], T (&input)[N], FlagOp& op, const T* predecessor,
                       const T* successor) {
    storage_.first[tid_] = input[0];
    storage_.last[tid_] = input[N - 1];
    __syncthreads();  // every thread's ends are in
    const int base = tid_ * N;
    if constexpr (Heads) {
      if (tid_ > 0) {
        (*heads)[0] = detail::primitives::apply_flag(op, storage_.last[tid_ - 1], input[0], base);
      } else {
        (*heads)[0] =
            predecessor != nullptr ? detail::primitives::apply_flag(op, *predecessor, input[0], base) : 1;
      }
      for (int i = 1; i < N; ++i)
        (*heads)[i] = detail::primitives::apply_flag(op, input[i - 1], input[i], base + i);
    }
    if constexpr (Tails) {
      for (int i = 0; i + 1 < N; ++i)
        (*tails)[i] = detail::primitives::apply_flag(op, input[i], input[i + 1], base + i + 1);
      if (tid_ < BLOCK_THREADS - 1) {
        (*tails)[N - 1] =
            detail::primitives::apply_flag(op, input[N - 1], storage_.first[tid_ + 1], base + N);
      } else {
        (*tails)[N - 1] =
            successor != nullptr ? detail::primitives::apply_flag(op, input[N - 1], *successor, base + N) : 1;
      }
    }
    __syncthreads();  // every thread has read its neighbours: the storage may be used again
  }

  _TempStorage& storage_;
  int tid_;
};

}  // namespace cub
