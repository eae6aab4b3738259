// Device memory, managed memory and page-locked host memory (allocated or
// registered), and the table of allocations that tells what a pointer is
// and which device (if any) it belongs to.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "checks/checks.h"
#include "gate/gate.h"
#include "gate/library.h"
#include "runtime/runtime_state.h"

namespace cpudevice::detail {
namespace {

// Also the granularity in which a device's memory is counted, so every block device_alloc makes
// costs at least this much.
constexpr std::size_t allocation_alignment = 256;

// The sum is rounded down to a whole multiple: 1 gives 256, 256 stays 256, 257 gives 512, and 0
// stays 0. A size within 255 of the largest value wraps round to 0; device_alloc recognises that
// by a result smaller than the size.
std::size_t rounded_up(std::size_t size) {
  return (size + allocation_alignment - 1) / allocation_alignment * allocation_alignment;
}

struct Allocation {
  // The size as the program asked for it, without padding, so that find refuses a range that runs
  // into the padding.
  std::size_t size;
  int device;  // the device current when it was made
  MemoryKind kind;
  // Where it is false, freeing or unregistering skips munlock.
  bool locked = false;      // mlock succeeded
  bool registered = false;  // the program's own memory, from cudaHostRegister
  unsigned flags = 0;       // page-locked memory's, as cudaHostAlloc or cudaHostRegister took them
};

// Allocations are keyed by their first address and must not overlap, since find looks at just one
// candidate. The mutex is not recursive: functions that lock it themselves, such as find and
// detach_device_allocation, must not be called with it held. used_bytes counts device and managed
// memory in rounded sizes; host memory is not counted.
struct Memory {
  std::mutex mutex;  // everything below
  std::map<std::uintptr_t, Allocation> allocations;
  std::vector<std::size_t> used_bytes = std::vector<std::size_t>(device_count());  // by device
};

Memory& memory() {
  // Never destroyed, so a call made while static objects are being torn down still finds the
  // table.
  static Memory* m = new Memory;  // lives to the end of the process, like the device
  return *m;
}

// The allocation holding [p, p + bytes), if any.
std::optional<Allocation> find(const void* p, std::size_t bytes) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  // upper_bound gives the first allocation beginning after the address, so the one before it is
  // the only one that can hold the address. If there is none before it, the address lies below
  // everything in the table.
  auto it = m.allocations.upper_bound(address);
  if (it == m.allocations.begin()) return std::nullopt;
  --it;
  // Strictly inside: another block may begin right where this one ends.
  const std::uintptr_t offset = address - it->first;
  // For a block of 256 bytes and an offset of 240, 16 bytes fit and 17 do not; at offset 256 even
  // an empty range is refused. Subtracting the offset from the size, instead of adding bytes to
  // it, cannot overflow.
  if (offset >= it->second.size || bytes > it->second.size - offset) return std::nullopt;
  // A copy, so the caller may read it after the lock is gone, though the allocation itself may
  // have been freed by then.
  return it->second;
}

cudaError_t host_alloc(void** ptr, size_t size, unsigned flags) {
  if (ptr == nullptr) return cudaErrorInvalidValue;
  // An empty allocation succeeds with a null pointer and gets no entry in the table; cudaFreeHost
  // accepts that null in turn.
  if (size == 0) {
    *ptr = nullptr;
    return cudaSuccess;
  }
  // Whole pages of its own, so that unlocking one allocation never unlocks
  // a page another one shares.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // With pages of 4096 bytes, 5000 bytes take 8192. A size close to the largest value wraps to a
  // smaller one, which the next line turns into an allocation failure.
  const std::size_t rounded = (size + page - 1) / page * page;
  void* p = rounded < size ? nullptr : std::aligned_alloc(page, rounded);
  if (p == nullptr) return cudaErrorMemoryAllocation;
  // Page-locked where the system allows it; ordinary memory otherwise.
  const bool locked = mlock(p, size) == 0;
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  m.allocations[reinterpret_cast<std::uintptr_t>(p)] =
      Allocation{size, current_device(), MemoryKind::host, locked, false, flags};
  *ptr = p;
  return cudaSuccess;
}

// Device memory (or managed memory) of device d, counted against its size;
// `made_by` names the call for the checking mode's reports.
cudaError_t device_alloc(void** devPtr, size_t size, int d, MemoryKind kind, const char* made_by) {
  // devPtr is written without a null check, so callers must have made it. An empty request
  // succeeds with a null pointer, is not counted and has no entry in the table.
  if (size == 0) {
    *devPtr = nullptr;
    return cudaSuccess;
  }
  Memory& m = memory();
  // The vector is sized once and never grows, so the reference stays good across the two locked
  // sections below; the count behind it may be touched only under the lock.
  std::size_t& used = m.used_bytes[static_cast<std::size_t>(d)];
  const std::size_t rounded = rounded_up(size);
  if (rounded < size) return cudaErrorMemoryAllocation;
  {
    // The bytes are counted before the memory is obtained, so two threads cannot both take the
    // last room while the lock is released for the allocation. With 1024 bytes in total and 768
    // used, a request for 256 fits, while one for 300 rounds to 512 and is refused.
    std::lock_guard lock(m.mutex);
    if (rounded > device(d).prop.totalGlobalMem - used) return cudaErrorMemoryAllocation;
    used += rounded;
  }
  // With either checking mode on, place_checked is asked first, with the unrounded size. When it
  // gives null, the ordinary allocator below serves the request, so blocks of both origins can be
  // in the table.
  void* p = checking_memory || checking_initialisation
                ? place_checked(size, d, made_by, kind == MemoryKind::device)
                : nullptr;
  // aligned_alloc is given the rounded size because the size should be a multiple of the
  // alignment.
  if (p == nullptr) p = std::aligned_alloc(allocation_alignment, rounded);
  std::lock_guard lock(m.mutex);
  if (p == nullptr) {
    // Gives back what was counted above; otherwise a failed allocation would shrink the device for
    // good.
    used -= rounded;
    return cudaErrorMemoryAllocation;
  }
  // The unrounded size is kept, and detach_device_allocation rounds it again to subtract the same
  // amount. The device is d, which is the stream's in cudaMallocAsync and the pool's in
  // cudaMallocFromPoolAsync, not necessarily the current one.
  m.allocations[reinterpret_cast<std::uintptr_t>(p)] = Allocation{size, d, kind};
  *devPtr = p;
  return cudaSuccess;
}

// Frees what device_alloc gave.
void free_device_memory(void* p) {
  // A false from release_checked sends the block to std::free, which covers those that came from
  // aligned_alloc while checking was on. The entry must leave the table before the block is freed,
  // or under the same lock: the allocator may hand the address out again at once, and the new
  // entry would be mixed up with the old.
  if (!(checking_memory || checking_initialisation) || !release_checked(p)) std::free(p);
}

// Takes the allocation of device or managed memory that begins at p out of
// the table; the caller frees the memory once nothing uses it.
bool detach_device_allocation(void* p) {
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  auto it = m.allocations.find(reinterpret_cast<std::uintptr_t>(p));
  // Only the exact first address counts; a pointer into the middle of a block is not found. Host
  // memory has its own way out through cudaFreeHost or cudaHostUnregister.
  if (it == m.allocations.end() || it->second.kind == MemoryKind::host) return false;
  // Must mirror the rounding in device_alloc: a block of 300 bytes was counted as 512 and gives
  // 512 back.
  m.used_bytes[static_cast<std::size_t>(it->second.device)] -= rounded_up(it->second.size);
  m.allocations.erase(it);
  return true;
}

// The same test as in detach_device_allocation but without removing anything, so that cudaFree can
// refuse a wrong pointer before it waits.
bool is_device_allocation(const void* p) {
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  auto it = m.allocations.find(reinterpret_cast<std::uintptr_t>(p));
  return it != m.allocations.end() && it->second.kind != MemoryKind::host;
}

// cudaCpuDeviceId is negative and so not valid here; callers that accept the host test for it
// first.
bool valid_device(int d) { return d >= 0 && static_cast<std::size_t>(d) < device_count(); }

// Whether [p, p + count) lies in managed memory, as prefetches and advice need.
bool is_managed_range(const void* p, size_t count) {
  // The whole range must lie in one allocation or variable: one that runs from a managed block
  // into its neighbour is refused. A count of 0 passes as long as p itself is inside.
  const auto where = p == nullptr ? std::nullopt : placement_of(p, count);
  return where && where->kind == MemoryKind::managed;
}

// The id matters for the device type alone; the host types accept whatever it holds. A type
// outside the enumeration matches no case and ends as an invalid value, like
// cudaMemLocationTypeInvalid.
cudaError_t check_location(cudaMemLocation location) {
  switch (location.type) {
    case cudaMemLocationTypeDevice: return valid_device(location.id) ? cudaSuccess : cudaErrorInvalidDevice;
    case cudaMemLocationTypeHost:
    case cudaMemLocationTypeHostNuma:
    case cudaMemLocationTypeHostNumaCurrent: return cudaSuccess;
    case cudaMemLocationTypeInvalid: break;
  }
  return cudaErrorInvalidValue;
}

// Brings the calls that take a device number to the form that takes a location. The 0 for the host
// is a filler, since check_location does not read it.
cudaMemLocation location_of(int device) {
  return device == cudaCpuDeviceId ? cudaMemLocation{cudaMemLocationTypeHost, 0}
                                   : cudaMemLocation{cudaMemLocationTypeDevice, device};
}

// There is nowhere else for managed memory to move: a prefetch is checked and done.
cudaError_t prefetch(const void* devPtr, size_t count, cudaMemLocation location, unsigned flags,
                     cudaStream_t stream) {
  // The order decides which error is reported when several things are wrong: range and flags, then
  // location, then stream. Nothing is submitted to the stream.
  if (!is_managed_range(devPtr, count) || flags != 0) return cudaErrorInvalidValue;
  if (const cudaError_t e = check_location(location); e != cudaSuccess) return e;
  if (!find_stream(stream)) return cudaErrorInvalidResourceHandle;
  return cudaSuccess;
}

// Nor anything to advise: the advice is checked and kept nowhere.
cudaError_t advise(const void* devPtr, size_t count, cudaMemoryAdvise advice, cudaMemLocation location) {
  if (!is_managed_range(devPtr, count)) return cudaErrorInvalidValue;
  // A range test, so it relies on the advice values lying between these two without gaps.
  if (advice < cudaMemAdviseSetReadMostly || advice > cudaMemAdviseUnsetAccessedBy)
    return cudaErrorInvalidValue;
  // Read-mostly advice names no location.
  if (advice == cudaMemAdviseSetReadMostly || advice == cudaMemAdviseUnsetReadMostly) return cudaSuccess;
  return check_location(location);
}

}  // namespace

