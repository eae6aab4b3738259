// What CUB's block and warp primitives on the CPU device share: the
// operators they are given, the thread's place in the block, the reduction
// of a thread's own items, the block's shared storage and the arithmetic of
// the warp's shuffles that the primitives reproduce in shared memory.
//
// The primitives are CUDA device code: their TempStorage lives in the
// caller's __shared__ memory, their barriers are __syncthreads() and
// __syncwarp(), and the one thread that leads a block (or a logical warp)
// works out the combinations in the order CUB's shuffles and rakes take,
// so that floating-point results come out as CUB's do.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <string_view>
#include <type_traits>

// The operators cub::Sum, cub::Max, cub::Min, cub::Equality and
// cub::Inequality, and cub::NullType, belong with CUB's thread utilities;
// until those headers are there, the primitives bring their own for the
// programs that name them (of these the primitives use NullType alone).
#if __has_include("../../thread/thread_operators.cuh")
#include "../../thread/thread_operators.cuh"
#else
namespace cub {
struct Sum {
  template <class A, class B>
  __host__ __device__ constexpr auto operator()(const A& a, const B& b) const -> decltype(a + b) {
    return a + b;
  }
};
struct Max {
  template <class A, class B>
  __host__ __device__ constexpr std::common_type_t<A, B> operator()(const A& a, const B& b) const {
    return a < b ? b : a;
  }
};
struct Min {
  template <class A, class B>
  __host__ __device__ constexpr std::common_type_t<A, B> operator()(const A& a, const B& b) const {
    return b < a ? b : a;
  }
};
struct Equality {
  template <class A, class B>
  __host__ __device__ constexpr bool operator()(const A& a, const B& b) const {
    return a == b;
  }
};
struct Inequality {
  template <class A, class B>
  __host__ __device__ constexpr bool operator()(const A& a, const B& b) const {
    return a != b;
  }
};
}  // namespace cub
#endif
#if __has_include("../../util_type.cuh")
#include "../../util_type.cuh"
#else
namespace cub {
// The value type of a sort without values.
struct NullType {
  using value_type = NullType;
};
}  // namespace cub
#endif

// On the primitives' functions that wait for the block's or the warp's other
// threads: the translator's front end reads them as such, so that a kernel
// calling one runs on fibers.
#if defined(CPUDEVICE_FRONT_END)
#define CPUDEVICE_CUB_WAITS __attribute__((annotate("cpudevice_waits_for_threads")))
#else
#define CPUDEVICE_CUB_WAITS
#endif

