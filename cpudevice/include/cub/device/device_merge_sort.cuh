// cub::DeviceMergeSort: a comparison sort of keys (and items with them)
// by `compare_op`, stable in every form (CUB promises it only for the
// Stable ones), on the CPU device's worker threads, queued on the caller's
// stream: pieces sorted on their own, then merged pairwise. The keys and
// their places are sorted in the temporary storage, then the keys and items
// are written back in their new order.
#pragma once

#include <cub/device/dispatch/host_dispatch.cuh>
#include <cub/util_type.cuh>

namespace cub {

namespace detail {
namespace host {

template <class Key>
struct Placed {
  Key key;
  std::int64_t place;
};

template <class KeysIn, class ItemsIn, class KeysOut, class ItemsOut, class Compare>
cudaError_t merge_sort_into(void* d_temp_storage, size_t& temp_storage_bytes, KeysIn keys_in,
                            ItemsIn items_in, KeysOut keys_out, ItemsOut items_out, std::int64_t n,
                            Compare compare, cudaStream_t stream) {
  using Key = value_t<KeysIn>;
  constexpr bool has_items = !std::is_same_v<ItemsIn, NullType*>;
  using Item = std::conditional_t<has_items, value_t<ItemsIn>, NullType>;
  const std::size_t count = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
  Storage<3> storage{
      {count * sizeof(Placed<Key>), count * sizeof(Placed<Key>), has_items ? count * sizeof(Item) : 0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  Placed<Key>* a = static_cast<Placed<Key>*>(storage.part[0]);
  Placed<Key>* b = static_cast<Placed<Key>*>(storage.part[1]);
  Item* items = static_cast<Item*>(storage.part[2]);
  return enqueue(stream, [=]() mutable {
    const Pieces pieces(n, std::int64_t{1} << 14);
    auto less = [&](const Placed<Key>& x, const Placed<Key>& y) {
      return static_cast<bool>(compare(x.key, y.key));
    };
    for_each_piece(pieces.count, [&](std::int64_t p) {
      const std::int64_t begin = pieces.begin(p), end = pieces.end(p);
      for (std::int64_t i = begin; i < end; ++i) {
        new (a + i) Placed<Key>{keys_in[i], i};
        new (b + i) Placed<Key>{keys_in[i], i};
        if constexpr (has_items) new (items + i) Item(items_in[i]);
      }
      std::stable_sort(a + begin, a + end, less);
    });
    Placed<Key>* from = a;
    Placed<Key>* to = b;
    for (std::int64_t width = pieces.size; width < n; width *= 2) {
      const std::int64_t pairs = (n + 2 * width - 1) / (2 * width);
      for_each_piece(pairs, [&](std::int64_t p) {
        const std::int64_t lo = p * 2 * width;
        const std::int64_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
        std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, less);
      });
      std::swap(from, to);
    }
    for_each_piece(pieces.count, [&](std::int64_t p) {
      for (std::int64_t i = pieces.begin(p), end = pieces.end(p); i < end; ++i) {
        keys_out[i] = from[i].key;
        if constexpr (has_items) items_out[i] = items[from[i].place];
      }
    });
    if constexpr (!std::is_trivially_destructible_v<Key> || !std::is_trivially_destructible_v<Item>) {
      for (std::int64_t i = 0; i < n; ++i) {
        a[i].~Placed<Key>();
        b[i].~Placed<Key>();
        if constexpr (has_items) items[i].~Item();
      }
    }
  });
}

}  // namespace host
}  // namespace detail

struct DeviceMergeSort {
  template <typename KeyIteratorT, typename ValueIteratorT, typename OffsetT, typename CompareOpT>
  static cudaError_t SortPairs(void* d_temp_storage, size_t& temp_storage_bytes, KeyIteratorT d_keys,
                               ValueIteratorT d_items, OffsetT num_items, CompareOpT compare_op,
                               cudaStream_t stream = 0) {
    return detail::host::merge_sort_into(d_temp_storage, temp_storage_bytes, d_keys, d_items, d_keys, d_items,
                                         static_cast<std::int64_t>(num_items), compare_op, stream);
  }

  template <typename KeyInputIteratorT, typename ValueInputIteratorT, typename KeyIteratorT,
            typename ValueIteratorT, typename OffsetT, typename CompareOpT>
  static cudaError_t SortPairsCopy(void* d_temp_storage, size_t& temp_storage_bytes,
                                   KeyInputIteratorT d_input_keys, ValueInputIteratorT d_input_items,
                                   KeyIteratorT d_output_keys, ValueIteratorT d_output_items,
                                   OffsetT num_items, CompareOpT compare_op, cudaStream_t stream = 0) {
    return detail::host::merge_sort_into(d_temp_storage, temp_storage_bytes, d_input_keys, d_input_items,
                                         d_output_keys, d_output_items, static_cast<std::int64_t>(num_items),
                                         compare_op, stream);
  }

  template <typename KeyIteratorT, typename OffsetT, typename CompareOpT>
  static cudaError_t SortKeys(void* d_temp_storage, size_t& temp_storage_bytes, KeyIteratorT d_keys,
                              OffsetT num_items, CompareOpT compare_op, cudaStream_t stream = 0) {
    return detail::host::merge_sort_into(
        d_temp_storage, temp_storage_bytes, d_keys, static_cast<NullType*>(nullptr), d_keys,
        static_cast<NullType*>(nullptr), static_cast<std::int64_t>(num_items), compare_op, stream);
  }

  template <typename KeyInputIteratorT, typename KeyIteratorT, typename OffsetT, typename CompareOpT>
  static cudaError_t SortKeysCopy(void* d_temp_storage, size_t& temp_storage_bytes,
                                  KeyInputIteratorT d_input_keys, KeyIteratorT d_output_keys,
                                  OffsetT num_items, CompareOpT compare_op, cudaStream_t stream = 0) {
    return detail::host::merge_sort_into(
        d_temp_storage, temp_storage_bytes, d_input_keys, static_cast<NullType*>(nullptr), d_output_keys,
        static_cast<NullType*>(nullptr), static_cast<std::int64_t>(num_items), compare_op, stream);
  }

  template <typename KeyIteratorT, typename ValueIteratorT, typename OffsetT, typename CompareOpT>
  static cudaError_t StableSortPairs(void* d_temp_storage, size_t& temp_storage_bytes, KeyIteratorT d_keys,
                                     ValueIteratorT d_items, OffsetT num_items, CompareOpT compare_op,
                                     cudaStream_t stream = 0) {
    return SortPairs(d_temp_storage, temp_storage_bytes, d_keys, d_items, num_items, compare_op, stream);
  }

  template <typename KeyIteratorT, typename OffsetT, typename CompareOpT>
  static cudaError_t StableSortKeys(void* d_temp_storage, size_t& temp_storage_bytes, KeyIteratorT d_keys,
                                    OffsetT num_items, CompareOpT compare_op, cudaStream_t stream = 0) {
    return SortKeys(d_temp_storage, temp_storage_bytes, d_keys, num_items, compare_op, stream);
  }

  template <typename KeyInputIteratorT, typename KeyIteratorT, typename OffsetT, typename CompareOpT>
  static cudaError_t StableSortKeysCopy(void* d_temp_storage, size_t& temp_storage_bytes,
                                        KeyInputIteratorT d_input_keys, KeyIteratorT d_output_keys,
                                        OffsetT num_items, CompareOpT compare_op, cudaStream_t stream = 0) {
    return SortKeysCopy(d_temp_storage, temp_storage_bytes, d_input_keys, d_output_keys, num_items,
                        compare_op, stream);
  }
};

}  // namespace cub
