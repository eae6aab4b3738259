// cub::DeviceSegmentedReduce: one reduction for each segment
// [d_begin_offsets[i], d_end_offsets[i]), folded in order from the initial
// value, segments shared among the worker threads, queued on the caller's
// stream. An empty segment (end not past its beginning) gives the initial
// value: 0 for Sum, the type's largest value for Min, its lowest for Max,
// and for ArgMin and ArgMax the pair {1, that value}. ArgMin and ArgMax give
// the offset of the first extreme item within its segment.
#pragma once

#include <cub/device/dispatch/host_dispatch.cuh>
#include <cub/thread/thread_operators.cuh>
#include <cub/util_type.cuh>

namespace cub {

namespace detail {
namespace host {

template <class In, class Out, class Begins, class Ends, class Op, class Accum, class Item>
cudaError_t segmented_reduce_into(void* d_temp_storage, size_t& temp_storage_bytes, In d_in, Out d_out,
                                  std::int64_t num_segments, Begins begins, Ends ends, Op op, Accum init,
                                  Item item, cudaStream_t stream) {
  Storage<1> storage{{0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  return enqueue(stream, [=]() mutable {
    const Pieces pieces(num_segments, 16);
    for_each_piece(pieces.count, [&](std::int64_t p) {
      for (std::int64_t s = pieces.begin(p), end = pieces.end(p); s < end; ++s) {
        const std::int64_t b = static_cast<std::int64_t>(begins[s]);
        const std::int64_t e = static_cast<std::int64_t>(ends[s]);
        Accum a = init;
        for (std::int64_t i = b; i < e; ++i) a = static_cast<Accum>(op(a, item(d_in, i, b)));
        d_out[s] = a;
      }
    });
  });
}

struct PlainItem {
  template <class In>
  auto operator()(In& in, std::int64_t i, std::int64_t) const {
    return in[i];
  }
};

template <class Offset, class Value>
struct PairItem {
  template <class In>
  KeyValuePair<Offset, Value> operator()(In& in, std::int64_t i, std::int64_t begin) const {
    return KeyValuePair<Offset, Value>(static_cast<Offset>(i - begin), static_cast<Value>(in[i]));
  }
};

}  // namespace host
}  // namespace detail

struct DeviceSegmentedReduce {
  template <typename InputIteratorT, typename OutputIteratorT, typename BeginOffsetIteratorT,
            typename EndOffsetIteratorT, typename ReductionOpT, typename T>
  static cudaError_t Reduce(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                            OutputIteratorT d_out, std::int64_t num_segments,
                            BeginOffsetIteratorT d_begin_offsets, EndOffsetIteratorT d_end_offsets,
                            ReductionOpT reduction_op, T initial_value, cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    using Accum = std::decay_t<std::invoke_result_t<ReductionOpT&, T, Value>>;
    return detail::host::segmented_reduce_into(
        d_temp_storage, temp_storage_bytes, d_in, d_out, num_segments, d_begin_offsets, d_end_offsets,
        reduction_op, static_cast<Accum>(initial_value), detail::host::PlainItem{}, stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename BeginOffsetIteratorT,
            typename EndOffsetIteratorT>
  static cudaError_t Sum(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                         OutputIteratorT d_out, std::int64_t num_segments,
                         BeginOffsetIteratorT d_begin_offsets, EndOffsetIteratorT d_end_offsets,
                         cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    using Out = detail::host::output_value_t<OutputIteratorT, Value>;
    return detail::host::segmented_reduce_into(d_temp_storage, temp_storage_bytes, d_in, d_out, num_segments,
                                               d_begin_offsets, d_end_offsets, std::plus<>{}, Out{},
                                               detail::host::PlainItem{}, stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename BeginOffsetIteratorT,
            typename EndOffsetIteratorT>
  static cudaError_t Min(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                         OutputIteratorT d_out, std::int64_t num_segments,
                         BeginOffsetIteratorT d_begin_offsets, EndOffsetIteratorT d_end_offsets,
                         cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    return detail::host::segmented_reduce_into(
        d_temp_storage, temp_storage_bytes, d_in, d_out, num_segments, d_begin_offsets, d_end_offsets,
        cub::Min{}, std::numeric_limits<Value>::max(), detail::host::PlainItem{}, stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename BeginOffsetIteratorT,
            typename EndOffsetIteratorT>
  static cudaError_t Max(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                         OutputIteratorT d_out, std::int64_t num_segments,
                         BeginOffsetIteratorT d_begin_offsets, EndOffsetIteratorT d_end_offsets,
                         cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    return detail::host::segmented_reduce_into(
        d_temp_storage, temp_storage_bytes, d_in, d_out, num_segments, d_begin_offsets, d_end_offsets,
        cub::Max{}, std::numeric_limits<Value>::lowest(), detail::host::PlainItem{}, stream);
  }

  // Into KeyValuePairs of the offset within the segment and the minimum.
  template <typename InputIteratorT, typename OutputIteratorT, typename BeginOffsetIteratorT,
            typename EndOffsetIteratorT>
  static cudaError_t ArgMin(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                            OutputIteratorT d_out, std::int64_t num_segments,
                            BeginOffsetIteratorT d_begin_offsets, EndOffsetIteratorT d_end_offsets,
                            cudaStream_t stream = 0) {
    using Pair = detail::host::value_t<OutputIteratorT>;
    using Value = typename Pair::Value;
    using Offset = typename Pair::Key;
    return detail::host::segmented_reduce_into(
        d_temp_storage, temp_storage_bytes, d_in, d_out, num_segments, d_begin_offsets, d_end_offsets,
        cub::ArgMin{}, KeyValuePair<Offset, Value>(1, std::numeric_limits<Value>::max()),
        detail::host::PairItem<Offset, Value>{}, stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename BeginOffsetIteratorT,
            typename EndOffsetIteratorT>
  static cudaError_t ArgMax(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                            OutputIteratorT d_out, std::int64_t num_segments,
                            BeginOffsetIteratorT d_begin_offsets, EndOffsetIteratorT d_end_offsets,
                            cudaStream_t stream = 0) {
    using Pair = detail::host::value_t<OutputIteratorT>;
    using Value = typename Pair::Value;
    using Offset = typename Pair::Key;
    return detail::host::segmented_reduce_into(
        d_temp_storage, temp_storage_bytes, d_in, d_out, num_segments, d_begin_offsets, d_end_offsets,
        cub::ArgMax{}, KeyValuePair<Offset, Value>(1, std::numeric_limits<Value>::lowest()),
        detail::host::PairItem<Offset, Value>{}, stream);
  }
};

}  // namespace cub
