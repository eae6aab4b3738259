// The CUDA runtime of the CPU device: devices, memory, copies, the default
// stream of each device, events and errors.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <cuda_runtime.h>

#include "executor.h"
#include "runtime_internal.h"
#include "settings.h"

// Runs CUDA runtime calls on the host. An entry point passes its body to api(), which may inject a
// failure, records an error for the thread and traces the result. Launches and event records
// become operations queued on the current device's Stream, whose worker thread runs them in order;
// a ticket from submit() tells a later call how far that stream must have got. Copies, fills and
// frees run on the calling thread once the streams concerned have drained. Runtime holds the
// devices, and its mutex guards the tables of allocations, live events and peers.
struct cpudevice_event {
  int device;
  // cudaEventElapsedTime tests cudaEventDisableTiming here; cudaEventSynchronize waits in the same
  // way whatever the flags.
  unsigned flags;
  std::uint64_t ticket = 0;  // stream position of the latest record, 0 if never recorded
  std::chrono::steady_clock::time_point time;  // written by the stream when it reaches the record
};

namespace cpudevice::detail {
namespace {

constexpr std::size_t device_memory_bytes = std::size_t{4} << 30;
constexpr std::size_t allocation_alignment = 256;
// How many times a waiter polls before it blocks, so that short kernels finish without the cost of
// a sleep and a wake-up.
constexpr int spin_iterations = 20000;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The default stream of one device: operations run in the order issued, on
// a thread of their own.
class Stream {
 public:
  // Sets the flag under the mutex so that the worker cannot miss it between testing its condition
  // and going to sleep. The worker leaves its loop once the queue is empty, so operations already
  // queued still run before the join returns.
  ~Stream() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // Queues op and returns its ticket, the count of operations submitted so far, starting at 1.
  // Operations complete in that same order, so ticket 3 is done once completed_ is 3 or more, and
  // ticket 0 counts as reached from the start.
  std::uint64_t submit(std::function<void()> op) {
    std::uint64_t ticket;
    {
      std::lock_guard lock(mutex_);
      // The worker starts with the first operation, so a device that is never given work costs no
      // thread. Testing under the mutex keeps two submitters from both starting one.
      if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
      ops_.push_back(std::move(op));
      ticket = ++submitted_;
      // Raised while the lock is held, so the worker cannot take the operation and lower the count
      // before it has been raised.
      pending_.fetch_add(1, std::memory_order_release);
    }
    cv_.notify_one();
    return ticket;
  }

  // The acquire pairs with the release in loop(): a caller that sees the ticket reached also sees
  // what the operation wrote, such as an event's time.
  bool reached(std::uint64_t ticket) const { return completed_.load(std::memory_order_acquire) >= ticket; }

  void wait(std::uint64_t ticket) {
    for (int i = 0; i < spin_iterations && !reached(ticket); ++i) cpu_relax();
    // Blocks while completed_ still equals the value just read. The value is read again after each
    // wake-up, because a notification may stand for an earlier ticket than the one waited for.
    for (std::uint64_t c = completed_.load(std::memory_order_acquire); c < ticket;
         c = completed_.load(std::memory_order_acquire))
      completed_.wait(c);
  }

  // Waits for what had been submitted at the time of the call; work that other threads add later
  // is not waited for. The lock is dropped before waiting, since the worker needs it to fetch
  // operations.
  void wait_all() {
    std::uint64_t ticket;
    {
      std::lock_guard lock(mutex_);
      ticket = submitted_;
    }
    wait(ticket);
  }

  // An error raised by a kernel, reported once at the next synchronisation.
  void raise(cudaError_t e) {
    // The exchange succeeds only while no error is stored, so the first error is kept and later
    // ones are dropped until take_error() clears it.
    int expected = cudaSuccess;
    error_.compare_exchange_strong(expected, e);
  }
  cudaError_t take_error() { return static_cast<cudaError_t>(error_.exchange(cudaSuccess)); }

