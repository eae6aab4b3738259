// cub::DeviceHistogram: counts of samples in bins of even width
// (HistogramEven: num_levels - 1 bins over [lower_level, upper_level)) or
// between given levels (HistogramRange: bin i is [d_levels[i],
// d_levels[i + 1])), for one channel or several interleaved ones (the Multi
// forms: NUM_CHANNELS samples a pixel, the first NUM_ACTIVE_CHANNELS
// counted), over a range or rows of a pitched image (row_stride_bytes).
// Samples outside the levels are not counted. The bin of a sample is found
// as CUB finds it: (sample - lower) * bins / (upper - lower) in integers,
// (sample - lower) * (bins / (upper - lower)) in floating point. Each piece
// of the samples is counted by a worker thread on its own, queued on the
// caller's stream.
#pragma once

#include <cub/device/dispatch/host_dispatch.cuh>

namespace cub {

namespace detail {
namespace host {

template <class Level, class Sample>
struct EvenBins {
  using Common = std::common_type_t<Level, Sample>;
  Common lower, upper;
  int bins;
  int operator()(const Sample& s) const {
    const Common c = static_cast<Common>(s);
    if (!(c >= lower && c < upper)) return -1;
    int bin;
    if constexpr (std::is_floating_point_v<Common>) {
      const Common scale =
          static_cast<Common>(static_cast<Common>(bins) / static_cast<Common>(upper - lower));
      bin = static_cast<int>((c - lower) * scale);
    } else {
      using Wide = std::conditional_t<std::is_signed_v<Common>, __int128, unsigned __int128>;
      bin = static_cast<int>((static_cast<Wide>(c - lower) * static_cast<Wide>(bins)) /
                             static_cast<Wide>(upper - lower));
    }
    return std::min(bin, bins - 1);
  }
};

template <class Level, class Sample>
struct RangeBins {
  const Level* levels;
  int num_levels;
  int operator()(const Sample& s) const {
    const Level* end = levels + num_levels;
    const Level* above = std::upper_bound(levels, end, static_cast<Level>(s),
                                          [](const Level& a, const Level& b) { return a < b; });
    const int bin = static_cast<int>(above - levels) - 1;
    return bin < 0 || bin >= num_levels - 1 ? -1 : bin;
  }
};

template <int Channels, int Active, class Samples, class Counter, class Bins>
cudaError_t histogram_into(void* d_temp_storage, size_t& temp_storage_bytes, Samples d_samples,
                           Counter* const (&d_histogram)[Active], const Bins (&bins)[Active],
                           const int (&counts)[Active], std::int64_t row_pixels, std::int64_t rows,
                           std::int64_t row_stride, cudaStream_t stream) {
  static_assert(Active >= 1 && Active <= Channels, "NUM_ACTIVE_CHANNELS lies in [1, NUM_CHANNELS]");
  Storage<1> storage{{0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  struct Channel {
    Counter* out;
    Bins bins;
    int count;
  };
  std::vector<Channel> channels;
  for (int c = 0; c < Active; ++c) channels.push_back({d_histogram[c], bins[c], std::max(counts[c], 0)});
  return enqueue(stream, [=] {
    const std::int64_t pixels = row_pixels * rows;
    const Pieces pieces(pixels, std::int64_t{1} << 16);
    std::size_t offset[Active + 1] = {0};
    for (int c = 0; c < Active; ++c) offset[c + 1] = offset[c] + static_cast<std::size_t>(channels[c].count);
    std::vector<std::int64_t> local(static_cast<std::size_t>(pieces.count) * offset[Active], 0);
    for_each_piece(pieces.count, [&](std::int64_t p) {
      std::int64_t* mine = local.data() + static_cast<std::size_t>(p) * offset[Active];
      for (std::int64_t px = pieces.begin(p), end = pieces.end(p); px < end; ++px) {
        const std::int64_t row = px / row_pixels, column = px % row_pixels;
        const std::int64_t at = row * row_stride + column * Channels;
        for (int c = 0; c < Active; ++c) {
          const int bin = channels[c].bins(d_samples[at + c]);
          if (bin >= 0) ++mine[offset[c] + static_cast<std::size_t>(bin)];
        }
      }
    });
    for (int c = 0; c < Active; ++c)
      for (int b = 0; b < channels[c].count; ++b) {
        std::int64_t total = 0;
        for (std::int64_t p = 0; p < pieces.count; ++p)
          total +=
              local[static_cast<std::size_t>(p) * offset[Active] + offset[c] + static_cast<std::size_t>(b)];
        channels[c].out[b] = static_cast<Counter>(total);
      }
  });
}

// The samples a row holds, pitch included, from a stride in bytes.
template <class Samples>
std::int64_t stride_in_samples(std::size_t row_stride_bytes) {
  return static_cast<std::int64_t>(row_stride_bytes / sizeof(value_t<Samples>));
}

}  // namespace host
}  // namespace detail

struct DeviceHistogram {
  template <int NUM_CHANNELS, int NUM_ACTIVE_CHANNELS, typename SampleIteratorT, typename CounterT,
            typename LevelT, typename OffsetT>
  static cudaError_t MultiHistogramEven(void* d_temp_storage, size_t& temp_storage_bytes,
                                        SampleIteratorT d_samples, CounterT* d_histogram[NUM_ACTIVE_CHANNELS],
                                        const int num_levels[NUM_ACTIVE_CHANNELS],
                                        const LevelT lower_level[NUM_ACTIVE_CHANNELS],
                                        const LevelT upper_level[NUM_ACTIVE_CHANNELS], OffsetT num_row_pixels,
                                        OffsetT num_rows, size_t row_stride_bytes, cudaStream_t stream = 0) {
    using Sample = detail::host::value_t<SampleIteratorT>;
    using Bins = detail::host::EvenBins<LevelT, Sample>;
    Bins bins[NUM_ACTIVE_CHANNELS];
    int counts[NUM_ACTIVE_CHANNELS];
    CounterT* outs[NUM_ACTIVE_CHANNELS];
    for (int c = 0; c < NUM_ACTIVE_CHANNELS; ++c) {
      bins[c] = Bins{static_cast<typename Bins::Common>(lower_level[c]),
                     static_cast<typename Bins::Common>(upper_level[c]), num_levels[c] - 1};
      counts[c] = num_levels[c] - 1;
      outs[c] = d_histogram[c];
    }
    return detail::host::histogram_into<NUM_CHANNELS, NUM_ACTIVE_CHANNELS>(
        d_temp_storage, temp_storage_bytes, d_samples, outs, bins, counts,
        static_cast<std::int64_t>(num_row_pixels), static_cast<std::int64_t>(num_rows),
        detail::host::stride_in_samples<SampleIteratorT>(row_stride_bytes), stream);
  }