std::optional<int> owner_of(const void* p, std::size_t bytes) {
  // Three answers: the device's number for device memory, -1 for host or managed memory, which no
  // single device owns, and nothing for an unknown pointer.
  if (const auto where = placement_of(p, bytes))
    return where->kind == MemoryKind::device ? where->device : -1;
  return std::nullopt;
}

// An allocation, or a device variable: in the current device's memory, or managed.
std::optional<Placement> placement_of(const void* p, std::size_t bytes) {
  // The table comes first, and variables are looked up only when it has no match. A variable is
  // reported for whichever device is current at the call, so the answer can change with the
  // current device.
  if (const auto a = find(p, bytes)) return Placement{a->kind, a->device};
  if (const auto s = symbol_holding(p, bytes))
    return Placement{s->managed ? MemoryKind::managed : MemoryKind::device, current_device(), s->read_only};
  return std::nullopt;
}

std::optional<std::size_t> managed_size_at(const void* p) {
  // Takes the first address only, not one inside. A variable that is not managed ends the search
  // here, without a look at the table.
  if (const auto s = symbol_at(p)) {
    if (s->managed) return s->size;
    return std::nullopt;
  }
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  const auto it = m.allocations.find(reinterpret_cast<std::uintptr_t>(p));
  if (it == m.allocations.end() || it->second.kind != MemoryKind::managed) return std::nullopt;
  return it->second.size;
}