 private:
  void loop() {
    while (true) {
      // Polls pending_ without the lock, so a launch soon after the last one is picked up without
      // a sleep. This is just a shortcut: the condition variable below decides whether there is
      // work.
      for (int i = 0; i < spin_iterations && pending_.load(std::memory_order_acquire) == 0; ++i) cpu_relax();
      std::function<void()> op;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || !ops_.empty(); });
        // The wait ends with an empty queue only when stop_ is set, so a stop takes effect after
        // the queue has drained.
        if (ops_.empty()) return;
        op = std::move(ops_.front());
        ops_.pop_front();
        pending_.fetch_sub(1, std::memory_order_relaxed);
      }
      // Runs without the mutex, so the host can go on submitting while a kernel runs.
      op();
      // Counted after the operation has returned, so a reached ticket means finished work and not
      // merely started work. The notification wakes all waiters, as they may be waiting for
      // different tickets.
      completed_.fetch_add(1, std::memory_order_release);
      completed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> ops_;
  std::uint64_t submitted_ = 0;
  // Operations queued and not yet taken by the worker; it lets loop() poll without locking the
  // mutex.
  std::atomic<std::uint64_t> pending_{0};
  std::atomic<std::uint64_t> completed_{0};
  std::atomic<int> error_{cudaSuccess};
  bool stop_ = false;
  std::thread thread_;
};

struct Device {
  cudaDeviceProp prop{};
  Stream stream;
  std::set<int> peers;  // devices whose memory this one may access (guarded by Runtime::mutex)
  // Sum of the live allocations' sizes, each rounded up to allocation_alignment; guarded by
  // Runtime::mutex.
  std::size_t used_bytes = 0;
};

struct Allocation {
  // The size the caller asked for, not the rounded one, so range checks stop at the last byte
  // requested.
  std::size_t size;
  int device;  // owner, or -1 for page-locked host memory
  // Whether mlock succeeded, so that cudaFreeHost unlocks only what was locked.
  bool locked = false;
};

struct Runtime {
  std::vector<std::unique_ptr<Device>> devices;
  std::mutex mutex;  // allocations, events, peers
  // Keyed by start address. The blocks do not overlap, so the nearest key at or below an address
  // is the one block that can hold it.
  std::map<std::uintptr_t, Allocation> allocations;
  std::set<cudaEvent_t> events;

  Runtime() {
    const Settings& s = settings();
    // A device's number is its position in the settings' list, since the table is filled in that
    // order.
    for (const DeviceSpec& spec : s.devices) {
      auto d = std::make_unique<Device>();
      cudaDeviceProp& p = d->prop;
      std::snprintf(p.name, sizeof p.name, "%s", spec.name.c_str());
      p.totalGlobalMem = device_memory_bytes;
      // submit_launch checks launches against literal numbers equal to the shared memory, block
      // and grid limits set here; a change to one must be made to the other.
      p.sharedMemPerBlock = 48 * 1024;
      p.regsPerBlock = 65536;
      p.warpSize = 32;
      p.maxThreadsPerBlock = 1024;
      p.maxThreadsDim[0] = 1024;
      p.maxThreadsDim[1] = 1024;
      p.maxThreadsDim[2] = 64;
      p.maxGridSize[0] = 2147483647;
      p.maxGridSize[1] = 65535;
      p.maxGridSize[2] = 65535;
      p.clockRate = 1000000;
      p.totalConstMem = 64 * 1024;
      p.major = spec.major;
      p.minor = spec.minor;
      p.multiProcessorCount = static_cast<int>(worker_count());
      p.unifiedAddressing = spec.unified_addressing ? 1 : 0;
      p.canMapHostMemory = 1;
      // A device has a single stream that runs one operation at a time, so its kernels never
      // overlap.
      p.concurrentKernels = 0;
      devices.push_back(std::move(d));
    }
  }

