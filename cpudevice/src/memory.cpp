// Device memory and page-locked host memory, and the table of allocations
// that tells which device (if any) a pointer belongs to.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "gate.h"
#include "library.h"
#include "runtime_state.h"

namespace cpudevice::detail {
namespace {

// Serves as both the alignment of device blocks and the unit they are counted in, which keeps the
// size given to aligned_alloc a multiple of its alignment.
constexpr std::size_t allocation_alignment = 256;

// 1 and 256 give 256, 257 gives 512. A size within 255 of the type's maximum wraps to a result
// below the size, which cudaMalloc tests for.
std::size_t rounded_up(std::size_t size) {
  return (size + allocation_alignment - 1) / allocation_alignment * allocation_alignment;
}

struct Allocation {
  // The size as requested, not rounded, so range checks stop at the bytes the program asked for.
  std::size_t size;
  int device;  // owner, or -1 for page-locked host memory
  // Whether mlock succeeded, so that cudaFreeHost unlocks only what was locked.
  bool locked = false;
};

struct Memory {
  std::mutex mutex;  // everything below
  // Keyed by start address; the ordering is what lets find locate the block around an inner
  // pointer.
  std::map<std::uintptr_t, Allocation> allocations;
  // Sums of rounded sizes. Page-locked host memory is not counted here.
  std::vector<std::size_t> used_bytes = std::vector<std::size_t>(device_count());  // by device
};

Memory& memory() {
  static Memory* m = new Memory;  // lives to the end of the process, like the device
  return *m;
}

// The allocation holding [p, p + bytes), if any.
std::optional<Allocation> find(const void* p, std::size_t bytes) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  // upper_bound gives the first block starting after the address, so the one before it is the only
  // block that can hold it.
  auto it = m.allocations.upper_bound(address);
  if (it == m.allocations.begin()) return std::nullopt;
  --it;
  // Strictly inside: another block may begin right where this one ends.
  const std::uintptr_t offset = address - it->first;
  // In a block of 100 bytes, offset 90 admits 10 bytes but not 11, and offset 100 fails even for 0
  // bytes. Subtracting the offset avoids a sum that could overflow.
  if (offset >= it->second.size || bytes > it->second.size - offset) return std::nullopt;
  return it->second;
}

cudaError_t host_alloc(void** ptr, size_t size) {
  if (ptr == nullptr) return cudaErrorInvalidValue;
  if (size == 0) {
    *ptr = nullptr;
    return cudaSuccess;
  }
  // Whole pages of its own, so that unlocking one allocation never unlocks
  // a page another one shares.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t rounded = (size + page - 1) / page * page;
  // Rounding up wraps for sizes near the maximum, and the smaller result is treated as out of
  // memory. With 4096-byte pages, 5000 becomes 8192.
  void* p = rounded < size ? nullptr : std::aligned_alloc(page, rounded);
  if (p == nullptr) return cudaErrorMemoryAllocation;
  // Page-locked where the system allows it; ordinary memory otherwise.
  const bool locked = mlock(p, size) == 0;
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  m.allocations[reinterpret_cast<std::uintptr_t>(p)] = Allocation{size, -1, locked};
  *ptr = p;
  return cudaSuccess;
}

}  // namespace

// An empty result means the range is in no known allocation, while -1 means page-locked host
// memory; callers must keep the two apart.
std::optional<int> owner_of(const void* p, std::size_t bytes) {
  if (const auto a = find(p, bytes)) return a->device;
  return std::nullopt;
}

bool is_device_range(const void* p, std::size_t bytes) {
  const auto owner = p == nullptr ? std::nullopt : owner_of(p, bytes);
  // Neither an empty owner nor -1 equals a device index, so unknown and host memory both give
  // false.
  return owner == current_device();
}

// Expects a valid device index, since it also indexes used_bytes. Host allocations, stored under
// -1, stay. It does not wait for queued work itself.
void release_memory_of(int d) {
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  for (auto it = m.allocations.begin(); it != m.allocations.end();) {
    if (it->second.device == d) {
      std::free(reinterpret_cast<void*>(it->first));
      // erase returns the next entry, as the erased iterator is no longer valid.
      it = m.allocations.erase(it);
    } else {
      ++it;
    }
  }
  m.used_bytes[static_cast<std::size_t>(d)] = 0;
}

}  // namespace cpudevice::detail

using namespace cpudevice::detail;

