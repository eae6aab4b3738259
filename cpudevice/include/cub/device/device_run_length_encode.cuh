// cub::DeviceRunLengthEncode: the runs of equal items (==). Encode gives
// each run's item and length; NonTrivialRuns the offset and length of each
// run longer than one item. Both give the number of runs, on the CPU
// device's worker threads, queued on the caller's stream.
#pragma once

#include <cub/device/dispatch/host_dispatch.cuh>

namespace cub {

struct DeviceRunLengthEncode {
  template <typename InputIteratorT, typename UniqueOutputIteratorT, typename LengthsOutputIteratorT,
            typename NumRunsOutputIteratorT>
  static cudaError_t Encode(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                            UniqueOutputIteratorT d_unique_out, LengthsOutputIteratorT d_counts_out,
                            NumRunsOutputIteratorT d_num_runs_out, int num_items, cudaStream_t stream = 0) {
    detail::host::Storage<1> storage{{0}};
    bool run = false;
    const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
    if (e != cudaSuccess || !run) return e;
    const std::int64_t n = num_items;
    return detail::host::enqueue(stream, [=]() mutable {
      auto head = [&](std::int64_t i) { return i == 0 || !(d_in[i] == d_in[i - 1]); };
      const std::int64_t runs = detail::host::compact(
          n, head,
          [&](std::int64_t r, std::int64_t i) {
            d_unique_out[r] = d_in[i];
            std::int64_t j = i + 1;
            while (j < n && !head(j)) ++j;
            detail::host::put_value(d_counts_out + r, j - i);
          },
          [](std::int64_t, std::int64_t) {});
      detail::host::put_value(d_num_runs_out, runs);
    });
  }

  template <typename InputIteratorT, typename OffsetsOutputIteratorT, typename LengthsOutputIteratorT,
            typename NumRunsOutputIteratorT>
  static cudaError_t NonTrivialRuns(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                                    OffsetsOutputIteratorT d_offsets_out,
                                    LengthsOutputIteratorT d_lengths_out,
                                    NumRunsOutputIteratorT d_num_runs_out, int num_items,
                                    cudaStream_t stream = 0) {
    detail::host::Storage<1> storage{{0}};
    bool run = false;
    const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
    if (e != cudaSuccess || !run) return e;
    const std::int64_t n = num_items;
    return detail::host::enqueue(stream, [=]() mutable {
      auto head = [&](std::int64_t i) { return i == 0 || !(d_in[i] == d_in[i - 1]); };
      const std::int64_t runs = detail::host::compact(
          n, [&](std::int64_t i) { return head(i) && i + 1 < n && d_in[i + 1] == d_in[i]; },
          [&](std::int64_t r, std::int64_t i) {
            std::int64_t j = i + 1;
            while (j < n && !head(j)) ++j;
            detail::host::put_value(d_offsets_out + r, i);
            detail::host::put_value(d_lengths_out + r, j - i);
          },
          [](std::int64_t, std::int64_t) {});
      detail::host::put_value(d_num_runs_out, runs);
    });
  }
};

}  // namespace cub
