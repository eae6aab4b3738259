// Kernel launches: the checks a launch passes before it is queued on its
// stream, a stream of the current device.
#include <cstdint>
#include <memory>
#include <string_view>

#include "executor.h"
#include "gate.h"
#include "runtime_state.h"

namespace cpudevice::detail {
namespace {

// Both launch paths call this before anything is queued, so a bad shape comes back as an error
// code and not as a stream error. The order of the tests decides which code a launch with several
// faults reports.
cudaError_t check_configuration(dim3 grid, dim3 block, size_t shared_bytes) {
  if (block.x == 0 || block.y == 0 || block.z == 0 || grid.x == 0 || grid.y == 0 || grid.z == 0)
    return cudaErrorInvalidConfiguration;
  // Each side has its own limit and so has the product: 32 x 32 x 1 is 1024 threads and passes, 32
  // x 32 x 2 is 2048 and is refused.
  if (block.x > 1024 || block.y > 1024 || block.z > 64 || std::uint64_t{block.x} * block.y * block.z > 1024)
    return cudaErrorInvalidConfiguration;
  if (grid.x > 2147483647u || grid.y > 65535 || grid.z > 65535) return cudaErrorInvalidConfiguration;
  // Exactly 49152 bytes pass. One more gives cudaErrorInvalidValue, not the configuration error of
  // the tests above.
  if (shared_bytes > 48 * 1024) return cudaErrorInvalidValue;
  return cudaSuccess;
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
    if (const cudaError_t e = check_configuration(grid, block, shared_bytes); e != cudaSuccess) return e;
    const auto s = find_stream(stream);
    // A stream that exists but belongs to another device is refused with the same code as an
    // unknown one.
    if (!s || s->device != current_device()) return cudaErrorInvalidResourceHandle;
    // A kernel handed a pointer this device cannot reach (null, host memory
    // that is not page-locked, another device's memory without peer access)
    // fails as it runs, instead of touching that memory.
    cudaError_t fault = cudaSuccess;
    // Asking for zero bytes only tests that the address lies inside some allocation. An owner of
    // -1, page-locked host memory, passes without a peer check.
    for (const void* p : pointer_args) {
      const auto owner = p == nullptr ? std::nullopt : owner_of(p, 0);
      if (!owner || (*owner >= 0 && !reaches(current_device(), *owner))) fault = cudaErrorIllegalAddress;
    }
    // An injected kernel failure replaces a pointer fault found above, and is likewise raised only
    // when the stream gets to this launch.
    if (const auto code = gate::injected_failure(Op::kernel)) fault = static_cast<cudaError_t>(*code);

    Device& d = current();
    // The queued closure shares ownership of the task, which keeps it alive after this call has
    // returned.
    std::shared_ptr<Task> shared(std::move(task));
    submit_ordered(*s, [&d, shared, grid, block, fault] {
      if (fault != cudaSuccess)
        d.stream.raise(fault);
      else if (const cudaError_t failed = run_grid(*shared, grid, block); failed != cudaSuccess)
        d.stream.raise(failed);
    });
    // Success means queued; a failure of the run itself shows up later through d.stream.raise.
    return cudaSuccess;
  });
}

// Unlike submit_launch, this returns the code to its caller, accepts a null task as an error case
// and limits the grid to what can be resident at once.
cudaError_t submit_cooperative_launch(std::unique_ptr<Task> task, dim3 grid, dim3 block, size_t shared_bytes,
                                      cudaStream_t stream, std::vector<const void*> pointer_args) {
  // The arguments are built before the null check below, so the name needs its own guard.
  const gate::Args args = {{"kernel", std::string_view(task ? task->name : "")},
                           {"grid", gate::Dims{grid.x, grid.y, grid.z}},
                           {"block", gate::Dims{block.x, block.y, block.z}},
                           {"sharedMem", shared_bytes},
                           {"stream", stream}};
  return gate::call<Op::cudaLaunchCooperativeKernel>(args, [&]() -> cudaError_t {
    if (task == nullptr) return cudaErrorInvalidValue;  // arguments missing
    if (const cudaError_t e = check_configuration(grid, block, shared_bytes); e != cudaSuccess) return e;
    const auto s = find_stream(stream);
    if (!s || s->device != current_device()) return cudaErrorInvalidResourceHandle;
    Device& d = current();
    const std::uint64_t blocks = std::uint64_t{grid.x} * grid.y * grid.z;
    // The 32-bit product of the block's sides cannot wrap, because check_configuration has already
    // held it to 1024. With 10 multiprocessors holding 2 blocks each, 20 blocks fit and a grid of
    // 2 x 3 x 4 = 24 is too large.
    const std::uint64_t co_resident =
        std::uint64_t(d.prop.multiProcessorCount) *
        active_blocks_per_multiprocessor(d.prop, block.x * block.y * block.z, shared_bytes);
    if (blocks > co_resident) return cudaErrorCooperativeLaunchTooLarge;
    cudaError_t fault = cudaSuccess;
    for (const void* p : pointer_args) {
      const auto owner = p == nullptr ? std::nullopt : owner_of(p, 0);
      if (!owner || (*owner >= 0 && !reaches(current_device(), *owner))) fault = cudaErrorIllegalAddress;
    }
    std::shared_ptr<Task> shared(std::move(task));
    submit_ordered(*s, [&d, shared, grid, block, fault] {
      if (fault != cudaSuccess)
        d.stream.raise(fault);
      else if (const cudaError_t failed = run_cooperative_grid(*shared, grid, block); failed != cudaSuccess)
        d.stream.raise(failed);
    });
    return cudaSuccess;
  });
}

}  // namespace cpudevice::detail
