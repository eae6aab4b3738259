// CUB's binary operators. CUDA 13's CUB takes cuda::std::plus<>,
// cuda::minimum<> and cuda::maximum<> (any binary callable will do); the
// older cub::Sum, cub::Min and cub::Max are kept for the programs written
// with them. ArgMin and ArgMax reduce KeyValuePairs of an offset and a value
// to the first least (greatest) value.
#pragma once

#include <cub/util_type.cuh>

namespace cub {

struct Equality {
  template <typename T, typename U>
  __host__ __device__ bool operator()(const T& t, const U& u) const {
    return t == u;
  }
};

struct Inequality {
  template <typename T, typename U>
  __host__ __device__ bool operator()(const T& t, const U& u) const {
    return t != u;
  }
};

template <typename EqualityOp>
struct InequalityWrapper {
  EqualityOp op;
  __host__ __device__ InequalityWrapper(EqualityOp o) : op(o) {}
  template <typename T, typename U>
  __host__ __device__ bool operator()(const T& t, const U& u) {
    return !op(t, u);
  }
};

struct Sum {
  template <typename T, typename U>
  __host__ __device__ auto operator()(const T& a, const U& b) const -> decltype(a + b) {
    return a + b;
  }
};

struct Max {
  template <typename T>
  __host__ __device__ T operator()(const T& a, const T& b) const {
    return a < b ? b : a;
  }
};

struct Min {
  template <typename T>
  __host__ __device__ T operator()(const T& a, const T& b) const {
    return b < a ? b : a;
  }
};

struct ArgMax {
  template <typename T, typename OffsetT>
  __host__ __device__ KeyValuePair<OffsetT, T> operator()(const KeyValuePair<OffsetT, T>& a,
                                                          const KeyValuePair<OffsetT, T>& b) const {
    if ((b.value > a.value) || ((a.value == b.value) && (b.key < a.key))) return b;
    return a;
  }
};

struct ArgMin {
  template <typename T, typename OffsetT>
  __host__ __device__ KeyValuePair<OffsetT, T> operator()(const KeyValuePair<OffsetT, T>& a,
                                                          const KeyValuePair<OffsetT, T>& b) const {
    if ((b.value < a.value) || ((a.value == b.value) && (b.key < a.key))) return b;
    return a;
  }
};

}  // namespace cub
