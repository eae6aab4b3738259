// Cooperative groups on the CPU device: the grid of a cooperative launch,
// the thread block, its tiles of 1 to 32 threads (thread_block_tile<N> and
// the dynamic tiled_partition), and coalesced_threads(). A tile's collectives are the warp functions on the
// tile's lanes (cpudevice/warp_functions.h), so they meet the same way.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include <cuda_runtime.h>

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

namespace cpudevice::detail {
// Every thread of the grid meets there; the kernel fails with
// cudaErrorIllegalInstruction when it was not launched cooperatively
// (cudaLaunchCooperativeKernel, or cudaLaunchKernelEx with the cooperative
// attribute). The line is the caller's, as for __syncthreads.
void grid_sync(unsigned line);
// Whether this_grid().sync() may be called: the kernel was launched
// cooperatively (outside a kernel, a grid of one thread, it may).
bool grid_is_valid();
}  // namespace cpudevice::detail

// As in CUDA, the names live in the inline namespace __v1 (of the groups'
// first interface version): cooperative_groups::__v1::thread_block and
// cooperative_groups::thread_block are one type.
namespace cooperative_groups {
inline namespace __v1 {
namespace details {

inline unsigned linear_thread() {
  return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
}
inline unsigned block_threads() { return blockDim.x * blockDim.y * blockDim.z; }
inline unsigned lane() { return linear_thread() % warpSize; }

// The lanes of the tile of `size` (a power of two up to 32) holding `lane`.
inline unsigned tile_mask(unsigned size, unsigned lane) {
  const unsigned ones = size >= 32 ? ~0u : (1u << size) - 1;
  return size >= 32 ? ones : ones << (lane / size * size);
}

// In a kernel compiled into thread loops, the values of more than 8 bytes
// each thread of the block brought to the meeting point `at`, a slot per
// thread: the meeting shuffles the threads' indices, and each lane then
// reads the value of the thread it got. A point of its own, since a lane
// may bring a value to the next point before another has read this one's.
inline unsigned char* wide_slots(const void* at, std::size_t bytes) {
  struct Slots {
    const void* at = nullptr;
    std::unique_ptr<unsigned char[]> data;
    std::size_t bytes = 0;
  };
  thread_local std::vector<Slots> slots;
  Slots* mine = nullptr;
  for (Slots& s : slots)
    if (s.at == at) mine = &s;
  if (mine == nullptr) mine = &slots.emplace_back(Slots{at, nullptr, 0});
  if (mine->bytes < bytes) {
    mine->data.reset(new unsigned char[bytes]);
    mine->bytes = bytes;
  }
  return mine->data.get();
}

// Any trivially copyable value, shuffled eight bytes at a time.
template <class T>
CPUDEVICE_WARP_FUNCTION T shuffle(cpudevice::detail::WarpOp op, unsigned mask, const T& var, int arg,
                                  int width) {
  static_assert(std::is_trivially_copyable_v<T>, "cooperative groups shuffle trivially copyable values");
  if constexpr (sizeof(T) > 8) {
    const cpudevice::detail::Bringing& b = cpudevice::detail::bringing;
    if (b.meeting != nullptr) {
      const int thread = b.thread;
      const bool taking = b.taking;
      unsigned char* const slots =
          wide_slots(b.meeting, static_cast<std::size_t>(b.meeting->count) * sizeof(T));
      if (!taking) std::memcpy(slots + static_cast<std::size_t>(thread) * sizeof(T), &var, sizeof(T));
      const std::uint64_t from =
          cpudevice::detail::warp_meet(op, mask, static_cast<std::uint64_t>(thread), 4, arg, width);
      if (!taking) return var;
      T out;
      std::memcpy(static_cast<void*>(&out), slots + from * sizeof(T), sizeof(T));
      return out;
    }
  }
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &var, sizeof(T));
  for (std::size_t at = 0; at < sizeof(T); at += 8) {
    const std::size_t n = sizeof(T) - at < 8 ? sizeof(T) - at : 8;
    std::uint64_t piece = 0;
    std::memcpy(&piece, bytes + at, n);
    piece = cpudevice::detail::warp_meet(op, mask, piece, static_cast<unsigned>(n), arg, width);
    std::memcpy(bytes + at, &piece, n);
  }
  T out;
  std::memcpy(static_cast<void*>(&out), bytes, sizeof(T));
  return out;
}

}  // namespace details

// The threads of the calling block.
class thread_block {
 public:
  CPUDEVICE_WARP_FUNCTION void sync() const { __syncthreads(); }
  unsigned long long thread_rank() const { return details::linear_thread(); }
  unsigned long long size() const { return details::block_threads(); }
  unsigned long long num_threads() const { return details::block_threads(); }
  dim3 group_index() const { return dim3(blockIdx); }
  dim3 thread_index() const { return dim3(threadIdx); }
  dim3 dim_threads() const { return blockDim; }
  dim3 group_dim() const { return blockDim; }
};

inline thread_block this_thread_block() { return {}; }

// The threads of the whole grid; sync() needs a cooperative launch.
class grid_group {
 public:
  CPUDEVICE_WARP_FUNCTION void sync(unsigned line = __builtin_LINE()) const {
    cpudevice::detail::grid_sync(line);
  }
  // Whether the grid can sync: the kernel was launched cooperatively.
  bool is_valid() const { return cpudevice::detail::grid_is_valid(); }
  unsigned long long thread_rank() const {
    return block_rank() * details::block_threads() + details::linear_thread();
  }
  unsigned long long size() const { return num_blocks() * details::block_threads(); }
  unsigned long long num_threads() const { return size(); }
  unsigned long long block_rank() const {
    return blockIdx.x + static_cast<unsigned long long>(gridDim.x) * (blockIdx.y + gridDim.y * blockIdx.z);
  }
  unsigned long long num_blocks() const {
    return static_cast<unsigned long long>(gridDim.x) * gridDim.y * gridDim.z;
  }
  dim3 group_dim() const { return gridDim; }
  dim3 dim_blocks() const { return gridDim; }
  dim3 block_index() const { return dim3(blockIdx); }
};

inline grid_group this_grid() { return {}; }

// A group of threads known only at run time: a tile of a block or of another
// tile (lanes of one warp), or a whole block (a thread_block converts to it,
// as functions written for any group take it).
class thread_group {
 public:
  thread_group(const thread_block& block)  // NOLINT: converts as a base class would
      : mask_(0), size_(static_cast<unsigned>(block.size())), meta_rank_(0), meta_size_(1), block_(true) {}
  CPUDEVICE_WARP_FUNCTION void sync() const {
    if (block_)
      __syncthreads();
    else
      __syncwarp(mask_);
  }
  unsigned long long thread_rank() const {
    return block_ ? details::linear_thread() : details::lane() % size_;
  }
  unsigned long long size() const { return size_; }
  unsigned long long num_threads() const { return size_; }
  unsigned long long meta_group_rank() const { return meta_rank_; }
  unsigned long long meta_group_size() const { return meta_size_; }

