// cub::DeviceRadixSort: a stable radix sort of integer and floating-point
// keys (and values with them), ascending or descending, on a range of the
// keys' bits, on the CPU device's worker threads, queued on the caller's
// stream. The forms with separate input and output leave the input alone
// and take an alternate buffer of keys (and of values) from the temporary
// storage; the DoubleBuffer forms use both buffers given and say in the
// selector, before the sort has run, which holds the result.
#pragma once

#include <cub/device/dispatch/host_radix_sort.cuh>

namespace cub {

namespace detail {
namespace host {

template <class Key, class Value>
cudaError_t radix_sort_copy(void* d_temp_storage, size_t& temp_storage_bytes, const Key* keys_in,
                            Key* keys_out, const Value* values_in, Value* values_out, std::int64_t n,
                            int begin_bit, int end_bit, bool descending, cudaStream_t stream) {
  constexpr bool has_values = !std::is_same_v<Value, NullType>;
  const std::size_t count = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
  Storage<2> storage{{count * sizeof(Key), has_values ? count * sizeof(Value) : 0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  Key* keys_alt = static_cast<Key*>(storage.part[0]);
  Value* values_alt = static_cast<Value*>(storage.part[1]);
  return enqueue(stream, [=] {
    if (radix_passes<Key, Value>(begin_bit, end_bit) == 0) {
      for_each_piece(Pieces(n, default_grain).count, [&](std::int64_t p) {
        const Pieces pieces(n, default_grain);
        for (std::int64_t i = pieces.begin(p), end = pieces.end(p); i < end; ++i) {
          keys_out[i] = keys_in[i];
          if constexpr (has_values) values_out[i] = values_in[i];
        }
      });
      return;
    }
    radix_sort(n, keys_in, values_in, keys_out, keys_alt, values_out, values_alt, begin_bit, end_bit,
               descending, 0, true);
  });
}

template <class Key, class Value>
cudaError_t radix_sort_double(void* d_temp_storage, size_t& temp_storage_bytes, DoubleBuffer<Key>& keys,
                              DoubleBuffer<Value>* values, std::int64_t n, int begin_bit, int end_bit,
                              bool descending, cudaStream_t stream) {
  Storage<1> storage{{0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  const int passes = radix_passes<Key, Value>(begin_bit, end_bit);
  const int last = passes % 2;
  Key* k0 = keys.Current();
  Key* k1 = keys.Alternate();
  Value* v0 = values != nullptr ? values->Current() : nullptr;
  Value* v1 = values != nullptr ? values->Alternate() : nullptr;
  const cudaError_t queued = enqueue(stream, [=] {
    radix_sort(n, static_cast<const Key*>(k0), static_cast<const Value*>(v0), k0, k1, v0, v1, begin_bit,
               end_bit, descending, last, true);
  });
  if (queued == cudaSuccess && last == 1) {
    keys.selector ^= 1;
    if (values != nullptr) values->selector ^= 1;
  }
  return queued;
}

}  // namespace host
}  // namespace detail

struct DeviceRadixSort {
  template <typename KeyT, typename ValueT, typename NumItemsT>
  static cudaError_t SortPairs(void* d_temp_storage, size_t& temp_storage_bytes, const KeyT* d_keys_in,
                               KeyT* d_keys_out, const ValueT* d_values_in, ValueT* d_values_out,
                               NumItemsT num_items, int begin_bit = 0, int end_bit = sizeof(KeyT) * 8,
                               cudaStream_t stream = 0) {
    return detail::host::radix_sort_copy(d_temp_storage, temp_storage_bytes, d_keys_in, d_keys_out,
                                         d_values_in, d_values_out, static_cast<std::int64_t>(num_items),
                                         begin_bit, end_bit, false, stream);
  }

  template <typename KeyT, typename ValueT, typename NumItemsT>
  static cudaError_t SortPairs(void* d_temp_storage, size_t& temp_storage_bytes, DoubleBuffer<KeyT>& d_keys,
                               DoubleBuffer<ValueT>& d_values, NumItemsT num_items, int begin_bit = 0,
                               int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    return detail::host::radix_sort_double(d_temp_storage, temp_storage_bytes, d_keys, &d_values,
                                           static_cast<std::int64_t>(num_items), begin_bit, end_bit, false,
                                           stream);
  }

  template <typename KeyT, typename ValueT, typename NumItemsT>
  static cudaError_t SortPairsDescending(void* d_temp_storage, size_t& temp_storage_bytes,
                                         const KeyT* d_keys_in, KeyT* d_keys_out, const ValueT* d_values_in,
                                         ValueT* d_values_out, NumItemsT num_items, int begin_bit = 0,
                                         int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    return detail::host::radix_sort_copy(d_temp_storage, temp_storage_bytes, d_keys_in, d_keys_out,
                                         d_values_in, d_values_out, static_cast<std::int64_t>(num_items),
                                         begin_bit, end_bit, true, stream);
  }

  template <typename KeyT, typename ValueT, typename NumItemsT>
  static cudaError_t SortPairsDescending(void* d_temp_storage, size_t& temp_storage_bytes,
                                         DoubleBuffer<KeyT>& d_keys, DoubleBuffer<ValueT>& d_values,
                                         NumItemsT num_items, int begin_bit = 0,
                                         int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    return detail::host::radix_sort_double(d_temp_storage, temp_storage_bytes, d_keys, &d_values,
                                           static_cast<std::int64_t>(num_items), begin_bit, end_bit, true,
                                           stream);
  }

  template <typename KeyT, typename NumItemsT>
  static cudaError_t SortKeys(void* d_temp_storage, size_t& temp_storage_bytes, const KeyT* d_keys_in,
                              KeyT* d_keys_out, NumItemsT num_items, int begin_bit = 0,
                              int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    return detail::host::radix_sort_copy<KeyT, NullType>(
        d_temp_storage, temp_storage_bytes, d_keys_in, d_keys_out, nullptr, nullptr,
        static_cast<std::int64_t>(num_items), begin_bit, end_bit, false, stream);
  }

  template <typename KeyT, typename NumItemsT>
  static cudaError_t SortKeys(void* d_temp_storage, size_t& temp_storage_bytes, DoubleBuffer<KeyT>& d_keys,
                              NumItemsT num_items, int begin_bit = 0, int end_bit = sizeof(KeyT) * 8,
                              cudaStream_t stream = 0) {
    return detail::host::radix_sort_double<KeyT, NullType>(d_temp_storage, temp_storage_bytes, d_keys,
                                                           nullptr, static_cast<std::int64_t>(num_items),
                                                           begin_bit, end_bit, false, stream);
  }

  template <typename KeyT, typename NumItemsT>
  static cudaError_t SortKeysDescending(void* d_temp_storage, size_t& temp_storage_bytes,
                                        const KeyT* d_keys_in, KeyT* d_keys_out, NumItemsT num_items,
                                        int begin_bit = 0, int end_bit = sizeof(KeyT) * 8,
                                        cudaStream_t stream = 0) {
    return detail::host::radix_sort_copy<KeyT, NullType>(
        d_temp_storage, temp_storage_bytes, d_keys_in, d_keys_out, nullptr, nullptr,
        static_cast<std::int64_t>(num_items), begin_bit, end_bit, true, stream);
  }

  template <typename KeyT, typename NumItemsT>
  static cudaError_t SortKeysDescending(void* d_temp_storage, size_t& temp_storage_bytes,
                                        DoubleBuffer<KeyT>& d_keys, NumItemsT num_items, int begin_bit = 0,
                                        int end_bit = sizeof(KeyT) * 8, cudaStream_t stream = 0) {
    return detail::host::radix_sort_double<KeyT, NullType>(d_temp_storage, temp_storage_bytes, d_keys,
                                                           nullptr, static_cast<std::int64_t>(num_items),
                                                           begin_bit, end_bit, true, stream);
  }
};

}  // namespace cub