  // The allocation holding [p, p + bytes), if any.
  std::optional<Allocation> find(const void* p, std::size_t bytes) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    // Takes the mutex itself, and std::mutex is not recursive: a caller must not hold it already.
    std::lock_guard lock(mutex);
    // upper_bound gives the first block that starts after the address, so the one before it is the
    // candidate; at begin() there is none.
    auto it = allocations.upper_bound(address);
    if (it == allocations.begin()) return std::nullopt;
    --it;
    // Strictly inside: another block may begin right where this one ends.
    const std::uintptr_t offset = address - it->first;
    // Comparing with the room left avoids an overflow in offset + bytes. In a block of 100 bytes,
    // offset 60 leaves 40: a range of 40 passes and one of 41 does not. With bytes 0 this asks
    // just whether the address lies in a block.
    if (offset >= it->second.size || bytes > it->second.size - offset) return std::nullopt;
    return it->second;
  }
};

Runtime& runtime() {
  static Runtime* r = new Runtime;  // lives to the end of the process, like the device
  return *r;
}

// Each host thread has its own current device and last error, starting at device 0 and success. A
// stream's worker thread has its own copies too, so queued operations must capture their device
// instead of calling current().
thread_local int current_device = 0;
thread_local cudaError_t last_error = cudaSuccess;

Device& current() { return *runtime().devices.at(static_cast<std::size_t>(current_device)); }

// The sign is tested before the cast, which would turn a negative number into a huge index.
bool valid_device(int d) { return d >= 0 && static_cast<std::size_t>(d) < runtime().devices.size(); }

cudaError_t finish(const char* name, cudaError_t e, const char* detail = "") {
  // A success leaves an earlier error in place, so the record lasts until cudaGetLastError clears
  // it.
  if (e != cudaSuccess) last_error = e;
  if (settings().trace) trace_call(name, detail, cudaGetErrorName(e));
  return e;
}

// Every API call: injected failures first, then the call itself; a failing
// call leaves its error for cudaGetLastError.
template <class Body>
cudaError_t api(const char* name, Body&& body, const char* detail = "") {
  // With an injected failure the body does not run, so the call has no effect beyond its error.
  if (const auto code = injected_failure(name)) return finish(name, static_cast<cudaError_t>(*code), detail);
  return finish(name, body(), detail);
}

// Waits for the work of a device; returns an error a kernel raised meanwhile.
cudaError_t synchronize(Device& d) {
  // The wait comes first: a kernel still running could raise its error after take_error() had
  // looked.
  d.stream.wait_all();
  return d.stream.take_error();
}

// Waits for the work of every device: a kernel of one device may use memory
// of another (page-locked host memory, or a peer's through peer access), so
// memory is released only once no kernel can still touch it.
void wait_for_every_device() {
  for (const auto& d : runtime().devices) d->stream.wait_all();
}

// Whether the settings permit device to reach peer. The pairs in no_peer are ordered: (0, 1) bars
// device 0 from device 1's memory but leaves the other direction open.
bool can_access(int device, int peer) {
  if (device == peer) return true;
  for (auto [a, b] : settings().no_peer)
    if (a == device && b == peer) return false;
  return true;
}

}  // namespace

