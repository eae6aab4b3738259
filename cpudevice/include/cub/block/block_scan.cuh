// cub::BlockScan on the CPU device: prefix scans across the block's
// threads, each with one item or an array of them (blocked arrangement).
//
// Each thread reduces its own items (cub::ThreadReduce's order) and puts the
// partial in TempStorage; after a barrier thread 0 scans the partials as
// BLOCK_SCAN_WARP_SCANS does (each warp's in the Kogge-Stone order of its
// shuffles up, the warps' totals in order, each warp's prefix combined in
// front of its lanes'), calls nothing but the operator, and after a second
// barrier each thread reads its prefix and scans its items from it in order.
// A prefix callback is called by the threads of the first warp with the
// block's aggregate, and the first thread's answer is combined in front of
// every output. The raking algorithms are accepted and scan in the same
// order (floating-point results can differ from CUB's raking ones in the
// last bits; integer results are the same).
// As with CUB, the storage is used again only after a __syncthreads().
#pragma once

#include <cub/block/detail/primitives.cuh>

namespace cub {

enum BlockScanAlgorithm {
  BLOCK_SCAN_RAKING,
  BLOCK_SCAN_RAKING_MEMOIZE,
  BLOCK_SCAN_WARP_SCANS,
};

template <typename T, int BLOCK_DIM_X, BlockScanAlgorithm ALGORITHM = BLOCK_SCAN_RAKING, int BLOCK_DIM_Y = 1,
          int BLOCK_DIM_Z = 1, int LEGACY_PTX_ARCH = 0>
class BlockScan {
  static constexpr int BLOCK_THREADS = BLOCK_DIM_X * BLOCK_DIM_Y * BLOCK_DIM_Z;
  static constexpr int kWarp = detail::primitives::kWarpThreads;
  static constexpr int kWarps = (BLOCK_THREADS + kWarp - 1) / kWarp;

  struct _TempStorage {
    detail::primitives::Slots<T, BLOCK_THREADS> inclusive;  // each thread's warp-inclusive value
    detail::primitives::Slots<T, BLOCK_THREADS> exclusive;  // and its exclusive one, then the outputs
    detail::primitives::Slots<T, 2> block;                  // the aggregate and the callback's prefix
  };

  // How a scan is seeded: not at all (the first thread's exclusive output is
  // undefined), by an initial value, or by a callback.
  enum class Seed { none, initial, callback };

  struct NoCallback {
    __device__ T operator()(const T& aggregate) { return aggregate; }
  };

 public:
  struct TempStorage : _TempStorage {};

  __device__ BlockScan()
      : storage_(detail::primitives::private_storage<_TempStorage>()),
        tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}
  __device__ BlockScan(TempStorage& temp_storage)
      : storage_(temp_storage),
        tid_(detail::primitives::linear_tid<BLOCK_DIM_X, BLOCK_DIM_Y, BLOCK_DIM_Z>()) {}

