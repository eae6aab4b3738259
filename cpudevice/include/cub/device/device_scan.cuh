// cub::DeviceScan: prefix scans of a whole range, and scans restarting at
// each run of equal keys, on the CPU device's worker threads, queued on the
// caller's stream. The range is scanned in pieces: each piece's total
// first, then each piece from what comes before it. CUB leaves the order of
// a float scan's additions unspecified; this one's is that of the pieces,
// whose sizes depend on the range's length alone.
#pragma once

#include <cub/device/dispatch/host_dispatch.cuh>
#include <cub/thread/thread_operators.cuh>

namespace cub {

namespace detail {
namespace host {

template <class Accum, class In, class Out, class Op>
cudaError_t scan_into(void* d_temp_storage, size_t& temp_storage_bytes, In d_in, Out d_out, Op op,
                      std::optional<Accum> init, bool exclusive, std::int64_t n, cudaStream_t stream) {
  Storage<1> storage{{0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  return enqueue(stream, [=]() mutable {
    scan<Accum>(
        n, [&](std::int64_t i) { return d_in[i]; }, [&](std::int64_t i, const Accum& v) { d_out[i] = v; }, op,
        init, exclusive);
  });
}

// A scan restarting at each item whose key differs from the one before it
// (equal(previous, key) false); the exclusive one starts each run at `init`.
template <class Accum, class Keys, class In, class Out, class Op, class Equal>
cudaError_t scan_by_key_into(void* d_temp_storage, size_t& temp_storage_bytes, Keys d_keys, In d_in,
                             Out d_out, Op op, std::optional<Accum> init, Equal equal, std::int64_t n,
                             cudaStream_t stream) {
  Storage<1> storage{{0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  return enqueue(stream, [=]() mutable {
    const bool exclusive = init.has_value();
    auto head = [&](std::int64_t i) { return i == 0 || !equal(d_keys[i - 1], d_keys[i]); };
    auto start = [&](const auto& v) {
      return exclusive ? static_cast<Accum>(op(*init, v)) : static_cast<Accum>(v);
    };
    const Pieces pieces(n, default_grain);
    // The running value of the run open at the start of each piece.
    std::vector<std::optional<Accum>> carry(static_cast<std::size_t>(pieces.count + 1));
    if (pieces.count > 1) {
      std::vector<std::optional<Accum>> tail(static_cast<std::size_t>(pieces.count));
      std::vector<char> restarts(static_cast<std::size_t>(pieces.count), 0);
      for_each_piece(pieces.count - 1, [&](std::int64_t p) {
        std::optional<Accum> a;
        bool restarted = false;
        for (std::int64_t i = pieces.begin(p), end = pieces.end(p); i < end; ++i) {
          auto v = d_in[i];
          if (head(i)) {
            restarted = true;
            a.emplace(start(v));
          } else if (a) {
            a.emplace(static_cast<Accum>(op(*a, v)));
          } else {
            a.emplace(static_cast<Accum>(v));
          }
        }
        tail[static_cast<std::size_t>(p)] = a;
        restarts[static_cast<std::size_t>(p)] = restarted;
      });
      for (std::int64_t p = 0; p + 1 < pieces.count; ++p) {
        const auto& before = carry[static_cast<std::size_t>(p)];
        const auto& t = tail[static_cast<std::size_t>(p)];
        if (restarts[static_cast<std::size_t>(p)] || !before)
          carry[static_cast<std::size_t>(p + 1)] = t;
        else
          carry[static_cast<std::size_t>(p + 1)].emplace(static_cast<Accum>(op(*before, *t)));
      }
    }
    for_each_piece(pieces.count, [&](std::int64_t p) {
      std::optional<Accum> running = carry[static_cast<std::size_t>(p)];
      for (std::int64_t i = pieces.begin(p), end = pieces.end(p); i < end; ++i) {
        auto v = d_in[i];
        if (head(i)) {
          if (exclusive) d_out[i] = *init;
          running.emplace(start(v));
          if (!exclusive) d_out[i] = *running;
        } else if (exclusive) {
          d_out[i] = *running;
          running.emplace(static_cast<Accum>(op(*running, v)));
        } else {
          running.emplace(static_cast<Accum>(op(*running, v)));
          d_out[i] = *running;
        }
      }
    });
  });
}

template <class Op, class Value, class Init>
using accumulator_t = std::decay_t<std::invoke_result_t<Op&, Init, Value>>;

struct EqualTo {
  template <class T, class U>
  bool operator()(const T& a, const U& b) const {
    return a == b;
  }
};

}  // namespace host
}  // namespace detail

struct DeviceScan {
  template <typename InputIteratorT, typename OutputIteratorT, typename NumItemsT>
  static cudaError_t ExclusiveSum(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                                  OutputIteratorT d_out, NumItemsT num_items, cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    using Accum = detail::host::accumulator_t<std::plus<>, Value, Value>;
    return detail::host::scan_into<Accum>(d_temp_storage, temp_storage_bytes, d_in, d_out, std::plus<>{},
                                          Accum{}, true, static_cast<std::int64_t>(num_items), stream);
  }

  template <typename IteratorT, typename NumItemsT>
  static cudaError_t ExclusiveSum(void* d_temp_storage, size_t& temp_storage_bytes, IteratorT d_data,
                                  NumItemsT num_items, cudaStream_t stream = 0) {
    return ExclusiveSum(d_temp_storage, temp_storage_bytes, d_data, d_data, num_items, stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename ScanOpT, typename InitValueT,
            typename NumItemsT>
  static cudaError_t ExclusiveScan(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                                   OutputIteratorT d_out, ScanOpT scan_op, InitValueT init_value,
                                   NumItemsT num_items, cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    using Accum = detail::host::accumulator_t<ScanOpT, Value, InitValueT>;
    return detail::host::scan_into<Accum>(d_temp_storage, temp_storage_bytes, d_in, d_out, scan_op,
                                          static_cast<Accum>(init_value), true,
                                          static_cast<std::int64_t>(num_items), stream);
  }

  template <typename IteratorT, typename ScanOpT, typename InitValueT, typename NumItemsT>
  static cudaError_t ExclusiveScan(void* d_temp_storage, size_t& temp_storage_bytes, IteratorT d_data,
                                   ScanOpT scan_op, InitValueT init_value, NumItemsT num_items,
                                   cudaStream_t stream = 0) {
    return ExclusiveScan(d_temp_storage, temp_storage_bytes, d_data, d_data, scan_op, init_value, num_items,
                         stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename NumItemsT>
  static cudaError_t InclusiveSum(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                                  OutputIteratorT d_out, NumItemsT num_items, cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    using Accum = detail::host::accumulator_t<std::plus<>, Value, Value>;
    return detail::host::scan_into<Accum>(d_temp_storage, temp_storage_bytes, d_in, d_out, std::plus<>{},
                                          std::nullopt, false, static_cast<std::int64_t>(num_items), stream);
  }

  template <typename IteratorT, typename NumItemsT>
  static cudaError_t InclusiveSum(void* d_temp_storage, size_t& temp_storage_bytes, IteratorT d_data,
                                  NumItemsT num_items, cudaStream_t stream = 0) {
    return InclusiveSum(d_temp_storage, temp_storage_bytes, d_data, d_data, num_items, stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename ScanOpT, typename NumItemsT>
  static cudaError_t InclusiveScan(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                                   OutputIteratorT d_out, ScanOpT scan_op, NumItemsT num_items,
                                   cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    using Accum = detail::host::accumulator_t<ScanOpT, Value, Value>;
    return detail::host::scan_into<Accum>(d_temp_storage, temp_storage_bytes, d_in, d_out, scan_op,
                                          std::nullopt, false, static_cast<std::int64_t>(num_items), stream);
  }

  template <typename IteratorT, typename ScanOpT, typename NumItemsT>
  static cudaError_t InclusiveScan(void* d_temp_storage, size_t& temp_storage_bytes, IteratorT d_data,
                                   ScanOpT scan_op, NumItemsT num_items, cudaStream_t stream = 0) {
    return InclusiveScan(d_temp_storage, temp_storage_bytes, d_data, d_data, scan_op, num_items, stream);
  }

  // The inclusive scan with `init_value` before the first item.
  template <typename InputIteratorT, typename OutputIteratorT, typename ScanOpT, typename InitValueT,
            typename NumItemsT>
  static cudaError_t InclusiveScanInit(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                                       OutputIteratorT d_out, ScanOpT scan_op, InitValueT init_value,
                                       NumItemsT num_items, cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    using Accum = detail::host::accumulator_t<ScanOpT, Value, InitValueT>;
    return detail::host::scan_into<Accum>(d_temp_storage, temp_storage_bytes, d_in, d_out, scan_op,
                                          static_cast<Accum>(init_value), false,
                                          static_cast<std::int64_t>(num_items), stream);
  }

  template <typename KeysInputIteratorT, typename ValuesInputIteratorT, typename ValuesOutputIteratorT,
            typename EqualityOpT = detail::host::EqualTo, typename NumItemsT = std::uint32_t>
  static cudaError_t ExclusiveSumByKey(void* d_temp_storage, size_t& temp_storage_bytes,
                                       KeysInputIteratorT d_keys_in, ValuesInputIteratorT d_values_in,
                                       ValuesOutputIteratorT d_values_out, NumItemsT num_items,
                                       EqualityOpT equality_op = EqualityOpT(), cudaStream_t stream = 0) {
    using Value = detail::host::value_t<ValuesInputIteratorT>;
    return detail::host::scan_by_key_into<Value>(d_temp_storage, temp_storage_bytes, d_keys_in, d_values_in,
                                                 d_values_out, std::plus<>{}, Value{}, equality_op,
                                                 static_cast<std::int64_t>(num_items), stream);
  }

  template <typename KeysInputIteratorT, typename ValuesInputIteratorT, typename ValuesOutputIteratorT,
            typename ScanOpT, typename InitValueT, typename EqualityOpT = detail::host::EqualTo,
            typename NumItemsT = std::uint32_t>
  static cudaError_t ExclusiveScanByKey(void* d_temp_storage, size_t& temp_storage_bytes,
                                        KeysInputIteratorT d_keys_in, ValuesInputIteratorT d_values_in,
                                        ValuesOutputIteratorT d_values_out, ScanOpT scan_op,
                                        InitValueT init_value, NumItemsT num_items,
                                        EqualityOpT equality_op = EqualityOpT(), cudaStream_t stream = 0) {
    using Value = detail::host::value_t<ValuesInputIteratorT>;
    using Accum = detail::host::accumulator_t<ScanOpT, Value, InitValueT>;
    return detail::host::scan_by_key_into<Accum>(d_temp_storage, temp_storage_bytes, d_keys_in, d_values_in,
                                                 d_values_out, scan_op, static_cast<Accum>(init_value),
                                                 equality_op, static_cast<std::int64_t>(num_items), stream);
  }

  template <typename KeysInputIteratorT, typename ValuesInputIteratorT, typename ValuesOutputIteratorT,
            typename EqualityOpT = detail::host::EqualTo, typename NumItemsT = std::uint32_t>
  static cudaError_t InclusiveSumByKey(void* d_temp_storage, size_t& temp_storage_bytes,
                                       KeysInputIteratorT d_keys_in, ValuesInputIteratorT d_values_in,
                                       ValuesOutputIteratorT d_values_out, NumItemsT num_items,
                                       EqualityOpT equality_op = EqualityOpT(), cudaStream_t stream = 0) {
    using Value = detail::host::value_t<ValuesInputIteratorT>;
    return detail::host::scan_by_key_into<Value>(d_temp_storage, temp_storage_bytes, d_keys_in, d_values_in,
                                                 d_values_out, std::plus<>{}, std::nullopt, equality_op,
                                                 static_cast<std::int64_t>(num_items), stream);
  }

  template <typename KeysInputIteratorT, typename ValuesInputIteratorT, typename ValuesOutputIteratorT,
            typename ScanOpT, typename EqualityOpT = detail::host::EqualTo,
            typename NumItemsT = std::uint32_t>
  static cudaError_t InclusiveScanByKey(void* d_temp_storage, size_t& temp_storage_bytes,
                                        KeysInputIteratorT d_keys_in, ValuesInputIteratorT d_values_in,
                                        ValuesOutputIteratorT d_values_out, ScanOpT scan_op,
                                        NumItemsT num_items, EqualityOpT equality_op = EqualityOpT(),
                                        cudaStream_t stream = 0) {
    using Value = detail::host::value_t<ValuesInputIteratorT>;
    using Accum = detail::host::accumulator_t<ScanOpT, Value, Value>;
    return detail::host::scan_by_key_into<Accum>(d_temp_storage, temp_storage_bytes, d_keys_in, d_values_in,
                                                 d_values_out, scan_op, std::nullopt, equality_op,
                                                 static_cast<std::int64_t>(num_items), stream);
  }
};

}  // namespace cub