// Checks the launch's shape on the calling thread and queues the kernel on the current device. Bad
// dimensions, too much shared memory or a stream handle fail at once; a bad pointer or an injected
// kernel failure still returns success here and shows up at a later synchronisation, as an
// asynchronous fault does.
void submit_launch(std::unique_ptr<Task> task, dim3 grid, dim3 block, size_t shared_bytes,
                   cudaStream_t stream, std::vector<const void*> pointer_args) {
  api("launch", [&]() -> cudaError_t {
    if (block.x == 0 || block.y == 0 || block.z == 0 || grid.x == 0 || grid.y == 0 || grid.z == 0)
      return cudaErrorInvalidConfiguration;
    // The per-axis limits alone would allow far too many threads: 1024 x 2 x 1 passes them but has
    // 2048 threads, so the product is tested as well.
    if (block.x > 1024 || block.y > 1024 || block.z > 64 ||
        std::uint64_t{block.x} * block.y * block.z > 1024)
      return cudaErrorInvalidConfiguration;
    if (grid.x > 2147483647u || grid.y > 65535 || grid.z > 65535) return cudaErrorInvalidConfiguration;
    if (shared_bytes > 48 * 1024) return cudaErrorInvalidValue;
    if (stream != nullptr) return cudaErrorInvalidResourceHandle;

    // A kernel handed a pointer this device cannot reach (null, host memory
    // that is not page-locked, another device's memory without peer access)
    // fails as it runs, instead of touching that memory.
    Runtime& rt = runtime();
    cudaError_t fault = cudaSuccess;
    for (const void* p : pointer_args) {
      // Asks about the address alone, with a length of 0, because the extent a kernel will touch
      // is not known here. find() locks the mutex, so the lock below is taken only after it
      // returns.
      const auto a = p == nullptr ? std::nullopt : rt.find(p, 0);
      std::lock_guard lock(rt.mutex);
      if (!a || (a->device >= 0 && a->device != current_device &&
                 !current().peers.contains(a->device)))
        fault = cudaErrorIllegalAddress;
    }
    // An injected kernel failure replaces a pointer fault found above.
    if (const auto code = injected_failure("kernel")) fault = static_cast<cudaError_t>(*code);

    Device& d = current();
    // std::function needs a callable that can be copied, which a lambda holding a unique_ptr is
    // not; hence the shared_ptr.
    std::shared_ptr<Task> shared(std::move(task));
    // The fault is raised when the stream reaches this operation, so it keeps its place behind
    // earlier kernels. A faulted launch skips run_grid altogether.
    d.stream.submit([&d, shared, grid, block, fault] {
      if (fault != cudaSuccess) d.stream.raise(fault);
      else run_grid(*shared, grid, block);
    });
    return cudaSuccess;
  }, task->name);
}

void note_host_transfer(void* dst, std::size_t bytes) { corrupt_host_transfer(dst, bytes); }

void wait_for_current_device() { current().stream.wait_all(); }

// False for null, for page-locked host memory and for another device's memory, even with peer
// access enabled.
bool is_device_range(const void* p, std::size_t bytes) {
  const auto a = p == nullptr ? std::nullopt : runtime().find(p, bytes);
  return a && a->device == current_device;
}



}  // namespace cpudevice::detail

using namespace cpudevice::detail;

cudaError_t cudaMalloc(void** devPtr, size_t size) {
  return api("cudaMalloc", [&]() -> cudaError_t {
    if (devPtr == nullptr) return cudaErrorInvalidValue;
    if (size == 0) {
      *devPtr = nullptr;
      return cudaSuccess;
    }
    Runtime& rt = runtime();
    Device& d = current();
    // Rounds up to a multiple of 256, as aligned_alloc requires: 300 bytes become 512. A size
    // close to the type's maximum wraps round to a small number, which the next line catches.
    const std::size_t rounded = (size + allocation_alignment - 1) / allocation_alignment * allocation_alignment;
    if (rounded < size) return cudaErrorMemoryAllocation;
    {
      std::lock_guard lock(rt.mutex);
      // used_bytes never exceeds the total, so the subtraction cannot wrap. The bytes are reserved
      // before the allocation is made, so two threads cannot both claim the last of the memory; a
      // failed allocation gives them back.
      if (rounded > d.prop.totalGlobalMem - d.used_bytes) return cudaErrorMemoryAllocation;
      d.used_bytes += rounded;
    }
    void* p = std::aligned_alloc(allocation_alignment, rounded);
    std::lock_guard lock(rt.mutex);
    if (p == nullptr) {
      d.used_bytes -= rounded;
      return cudaErrorMemoryAllocation;
    }
    rt.allocations[reinterpret_cast<std::uintptr_t>(p)] = Allocation{size, current_device};
    *devPtr = p;
    return cudaSuccess;
  });
}