bool is_device_range(const void* p, std::size_t bytes) {
  const auto owner = p == nullptr ? std::nullopt : owner_of(p, bytes);
  // An empty optional equals no number, so null and unknown pointers give false; so do host and
  // managed memory, whose -1 is never the current device.
  return owner == current_device();
}

void release_memory_of(int d) {
  Memory& m = memory();
  std::lock_guard lock(m.mutex);
  // Page-locked memory made while d was current stays, as it belongs to the program's host side.
  // The block is freed before erase because its address is the key of the entry, and erase returns
  // the next entry to go on with. Nothing here waits for kernels, so the caller must see to it
  // that none still uses the memory.
  for (auto it = m.allocations.begin(); it != m.allocations.end();) {
    if (it->second.device == d && it->second.kind != MemoryKind::host) {
      free_device_memory(reinterpret_cast<void*>(it->first));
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
    return device_alloc(devPtr, size, current_device(), MemoryKind::device, "cudaMalloc");
  });
}

cudaError_t cudaFree(void* devPtr) {
  return gate::call<Op::cudaFree>({{"devPtr", devPtr}}, [&]() -> cudaError_t {
    if (devPtr == nullptr) return cudaSuccess;
    // Asked before the wait, so that a wrong pointer is refused at once and does not stall the
    // caller.
    if (!is_device_allocation(devPtr)) return cudaErrorInvalidValue;
    // Freeing waits for the kernels that may still use the memory, on any device.
    wait_for_every_device();
    // The lock was not held during the wait, and another thread may have freed the same pointer
    // meanwhile. Detaching succeeds for just one of them, so the block is freed once and the other
    // call gets the error.
    if (!detach_device_allocation(devPtr)) return cudaErrorInvalidValue;
    free_device_memory(devPtr);
    return cudaSuccess;
  });
}

