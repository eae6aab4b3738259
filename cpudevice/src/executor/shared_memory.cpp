// The shared-memory arenas of the workers, and the placing of __shared__
// variables in the block that runs.
#include "executor/shared_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cpudevice/launch.h>

#include "executor/fibers.h"
#include "executor/worker.h"

namespace cpudevice::detail {

// The dynamic part begins on a 16-byte boundary, as CUDA aligns it.
constexpr std::size_t dynamic_shared_alignment = 16;

SharedArena::~SharedArena() {
  if (mapping_ != nullptr) munmap(mapping_, mapping_bytes_);
}

// Reserves the guards and the arena in one inaccessible mapping, then opens only the middle. The
// members are set last, so after a failure mapped() stays false and a later call can try again.
bool SharedArena::map() {
  void* m = mmap(nullptr, mapping_bytes(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return false;
  auto* base = static_cast<std::byte*>(m);
  if (mprotect(base + shared_guard_bytes, shared_arena_bytes, PROT_READ | PROT_WRITE) != 0) {
    // munmap may overwrite errno, which the caller reports as the reason.
    const int e = errno;
    munmap(m, mapping_bytes());
    errno = e;
    return false;
  }
  mapping_ = base;
  mapping_bytes_ = mapping_bytes();
  low_ = base + shared_guard_bytes;
  return true;
}

void SharedArena::begin_block(std::size_t dynamic_bytes) {
  SharedBlock& b = shared_block;
  // Rounded up to a multiple of 16: for 20 bytes the part takes 32, starting at low_ + 524256, and
  // dynamic_end lies 12 bytes below the guard.
  const std::size_t dynamic =
      (dynamic_bytes + dynamic_shared_alignment - 1) / dynamic_shared_alignment * dynamic_shared_alignment;
  // Places stamped during earlier blocks no longer match the new serial.
  ++b.serial;
  b.dynamic = low_ + shared_arena_bytes - dynamic;
  b.lowest = b.dynamic;
  b.floor = low_;
  b.dynamic_end = b.dynamic + dynamic_bytes;
}

void place_shared(SharedPlace& place, std::size_t bytes, std::size_t alignment) {
  SharedBlock& b = shared_block;
  Worker* w = this_worker;
  if (w == nullptr || w->task == nullptr) {
    std::fprintf(stderr, "cpudevice: a __shared__ variable is used outside a kernel\n");
    std::abort();
  }
  const auto lowest = reinterpret_cast<std::uintptr_t>(b.lowest);
  const auto floor = reinterpret_cast<std::uintptr_t>(b.floor);
  // Static variables stack downwards from the dynamic part. A size beyond the room left gives 0,
  // as the subtraction would wrap, and so fails the floor test below. The mask needs a
  // power-of-two alignment: 20 bytes aligned to 8 below offset 524256 land at 524232.
  const std::uintptr_t at = bytes > lowest - floor ? 0 : (lowest - bytes) & ~(std::uintptr_t{alignment} - 1);
  if (at < floor)
    abandon_block(std::string("cpudevice: the static shared memory of a block of kernel ") + w->task->name +
                  " does not fit beside its dynamic shared memory");
  b.lowest = reinterpret_cast<std::byte*>(at);
  place.serial = b.serial;
  place.address = b.lowest;
}

}  // namespace cpudevice::detail