// Accepts just the start address of a device block; a pointer into its middle or to page-locked
// host memory is an invalid value.
cudaError_t cudaFree(void* devPtr) {
  return api("cudaFree", [&]() -> cudaError_t {
    if (devPtr == nullptr) return cudaSuccess;
    Runtime& rt = runtime();
    int owner;
    {
      std::lock_guard lock(rt.mutex);
      auto it = rt.allocations.find(reinterpret_cast<std::uintptr_t>(devPtr));
      if (it == rt.allocations.end() || it->second.device < 0) return cudaErrorInvalidValue;
      owner = it->second.device;
    }
    // Freeing waits for the kernels that may still use the memory, on any device.
    Device& d = *rt.devices[static_cast<std::size_t>(owner)];
    wait_for_every_device();
    // The mutex was free during the wait, so another thread may have released the block meanwhile.
    // The entry is looked up again instead of keeping the old iterator.
    std::lock_guard lock(rt.mutex);
    auto it = rt.allocations.find(reinterpret_cast<std::uintptr_t>(devPtr));
    if (it == rt.allocations.end()) return cudaErrorInvalidValue;
    // The table holds the requested size, so the same rounding as in cudaMalloc is repeated to
    // give back exactly what was reserved.
    d.used_bytes -= (it->second.size + allocation_alignment - 1) / allocation_alignment * allocation_alignment;
    rt.allocations.erase(it);
    std::free(devPtr);
    return cudaSuccess;
  });
}

namespace {
// Shared by cudaHostAlloc and cudaMallocHost. The block is recorded with owner -1, which lets
// kernels of every device use it and makes copies treat it as host memory. It does not count
// towards a device's used_bytes.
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
  void* p = rounded < size ? nullptr : std::aligned_alloc(page, rounded);
  if (p == nullptr) return cudaErrorMemoryAllocation;
  // Page-locked where the system allows it; ordinary memory otherwise.
  const bool locked = mlock(p, size) == 0;
  Runtime& rt = runtime();
  std::lock_guard lock(rt.mutex);
  rt.allocations[reinterpret_cast<std::uintptr_t>(p)] = Allocation{size, -1, locked};
  *ptr = p;
  return cudaSuccess;
}
}  // namespace

cudaError_t cudaHostAlloc(void** ptr, size_t size, unsigned flags) {
  return api("cudaHostAlloc", [&]() -> cudaError_t {
    // The three flags are the bits 1, 2 and 4, so any value above 7 has an unknown bit. The flags
    // change nothing else: each allocation is made in the same way.
    if (flags > (cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined))
      return cudaErrorInvalidValue;
    return host_alloc(ptr, size);
  });
}

cudaError_t cudaMallocHost(void** ptr, size_t size) {
  return api("cudaMallocHost", [&] { return host_alloc(ptr, size); });
}

cudaError_t cudaFreeHost(void* ptr) {
  return api("cudaFreeHost", [&]() -> cudaError_t {
    if (ptr == nullptr) return cudaSuccess;
    Runtime& rt = runtime();
    {
      std::lock_guard lock(rt.mutex);
      auto it = rt.allocations.find(reinterpret_cast<std::uintptr_t>(ptr));
      if (it == rt.allocations.end() || it->second.device >= 0) return cudaErrorInvalidValue;
    }
    wait_for_every_device();  // kernels of any device may still use it
    std::lock_guard lock(rt.mutex);
    auto it = rt.allocations.find(reinterpret_cast<std::uintptr_t>(ptr));
    if (it == rt.allocations.end()) return cudaErrorInvalidValue;
    // Must come before the free, while the pages still belong to this block, and uses the size
    // given to mlock.
    if (it->second.locked) munlock(ptr, it->second.size);
    rt.allocations.erase(it);
    std::free(ptr);
    return cudaSuccess;
  });
}