cudaError_t cudaHostAlloc(void** ptr, size_t size, unsigned flags) {
  return gate::call<Op::cudaHostAlloc>(
      {{"ptr", ptr}, {"size", size}, {"flags", flags}}, [&]() -> cudaError_t {
        // The three flags are the lowest three bits, so the comparison accepts each combination of
        // them, up to 7, and refuses 8 and above.
        if (flags > (cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined))
          return cudaErrorInvalidValue;
        return host_alloc(ptr, size, flags);
      });
}

cudaError_t cudaMallocHost(void** ptr, size_t size) {
  return gate::call<Op::cudaMallocHost>({{"ptr", ptr}, {"size", size}},
                                        [&] { return host_alloc(ptr, size, cudaHostAllocDefault); });
}

cudaError_t cudaFreeHost(void* ptr) {
  return gate::call<Op::cudaFreeHost>({{"ptr", ptr}}, [&]() -> cudaError_t {
    if (ptr == nullptr) return cudaSuccess;
    Memory& m = memory();
    {
      std::lock_guard lock(m.mutex);
      auto it = m.allocations.find(reinterpret_cast<std::uintptr_t>(ptr));
      // Registered memory is the program's own and must not reach std::free; cudaHostUnregister is
      // the call for it.
      if (it == m.allocations.end() || it->second.kind != MemoryKind::host || it->second.registered)
        return cudaErrorInvalidValue;
    }
    wait_for_every_device();  // kernels of any device may still use it
    std::lock_guard lock(m.mutex);
    // Looked up afresh, since the entry may have gone while the lock was released for the wait,
    // and an iterator kept from before would then dangle.
    auto it = m.allocations.find(reinterpret_cast<std::uintptr_t>(ptr));
    if (it == m.allocations.end() || it->second.registered) return cudaErrorInvalidValue;
    // Unlocked before it is freed, so that the allocator does not get back pages that are still
    // locked.
    if (it->second.locked) munlock(ptr, it->second.size);
    m.allocations.erase(it);
    std::free(ptr);
    return cudaSuccess;
  });
}