 protected:
  thread_group(unsigned size, unsigned meta_rank, unsigned meta_size)
      : mask_(details::tile_mask(size, details::lane())),
        size_(size),
        meta_rank_(meta_rank),
        meta_size_(meta_size) {}
  // The tile of `size` of a parent of `parent_size` threads whose calling thread has `parent_rank`.
  static thread_group tile_of(unsigned size, unsigned long long parent_rank, unsigned long long parent_size) {
    return thread_group(size, static_cast<unsigned>(parent_rank / size),
                        static_cast<unsigned>((parent_size + size - 1) / size));
  }
  unsigned mask_;
  unsigned size_;
  unsigned meta_rank_, meta_size_;
  bool block_ = false;  // the whole block, not lanes of a warp

  friend thread_group tiled_partition(const thread_block&, unsigned);
  friend thread_group tiled_partition(const thread_group&, unsigned);
};

// Tiles of `tile_size` threads, a power of two up to 32.
inline thread_group tiled_partition(const thread_block& parent, unsigned tile_size) {
  return thread_group::tile_of(tile_size, parent.thread_rank(), parent.size());
}
inline thread_group tiled_partition(const thread_group& parent, unsigned tile_size) {
  return thread_group::tile_of(tile_size, parent.thread_rank(), parent.size());
}

// A tile of N threads (a power of two up to 32) with its collectives.
template <unsigned N, class Parent = void>
class thread_block_tile : public thread_group {
  static_assert(N >= 1 && N <= 32 && (N & (N - 1)) == 0,
                "cpudevice: thread_block_tile sizes are the powers of two from 1 to 32 on the CPU device");

 public:
  thread_block_tile(unsigned meta_rank, unsigned meta_size) : thread_group(N, meta_rank, meta_size) {}
  template <class Other>
  thread_block_tile(const thread_block_tile<N, Other>& t)
      : thread_group(N, static_cast<unsigned>(t.meta_group_rank()),
                     static_cast<unsigned>(t.meta_group_size())) {}

  static constexpr unsigned long long size() { return N; }
  static constexpr unsigned long long num_threads() { return N; }
  unsigned long long thread_rank() const { return details::lane() % N; }