// Classifies both pointers, checks them against kind, waits for the devices involved and then
// copies on the calling thread. An error raised by an earlier kernel of the current device is
// returned, but the copy is still made.
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  return api("cudaMemcpy", [&]() -> cudaError_t {
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return cudaErrorInvalidMemcpyDirection;
    if (count == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return cudaErrorInvalidValue;
    Runtime& rt = runtime();
    // -1: host memory; otherwise the device that owns the range.
    auto side = [&](const void* p) -> std::optional<int> {
      // For a block of 100 bytes, a copy of 50 from offset 60 fails this lookup but passes the
      // next one with length 0, so it is refused. An address in no block at all is taken for
      // ordinary host memory.
      if (auto a = rt.find(p, count)) return a->device;
      if (rt.find(p, 0)) return std::nullopt;  // starts in an allocation but runs past its end
      return -1;
    };
    const auto to = side(dst), from = side(src);
    if (!to || !from) return cudaErrorInvalidValue;
    const bool to_device = *to >= 0, from_device = *from >= 0;
    switch (kind) {
      case cudaMemcpyHostToHost:
        if (to_device || from_device) return cudaErrorInvalidValue;
        break;
      case cudaMemcpyHostToDevice:
        if (!to_device || from_device) return cudaErrorInvalidValue;
        break;
      case cudaMemcpyDeviceToHost:
        if (to_device || !from_device) return cudaErrorInvalidValue;
        break;
      case cudaMemcpyDeviceToDevice:
        if (!to_device || !from_device) return cudaErrorInvalidValue;
        break;
      case cudaMemcpyDefault:
        // The direction comes from the pointers, which needs unified addressing.
        for (int d : {*to, *from, current_device})
          if (d >= 0 && !rt.devices[static_cast<std::size_t>(d)]->prop.unifiedAddressing)
            return cudaErrorInvalidValue;
        break;
    }
    // The copy follows all work issued before it on the devices involved.
    cudaError_t pending = synchronize(current());
    for (int d : {*to, *from})
      if (d >= 0 && d != current_device) rt.devices[static_cast<std::size_t>(d)]->stream.wait_all();
    // memmove, since the two ranges may overlap within one block.
    std::memmove(dst, src, count);
    if (!to_device) note_host_transfer(dst, count);
    return pending;
  });
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
  return api("cudaMemset", [&]() -> cudaError_t {
    if (count == 0) return cudaSuccess;
    // The whole range must lie in one device block. It may belong to a device other than the
    // current one, and then that device's stream is drained and its error returned.
    const auto a = runtime().find(devPtr, count);
    if (devPtr == nullptr || !a || a->device < 0) return cudaErrorInvalidValue;
    cudaError_t pending = synchronize(*runtime().devices[static_cast<std::size_t>(a->device)]);
    std::memset(devPtr, value, count);
    return pending;
  });
}

cudaError_t cudaDeviceSynchronize(void) {
  return api("cudaDeviceSynchronize", [] { return synchronize(current()); });
}

// Drains the streams, then frees the current device's memory and events. Page-locked host memory
// stays, as its owner is -1. Errors its kernels raised before the reset are dropped, while the
// thread's last error is left alone.
cudaError_t cudaDeviceReset(void) {
  return api("cudaDeviceReset", [] {
    Runtime& rt = runtime();
    Device& d = current();
    d.stream.wait_all();
    d.stream.take_error();
    wait_for_every_device();  // peers' kernels may still read this device's memory
    std::lock_guard lock(rt.mutex);
    for (auto it = rt.allocations.begin(); it != rt.allocations.end();) {
      if (it->second.device == current_device) {
        std::free(reinterpret_cast<void*>(it->first));
        // erase() returns the next entry; advancing the erased iterator would be undefined
        // behaviour.
        it = rt.allocations.erase(it);
      } else {
        ++it;
      }
    }
    d.used_bytes = 0;
    for (auto it = rt.events.begin(); it != rt.events.end();) {
      if ((*it)->device == current_device) {
        delete *it;
        it = rt.events.erase(it);
      } else {
        ++it;
      }
    }
    // The device's mappings go both ways: it no longer reaches its peers,
    // and they no longer reach it.
    d.peers.clear();
    for (const auto& other : rt.devices) other->peers.erase(current_device);
    return cudaSuccess;
  });
}

