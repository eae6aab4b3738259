// What the rooms of the runtime share. Each room keeps its own state; these
// are the questions the others ask it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <cpudevice/runtime_api.h>

#include "gate/errors.h"
#include "runtime/stream.h"

namespace cpudevice::detail {

struct Device {
  cudaDeviceProp prop{};
  Stream stream;  // the default (legacy) stream; kernels of every stream raise their errors here
  // The error a kernel lost the device's context to, cudaSuccess while it
  // has none: no kernel issued after the failure runs, until
  // cudaDeviceReset.
  std::atomic<int> failed{cudaSuccess};
  // That error once the host has seen it (a call that waited for the failed
  // work returned it): every later call that works on the device returns
  // it, until cudaDeviceReset. Calls that do not wait go on as on a GPU
  // that has not yet noticed the fault, so a cudaGetLastError just after a
  // launch reports the launch, never a race with the kernel's end.
  std::atomic<int> lost{cudaSuccess};

  // A kernel failed: the next call that waits for it reports it, and every
  // call after that too when the failure is one that loses the context.
  void fail(cudaError_t e) {
    if (loses_the_context(e)) {
      int none = cudaSuccess;
      failed.compare_exchange_strong(none, e);
    }
    stream.raise(e);
  }
  // For a call that has waited for the device's work: the error a kernel
  // raised meanwhile, reported once; from then on the context is lost if
  // the error loses it.
  cudaError_t take_error() {
    const cudaError_t e = stream.take_error();
    if (e != cudaSuccess && loses_the_context(e)) {
      int none = cudaSuccess;
      lost.compare_exchange_strong(none, e);
    }
    return e;
  }
  // cudaDeviceReset: a new context, with no error raised or lost to.
  void forget_errors() {
    stream.take_error();
    failed = cudaSuccess;
    lost = cudaSuccess;
  }
  bool has_failed() const { return failed.load(std::memory_order_acquire) != cudaSuccess; }
  cudaError_t lost_to() const { return static_cast<cudaError_t>(lost.load(std::memory_order_acquire)); }
};

// devices.cpp: the device table, built from CPUDEVICE_DEVICES on first use,
// the calling thread's current device and peer access.
std::size_t device_count();
Device& device(int d);  // d is valid
int current_device();
// The blocks a multiprocessor's share of the host holds at once, each a
// thread of its own (a cooperative launch's): a bound of the host's
// resources (vm.max_map_count), beside the device's own limits
// (blocks_per_multiprocessor).
int host_blocks_per_multiprocessor(const cudaDeviceProp& p);
Device& current();
// Waits for the work of every stream of every device: a kernel of one
// device may use memory of another (page-locked host memory, or a peer's
// through peer access).
void wait_for_every_device();
// Whether kernels of `device` may touch memory that `owner` holds.
bool reaches(int device, int owner);

// streams.cpp: the streams of each device and the order between them.
struct StreamRef {
  int device;
  std::shared_ptr<Stream> queue;
  bool legacy;    // the device's default stream
  bool blocking;  // a stream that waits for the default stream, and that it waits for
  int priority = 0;
  unsigned long long id = 0;  // cudaStreamGetId's
};
// The stream a handle names: 0 and cudaStreamLegacy the current device's
// default stream, cudaStreamPerThread the calling thread's own; nothing for
// a handle that names no live stream.
std::optional<StreamRef> find_stream(cudaStream_t handle);
// Queues op on the stream behind what the default stream's ordering makes
// it wait for: on the default stream, the work issued before on the
// device's blocking streams; on a blocking stream, the default stream's.
// Returns op's ticket.
std::uint64_t submit_ordered(const StreamRef& s, std::function<void()> op);
// Waits for what work on d's default stream, issued now, would wait for:
// the default stream's own work and that of d's blocking streams.
void wait_for_default_stream(int d);
// What a call without a stream waits for on d (a synchronous copy, the
// libraries' calls): what the stream 0 names issued before, which is
// wait_for_default_stream's unless the program's stream 0 is per-thread.
void wait_for_null_stream(int d);
// Waits for the work of every stream of d.
void wait_for_streams_of(int d);
// Destroys d's streams (after their work), for cudaDeviceReset.
void release_streams_of(int d);

// memory.cpp: the allocation table.
// The owner of the allocation holding [p, p + bytes) (-1 for page-locked
// host memory and managed memory, which every device reaches), or nothing
// when no allocation holds the whole range.
std::optional<int> owner_of(const void* p, std::size_t bytes);
enum class MemoryKind { device, host, managed };
struct Placement {
  MemoryKind kind;
  int device;              // the device it was allocated on (for host memory: the current one then)
  bool read_only = false;  // a const device variable
};
// What the allocation holding [p, p + bytes) is, if any.
std::optional<Placement> placement_of(const void* p, std::size_t bytes);
// The size of the managed allocation (or __managed__ variable) that begins at p.
std::optional<std::size_t> managed_size_at(const void* p);
// Frees what device d holds, for cudaDeviceReset.
void release_memory_of(int d);

// symbols.cpp: the program's device variables, as the translation registers
// them. Each is in the memory of every device: the current device's, for
// whoever asks.
struct DeviceSymbol {
  unsigned char* address;
  std::size_t size;
  bool managed;
  bool read_only;
};
// The variable that begins at `symbol`, as the symbol calls name it.
std::optional<DeviceSymbol> symbol_at(const void* symbol);
// The variable holding [p, p + bytes), if any.
std::optional<DeviceSymbol> symbol_holding(const void* p, std::size_t bytes);
// The variable that `p`, outside every variable, lies closest to within 1K
// before or after it, for the report of an access past one.
std::optional<DeviceSymbol> symbol_near(const void* p);

// kernel_attributes.cpp: what the translation registered of a kernel and
// what cudaFuncSetAttribute set for it on a device.
struct KernelLimits {
  std::size_t static_shared;       // its static shared memory
  std::size_t max_dynamic_shared;  // what a launch may ask for
  int max_threads;                 // per block: its launch bounds, or the device's
  int registers;                   // per thread, as a GPU's compiler would give them
  int carveout;                    // cudaFuncAttributePreferredSharedMemoryCarveout, or -1
};
KernelLimits kernel_limits(int device, const void* function);
void release_kernel_attributes_of(int d);

// occupancy.cpp: the blocks of `block_size` threads and `dynamic` bytes of
// dynamic shared memory of the kernel `k` describes that a multiprocessor of
// the device holds at once, by a GPU's rules (its threads, blocks,
// registers and shared memory); 0 for a block the kernel cannot be launched
// with. cudaOccupancyMaxActiveBlocksPerMultiprocessor's answer.
int blocks_per_multiprocessor(const cudaDeviceProp& p, const KernelLimits& k, int block_size,
                              std::size_t dynamic);

// events.cpp: destroys the events of device d, for cudaDeviceReset.
void release_events_of(int d);

}  // namespace cpudevice::detail