cudaError_t cudaMallocPitch(void** devPtr, size_t* pitch, size_t width, size_t height) {
  const gate::Args args = {{"devPtr", devPtr}, {"pitch", pitch}, {"width", width}, {"height", height}};
  return gate::call<Op::cudaMallocPitch>(args, [&]() -> cudaError_t {
    // Rows start at multiples of this, as on a GPU, so that they stay aligned for any element.
    constexpr std::size_t row_alignment = 512;
    if (devPtr == nullptr || pitch == nullptr) return cudaErrorInvalidValue;
    // A width of 1000 gives rows of 1024 bytes and a width of 512 stays 512. Widths near the
    // largest value wrap, which the first test on the next line catches.
    const std::size_t rounded = (width + row_alignment - 1) / row_alignment * row_alignment;
    // The division finds an overflow of rounded * height without performing it; the test for 0
    // keeps it from dividing by zero.
    if (rounded < width || (height != 0 && rounded > SIZE_MAX / height)) return cudaErrorMemoryAllocation;
    // The result goes to a local first, so a failure leaves both devPtr and pitch as they were.
    // With a width or height of 0 the call succeeds with a null pointer, and the pitch is still
    // written.
    void* p = nullptr;
    if (const cudaError_t e =
            device_alloc(&p, rounded * height, current_device(), MemoryKind::device, "cudaMallocPitch");
        e != cudaSuccess)
      return e;
    *devPtr = p;
    *pitch = rounded;
    return cudaSuccess;
  });
}

// Slices of extent.height rows, each row padded as cudaMallocPitch pads it.
cudaError_t cudaMalloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent) {
  const gate::Args args = {{"pitchedDevPtr", pitchedDevPtr},
                           {"extent.width", extent.width},
                           {"extent.height", extent.height},
                           {"extent.depth", extent.depth}};
  return gate::call<Op::cudaMalloc3D>(args, [&]() -> cudaError_t {
    constexpr std::size_t row_alignment = 512;
    if (pitchedDevPtr == nullptr) return cudaErrorInvalidValue;
    const std::size_t rounded = (extent.width + row_alignment - 1) / row_alignment * row_alignment;
    std::size_t bytes;
    // Each product is checked as it is made: a width of 100, height 10 and depth 2 give 512 * 10 *
    // 2 = 10240 bytes. Width by height must fit even when the depth is 0.
    if (rounded < extent.width || __builtin_mul_overflow(rounded, extent.height, &bytes) ||
        __builtin_mul_overflow(bytes, extent.depth, &bytes))
      return cudaErrorMemoryAllocation;
    void* p = nullptr;
    // An empty extent leaves p null and still succeeds, with the pitch and the sizes filled in.
    if (bytes != 0)
      if (const cudaError_t e = device_alloc(&p, bytes, current_device(), MemoryKind::device, "cudaMalloc3D");
          e != cudaSuccess)
        return e;
    *pitchedDevPtr = cudaPitchedPtr{p, rounded, extent.width, extent.height};
    return cudaSuccess;
  });
}

cudaError_t cudaMallocManaged(void** devPtr, size_t size, unsigned flags) {
  return gate::call<Op::cudaMallocManaged>(
      {{"devPtr", devPtr}, {"size", size}, {"flags", flags}}, [&]() -> cudaError_t {
        // Unlike cudaMalloc, a size of 0 is an error here.
        if (devPtr == nullptr || size == 0) return cudaErrorInvalidValue;
        // Exactly one of the two must be given; neither 0 nor both together is accepted.
        if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost) return cudaErrorInvalidValue;
        return device_alloc(devPtr, size, current_device(), MemoryKind::managed, "cudaMallocManaged");
      });
}

// The memory is there at once; it is usable in the stream's order like any other.
cudaError_t cudaMallocAsync(void** devPtr, size_t size, cudaStream_t stream) {
  return gate::call<Op::cudaMallocAsync>(
      {{"devPtr", devPtr}, {"size", size}, {"stream", stream}}, [&]() -> cudaError_t {
        if (devPtr == nullptr) return cudaErrorInvalidValue;
        const auto s = find_stream(stream);
        if (!s) return cudaErrorInvalidResourceHandle;
        // Counted against the stream's device, which may differ from the current one.
        return device_alloc(devPtr, size, s->device, MemoryKind::device, "cudaMallocAsync");
      });
}

