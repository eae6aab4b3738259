// cub::DeviceReduce: reductions of a whole range on the CPU device's
// worker threads, queued on the caller's stream. The range is folded in
// pieces whose sizes depend on its length alone, then the pieces' results in
// order: a float sum gives the same result from run to run.
#pragma once

#include <cub/device/dispatch/host_dispatch.cuh>
#include <cub/thread/thread_operators.cuh>
#include <cub/util_type.cuh>

namespace cub {

namespace detail {
namespace host {

template <class In, class Out, class Op, class Accum, class Transform>
cudaError_t reduce_into(void* d_temp_storage, size_t& temp_storage_bytes, In d_in, Out d_out,
                        std::int64_t num_items, Op op, Transform transform, Accum init, cudaStream_t stream) {
  Storage<1> storage{{0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  return enqueue(stream, [=]() mutable {
    auto item = [&](std::int64_t i) { return transform(d_in[i]); };
    *d_out = *reduce<Accum>(num_items, item, op, std::optional<Accum>(init));
  });
}

struct Identity {
  template <class T>
  T operator()(const T& v) const {
    return v;
  }
};

// ArgMin and ArgMax: the first extreme value and its offset; for an empty
// range, `empty` with offset 1.
template <class In, class Emit, class Op, class Value>
cudaError_t arg_reduce(void* d_temp_storage, size_t& temp_storage_bytes, In d_in, Emit emit,
                       std::int64_t num_items, Op op, Value empty, cudaStream_t stream) {
  Storage<1> storage{{0}};
  bool run = false;
  const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
  if (e != cudaSuccess || !run) return e;
  return enqueue(stream, [=]() mutable {
    using Pair = KeyValuePair<std::int64_t, Value>;
    if (num_items <= 0) {
      emit(Pair(1, empty));
      return;
    }
    auto item = [&](std::int64_t i) { return Pair(i, static_cast<Value>(d_in[i])); };
    emit(*reduce<Pair>(num_items, item, op, std::nullopt));
  });
}

}  // namespace host
}  // namespace detail

struct DeviceReduce {
  template <typename InputIteratorT, typename OutputIteratorT, typename ReductionOpT, typename T,
            typename NumItemsT>
  static cudaError_t Reduce(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                            OutputIteratorT d_out, NumItemsT num_items, ReductionOpT reduction_op, T init,
                            cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    using Accum = std::decay_t<std::invoke_result_t<ReductionOpT&, T, Value>>;
    return detail::host::reduce_into(d_temp_storage, temp_storage_bytes, d_in, d_out,
                                     static_cast<std::int64_t>(num_items), reduction_op,
                                     detail::host::Identity{}, static_cast<Accum>(init), stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename NumItemsT>
  static cudaError_t Sum(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                         OutputIteratorT d_out, NumItemsT num_items, cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    using Out = detail::host::output_value_t<OutputIteratorT, Value>;
    return detail::host::reduce_into(d_temp_storage, temp_storage_bytes, d_in, d_out,
                                     static_cast<std::int64_t>(num_items), std::plus<>{},
                                     detail::host::Identity{}, Out{}, stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename NumItemsT>
  static cudaError_t Min(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                         OutputIteratorT d_out, NumItemsT num_items, cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    return detail::host::reduce_into(d_temp_storage, temp_storage_bytes, d_in, d_out,
                                     static_cast<std::int64_t>(num_items), cub::Min{},
                                     detail::host::Identity{}, std::numeric_limits<Value>::max(), stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename NumItemsT>
  static cudaError_t Max(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                         OutputIteratorT d_out, NumItemsT num_items, cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    return detail::host::reduce_into(d_temp_storage, temp_storage_bytes, d_in, d_out,
                                     static_cast<std::int64_t>(num_items), cub::Max{},
                                     detail::host::Identity{}, std::numeric_limits<Value>::lowest(), stream);
  }

  // The minimum into d_min_out, its offset into d_index_out.
  template <typename InputIteratorT, typename ExtremumOutIteratorT, typename IndexOutIteratorT>
  static cudaError_t ArgMin(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                            ExtremumOutIteratorT d_min_out, IndexOutIteratorT d_index_out,
                            std::int64_t num_items, cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    using Out = detail::host::output_value_t<ExtremumOutIteratorT, Value>;
    return detail::host::arg_reduce(
        d_temp_storage, temp_storage_bytes, d_in,
        [d_min_out, d_index_out](const KeyValuePair<std::int64_t, Out>& r) mutable {
          *d_min_out = r.value;
          detail::host::put_value(d_index_out, r.key);
        },
        num_items, cub::ArgMin{}, static_cast<Out>(std::numeric_limits<Value>::max()), stream);
  }

  // The older form: a KeyValuePair of the offset and the minimum.
  template <typename InputIteratorT, typename OutputIteratorT>
  static cudaError_t ArgMin(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                            OutputIteratorT d_out, int num_items, cudaStream_t stream = 0) {
    using Pair = detail::host::value_t<OutputIteratorT>;
    using Value = typename Pair::Value;
    return detail::host::arg_reduce(
        d_temp_storage, temp_storage_bytes, d_in,
        [d_out](const KeyValuePair<std::int64_t, Value>& r) mutable {
          *d_out = Pair(static_cast<typename Pair::Key>(r.key), r.value);
        },
        num_items, cub::ArgMin{}, std::numeric_limits<Value>::max(), stream);
  }

  template <typename InputIteratorT, typename ExtremumOutIteratorT, typename IndexOutIteratorT>
  static cudaError_t ArgMax(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                            ExtremumOutIteratorT d_max_out, IndexOutIteratorT d_index_out,
                            std::int64_t num_items, cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    using Out = detail::host::output_value_t<ExtremumOutIteratorT, Value>;
    return detail::host::arg_reduce(
        d_temp_storage, temp_storage_bytes, d_in,
        [d_max_out, d_index_out](const KeyValuePair<std::int64_t, Out>& r) mutable {
          *d_max_out = r.value;
          detail::host::put_value(d_index_out, r.key);
        },
        num_items, cub::ArgMax{}, static_cast<Out>(std::numeric_limits<Value>::lowest()), stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT>
  static cudaError_t ArgMax(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                            OutputIteratorT d_out, int num_items, cudaStream_t stream = 0) {
    using Pair = detail::host::value_t<OutputIteratorT>;
    using Value = typename Pair::Value;
    return detail::host::arg_reduce(
        d_temp_storage, temp_storage_bytes, d_in,
        [d_out](const KeyValuePair<std::int64_t, Value>& r) mutable {
          *d_out = Pair(static_cast<typename Pair::Key>(r.key), r.value);
        },
        num_items, cub::ArgMax{}, std::numeric_limits<Value>::lowest(), stream);
  }

  template <typename InputIteratorT, typename OutputIteratorT, typename ReductionOpT, typename TransformOpT,
            typename T, typename NumItemsT>
  static cudaError_t TransformReduce(void* d_temp_storage, size_t& temp_storage_bytes, InputIteratorT d_in,
                                     OutputIteratorT d_out, NumItemsT num_items, ReductionOpT reduction_op,
                                     TransformOpT transform_op, T init, cudaStream_t stream = 0) {
    using Value = detail::host::value_t<InputIteratorT>;
    using Transformed = std::decay_t<std::invoke_result_t<TransformOpT&, Value>>;
    using Accum = std::decay_t<std::invoke_result_t<ReductionOpT&, T, Transformed>>;
    return detail::host::reduce_into(d_temp_storage, temp_storage_bytes, d_in, d_out,
                                     static_cast<std::int64_t>(num_items), reduction_op, transform_op,
                                     static_cast<Accum>(init), stream);
  }

  // Runs of equal keys, each reduced to one value: the keys into
  // d_unique_out, the values into d_aggregates_out, their number into
  // d_num_runs_out.
  template <typename KeysInputIteratorT, typename UniqueOutputIteratorT, typename ValuesInputIteratorT,
            typename AggregatesOutputIteratorT, typename NumRunsOutputIteratorT, typename ReductionOpT,
            typename NumItemsT>
  static cudaError_t ReduceByKey(void* d_temp_storage, size_t& temp_storage_bytes,
                                 KeysInputIteratorT d_keys_in, UniqueOutputIteratorT d_unique_out,
                                 ValuesInputIteratorT d_values_in, AggregatesOutputIteratorT d_aggregates_out,
                                 NumRunsOutputIteratorT d_num_runs_out, ReductionOpT reduction_op,
                                 NumItemsT num_items, cudaStream_t stream = 0) {
    detail::host::Storage<1> storage{{0}};
    bool run = false;
    const cudaError_t e = storage.claim(d_temp_storage, temp_storage_bytes, run);
    if (e != cudaSuccess || !run) return e;
    const std::int64_t n = static_cast<std::int64_t>(num_items);
    return detail::host::enqueue(stream, [=]() mutable {
      using Value = detail::host::value_t<ValuesInputIteratorT>;
      using Accum = std::decay_t<std::invoke_result_t<ReductionOpT&, Value, Value>>;
      auto head = [&](std::int64_t i) { return i == 0 || !(d_keys_in[i - 1] == d_keys_in[i]); };
      const std::int64_t runs = detail::host::compact(
          n, head,
          [&](std::int64_t r, std::int64_t i) {
            d_unique_out[r] = d_keys_in[i];
            Accum a = static_cast<Accum>(d_values_in[i]);
            for (std::int64_t j = i + 1; j < n && !head(j); ++j)
              a = static_cast<Accum>(reduction_op(a, d_values_in[j]));
            d_aggregates_out[r] = a;
          },
          [](std::int64_t, std::int64_t) {});
      detail::host::put_value(d_num_runs_out, runs);
    });
  }
};

}  // namespace cub