  template <int NUM_CHANNELS, int NUM_ACTIVE_CHANNELS, typename SampleIteratorT, typename CounterT,
            typename LevelT, typename OffsetT>
  static cudaError_t MultiHistogramEven(void* d_temp_storage, size_t& temp_storage_bytes,
                                        SampleIteratorT d_samples, CounterT* d_histogram[NUM_ACTIVE_CHANNELS],
                                        const int num_levels[NUM_ACTIVE_CHANNELS],
                                        const LevelT lower_level[NUM_ACTIVE_CHANNELS],
                                        const LevelT upper_level[NUM_ACTIVE_CHANNELS], OffsetT num_pixels,
                                        cudaStream_t stream = 0) {
    using Sample = detail::host::value_t<SampleIteratorT>;
    return MultiHistogramEven<NUM_CHANNELS, NUM_ACTIVE_CHANNELS>(
        d_temp_storage, temp_storage_bytes, d_samples, d_histogram, num_levels, lower_level, upper_level,
        num_pixels, OffsetT(1), sizeof(Sample) * NUM_CHANNELS * static_cast<size_t>(num_pixels), stream);
  }

  template <typename SampleIteratorT, typename CounterT, typename LevelT, typename OffsetT>
  static cudaError_t HistogramEven(void* d_temp_storage, size_t& temp_storage_bytes,
                                   SampleIteratorT d_samples, CounterT* d_histogram, int num_levels,
                                   LevelT lower_level, LevelT upper_level, OffsetT num_samples,
                                   cudaStream_t stream = 0) {
    CounterT* histograms[1] = {d_histogram};
    const int levels[1] = {num_levels};
    const LevelT lower[1] = {lower_level};
    const LevelT upper[1] = {upper_level};
    return MultiHistogramEven<1, 1>(d_temp_storage, temp_storage_bytes, d_samples, histograms, levels, lower,
                                    upper, num_samples, stream);
  }

  template <typename SampleIteratorT, typename CounterT, typename LevelT, typename OffsetT>
  static cudaError_t HistogramEven(void* d_temp_storage, size_t& temp_storage_bytes,
                                   SampleIteratorT d_samples, CounterT* d_histogram, int num_levels,
                                   LevelT lower_level, LevelT upper_level, OffsetT num_row_samples,
                                   OffsetT num_rows, size_t row_stride_bytes, cudaStream_t stream = 0) {
    CounterT* histograms[1] = {d_histogram};
    const int levels[1] = {num_levels};
    const LevelT lower[1] = {lower_level};
    const LevelT upper[1] = {upper_level};
    return MultiHistogramEven<1, 1>(d_temp_storage, temp_storage_bytes, d_samples, histograms, levels, lower,
                                    upper, num_row_samples, num_rows, row_stride_bytes, stream);
  }