// A pool is known by its address and keeps no memory of its own: allocations from it go through
// device_alloc like the others.
struct cpudevice_mem_pool {
  int device;
};

namespace cpudevice::detail {
namespace {

// The default pool of each device, for the life of the process.
cudaMemPool_t default_pool(int d) {
  // Built once, on first use, even when several threads arrive together. The vector must never be
  // resized, because the handles given to the program are addresses of its elements. The index is
  // not checked here, so callers pass valid devices only.
  static auto* pools = [] {
    auto* made = new std::vector<cpudevice_mem_pool>(device_count());
    for (std::size_t i = 0; i < made->size(); ++i) (*made)[i].device = static_cast<int>(i);
    return made;
  }();
  return &(*pools)[static_cast<std::size_t>(d)];
}

// The device whose default pool `pool` is, if it is one.
std::optional<int> pool_device(cudaMemPool_t pool) {
  // Compares addresses and never reads through the handle, so a null or foreign one simply matches
  // nothing.
  for (int d = 0; d < static_cast<int>(device_count()); ++d)
    if (default_pool(d) == pool) return d;
  return std::nullopt;
}

cudaError_t get_pool(cudaMemPool_t* memPool, int device) {
  if (memPool == nullptr) return cudaErrorInvalidValue;
  if (!valid_device(device)) return cudaErrorInvalidDevice;
  *memPool = default_pool(device);
  return cudaSuccess;
}

}  // namespace
}  // namespace cpudevice::detail

cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device) {
  return gate::call<Op::cudaDeviceGetDefaultMemPool>({{"memPool", memPool}, {"device", device}},
                                                     [&] { return get_pool(memPool, device); });
}

cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* memPool, int device) {
  return gate::call<Op::cudaDeviceGetMemPool>({{"memPool", memPool}, {"device", device}},
                                              [&] { return get_pool(memPool, device); });
}

cudaError_t cudaMallocFromPoolAsync(void** ptr, size_t size, cudaMemPool_t memPool, cudaStream_t stream) {
  const gate::Args args = {{"ptr", ptr}, {"size", size}, {"memPool", memPool}, {"stream", stream}};
  return gate::call<Op::cudaMallocFromPoolAsync>(args, [&]() -> cudaError_t {
    if (ptr == nullptr) return cudaErrorInvalidValue;
    const auto d = pool_device(memPool);
    if (!d) return cudaErrorInvalidValue;
    // The stream only has to exist; the device that pays for the memory is the pool's.
    if (!find_stream(stream)) return cudaErrorInvalidResourceHandle;
    return device_alloc(ptr, size, *d, MemoryKind::device, "cudaMallocFromPoolAsync");
  });
}

cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, size_t minBytesToKeep) {
  const gate::Args args = {{"memPool", memPool}, {"minBytesToKeep", minBytesToKeep}};
  // Pools hold back no freed memory, so there is nothing to trim and checking the handle is all
  // that remains.
  return gate::call<Op::cudaMemPoolTrimTo>(
      args, [&] { return pool_device(memPool) ? cudaSuccess : cudaErrorInvalidValue; });
}

// The pointer is no longer the program's at once; the memory is released
// when the stream reaches the call, after the work issued before it.
cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t stream) {
  return gate::call<Op::cudaFreeAsync>({{"devPtr", devPtr}, {"stream", stream}}, [&]() -> cudaError_t {
    const auto s = find_stream(stream);
    // Comes before the null test, so a bad stream is reported even when there is nothing to free.
    if (!s) return cudaErrorInvalidResourceHandle;
    if (devPtr == nullptr) return cudaSuccess;
    // A second free of the pointer is refused from here on, and its bytes count as free at once,
    // although the block itself lives until the stream gets to it.
    if (!detach_device_allocation(devPtr)) return cudaErrorInvalidValue;
    // The pointer is captured by value because the function may run after this call has returned.
    submit_ordered(*s, [devPtr] { free_device_memory(devPtr); });
    return cudaSuccess;
  });
}

