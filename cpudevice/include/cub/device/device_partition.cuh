// cub::DevicePartition: the items a predicate or a flag keeps, in order, at
// the front of the output, the others after them in reverse order, and the
// number kept, on the CPU device's worker threads, queued on the caller's
// stream.
#pragma once

#include <cub/device/dispatch/host_dispatch.cuh>

namespace cub {

namespace detail {
namespace host {

template <class In, class Out, class Count, class Keep>
cudaError_t partition_into(void* d_temp_storage, size_t& temp_storage_bytes, In d_in, Out d_out,
                           Count d_count, std::int64_t n, Keep keep, cudaStream_t stream) {
  Storage<1> storage{{0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  return enqueue(stream, [=]() mutable {
    const std::int64_t kept = compact(
        n, [&](std::int64_t i) { return keep(i); },
        [&](std::int64_t r, std::int64_t i) { d_out[r] = d_in[i]; },
        [&](std::int64_t i, std::int64_t r) { d_out[n - 1 - r] = d_in[i]; });
    put_value(d_count, kept);
  });
}

}  // namespace host
}  // namespace detail

struct DevicePartition {
  template <typename InputIteratorT, typename FlagIterator, typename OutputIteratorT,
            typename NumSelectedIteratorT, typename NumItemsT>
  static cudaError_t Flagged(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                             FlagIterator d_flags, OutputIteratorT d_out,
                             NumSelectedIteratorT d_num_selected_out, NumItemsT num_items,
                             cudaStream_t stream = 0) {
    return detail::host::partition_into(
        d_temp_storage, temp_storage_bytes, d_in, d_out, d_num_selected_out,
        static_cast<std::int64_t>(num_items),
        [d_flags](std::int64_t i) { return static_cast<bool>(d_flags[i]); }, stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename NumSelectedIteratorT,
            typename SelectOp, typename NumItemsT>
  static cudaError_t If(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                        OutputIteratorT d_out, NumSelectedIteratorT d_num_selected_out, NumItemsT num_items,
                        SelectOp select_op, cudaStream_t stream = 0) {
    return detail::host::partition_into(
        d_temp_storage, temp_storage_bytes, d_in, d_out, d_num_selected_out,
        static_cast<std::int64_t>(num_items),
        [d_in, select_op](std::int64_t i) mutable { return static_cast<bool>(select_op(d_in[i])); }, stream);
  }
};

}  // namespace cub
