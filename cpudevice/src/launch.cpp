// Kernel launches: the checks a launch passes before it is queued on its
// stream, a stream of the current device.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

#include "executor.h"
#include "gate.h"
#include "runtime_state.h"

namespace cpudevice::detail {
namespace {

// The limits are the device's own, as its properties give them.
cudaError_t check_configuration(const cudaDeviceProp& p, dim3 grid, dim3 block, size_t shared_bytes) {
  if (block.x == 0 || block.y == 0 || block.z == 0 || grid.x == 0 || grid.y == 0 || grid.z == 0)
    return cudaErrorInvalidConfiguration;
  auto over = [](unsigned n, int limit) { return std::int64_t{n} > limit; };
  if (over(block.x, p.maxThreadsDim[0]) || over(block.y, p.maxThreadsDim[1]) ||
      over(block.z, p.maxThreadsDim[2]) || std::int64_t{block.x} * block.y * block.z > p.maxThreadsPerBlock)
    return cudaErrorInvalidConfiguration;
  if (over(grid.x, p.maxGridSize[0]) || over(grid.y, p.maxGridSize[1]) || over(grid.z, p.maxGridSize[2]))
    return cudaErrorInvalidConfiguration;
  if (shared_bytes > p.sharedMemPerBlock) return cudaErrorInvalidValue;
  return cudaSuccess;
}

// Whether no page is mapped at p: a kernel that reads there faults.
bool is_unmapped(const void* p) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p) / page * page;
  return msync(reinterpret_cast<void*>(start), page, MS_ASYNC) != 0 && errno == ENOMEM;
}

// Whether a kernel of `device` could use the memory p points into on a
// GPU. Null, and any address no allocation holds, are left to the kernel:
// a thread that dereferences one faults there (fault.cpp). A pointer at
// the end of an allocation belongs to it.
bool unreachable(int device, const void* p) {
  if (p == nullptr) return false;
  auto owner = owner_of(p, 0);
  if (!owner) owner = owner_of(static_cast<const char*>(p) - 1, 1);
  if (!owner) return !is_unmapped(p);  // ordinary host memory
  return *owner >= 0 && !reaches(device, *owner);
}

}  // namespace

void submit_launch(std::unique_ptr<Task> task, dim3 grid, dim3 block, size_t shared_bytes,
                   cudaStream_t stream, std::vector<const void*> pointer_args) {
  const gate::Args args = {{"kernel", std::string_view(task->name)},
                           {"grid", gate::Dims{grid.x, grid.y, grid.z}},
                           {"block", gate::Dims{block.x, block.y, block.z}},
                           {"sharedMem", shared_bytes},
                           {"stream", stream}};
  gate::call<Op::launch>(args, [&]() -> cudaError_t {
    if (const cudaError_t e = check_configuration(current().prop, grid, block, shared_bytes);
        e != cudaSuccess)
      return e;
    const auto s = find_stream(stream);
    if (!s || s->device != current_device()) return cudaErrorInvalidResourceHandle;
    // A kernel handed a pointer into memory this device cannot reach (host
    // memory that is not page-locked, another device's memory without peer
    // access) fails as it runs, instead of touching that memory, which here
    // it could.
    cudaError_t fault = cudaSuccess;
    for (const void* p : pointer_args)
      if (unreachable(current_device(), p)) fault = cudaErrorIllegalAddress;
    if (const auto code = gate::injected_failure(Op::kernel)) fault = static_cast<cudaError_t>(*code);

    Device& d = current();
    std::shared_ptr<Task> shared(std::move(task));
    submit_ordered(*s, [&d, shared, grid, block, fault] {
      if (d.lost_to() != cudaSuccess) return;  // a lost context runs no more kernels
      const cudaError_t e = fault != cudaSuccess ? fault : run_grid(*shared, grid, block);
      if (e != cudaSuccess) d.fail(e);
    });
    return cudaSuccess;
  });
}

}  // namespace cpudevice::detail