namespace cub::detail::primitives {

constexpr int kWarpThreads = 32;

// The sum the primitives' Sum forms take (whatever the thread utilities'
// operators are).
struct Plus {
  template <class A, class B>
  __host__ __device__ constexpr auto operator()(const A& a, const B& b) const -> decltype(a + b) {
    return a + b;
  }
};

// The thread's rank in a block of the given dimensions (x fastest).
template <int DimX, int DimY, int DimZ>
__device__ inline int linear_tid() {
  if constexpr (DimY == 1 && DimZ == 1) {
    return static_cast<int>(threadIdx.x);
  } else {
    return static_cast<int>(threadIdx.x + threadIdx.y * DimX + threadIdx.z * DimX * DimY);
  }
}

// The thread's rank in the block as the hardware counts it, for its lane.
__device__ inline int hardware_tid() {
  return static_cast<int>(threadIdx.x + threadIdx.y * blockDim.x + threadIdx.z * blockDim.x * blockDim.y);
}

__device__ inline int lane_id() { return hardware_tid() % kWarpThreads; }

// The lanes of the calling thread's warp that the block has (a partial last
// warp lacks some).
__device__ inline unsigned present_lanes() {
  const int threads = static_cast<int>(blockDim.x * blockDim.y * blockDim.z);
  const int base = hardware_tid() / kWarpThreads * kWarpThreads;
  const int lanes = threads - base < kWarpThreads ? threads - base : kWarpThreads;
  return lanes >= kWarpThreads ? 0xffffffffu : (1u << lanes) - 1u;
}

// The type's name as the compiler spells it, to tell the library's own
// operators apart from a program's (CUB adds an array's items in a tree
// for those, in order for any other).
template <class T>
constexpr std::string_view type_name() {
  constexpr std::string_view whole = __PRETTY_FUNCTION__;  // "... [with T = NAME; ...]" or "... [T = NAME]"
  constexpr std::size_t begin = whole.find("T = ") + 4;
  constexpr std::size_t end = whole.find_first_of(";]", begin);
  return whole.substr(begin, end - begin);
}

template <class Op>
constexpr bool is_tree_operator() {
  if constexpr (std::is_same_v<Op, Plus>) {
    return true;
  } else {
    constexpr std::string_view name = type_name<Op>();
    if (name == "cub::Sum" || name == "cub::Max" || name == "cub::Min") return true;
    if (name.substr(0, 6) != "cuda::" && name.substr(0, 5) != "std::") return false;
    for (std::string_view n : {"::plus<", "::multiplies<", "::maximum<", "::minimum<"})
      if (name.find(n) != std::string_view::npos) return true;
    return false;
  }
}

// A thread's own items reduced: CUB's binary tree for its own operators on
// types narrower than 8 bytes, in order otherwise (integers and the order
// of max and min give the same either way).
template <class T, int N, class Op>
__device__ inline T thread_reduce(const T (&items)[N], Op op) {
  if constexpr (N > 1 && is_tree_operator<Op>() && sizeof(T) < 8) {
    T v[N];
    for (int i = 0; i < N; ++i) v[i] = items[i];
    for (int step = 1; step < N; step *= 2)
      for (int j = 0; j + step < N; j += 2 * step) v[j] = op(v[j], v[j + step]);
    return v[0];
  } else {
    T total = items[0];
    for (int i = 1; i < N; ++i) total = op(total, items[i]);
    return total;
  }
}

// The first of `count` values reduced as the shuffles of a warp reduce
// them: at offsets 1, 2, 4... each lane takes the value `offset` above it
// while that lane is among the valid ones, `op(own, above)`.
template <class T, class Op>
__device__ inline T warp_tree(T* v, int count, int width, Op op) {
  for (int offset = 1; offset < width; offset *= 2)
    for (int i = 0; i + offset < count; i += 2 * offset) v[i] = op(v[i], v[i + offset]);
  return v[0];
}

// The inclusive scan of `count` values as a warp's shuffles up compute it
// (Kogge-Stone: at offsets 1, 2, 4... each lane combines the value
// `offset` below it, `op(below, own)`), in place.
template <class T, class Op>
__device__ inline void warp_inclusive_scan(T* v, int count, Op op) {
  for (int offset = 1; offset < count; offset *= 2)
    for (int i = count - 1; i >= offset; --i) v[i] = op(v[i - offset], v[i]);
}

// Raw storage for values of any type, as CUB's Uninitialized: constructed
// by nobody, since __shared__ variables are not.
template <class T, int N>
struct Slots {
  alignas(T) unsigned char bytes[sizeof(T) * (N > 0 ? N : 1)];
  __device__ T* get() { return reinterpret_cast<T*>(bytes); }
  __device__ T& operator[](int i) { return get()[i]; }
};

// The storage of a primitive constructed without TempStorage: a __shared__
// variable of its own for each type, placed in the block's shared memory.
template <class Storage>
__device__ inline Storage& private_storage() {
  CPUDEVICE_CONSTINIT static thread_local ::cpudevice::detail::SharedPlace place{};
  return ::cpudevice::detail::shared_variable<Storage>(place);
}

// Whether a flag operator takes the index of its second item.
template <class Op, class T>
constexpr bool takes_index = std::is_invocable_v<Op, const T&, const T&, int>;

template <class Op, class T>
__device__ inline bool apply_flag(Op& op, const T& a, const T& b, int index) {
  if constexpr (takes_index<Op, T>) {
    return op(a, b, index);
  } else {
    return op(a, b);
  }
}

}  // namespace cub::detail::primitives

namespace cub::detail::primitives {

// A logical warp of `Width` lanes: the calling lane's rank in it, the lanes
// of the hardware warp it covers (those the block has), and how many.
template <int Width>
struct LogicalWarp {
  static_assert(Width >= 1 && Width <= kWarpThreads, "a logical warp has 1 to 32 lanes");
  int lane;
  int count;
  unsigned mask;
  __device__ LogicalWarp() {
    const int hw_lane = lane_id();
    const int base = hw_lane / Width * Width;
    lane = hw_lane - base;
    const unsigned present = present_lanes();
    const int end = base + Width < kWarpThreads ? base + Width : kWarpThreads;
    const unsigned span = (end >= kWarpThreads ? 0xffffffffu : (1u << end) - 1u) & ~((1u << base) - 1u);
    mask = span & present;
    count = __popc(mask);
  }
  __device__ void sync() const { __syncwarp(mask); }
};

}  // namespace cub::detail::primitives