// Does not go through api(), which would store the returned error as the last error again and so
// undo the clearing.
cudaError_t cudaGetLastError(void) {
  // Returns the record and clears it, an injected failure included.
  const auto injected = injected_failure("cudaGetLastError");
  const cudaError_t e = injected ? static_cast<cudaError_t>(*injected) : last_error;
  last_error = cudaSuccess;
  if (settings().trace) trace_call("cudaGetLastError", "", cudaGetErrorName(e));
  return e;
}

cudaError_t cudaPeekAtLastError(void) {
  if (settings().trace) trace_call("cudaPeekAtLastError", "", cudaGetErrorName(last_error));
  return last_error;
}

namespace {
// The event if it is a live one.
cudaEvent_t live_event(cudaEvent_t e) {
  Runtime& rt = runtime();
  std::lock_guard lock(rt.mutex);
  // Looks the handle up by value and does not dereference it, so a destroyed or made-up handle is
  // refused without touching its memory.
  return rt.events.contains(e) ? e : nullptr;
}

cudaError_t create_event(cudaEvent_t* event, unsigned flags) {
  if (event == nullptr) return cudaErrorInvalidValue;
  // The two flags are the bits 1 and 2, so values above 3 are refused.
  if (flags > (cudaEventBlockingSync | cudaEventDisableTiming)) return cudaErrorInvalidValue;
  auto* e = new cpudevice_event{current_device, flags, 0, {}};
  Runtime& rt = runtime();
  std::lock_guard lock(rt.mutex);
  rt.events.insert(e);
  *event = e;
  return cudaSuccess;
}
}  // namespace

cudaError_t cudaEventCreate(cudaEvent_t* event) {
  return api("cudaEventCreate", [&] { return create_event(event, cudaEventDefault); });
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned flags) {
  return api("cudaEventCreateWithFlags", [&] { return create_event(event, flags); });
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  return api("cudaEventRecord", [&]() -> cudaError_t {
    if (live_event(event) == nullptr || stream != nullptr) return cudaErrorInvalidResourceHandle;
    if (event->device != current_device) return cudaErrorInvalidResourceHandle;
    Device& d = current();
    // The time is taken on the stream's thread once all work issued earlier has finished.
    // Recording again replaces the ticket, so later waits and queries refer to the newest record.
    event->ticket = d.stream.submit([event] { event->time = std::chrono::steady_clock::now(); });
    return cudaSuccess;
  });
}

// An event that was never recorded has ticket 0, so the wait returns at once. The error reported
// is one raised on the event's device, which may not be the current device.
cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  return api("cudaEventSynchronize", [&]() -> cudaError_t {
    if (live_event(event) == nullptr) return cudaErrorInvalidResourceHandle;
    Device& d = *runtime().devices[static_cast<std::size_t>(event->device)];
    d.stream.wait(event->ticket);
    return d.stream.take_error();
  });
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
  return api("cudaEventQuery", [&]() -> cudaError_t {
    if (live_event(event) == nullptr) return cudaErrorInvalidResourceHandle;
    Device& d = *runtime().devices[static_cast<std::size_t>(event->device)];
    return d.stream.reached(event->ticket) ? cudaSuccess : cudaErrorNotReady;
  });
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  return api("cudaEventElapsedTime", [&]() -> cudaError_t {
    if (ms == nullptr) return cudaErrorInvalidValue;
    if (live_event(start) == nullptr || live_event(end) == nullptr) return cudaErrorInvalidResourceHandle;
    // Unlike a wait or a query, a time needs a real record, so ticket 0 is an error here.
    if (start->ticket == 0 || end->ticket == 0) return cudaErrorInvalidResourceHandle;
    if ((start->flags | end->flags) & cudaEventDisableTiming) return cudaErrorInvalidResourceHandle;
    Runtime& rt = runtime();
    // Both records must have been reached before the times are read, since the stream threads
    // write them. The events may belong to different devices, as all times come from the same
    // steady clock; the result is negative if end was reached before start.
    if (!rt.devices[static_cast<std::size_t>(start->device)]->stream.reached(start->ticket) ||
        !rt.devices[static_cast<std::size_t>(end->device)]->stream.reached(end->ticket))
      return cudaErrorNotReady;
    *ms = std::chrono::duration<float, std::milli>(end->time - start->time).count();
    return cudaSuccess;
  });
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  return api("cudaEventDestroy", [&]() -> cudaError_t {
    Runtime& rt = runtime();
    {
      std::lock_guard lock(rt.mutex);
      // Removing the handle first makes later calls refuse it, and of two threads destroying the
      // same event just one gets past this line.
      if (rt.events.erase(event) == 0) return cudaErrorInvalidResourceHandle;
    }
    // A record still queued writes into the event: let it land first.
    rt.devices[static_cast<std::size_t>(event->device)]->stream.wait(event->ticket);
    delete event;
    return cudaSuccess;
  });
}