cudaError_t cpudevice::detail::prefetch_to_device(const void* devPtr, size_t count, int dstDevice,
                                                  cudaStream_t stream) {
  const gate::Args args = {
      {"devPtr", devPtr}, {"count", count}, {"dstDevice", dstDevice}, {"stream", stream}};
  return gate::call<Op::cudaMemPrefetchAsync>(args, [&]() -> cudaError_t {
    // Tested ahead of the range, so a bad device number is reported as such even when the pointer
    // is wrong too; cudaMemPrefetchAsync reports the range first.
    if (dstDevice != cudaCpuDeviceId && !valid_device(dstDevice)) return cudaErrorInvalidDevice;
    return prefetch(devPtr, count, location_of(dstDevice), 0, stream);
  });
}

cudaError_t cudaMemPrefetchAsync(const void* devPtr, size_t count, cudaMemLocation location, unsigned flags,
                                 cudaStream_t stream) {
  const gate::Args args = {{"devPtr", devPtr},           {"count", count}, {"location.type", location.type},
                           {"location.id", location.id}, {"flags", flags}, {"stream", stream}};
  return gate::call<Op::cudaMemPrefetchAsync>(
      args, [&] { return prefetch(devPtr, count, location, flags, stream); });
}

cudaError_t cpudevice::detail::advise_for_device(const void* devPtr, size_t count, cudaMemoryAdvise advice,
                                                 int device) {
  const gate::Args args = {{"devPtr", devPtr}, {"count", count}, {"advice", advice}, {"device", device}};
  return gate::call<Op::cudaMemAdvise>(args, [&]() -> cudaError_t {
    // Applies to read-mostly advice as well, for which cudaMemAdvise ignores the location.
    if (device != cudaCpuDeviceId && !valid_device(device)) return cudaErrorInvalidDevice;
    return advise(devPtr, count, advice, location_of(device));
  });
}

cudaError_t cudaMemAdvise(const void* devPtr, size_t count, cudaMemoryAdvise advice,
                          cudaMemLocation location) {
  const gate::Args args = {{"devPtr", devPtr},
                           {"count", count},
                           {"advice", advice},
                           {"location.type", location.type},
                           {"location.id", location.id}};
  return gate::call<Op::cudaMemAdvise>(args, [&] { return advise(devPtr, count, advice, location); });
}

// Page-locked memory is mapped at its own address: the device reaches it there.
cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned flags) {
  const gate::Args args = {{"pDevice", pDevice}, {"pHost", pHost}, {"flags", flags}};
  return gate::call<Op::cudaHostGetDevicePointer>(args, [&]() -> cudaError_t {
    if (pDevice == nullptr || pHost == nullptr || flags != 0) return cudaErrorInvalidValue;
    // With 0 bytes the question is only where the address lies, so a pointer into the middle of an
    // allocation is accepted and one just past its end is not. Registered memory qualifies just as
    // allocated memory does.
    const auto where = placement_of(pHost, 0);
    if (!where || where->kind != MemoryKind::host) return cudaErrorInvalidValue;
    *pDevice = pHost;
    return cudaSuccess;
  });
}

cudaError_t cudaHostGetFlags(unsigned* pFlags, void* pHost) {
  return gate::call<Op::cudaHostGetFlags>({{"pFlags", pFlags}, {"pHost", pHost}}, [&]() -> cudaError_t {
    if (pFlags == nullptr || pHost == nullptr) return cudaErrorInvalidValue;
    // Uses find and not placement_of, as a Placement does not carry the flags.
    const auto a = find(pHost, 0);
    if (!a || a->kind != MemoryKind::host) return cudaErrorInvalidValue;
    *pFlags = a->flags;
    return cudaSuccess;
  });
}

cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned flags) {
  return gate::call<Op::cudaHostRegister>(
      {{"ptr", ptr}, {"size", size}, {"flags", flags}}, [&]() -> cudaError_t {
        constexpr unsigned known_flags = cudaHostRegisterPortable | cudaHostRegisterMapped |
                                         cudaHostRegisterIoMemory | cudaHostRegisterReadOnly;
        if (ptr == nullptr || size == 0 || (flags & ~known_flags) != 0) return cudaErrorInvalidValue;
        const auto begin = reinterpret_cast<std::uintptr_t>(ptr);
        // A range that wraps past the top of the address space would defeat the search for
        // overlaps below.
        if (begin + size < begin) return cudaErrorInvalidValue;
        Memory& m = memory();
        std::lock_guard lock(m.mutex);
        // Any allocation that overlaps the range: the first one ending past its start.
        auto it = m.allocations.lower_bound(begin + size);
        if (it != m.allocations.begin() && std::prev(it)->first + std::prev(it)->second.size > begin)
          return cudaErrorHostMemoryAlreadyRegistered;
        // As in host_alloc, failing to lock is no error. The lock on the table is held from the
        // search to the insertion, so two threads cannot register overlapping ranges.
        const bool locked = mlock(ptr, size) == 0;
        m.allocations[begin] = Allocation{size, current_device(), MemoryKind::host, locked, true, flags};
        return cudaSuccess;
      });
}

cudaError_t cudaHostUnregister(void* ptr) {
  return gate::call<Op::cudaHostUnregister>({{"ptr", ptr}}, [&]() -> cudaError_t {
    Memory& m = memory();
    // To be called with the mutex held. It answers end() both for an unknown address and for
    // memory that cudaHostAlloc made, so only registered memory passes.
    auto registered_at = [&] {
      auto it = m.allocations.find(reinterpret_cast<std::uintptr_t>(ptr));
      return it != m.allocations.end() && it->second.registered ? it : m.allocations.end();
    };
    {
      std::lock_guard lock(m.mutex);
      if (ptr == nullptr || registered_at() == m.allocations.end()) return cudaErrorHostMemoryNotRegistered;
    }
    wait_for_every_device();  // kernels of any device may still use it
    std::lock_guard lock(m.mutex);
    // Searched again because another thread may have unregistered it during the wait.
    auto it = registered_at();
    if (it == m.allocations.end()) return cudaErrorHostMemoryNotRegistered;
    if (it->second.locked) munlock(ptr, it->second.size);
    // Only the entry goes; the memory stays with the program, which may free it or register it
    // anew.
    m.allocations.erase(it);
    return cudaSuccess;
  });
}

cudaError_t cudaMemGetInfo(size_t* free, size_t* total) {
  return gate::call<Op::cudaMemGetInfo>({{"free", free}, {"total", total}}, [&]() -> cudaError_t {
    if (free == nullptr || total == nullptr) return cudaErrorInvalidValue;
    // Both results come from one moment under the lock. The free figure falls by rounded sizes, so
    // an allocation of 1 byte lowers it by 256; managed memory counts too, page-locked memory does
    // not.
    Memory& m = memory();
    std::lock_guard lock(m.mutex);
    *total = current().prop.totalGlobalMem;
    *free = *total - m.used_bytes[static_cast<std::size_t>(current_device())];
    return cudaSuccess;
  });
}

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
  return gate::call<Op::cudaPointerGetAttributes>(
      {{"attributes", attributes}, {"ptr", ptr}}, [&]() -> cudaError_t {
        if (attributes == nullptr) return cudaErrorInvalidValue;
        auto* p = const_cast<void*>(ptr);
        const auto where = ptr == nullptr ? std::nullopt : placement_of(ptr, 0);
        // A null or unknown pointer is a valid question with the answer "unregistered", not an
        // error.
        if (!where) {
          *attributes = {cudaMemoryTypeUnregistered, cudaInvalidDeviceId, nullptr, nullptr};
          return cudaSuccess;
        }
        // The last two fields are the device's and the host's address. Device memory has no host
        // address, while host and managed memory have the same one for both. The pointer is given
        // back as it came, even if it lies inside an allocation.
        switch (where->kind) {
          case MemoryKind::device: *attributes = {cudaMemoryTypeDevice, where->device, p, nullptr}; break;
          case MemoryKind::host: *attributes = {cudaMemoryTypeHost, where->device, p, p}; break;
          case MemoryKind::managed: *attributes = {cudaMemoryTypeManaged, where->device, p, p}; break;
        }
        return cudaSuccess;
      });
}
