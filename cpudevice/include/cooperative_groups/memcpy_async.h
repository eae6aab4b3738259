// cooperative_groups::memcpy_async: the threads of a group copy a stretch of
// memory together (global to shared memory, say), and cg::wait(group) or
// cg::wait_prior<N>(group) makes it visible to the whole group. On the CPU
// device each thread copies its share at the call, so that a copy is done
// when its wait begins; the wait is the group's sync, which orders the
// shares of all the group's threads before what follows it. The size is in
// bytes (a size_t or a cuda::aligned_size_t<N>), or as two counts of
// elements, the destination's and the source's room, of which the smaller
// is copied. Sizes are taken by value: the copy changes none.
#pragma once

#include <cstddef>
#include <cstring>

#include <cooperative_groups.h>

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

namespace cuda {
// A size in bytes that the caller promises is a multiple of `Alignment`, as
// are the addresses it goes with.
template <std::size_t Alignment>
struct aligned_size_t {
  static_assert(Alignment != 0 && (Alignment & (Alignment - 1)) == 0, "an alignment is a power of two");
  static constexpr std::size_t align = Alignment;
  std::size_t value;
  explicit constexpr aligned_size_t(std::size_t size) : value(size) {}
  constexpr operator std::size_t() const { return value; }
};
}  // namespace cuda

namespace cooperative_groups {
inline namespace __v1 {
namespace details {

// The calling thread's share of `bytes` bytes among the group's threads:
// consecutive pieces, in rank order.
template <class Group>
void copy_share(const Group& group, void* dst, const void* src, std::size_t bytes) {
  const std::size_t threads = static_cast<std::size_t>(group.size());
  const std::size_t rank = static_cast<std::size_t>(group.thread_rank());
  const std::size_t piece = (bytes + threads - 1) / threads;
  const std::size_t begin = piece * rank < bytes ? piece * rank : bytes;
  const std::size_t end = begin + piece < bytes ? begin + piece : bytes;
  if (end > begin)
    std::memcpy(static_cast<char*>(dst) + begin, static_cast<const char*>(src) + begin, end - begin);
}

}  // namespace details

template <class Group, class T, class Shape>
void memcpy_async(const Group& group, T* __restrict__ dst, const T* __restrict__ src, Shape shape) {
  details::copy_share(group, dst, src, static_cast<std::size_t>(shape));
}

template <class Group, class T, class DstLayout, class SrcLayout>
void memcpy_async(const Group& group, T* __restrict__ dst, DstLayout dst_count, const T* __restrict__ src,
                  SrcLayout src_count) {
  const std::size_t d = static_cast<std::size_t>(dst_count), s = static_cast<std::size_t>(src_count);
  details::copy_share(group, dst, src, (d < s ? d : s) * sizeof(T));
}

// Every copy the group started is done and seen by all its threads.
template <class Group>
CPUDEVICE_WARP_FUNCTION void wait(const Group& group) {
  group.sync();
}

// All but the last N copies are done: on the CPU device every one is.
template <unsigned N, class Group>
CPUDEVICE_WARP_FUNCTION void wait_prior(const Group& group) {
  group.sync();
}

}  // namespace __v1
}  // namespace cooperative_groups

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
