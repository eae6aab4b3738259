// CUB's small types: KeyValuePair (what ArgMin and ArgMax reduce to),
// DoubleBuffer (a pair of buffers a sort may leave its result in either of)
// and NullType.
#pragma once

#include <cuda_runtime.h>

namespace cub {

struct NullType {};

// A key (an offset, for ArgMin and ArgMax) with its value.
template <typename K, typename V>
struct KeyValuePair {
  using Key = K;
  using Value = V;

  Key key;
  Value value;

  __host__ __device__ KeyValuePair() {}
  __host__ __device__ KeyValuePair(Key const& k, Value const& v) : key(k), value(v) {}

  __host__ __device__ bool operator!=(const KeyValuePair& b) { return (value != b.value) || (key != b.key); }
};

// Two buffers of one type and which of them is current.
template <typename T>
struct DoubleBuffer {
  T* d_buffers[2];
  int selector;

  __host__ __device__ DoubleBuffer() : d_buffers{nullptr, nullptr}, selector(0) {}
  __host__ __device__ DoubleBuffer(T* d_current, T* d_alternate)
      : d_buffers{d_current, d_alternate}, selector(0) {}

  __host__ __device__ T* Current() { return d_buffers[selector]; }
  __host__ __device__ T* Alternate() { return d_buffers[selector ^ 1]; }
};

}  // namespace cub