  template <int NUM_CHANNELS, int NUM_ACTIVE_CHANNELS, typename SampleIteratorT, typename CounterT,
            typename LevelT, typename OffsetT>
  static cudaError_t MultiHistogramRange(void* d_temp_storage, size_t& temp_storage_bytes,
                                         SampleIteratorT d_samples,
                                         CounterT* d_histogram[NUM_ACTIVE_CHANNELS],
                                         const int num_levels[NUM_ACTIVE_CHANNELS],
                                         const LevelT* const d_levels[NUM_ACTIVE_CHANNELS],
                                         OffsetT num_row_pixels, OffsetT num_rows, size_t row_stride_bytes,
                                         cudaStream_t stream = 0) {
    using Sample = detail::host::value_t<SampleIteratorT>;
    using Bins = detail::host::RangeBins<LevelT, Sample>;
    Bins bins[NUM_ACTIVE_CHANNELS];
    int counts[NUM_ACTIVE_CHANNELS];
    CounterT* outs[NUM_ACTIVE_CHANNELS];
    for (int c = 0; c < NUM_ACTIVE_CHANNELS; ++c) {
      bins[c] = Bins{d_levels[c], num_levels[c]};
      counts[c] = num_levels[c] - 1;
      outs[c] = d_histogram[c];
    }
    return detail::host::histogram_into<NUM_CHANNELS, NUM_ACTIVE_CHANNELS>(
        d_temp_storage, temp_storage_bytes, d_samples, outs, bins, counts,
        static_cast<std::int64_t>(num_row_pixels), static_cast<std::int64_t>(num_rows),
        detail::host::stride_in_samples<SampleIteratorT>(row_stride_bytes), stream);
  }

  template <int NUM_CHANNELS, int NUM_ACTIVE_CHANNELS, typename SampleIteratorT, typename CounterT,
            typename LevelT, typename OffsetT>
  static cudaError_t MultiHistogramRange(void* d_temp_storage, size_t& temp_storage_bytes,
                                         SampleIteratorT d_samples,
                                         CounterT* d_histogram[NUM_ACTIVE_CHANNELS],
                                         const int num_levels[NUM_ACTIVE_CHANNELS],
                                         const LevelT* const d_levels[NUM_ACTIVE_CHANNELS],
                                         OffsetT num_pixels, cudaStream_t stream = 0) {
    using Sample = detail::host::value_t<SampleIteratorT>;
    return MultiHistogramRange<NUM_CHANNELS, NUM_ACTIVE_CHANNELS>(
        d_temp_storage, temp_storage_bytes, d_samples, d_histogram, num_levels, d_levels, num_pixels,
        OffsetT(1), sizeof(Sample) * NUM_CHANNELS * static_cast<size_t>(num_pixels), stream);
  }

  template <typename SampleIteratorT, typename CounterT, typename LevelT, typename OffsetT>
  static cudaError_t HistogramRange(void* d_temp_storage, size_t& temp_storage_bytes,
                                    SampleIteratorT d_samples, CounterT* d_histogram, int num_levels,
                                    const LevelT* d_levels, OffsetT num_samples, cudaStream_t stream = 0) {
    CounterT* histograms[1] = {d_histogram};
    const int levels[1] = {num_levels};
    const LevelT* const level_arrays[1] = {d_levels};
    return MultiHistogramRange<1, 1>(d_temp_storage, temp_storage_bytes, d_samples, histograms, levels,
                                     level_arrays, num_samples, stream);
  }

  template <typename SampleIteratorT, typename CounterT, typename LevelT, typename OffsetT>
  static cudaError_t HistogramRange(void* d_temp_storage, size_t& temp_storage_bytes,
                                    SampleIteratorT d_samples, CounterT* d_histogram, int num_levels,
                                    const LevelT* d_levels, OffsetT num_row_samples, OffsetT num_rows,
                                    size_t row_stride_bytes, cudaStream_t stream = 0) {
    CounterT* histograms[1] = {d_histogram};
    const int levels[1] = {num_levels};
    const LevelT* const level_arrays[1] = {d_levels};
    return MultiHistogramRange<1, 1>(d_temp_storage, temp_storage_bytes, d_samples, histograms, levels,
                                     level_arrays, num_row_samples, num_rows, row_stride_bytes, stream);
  }
};

}  // namespace cub