  // ---- Sums ----
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveSum(T input, T& output) {
    ExclusiveScan(input, output, T{}, detail::primitives::Plus());
  }
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveSum(T input, T& output, T& block_aggregate) {
    ExclusiveScan(input, output, T{}, detail::primitives::Plus(), block_aggregate);
  }
  template <typename BlockPrefixCallbackOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveSum(T input, T& output,
                                                   BlockPrefixCallbackOp& block_prefix_callback_op) {
    ExclusiveScan(input, output, detail::primitives::Plus(), block_prefix_callback_op);
  }
  template <int ITEMS_PER_THREAD>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveSum(T (&input)[ITEMS_PER_THREAD],
                                                   T (&output)[ITEMS_PER_THREAD]) {
    ExclusiveScan(input, output, T{}, detail::primitives::Plus());
  }
  template <int ITEMS_PER_THREAD>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveSum(T (&input)[ITEMS_PER_THREAD],
                                                   T (&output)[ITEMS_PER_THREAD], T& block_aggregate) {
    ExclusiveScan(input, output, T{}, detail::primitives::Plus(), block_aggregate);
  }
  template <int ITEMS_PER_THREAD, typename BlockPrefixCallbackOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveSum(T (&input)[ITEMS_PER_THREAD],
                                                   T (&output)[ITEMS_PER_THREAD],
                                                   BlockPrefixCallbackOp& block_prefix_callback_op) {
    ExclusiveScan(input, output, detail::primitives::Plus(), block_prefix_callback_op);
  }
  CPUDEVICE_CUB_WAITS __device__ void InclusiveSum(T input, T& output) {
    InclusiveScan(input, output, detail::primitives::Plus());
  }
  CPUDEVICE_CUB_WAITS __device__ void InclusiveSum(T input, T& output, T& block_aggregate) {
    InclusiveScan(input, output, detail::primitives::Plus(), block_aggregate);
  }
  template <typename BlockPrefixCallbackOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveSum(T input, T& output,
                                                   BlockPrefixCallbackOp& block_prefix_callback_op) {
    InclusiveScan(input, output, detail::primitives::Plus(), block_prefix_callback_op);
  }
  template <int ITEMS_PER_THREAD>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveSum(T (&input)[ITEMS_PER_THREAD],
                                                   T (&output)[ITEMS_PER_THREAD]) {
    InclusiveScan(input, output, detail::primitives::Plus());
  }
  template <int ITEMS_PER_THREAD>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveSum(T (&input)[ITEMS_PER_THREAD],
                                                   T (&output)[ITEMS_PER_THREAD], T& block_aggregate) {
    InclusiveScan(input, output, detail::primitives::Plus(), block_aggregate);
  }
  template <int ITEMS_PER_THREAD, typename BlockPrefixCallbackOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveSum(T (&input)[ITEMS_PER_THREAD],
                                                   T (&output)[ITEMS_PER_THREAD],
                                                   BlockPrefixCallbackOp& block_prefix_callback_op) {
    InclusiveScan(input, output, detail::primitives::Plus(), block_prefix_callback_op);
  }