cudaError_t cudaGetDeviceCount(int* count) {
  return api("cudaGetDeviceCount", [&]() -> cudaError_t {
    if (count == nullptr) return cudaErrorInvalidValue;
    *count = static_cast<int>(runtime().devices.size());
    return cudaSuccess;
  });
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  return api("cudaGetDeviceProperties", [&]() -> cudaError_t {
    if (prop == nullptr) return cudaErrorInvalidValue;
    if (!valid_device(device)) return cudaErrorInvalidDevice;
    *prop = runtime().devices[static_cast<std::size_t>(device)]->prop;
    return cudaSuccess;
  });
}

// Changes the device for the calling thread alone; work already queued stays on the stream it was
// issued to.
cudaError_t cudaSetDevice(int device) {
  return api("cudaSetDevice", [&]() -> cudaError_t {
    if (!valid_device(device)) return cudaErrorInvalidDevice;
    current_device = device;
    return cudaSuccess;
  });
}

cudaError_t cudaGetDevice(int* device) {
  return api("cudaGetDevice", [&]() -> cudaError_t {
    if (device == nullptr) return cudaErrorInvalidValue;
    *device = current_device;
    return cudaSuccess;
  });
}

// A device is not its own peer: the answer is 0 when both numbers are equal, although can_access()
// is true for that pair.
cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
  return api("cudaDeviceCanAccessPeer", [&]() -> cudaError_t {
    if (canAccessPeer == nullptr) return cudaErrorInvalidValue;
    if (!valid_device(device) || !valid_device(peerDevice)) return cudaErrorInvalidDevice;
    *canAccessPeer = device != peerDevice && can_access(device, peerDevice) ? 1 : 0;
    return cudaSuccess;
  });
}

// Lets kernels of the current device use peerDevice's memory, as submit_launch checks. It works
// one way: the peer needs its own call to reach back.
cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned flags) {
  return api("cudaDeviceEnablePeerAccess", [&]() -> cudaError_t {
    if (flags != 0) return cudaErrorInvalidValue;
    if (!valid_device(peerDevice) || peerDevice == current_device) return cudaErrorInvalidDevice;
    if (!can_access(current_device, peerDevice)) return cudaErrorPeerAccessUnsupported;
    Runtime& rt = runtime();
    std::lock_guard lock(rt.mutex);
    // insert() reports whether the entry is new, so one step both enables the access and detects a
    // repeated request.
    if (!current().peers.insert(peerDevice).second) return cudaErrorPeerAccessAlreadyEnabled;
    return cudaSuccess;
  });
}

// Takes effect for launches made afterwards; pointers of kernels already queued were checked when
// those were issued.
cudaError_t cudaDeviceDisablePeerAccess(int peerDevice) {
  return api("cudaDeviceDisablePeerAccess", [&]() -> cudaError_t {
    if (!valid_device(peerDevice) || peerDevice == current_device) return cudaErrorInvalidDevice;
    Runtime& rt = runtime();
    std::lock_guard lock(rt.mutex);
    if (current().peers.erase(peerDevice) == 0) return cudaErrorPeerAccessNotEnabled;
    return cudaSuccess;
  });
}