cudaError_t cudaMalloc(void** devPtr, size_t size) {
  return gate::call<Op::cudaMalloc>({{"devPtr", devPtr}, {"size", size}}, [&]() -> cudaError_t {
    if (devPtr == nullptr) return cudaErrorInvalidValue;
    if (size == 0) {
      *devPtr = nullptr;
      return cudaSuccess;
    }
    Memory& m = memory();
    const int d = current_device();
    std::size_t& used = m.used_bytes[static_cast<std::size_t>(d)];
    const std::size_t rounded = rounded_up(size);
    if (rounded < size) return cudaErrorMemoryAllocation;
    {
      std::lock_guard lock(m.mutex);
      // The bytes are reserved under the lock before the memory is obtained, so two threads cannot
      // both claim the last of it. With 1024 in total and 768 used, a request of 256 fits, but 257
      // rounds to 512 and fails.
      if (rounded > current().prop.totalGlobalMem - used) return cudaErrorMemoryAllocation;
      used += rounded;
    }
    void* p = std::aligned_alloc(allocation_alignment, rounded);
    std::lock_guard lock(m.mutex);
    if (p == nullptr) {
      // Gives back the reservation made above, or the device would seem fuller than it is.
      used -= rounded;
      return cudaErrorMemoryAllocation;
    }
    m.allocations[reinterpret_cast<std::uintptr_t>(p)] = Allocation{size, d};
    *devPtr = p;
    return cudaSuccess;
  });
}

cudaError_t cudaFree(void* devPtr) {
  return gate::call<Op::cudaFree>({{"devPtr", devPtr}}, [&]() -> cudaError_t {
    if (devPtr == nullptr) return cudaSuccess;
    Memory& m = memory();
    int owner;
    {
      std::lock_guard lock(m.mutex);
      auto it = m.allocations.find(reinterpret_cast<std::uintptr_t>(devPtr));
      // Only the exact start of a device block can be freed; an inner pointer or host memory is an
      // error, reported before any waiting.
      if (it == m.allocations.end() || it->second.device < 0) return cudaErrorInvalidValue;
      owner = it->second.device;
    }
    // Freeing waits for the kernels that may still use the memory, on any device.
    wait_for_every_device();
    // The lock was dropped for the wait, so the entry is looked up again: another thread may have
    // freed it meanwhile.
    std::lock_guard lock(m.mutex);
    auto it = m.allocations.find(reinterpret_cast<std::uintptr_t>(devPtr));
    if (it == m.allocations.end()) return cudaErrorInvalidValue;
    // Rounds the stored size just as cudaMalloc did, so a block of 300 bytes returns the 512 it
    // was charged.
    m.used_bytes[static_cast<std::size_t>(owner)] -= rounded_up(it->second.size);
    m.allocations.erase(it);
    std::free(devPtr);
    return cudaSuccess;
  });
}

cudaError_t cudaHostAlloc(void** ptr, size_t size, unsigned flags) {
  return gate::call<Op::cudaHostAlloc>({{"ptr", ptr}, {"size", size}, {"flags", flags}}, [&]() -> cudaError_t {
    // The flags are only checked; host_alloc does not receive them, so accepted values all
    // allocate alike.
    if (flags > (cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined))
      return cudaErrorInvalidValue;
    return host_alloc(ptr, size);
  });
}

cudaError_t cudaMallocHost(void** ptr, size_t size) {
  return gate::call<Op::cudaMallocHost>({{"ptr", ptr}, {"size", size}}, [&] { return host_alloc(ptr, size); });
}

cudaError_t cudaFreeHost(void* ptr) {
  return gate::call<Op::cudaFreeHost>({{"ptr", ptr}}, [&]() -> cudaError_t {
    if (ptr == nullptr) return cudaSuccess;
    Memory& m = memory();
    {
      std::lock_guard lock(m.mutex);
      auto it = m.allocations.find(reinterpret_cast<std::uintptr_t>(ptr));
      // The mirror of cudaFree's test: device memory is refused here.
      if (it == m.allocations.end() || it->second.device >= 0) return cudaErrorInvalidValue;
    }
    wait_for_every_device();  // kernels of any device may still use it
    std::lock_guard lock(m.mutex);
    auto it = m.allocations.find(reinterpret_cast<std::uintptr_t>(ptr));
    if (it == m.allocations.end()) return cudaErrorInvalidValue;
    // Unlocking comes before the free, while the pages still belong to this allocation, and covers
    // the same length that was locked.
    if (it->second.locked) munlock(ptr, it->second.size);
    m.allocations.erase(it);
    std::free(ptr);
    return cudaSuccess;
  });
}
