// Where __shared__ variables live. Each worker owns an arena for the shared
// memory of the block it runs, a mapping of its own with inaccessible guard
// regions before and after it, apart from the worker's other state. The
// dynamic part a launch asks for ends where the upper guard begins; the
// static variables of the block lie below it, each placed the first time a
// thread of the block reaches its declaration. cpudevice-translate rewrites
// each __shared__ declaration into a reference to its place here.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include <cpudevice/device_api.h>

namespace cpudevice::detail {

// The shared memory of the block the calling worker runs.
struct SharedBlock {
  std::uint64_t serial;    // counts the worker's blocks; 0 before the first
  std::byte* dynamic;      // the dynamic part, 16-byte aligned; the static variables lie below
  std::byte* lowest;       // the lowest static variable placed so far
  std::byte* floor;        // the lowest address a static variable may take
  std::byte* dynamic_end;  // the end of the dynamic part's bytes, before its rounding to 16
};
CPUDEVICE_CONSTINIT inline thread_local SharedBlock shared_block{0, nullptr, nullptr, nullptr, nullptr};

// Where one __shared__ variable is in the block last seen by this worker.
struct SharedPlace {
  std::uint64_t serial = 0;
  void* address = nullptr;
};

// Places the variable in the current block (below those placed before).
void place_shared(SharedPlace& place, std::size_t bytes, std::size_t alignment);

template <class T, std::size_t Alignment = alignof(T)>
[[gnu::always_inline]] inline T& shared_variable(SharedPlace& place) {
  if (place.serial != shared_block.serial) [[unlikely]]
    place_shared(place, sizeof(T), Alignment > alignof(T) ? Alignment : alignof(T));
  return *static_cast<T*>(place.address);
}

// The same for a kernel compiled into thread loops, whose one call runs the
// whole block: to that call, each variable is memory of its own that nothing
// else it can reach points into (the arena is new to it, as a block's shared
// memory is), which lets the compiler keep shared arrays apart from global
// memory and from the thread slots as it did when they were objects of their
// own. A call, not inline, for the compiler to take it so.
template <class T, std::size_t Alignment = alignof(T)>
[[gnu::malloc, gnu::noinline, gnu::returns_nonnull]] T* whole_block_shared_variable(SharedPlace& place) {
  return &shared_variable<T, Alignment>(place);
}

// The dynamic part, as an array of unknown bound of the declared type.
template <class Array>
[[gnu::always_inline]] inline Array& dynamic_shared() {
  static_assert(std::is_array_v<Array> && std::extent_v<Array> == 0,
                "extern __shared__ declares an array of unknown bound");
  return *reinterpret_cast<Array*>(shared_block.dynamic);
}

// What a __shared__ variable at namespace scope becomes: an object without
// state that stands for the variable wherever it is used.
template <class T, class Tag>
struct StaticShared {
  CPUDEVICE_CONSTINIT static inline thread_local SharedPlace place{};
  [[gnu::always_inline]] T& get() const { return shared_variable<T>(place); }
  [[gnu::always_inline]] operator T&() const { return get(); }
  template <class U = T, class = std::enable_if_t<std::is_array_v<U>>>
  [[gnu::always_inline]] operator std::remove_extent_t<U>*() const {
    return get();
  }
  template <class I>
  [[gnu::always_inline]] decltype(auto) operator[](I i) const {
    return get()[i];
  }
  template <class U>
  [[gnu::always_inline]] T& operator=(U&& value) const {
    return get() = std::forward<U>(value);
  }
  [[gnu::always_inline]] T* operator&() const { return &get(); }
};

// What `extern __shared__ T name[];` at namespace scope becomes.
template <class Array>
struct DynamicShared {
  using Element = std::remove_extent_t<Array>;
  [[gnu::always_inline]] operator Element*() const { return dynamic_shared<Array>(); }
  template <class I>
  [[gnu::always_inline]] Element& operator[](I i) const {
    return dynamic_shared<Array>()[i];
  }
};

}  // namespace cpudevice::detail
