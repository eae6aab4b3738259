// What a kernel compiled into thread loops calls. cpudevice-translate turns
// each stretch of such a kernel between barriers into a loop over the
// threads of the block; the kernel, called for the first thread of a block,
// runs the whole block and tells the loop that called it so.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <cstddef>
#include <cstring>
#include <type_traits>

#include <cpudevice/device_api.h>
#include <cpudevice/internal/block_threads.h>
#include <cpudevice/internal/checks.h>

namespace cpudevice::detail {

// The block's shape with signed counts: loops over signed indices let the
// compiler reason about their ranges (and vectorise them).
struct WholeBlock {
  int x, y, z;
  int count;
  const unsigned* order;  // the schedule's order of the threads, or null for 0, 1, 2, ...
};

// Storage for a value of every thread of the block, valid until the next
// block starts on this worker. Nothing else points into it (each call takes
// fresh storage), which lets the compiler tell a thread's slot from shared
// memory and the kernel's pointers, and vectorise the loops that use both.
[[gnu::malloc, gnu::returns_nonnull]] void* take_thread_slots(std::size_t bytes, std::size_t alignment);
void release_thread_slots();

// Called once at the start of the transformed kernel.
inline WholeBlock begin_whole_block() {
  BlockThreads& threads = *running_block;
  threads.run_whole_block();
  release_thread_slots();
  const dim3 dim = blockDim;
  return {static_cast<int>(dim.x), static_cast<int>(dim.y), static_cast<int>(dim.z),
          static_cast<int>(threads.count), threads.order};
}

template <class T>
inline T* thread_slots(const WholeBlock& block) {
  return static_cast<T*>(take_thread_slots(sizeof(T) * static_cast<std::size_t>(block.count), alignof(T)));
}

// Every thread alive at the start: the mask of threads that have not returned.
inline unsigned char* alive_threads(const WholeBlock& block) {
  auto* alive = thread_slots<unsigned char>(block);
  std::memset(alive, 1, static_cast<std::size_t>(block.count));
  return alive;
}

// The largest value index arithmetic takes in a block, saturated just above
// int's range; the operands are at most 2^32 - 1, so no step overflows.
constexpr long long index_limit = 2147483648LL;
constexpr long long index_sum(long long a, long long b) { return a + b < index_limit ? a + b : index_limit; }
constexpr long long index_product(long long a, long long b) {
  const long long clamped_a = a < index_limit ? a : index_limit,
                  clamped_b = b < index_limit ? b : index_limit;
  return clamped_a * clamped_b < index_limit ? clamped_a * clamped_b : index_limit;
}
constexpr bool index_fits(long long largest) { return largest < index_limit; }

// Runs one stretch for every thread of the block: x fastest, so that
// consecutive threadIdx.x stay consecutive in memory; in the schedule's order
// when it is not forward. In the checking mode each thread's index is also
// in threadIdx, for the reports of faults and findings.
// Translated kernels write the plain order's loop out themselves, where a
// debugger's step stays in the kernel's lines, and call this for the others.
template <class Stretch>
[[gnu::always_inline, gnu::artificial]] inline void for_each_thread(const WholeBlock& block,
                                                                    Stretch&& stretch) {
  if (checking) [[unlikely]] {
    for (int i = 0; i < block.count; ++i) {
      const int t = block.order == nullptr ? i : static_cast<int>(block.order[i]);
      const int x = t % block.x, y = t / block.x % block.y, z = t / (block.x * block.y);
      ::threadIdx = uint3{static_cast<unsigned>(x), static_cast<unsigned>(y), static_cast<unsigned>(z)};
      stretch(x, y, z, t);
    }
    return;
  }
  if (block.order == nullptr) {
    for (int z = 0; z < block.z; ++z)
      for (int y = 0; y < block.y; ++y)
        for (int x = 0; x < block.x; ++x) stretch(x, y, z, x + block.x * (y + block.y * z));
    return;
  }
  for (int i = 0; i < block.count; ++i) {
    const int t = static_cast<int>(block.order[i]);
    stretch(t % block.x, t / block.x % block.y, t / (block.x * block.y), t);
  }
}

// How many of a row's threads, 0, 1, 2, ..., pass a test that holds for a
// first few of them only (`x < E`, `x <= E`, `x == 0`). The count is
// guessed from the bound (E, or E + 1 when `inclusive`), clamped, and
// checked with the test itself, so that the test's own types and
// conversions decide; bisection finds it where the guess is wrong (an
// unsigned comparison with a negative bound). Inline, so that the values the
// test reads stay in registers.
template <class Test>
[[gnu::always_inline]] inline int passing_prefix(const int count, const long long bound, const bool inclusive,
                                                 Test&& passes) {
  const long long end = inclusive && bound < count ? bound + 1 : bound;
  const int guess = end < 0 ? 0 : end > count ? count : static_cast<int>(end);
  if ((guess == 0 || passes(guess - 1)) && (guess == count || !passes(guess))) [[likely]]
    return guess;
  int low = 0, high = count;  // passes(x) for every x < low, for no x >= high
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (passes(middle))
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// for_each_thread for a stretch that does nothing in a thread whose x is
// `live` or more: in the plain order its loop over x stops there, and the
// stretch is told (its last argument) that the thread passes its test. The
// checking mode and the other schedules run every thread, which tests.
template <class Stretch>
[[gnu::always_inline, gnu::artificial]] inline void for_each_thread_below(const WholeBlock& block,
                                                                          const int live, Stretch&& stretch) {
  if (checking || block.order != nullptr) [[unlikely]] {
    for_each_thread(block, stretch);
    return;
  }
  for (int z = 0; z < block.z; ++z)
    for (int y = 0; y < block.y; ++y)
      for (int x = 0; x < live; ++x) stretch(x, y, z, x + block.x * (y + block.y * z), true);
}

}  // namespace cpudevice::detail
