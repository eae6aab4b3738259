// cub::DeviceSelect: the items a predicate or a flag keeps, in order, and
// their number, on the CPU device's worker threads, queued on the caller's
// stream. Unique keeps the first item of each run of equal ones. The
// in-place forms (d_data) keep the items at the front of the range.
#pragma once

#include <cub/device/dispatch/host_dispatch.cuh>

namespace cub {

namespace detail {
namespace host {

template <class In, class Out, class Count, class Keep>
cudaError_t select_into(void* d_temp_storage, size_t& temp_storage_bytes, In d_in, Out d_out, Count d_count,
                        std::int64_t n, Keep keep, cudaStream_t stream) {
  Storage<1> storage{{0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  return enqueue(stream, [=]() mutable {
    const std::int64_t kept = compact(
        n, [&](std::int64_t i) { return keep(i); },
        [&](std::int64_t r, std::int64_t i) { d_out[r] = d_in[i]; }, [](std::int64_t, std::int64_t) {});
    put_value(d_count, kept);
  });
}

// In place: one pass in order, each kept item moved down to its place.
template <class Data, class Count, class Keep>
cudaError_t select_in_place(void* d_temp_storage, size_t& temp_storage_bytes, Data d_data, Count d_count,
                            std::int64_t n, Keep keep, cudaStream_t stream) {
  Storage<1> storage{{0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  return enqueue(stream, [=]() mutable {
    std::int64_t kept = 0;
    for (std::int64_t i = 0; i < n; ++i)
      if (keep(i)) {
        if (kept != i) d_data[kept] = d_data[i];
        ++kept;
      }
    put_value(d_count, kept);
  });
}

}  // namespace host
}  // namespace detail

struct DeviceSelect {
  template <typename InputIteratorT, typename FlagIterator, typename OutputIteratorT,
            typename NumSelectedIteratorT>
  static cudaError_t Flagged(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                             FlagIterator d_flags, OutputIteratorT d_out,
                             NumSelectedIteratorT d_num_selected_out, std::int64_t num_items,
                             cudaStream_t stream = 0) {
    return detail::host::select_into(
        d_temp_storage, temp_storage_bytes, d_in, d_out, d_num_selected_out, num_items,
        [d_flags](std::int64_t i) { return static_cast<bool>(d_flags[i]); }, stream);
  }

  template <typename IteratorT, typename FlagIterator, typename NumSelectedIteratorT>
  static cudaError_t Flagged(void* d_temp_storage, size_t& temp_storage_bytes, IteratorT d_data,
                             FlagIterator d_flags, NumSelectedIteratorT d_num_selected_out,
                             std::int64_t num_items, cudaStream_t stream = 0) {
    return detail::host::select_in_place(
        d_temp_storage, temp_storage_bytes, d_data, d_num_selected_out, num_items,
        [d_flags](std::int64_t i) { return static_cast<bool>(d_flags[i]); }, stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename NumSelectedIteratorT,
            typename SelectOp>
  static cudaError_t If(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                        OutputIteratorT d_out, NumSelectedIteratorT d_num_selected_out,
                        std::int64_t num_items, SelectOp select_op, cudaStream_t stream = 0) {
    return detail::host::select_into(
        d_temp_storage, temp_storage_bytes, d_in, d_out, d_num_selected_out, num_items,
        [d_in, select_op](std::int64_t i) mutable { return static_cast<bool>(select_op(d_in[i])); }, stream);
  }

  template <typename IteratorT, typename NumSelectedIteratorT, typename SelectOp>
  static cudaError_t If(void* d_temp_storage, size_t& temp_storage_bytes, IteratorT d_data,
                        NumSelectedIteratorT d_num_selected_out, std::int64_t num_items, SelectOp select_op,
                        cudaStream_t stream = 0) {
    return detail::host::select_in_place(
        d_temp_storage, temp_storage_bytes, d_data, d_num_selected_out, num_items,
        [d_data, select_op](std::int64_t i) mutable { return static_cast<bool>(select_op(d_data[i])); },
        stream);
  }

  // The items whose flag passes `select_op`.
  template <typename InputIteratorT, typename FlagIterator, typename OutputIteratorT,
            typename NumSelectedIteratorT, typename SelectOp>
  static cudaError_t FlaggedIf(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                               FlagIterator d_flags, OutputIteratorT d_out,
                               NumSelectedIteratorT d_num_selected_out, std::int64_t num_items,
                               SelectOp select_op, cudaStream_t stream = 0) {
    return detail::host::select_into(
        d_temp_storage, temp_storage_bytes, d_in, d_out, d_num_selected_out, num_items,
        [d_flags, select_op](std::int64_t i) mutable { return static_cast<bool>(select_op(d_flags[i])); },
        stream);
  }

  template <typename IteratorT, typename FlagIterator, typename NumSelectedIteratorT, typename SelectOp>
  static cudaError_t FlaggedIf(void* d_temp_storage, size_t& temp_storage_bytes, IteratorT d_data,
                               FlagIterator d_flags, NumSelectedIteratorT d_num_selected_out,
                               std::int64_t num_items, SelectOp select_op, cudaStream_t stream = 0) {
    return detail::host::select_in_place(
        d_temp_storage, temp_storage_bytes, d_data, d_num_selected_out, num_items,
        [d_flags, select_op](std::int64_t i) mutable { return static_cast<bool>(select_op(d_flags[i])); },
        stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename NumSelectedIteratorT>
  static cudaError_t Unique(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                            OutputIteratorT d_out, NumSelectedIteratorT d_num_selected_out,
                            std::int64_t num_items, cudaStream_t stream = 0) {
    return detail::host::select_into(
        d_temp_storage, temp_storage_bytes, d_in, d_out, d_num_selected_out, num_items,
        [d_in](std::int64_t i) { return i == 0 || !(d_in[i] == d_in[i - 1]); }, stream);
  }
};

}  // namespace cub