  template <class T>
  CPUDEVICE_WARP_FUNCTION T shfl(const T& var, int src_rank) const {
    return details::shuffle(cpudevice::detail::WarpOp::shuffle, mask_, var, src_rank, N);
  }
  template <class T>
  CPUDEVICE_WARP_FUNCTION T shfl_up(const T& var, unsigned delta) const {
    return details::shuffle(cpudevice::detail::WarpOp::shuffle_up, mask_, var, static_cast<int>(delta), N);
  }
  template <class T>
  CPUDEVICE_WARP_FUNCTION T shfl_down(const T& var, unsigned delta) const {
    return details::shuffle(cpudevice::detail::WarpOp::shuffle_down, mask_, var, static_cast<int>(delta), N);
  }
  template <class T>
  CPUDEVICE_WARP_FUNCTION T shfl_xor(const T& var, unsigned lane_mask) const {
    return details::shuffle(cpudevice::detail::WarpOp::shuffle_xor, mask_, var, static_cast<int>(lane_mask),
                            N);
  }
  CPUDEVICE_WARP_FUNCTION int any(int predicate) const { return __any_sync(mask_, predicate); }
  CPUDEVICE_WARP_FUNCTION int all(int predicate) const { return __all_sync(mask_, predicate); }
  // Bits counted from the tile's first thread.
  CPUDEVICE_WARP_FUNCTION unsigned ballot(int predicate) const {
    return relative(__ballot_sync(mask_, predicate));
  }
  template <class T>
  CPUDEVICE_WARP_FUNCTION unsigned match_any(T value) const {
    return relative(__match_any_sync(mask_, value));
  }
  template <class T>
  CPUDEVICE_WARP_FUNCTION unsigned match_all(T value, int& pred) const {
    return relative(__match_all_sync(mask_, value, &pred));
  }

 private:
  unsigned relative(unsigned lanes) const { return N == 32 ? lanes : lanes >> (details::lane() / N * N); }
};

template <unsigned N, class Parent>
thread_block_tile<N, Parent> tiled_partition(const Parent& parent) {
  const unsigned long long rank = parent.thread_rank(), size = parent.size();
  return thread_block_tile<N, Parent>(static_cast<unsigned>(rank / N),
                                      static_cast<unsigned>((size + N - 1) / N));
}

// The lanes of the calling warp active at this point: on the CPU device,
// where lanes run one after the other, the calling lane alone (see
// __activemask).
class coalesced_group {
 public:
  CPUDEVICE_WARP_FUNCTION void sync() const { __syncwarp(mask_); }
  unsigned long long thread_rank() const { return __builtin_popcount(mask_ & ((1u << details::lane()) - 1)); }
  unsigned long long size() const { return __builtin_popcount(mask_); }
  unsigned long long num_threads() const { return size(); }
  unsigned long long meta_group_rank() const { return 0; }
  unsigned long long meta_group_size() const { return 1; }

  template <class T>
  CPUDEVICE_WARP_FUNCTION T shfl(const T& var, unsigned src_rank) const {
    return details::shuffle(cpudevice::detail::WarpOp::shuffle, mask_, var,
                            static_cast<int>(lane_of(src_rank)), warpSize);
  }
  CPUDEVICE_WARP_FUNCTION int any(int predicate) const { return __any_sync(mask_, predicate); }
  CPUDEVICE_WARP_FUNCTION int all(int predicate) const { return __all_sync(mask_, predicate); }
  CPUDEVICE_WARP_FUNCTION unsigned ballot(int predicate) const {
    return compress(__ballot_sync(mask_, predicate));
  }

  explicit coalesced_group(unsigned mask) : mask_(mask) {}

 private:
  // The lane of the group's rank-th thread.
  unsigned lane_of(unsigned rank) const {
    unsigned m = mask_;
    for (unsigned i = 0; i < rank && m != 0; ++i) m &= m - 1;
    return m == 0 ? details::lane() : static_cast<unsigned>(__builtin_ctz(m));
  }
  // Lane bits as bits of ranks.
  unsigned compress(unsigned lanes) const {
    unsigned out = 0, bit = 0;
    for (unsigned m = mask_; m != 0; m &= m - 1, ++bit)
      if (lanes >> __builtin_ctz(m) & 1) out |= 1u << bit;
    return out;
  }
  unsigned mask_;
};

inline coalesced_group coalesced_threads() { return coalesced_group(__activemask()); }

template <class Group>
CPUDEVICE_WARP_FUNCTION void sync(const Group& g) {
  g.sync();
}
template <class Group>
unsigned long long thread_rank(const Group& g) {
  return g.thread_rank();
}
template <class Group>
unsigned long long group_size(const Group& g) {
  return g.size();
}

}  // namespace __v1
}  // namespace cooperative_groups

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