  // ---- Exclusive scans, one item ----
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T input, T& output, T initial_value, ScanOp scan_op) {
    T aggregate;
    NoCallback none;
    one<false, Seed::initial>(input, output, initial_value, scan_op, none, aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T input, T& output, T initial_value, ScanOp scan_op,
                                                    T& block_aggregate) {
    NoCallback none;
    one<false, Seed::initial>(input, output, initial_value, scan_op, none, block_aggregate);
  }
  template <typename ScanOp, typename BlockPrefixCallbackOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T input, T& output, ScanOp scan_op,
                                                    BlockPrefixCallbackOp& block_prefix_callback_op) {
    T aggregate;
    one<false, Seed::callback>(input, output, T{}, scan_op, block_prefix_callback_op, aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T input, T& output, ScanOp scan_op) {
    T aggregate;
    NoCallback none;
    one<false, Seed::none>(input, output, T{}, scan_op, none, aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T input, T& output, ScanOp scan_op, T& block_aggregate) {
    NoCallback none;
    one<false, Seed::none>(input, output, T{}, scan_op, none, block_aggregate);
  }

  // ---- Exclusive scans, arrays ----
  template <int ITEMS_PER_THREAD, typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T (&input)[ITEMS_PER_THREAD],
                                                    T (&output)[ITEMS_PER_THREAD], T initial_value,
                                                    ScanOp scan_op) {
    T aggregate;
    NoCallback none;
    many<false, Seed::initial>(input, output, initial_value, scan_op, none, aggregate);
  }
  template <int ITEMS_PER_THREAD, typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T (&input)[ITEMS_PER_THREAD],
                                                    T (&output)[ITEMS_PER_THREAD], T initial_value,
                                                    ScanOp scan_op, T& block_aggregate) {
    NoCallback none;
    many<false, Seed::initial>(input, output, initial_value, scan_op, none, block_aggregate);
  }
  template <int ITEMS_PER_THREAD, typename ScanOp, typename BlockPrefixCallbackOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T (&input)[ITEMS_PER_THREAD],
                                                    T (&output)[ITEMS_PER_THREAD], ScanOp scan_op,
                                                    BlockPrefixCallbackOp& block_prefix_callback_op) {
    T aggregate;
    many<false, Seed::callback>(input, output, T{}, scan_op, block_prefix_callback_op, aggregate);
  }
  template <int ITEMS_PER_THREAD, typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T (&input)[ITEMS_PER_THREAD],
                                                    T (&output)[ITEMS_PER_THREAD], ScanOp scan_op) {
    T aggregate;
    NoCallback none;
    many<false, Seed::none>(input, output, T{}, scan_op, none, aggregate);
  }
  template <int ITEMS_PER_THREAD, typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T (&input)[ITEMS_PER_THREAD],
                                                    T (&output)[ITEMS_PER_THREAD], ScanOp scan_op,
                                                    T& block_aggregate) {
    NoCallback none;
    many<false, Seed::none>(input, output, T{}, scan_op, none, block_aggregate);
  }

  // ---- Inclusive scans ----
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveScan(T input, T& output, ScanOp scan_op) {
    T aggregate;
    NoCallback none;
    one<true, Seed::none>(input, output, T{}, scan_op, none, aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveScan(T input, T& output, ScanOp scan_op, T& block_aggregate) {
    NoCallback none;
    one<true, Seed::none>(input, output, T{}, scan_op, none, block_aggregate);
  }
  template <typename ScanOp, typename BlockPrefixCallbackOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveScan(T input, T& output, ScanOp scan_op,
                                                    BlockPrefixCallbackOp& block_prefix_callback_op) {
    T aggregate;
    one<true, Seed::callback>(input, output, T{}, scan_op, block_prefix_callback_op, aggregate);
  }
  template <int ITEMS_PER_THREAD, typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveScan(T (&input)[ITEMS_PER_THREAD],
                                                    T (&output)[ITEMS_PER_THREAD], ScanOp scan_op) {
    T aggregate;
    NoCallback none;
    many<true, Seed::none>(input, output, T{}, scan_op, none, aggregate);
  }
  template <int ITEMS_PER_THREAD, typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveScan(T (&input)[ITEMS_PER_THREAD],
                                                    T (&output)[ITEMS_PER_THREAD], T initial_value,
                                                    ScanOp scan_op) {
    T aggregate;
    NoCallback none;
    many<true, Seed::initial>(input, output, initial_value, scan_op, none, aggregate);
  }
  template <int ITEMS_PER_THREAD, typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveScan(T (&input)[ITEMS_PER_THREAD],
                                                    T (&output)[ITEMS_PER_THREAD], ScanOp scan_op,
                                                    T& block_aggregate) {
    NoCallback none;
    many<true, Seed::none>(input, output, T{}, scan_op, none, block_aggregate);
  }
  template <int ITEMS_PER_THREAD, typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveScan(T (&input)[ITEMS_PER_THREAD],
                                                    T (&output)[ITEMS_PER_THREAD], T initial_value,
                                                    ScanOp scan_op, T& block_aggregate) {
    NoCallback none;
    many<true, Seed::initial>(input, output, initial_value, scan_op, none, block_aggregate);
  }
  template <int ITEMS_PER_THREAD, typename ScanOp, typename BlockPrefixCallbackOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveScan(T (&input)[ITEMS_PER_THREAD],
                                                    T (&output)[ITEMS_PER_THREAD], ScanOp scan_op,
                                                    BlockPrefixCallbackOp& block_prefix_callback_op) {
    T aggregate;
    many<true, Seed::callback>(input, output, T{}, scan_op, block_prefix_callback_op, aggregate);
  }

 private:
  // Scans the threads' values: afterwards each thread's slot of `exclusive`
  // holds its exclusive prefix (thread 0's undefined when not seeded) and
  // `inclusive` its inclusive value, both seeded, and returns the block's
  // aggregate (of the inputs alone).
  template <Seed S, class Op, class Callback>
  __device__ T scan_values(T value, const T& initial, Op& op, Callback& callback) {
    T* incl = storage_.inclusive.get();
    T* excl = storage_.exclusive.get();
    T* block = storage_.block.get();
    incl[tid_] = value;
    __syncthreads();  // every value is in
    if (tid_ == 0) {
      T warp_prefix[kWarps];
      T aggregate{};
      for (int w = 0; w < kWarps; ++w) {
        const int base = w * kWarp;
        const int count = BLOCK_THREADS - base < kWarp ? BLOCK_THREADS - base : kWarp;
        detail::primitives::warp_inclusive_scan(incl + base, count, op);
        const T warp_total = incl[base + count - 1];
        if (w > 0) warp_prefix[w] = aggregate;
        aggregate = w == 0 ? warp_total : T(op(aggregate, warp_total));
      }
      if constexpr (S == Seed::initial) {
        warp_prefix[0] = initial;
        for (int w = 1; w < kWarps; ++w) warp_prefix[w] = op(initial, warp_prefix[w]);
      }
      // Each lane's exclusive value, then its warp's prefix in front.
      for (int t = BLOCK_THREADS - 1; t >= 0; --t) {
        const int w = t / kWarp;
        const bool first_lane = t % kWarp == 0;
        const bool has_prefix = w > 0 || S == Seed::initial;
        if (first_lane) {
          excl[t] = has_prefix ? warp_prefix[w] : incl[t];
        } else {
          excl[t] = has_prefix ? T(op(warp_prefix[w], incl[t - 1])) : incl[t - 1];
        }
        if (has_prefix) incl[t] = op(warp_prefix[w], incl[t]);
      }
      block[0] = aggregate;
    }
    __syncthreads();  // the block's values are scanned
    T aggregate = block[0];
    if constexpr (S == Seed::callback) {
      if (tid_ < kWarp) {
        const T prefix = callback(aggregate);
        if (tid_ == 0) block[1] = prefix;
      }
      __syncthreads();  // the callback's prefix is in
      const T prefix = block[1];
      excl[tid_] = tid_ == 0 ? prefix : T(op(prefix, excl[tid_]));
      incl[tid_] = op(prefix, incl[tid_]);
    }
    return aggregate;
  }

  template <bool Inclusive, Seed S, class Op, class Callback>
  __device__ void one(T input, T& output, const T& initial, Op op, Callback& callback, T& block_aggregate) {
    const T aggregate = scan_values<S>(input, initial, op, callback);
    const T result = Inclusive ? storage_.inclusive[tid_] : storage_.exclusive[tid_];
    output = result;
    block_aggregate = aggregate;
  }

  template <bool Inclusive, Seed S, int N, class Op, class Callback>
  __device__ void many(T (&input)[N], T (&output)[N], const T& initial, Op op, Callback& callback,
                       T& block_aggregate) {
    const T partial = detail::primitives::thread_reduce(input, op);
    const T aggregate = scan_values<S>(partial, initial, op, callback);
    const T prefix = storage_.exclusive[tid_];
    const bool apply = S != Seed::none || tid_ != 0;
    if constexpr (Inclusive) {
      T running = apply ? T(op(prefix, input[0])) : input[0];
      output[0] = running;
      for (int i = 1; i < N; ++i) {
        running = op(running, input[i]);
        output[i] = running;
      }
    } else {
      T running = apply ? T(op(prefix, input[0])) : input[0];
      const T first = prefix;
      for (int i = 1; i < N; ++i) {
        const T before = running;
        running = op(running, input[i]);
        output[i] = before;
      }
      output[0] = first;
    }
    block_aggregate = aggregate;
  }

  _TempStorage& storage_;
  int tid_;
};

}  // namespace cub
