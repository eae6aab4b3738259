// cub::DeviceSegmentedRadixSort: DeviceRadixSort's sort of each segment
// [d_begin_offsets[i], d_end_offsets[i]) on its own (a segment whose end is
// not past its beginning is empty); items outside every segment are left
// alone. Segments are shared among the worker threads; a long one is
// sorted by all of them.
#pragma once

#include <cub/device/dispatch/host_radix_sort.cuh>

namespace cub {

namespace detail {
namespace host {

// Segments at least this long are sorted by all the workers, one at a time.
constexpr std::int64_t long_segment_items = std::int64_t{1} << 16;

template <class Key, class Value, class Begins, class Ends>
void sort_segments(std::int64_t num_segments, Begins begins, Ends ends, const Key* keys_in,
                   const Value* values_in, Key* keys0, Key* keys1, Value* values0, Value* values1,
                   int begin_bit, int end_bit, bool descending, int last) {
  constexpr bool has_values = !std::is_same_v<Value, NullType>;
  auto sort_one = [&](std::int64_t s, bool parallel) {
    const std::int64_t b = static_cast<std::int64_t>(begins[s]);
    const std::int64_t e = static_cast<std::int64_t>(ends[s]);
    if (e <= b) return;
    if (radix_passes<Key, Value>(begin_bit, end_bit) == 0) {
      // No bits to sort on: the copy form gives the segment as it is.
      if (keys_in != keys0)
        for (std::int64_t i = b; i < e; ++i) {
          keys0[i] = keys_in[i];
          if constexpr (has_values) values0[i] = values_in[i];
        }
      return;
    }
    radix_sort(e - b, keys_in + b, has_values ? values_in + b : nullptr, keys0 + b, keys1 + b,
               has_values ? values0 + b : nullptr, has_values ? values1 + b : nullptr, begin_bit, end_bit,
               descending, last, parallel);
  };
  const Pieces pieces(num_segments, 64);
  for_each_piece(pieces.count, [&](std::int64_t p) {
    for (std::int64_t s = pieces.begin(p), end = pieces.end(p); s < end; ++s)
      if (static_cast<std::int64_t>(ends[s]) - static_cast<std::int64_t>(begins[s]) < long_segment_items)
        sort_one(s, false);
  });
  for (std::int64_t s = 0; s < num_segments; ++s)
    if (static_cast<std::int64_t>(ends[s]) - static_cast<std::int64_t>(begins[s]) >= long_segment_items)
      sort_one(s, true);
}

template <class Key, class Value, class Begins, class Ends>
cudaError_t segmented_sort_copy(void* d_temp_storage, size_t& temp_storage_bytes, const Key* keys_in,
                                Key* keys_out, const Value* values_in, Value* values_out,
                                std::int64_t num_items, std::int64_t num_segments, Begins begins, Ends ends,
                                int begin_bit, int end_bit, bool descending, cudaStream_t stream) {
  constexpr bool has_values = !std::is_same_v<Value, NullType>;
  const std::size_t count = static_cast<std::size_t>(std::max<std::int64_t>(num_items, 0));
  Storage<2> storage{{count * sizeof(Key), has_values ? count * sizeof(Value) : 0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  Key* keys_alt = static_cast<Key*>(storage.part[0]);
  Value* values_alt = static_cast<Value*>(storage.part[1]);
  return enqueue(stream, [=] {
    sort_segments(num_segments, begins, ends, keys_in, values_in, keys_out, keys_alt, values_out, values_alt,
                  begin_bit, end_bit, descending, 0);
  });
}

template <class Key, class Value, class Begins, class Ends>
cudaError_t segmented_sort_double(void* d_temp_storage, size_t& temp_storage_bytes, DoubleBuffer<Key>& keys,
                                  DoubleBuffer<Value>* values, std::int64_t num_segments, Begins begins,
                                  Ends ends, int begin_bit, int end_bit, bool descending,
                                  cudaStream_t stream) {
  Storage<1> storage{{0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  const int last = radix_passes<Key, Value>(begin_bit, end_bit) % 2;
  Key* k0 = keys.Current();
  Key* k1 = keys.Alternate();
  Value* v0 = values != nullptr ? values->Current() : nullptr;
  Value* v1 = values != nullptr ? values->Alternate() : nullptr;
  const cudaError_t queued = enqueue(stream, [=] {
    sort_segments(num_segments, begins, ends, static_cast<const Key*>(k0), static_cast<const Value*>(v0), k0,
                  k1, v0, v1, begin_bit, end_bit, descending, last);
  });
  if (queued == cudaSuccess && last == 1) {
    keys.selector ^= 1;
    if (values != nullptr) values->selector ^= 1;
  }
  return queued;
}

}  // namespace host
}  // namespace detail

struct DeviceSegmentedRadixSort {
  template <typename KeyT, typename ValueT, typename BeginOffsetIteratorT, typename EndOffsetIteratorT>
  static cudaError_t SortPairs(void* d_temp_storage, size_t& temp_storage_bytes, const KeyT* d_keys_in,
                               KeyT* d_keys_out, const ValueT* d_values_in, ValueT* d_values_out,
                               int num_items, int num_segments, BeginOffsetIteratorT d_begin_offsets,
                               EndOffsetIteratorT d_end_offsets, int begin_bit = 0,
                               int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    return detail::host::segmented_sort_copy(
        d_temp_storage, temp_storage_bytes, d_keys_in, d_keys_out, d_values_in, d_values_out, num_items,
        num_segments, d_begin_offsets, d_end_offsets, begin_bit, end_bit, false, stream);
  }

  template <typename KeyT, typename ValueT, typename BeginOffsetIteratorT, typename EndOffsetIteratorT>
  static cudaError_t SortPairs(void* d_temp_storage, size_t& temp_storage_bytes, DoubleBuffer<KeyT>& d_keys,
                               DoubleBuffer<ValueT>& d_values, int num_items, int num_segments,
                               BeginOffsetIteratorT d_begin_offsets, EndOffsetIteratorT d_end_offsets,
                               int begin_bit = 0, int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    (void)num_items;
    return detail::host::segmented_sort_double(d_temp_storage, temp_storage_bytes, d_keys, &d_values,
                                               num_segments, d_begin_offsets, d_end_offsets, begin_bit,
                                               end_bit, false, stream);
  }

  template <typename KeyT, typename ValueT, typename BeginOffsetIteratorT, typename EndOffsetIteratorT>
  static cudaError_t SortPairsDescending(void* d_temp_storage, size_t& temp_storage_bytes,
                                         const KeyT* d_keys_in, KeyT* d_keys_out, const ValueT* d_values_in,
                                         ValueT* d_values_out, int num_items, int num_segments,
                                         BeginOffsetIteratorT d_begin_offsets,
                                         EndOffsetIteratorT d_end_offsets, int begin_bit = 0,
                                         int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    return detail::host::segmented_sort_copy(
        d_temp_storage, temp_storage_bytes, d_keys_in, d_keys_out, d_values_in, d_values_out, num_items,
        num_segments, d_begin_offsets, d_end_offsets, begin_bit, end_bit, true, stream);
  }

  template <typename KeyT, typename ValueT, typename BeginOffsetIteratorT, typename EndOffsetIteratorT>
  static cudaError_t SortPairsDescending(void* d_temp_storage, size_t& temp_storage_bytes,
                                         DoubleBuffer<KeyT>& d_keys, DoubleBuffer<ValueT>& d_values,
                                         int num_items, int num_segments,
                                         BeginOffsetIteratorT d_begin_offsets,
                                         EndOffsetIteratorT d_end_offsets, int begin_bit = 0,
                                         int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    (void)num_items;
    return detail::host::segmented_sort_double(d_temp_storage, temp_storage_bytes, d_keys, &d_values,
                                               num_segments, d_begin_offsets, d_end_offsets, begin_bit,
                                               end_bit, true, stream);
  }

  template <typename KeyT, typename BeginOffsetIteratorT, typename EndOffsetIteratorT>
  static cudaError_t SortKeys(void* d_temp_storage, size_t& temp_storage_bytes, const KeyT* d_keys_in,
                              KeyT* d_keys_out, int num_items, int num_segments,
                              BeginOffsetIteratorT d_begin_offsets, EndOffsetIteratorT d_end_offsets,
                              int begin_bit = 0, int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    return detail::host::segmented_sort_copy<KeyT, NullType>(
        d_temp_storage, temp_storage_bytes, d_keys_in, d_keys_out, nullptr, nullptr, num_items, num_segments,
        d_begin_offsets, d_end_offsets, begin_bit, end_bit, false, stream);
  }

  template <typename KeyT, typename BeginOffsetIteratorT, typename EndOffsetIteratorT>
  static cudaError_t SortKeys(void* d_temp_storage, size_t& temp_storage_bytes, DoubleBuffer<KeyT>& d_keys,
                              int num_items, int num_segments, BeginOffsetIteratorT d_begin_offsets,
                              EndOffsetIteratorT d_end_offsets, int begin_bit = 0,
                              int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    (void)num_items;
    return detail::host::segmented_sort_double<KeyT, NullType>(
        d_temp_storage, temp_storage_bytes, d_keys, nullptr, num_segments, d_begin_offsets, d_end_offsets,
        begin_bit, end_bit, false, stream);
  }

  template <typename KeyT, typename BeginOffsetIteratorT, typename EndOffsetIteratorT>
  static cudaError_t SortKeysDescending(void* d_temp_storage, size_t& temp_storage_bytes,
                                        const KeyT* d_keys_in, KeyT* d_keys_out, int num_items,
                                        int num_segments, BeginOffsetIteratorT d_begin_offsets,
                                        EndOffsetIteratorT d_end_offsets, int begin_bit = 0,
                                        int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    return detail::host::segmented_sort_copy<KeyT, NullType>(
        d_temp_storage, temp_storage_bytes, d_keys_in, d_keys_out, nullptr, nullptr, num_items, num_segments,
        d_begin_offsets, d_end_offsets, begin_bit, end_bit, true, stream);
  }

  template <typename KeyT, typename BeginOffsetIteratorT, typename EndOffsetIteratorT>
  static cudaError_t SortKeysDescending(void* d_temp_storage, size_t& temp_storage_bytes,
                                        DoubleBuffer<KeyT>& d_keys, int num_items, int num_segments,
                                        BeginOffsetIteratorT d_begin_offsets,
                                        EndOffsetIteratorT d_end_offsets, int begin_bit = 0,
                                        int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    (void)num_items;
    return detail::host::segmented_sort_double<KeyT, NullType>(
        d_temp_storage, temp_storage_bytes, d_keys, nullptr, num_segments, d_begin_offsets, d_end_offsets,
        begin_bit, end_bit, true, stream);
  }
};

}  // namespace cub
