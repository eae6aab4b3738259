// Kernel launches: the checks a launch passes before it is queued on its
// stream, a stream of the current device; and the launches the runtime's
// calls make, of kernels the translation registered by their addresses.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <string_view>

#include <cpudevice/launch.h>

#include "checks/checks.h"
#include "executor/executor.h"
#include "gate/gate.h"
#include "runtime/runtime_state.h"

namespace cpudevice::detail {
namespace {

// The limits are the device's own, as its properties give them.
cudaError_t check_configuration(const cudaDeviceProp& p, const void* function, dim3 grid, dim3 block,
                                size_t shared_bytes) {
  if (block.x == 0 || block.y == 0 || block.z == 0 || grid.x == 0 || grid.y == 0 || grid.z == 0)
    return cudaErrorInvalidConfiguration;
  auto over = [](unsigned n, int limit) { return std::int64_t{n} > limit; };
  if (over(block.x, p.maxThreadsDim[0]) || over(block.y, p.maxThreadsDim[1]) ||
      over(block.z, p.maxThreadsDim[2]) || std::int64_t{block.x} * block.y * block.z > p.maxThreadsPerBlock)
    return cudaErrorInvalidConfiguration;
  if (over(grid.x, p.maxGridSize[0]) || over(grid.y, p.maxGridSize[1]) || over(grid.z, p.maxGridSize[2]))
    return cudaErrorInvalidConfiguration;
  const KernelLimits limits = kernel_limits(current_device(), function);
  // More threads than the kernel's __launch_bounds__: a GPU's compiler gave
  // each thread the registers of that many, and the launch asks for more
  // resources than there are.
  if (std::int64_t{block.x} * block.y * block.z > limits.max_threads) return cudaErrorLaunchOutOfResources;
  // More dynamic shared memory than the kernel may have (48K less its static
  // shared memory unless cudaFuncSetAttribute raised its limit): refused, as
  // a GPU refuses it.
  if (shared_bytes > limits.max_dynamic_shared) return cudaErrorInvalidValue;
  return cudaSuccess;
}

struct Kernel {
  const char* name;
  std::size_t parameters;
  KernelEntry entry;
};

struct Kernels {
  std::mutex mutex;  // registrations may come from libraries loaded later
  std::map<const void*, Kernel> by_address;
};

Kernels& kernels() {
  static Kernels* k = new Kernels;  // filled before main, read to the end of the process
  return *k;
}

// Whether every block of the grid can be resident at once: no more blocks
// than the multiprocessors hold of the kernel's blocks of this size
// (cudaOccupancyMaxActiveBlocksPerMultiprocessor), nor than the host holds.
bool fits_at_once(const void* function, dim3 grid, dim3 block, size_t shared_bytes) {
  const cudaDeviceProp& p = current().prop;
  const int on_the_device =
      blocks_per_multiprocessor(p, kernel_limits(current_device(), function),
                                static_cast<int>(block.x * block.y * block.z), shared_bytes);
  const auto per_multiprocessor =
      static_cast<std::uint64_t>(std::min(on_the_device, host_blocks_per_multiprocessor(p)));
  return std::uint64_t{grid.x} * grid.y * grid.z <= per_multiprocessor * p.multiProcessorCount;
}

std::optional<Kernel> kernel_at(const void* address) {
  Kernels& k = kernels();
  std::lock_guard lock(k.mutex);
  const auto it = k.by_address.find(address);
  if (it == k.by_address.end()) return std::nullopt;
  return it->second;
}

}  // namespace

cudaError_t enqueue_launch(std::unique_ptr<Task> task, const void* function, dim3 grid, dim3 block,
                           size_t shared_bytes, cudaStream_t stream, bool cooperative) {
  if (const cudaError_t e = check_configuration(current().prop, function, grid, block, shared_bytes);
      e != cudaSuccess)
    return e;
  const auto s = find_stream(stream);
  if (!s || s->device != current_device()) return cudaErrorInvalidResourceHandle;
  // What a pointer argument points into is no reason to refuse a launch: a
  // GPU runs the kernel, which may never use it, and with HMM reaches
  // pageable host memory too. The checking mode sees each access itself.
  task->device = current_device();
  cudaError_t fault = cudaSuccess;
  if (const auto code = gate::injected_failure(Op::kernel)) fault = static_cast<cudaError_t>(*code);

  Device& d = current();
  std::shared_ptr<Task> shared(std::move(task));
  submit_ordered(*s, [&d, shared, grid, block, shared_bytes, fault, cooperative] {
    if (d.has_failed()) return;  // a lost context runs no more kernels
    cudaError_t e = fault != cudaSuccess ? fault
                    : cooperative        ? run_cooperative_grid(*shared, grid, block, shared_bytes)
                                         : run_grid(*shared, grid, block, shared_bytes);
    if (e == cudaSuccess && checking) e = check_after_kernel(*shared);
    if (e != cudaSuccess) d.fail(e);
  });
  return cudaSuccess;
}

void submit_launch(std::unique_ptr<Task> task, const void* function, dim3 grid, dim3 block,
                   size_t shared_bytes, cudaStream_t stream) {
  const gate::Args args = {{"kernel", std::string_view(task->name)},
                           {"grid", gate::Dims{grid.x, grid.y, grid.z}},
                           {"block", gate::Dims{block.x, block.y, block.z}},
                           {"sharedMem", shared_bytes},
                           {"stream", stream}};
  gate::call<Op::launch>(args, [&] {
    return enqueue_launch(std::move(task), function, grid, block, shared_bytes, stream, false);
  });
}

void refuse_launch_without_memory(const char* name, dim3 grid, dim3 block, size_t shared_bytes,
                                  cudaStream_t stream) {
  const gate::Args args = {{"kernel", std::string_view(name)},
                           {"grid", gate::Dims{grid.x, grid.y, grid.z}},
                           {"block", gate::Dims{block.x, block.y, block.z}},
                           {"sharedMem", shared_bytes},
                           {"stream", stream}};
  // The gate turns a body without memory into the launch's error and its line.
  gate::call<Op::launch>(args, []() -> cudaError_t { throw std::bad_alloc(); });
}

void register_kernel(const void* address, const char* name, std::size_t parameters, KernelEntry entry) {
  Kernels& k = kernels();
  std::lock_guard lock(k.mutex);
  // An inline kernel defined in several files is registered by each: once is enough.
  k.by_address.try_emplace(address, Kernel{name, parameters, entry});
}

}  // namespace cpudevice::detail

using namespace cpudevice::detail;

namespace {

// The launch of the kernel at `func` from its argument array, after the
// configuration's checks (and, for a cooperative one, the grid's).
cudaError_t launch_registered(const void* func, const std::optional<Kernel>& kernel, dim3 grid, dim3 block,
                              void** args, size_t shared_bytes, cudaStream_t stream, bool cooperative) {
  if (!kernel) return cudaErrorInvalidDeviceFunction;
  if (args == nullptr && kernel->parameters > 0) return cudaErrorInvalidValue;
  if (cooperative && check_configuration(current().prop, func, grid, block, shared_bytes) == cudaSuccess &&
      !fits_at_once(func, grid, block, shared_bytes))
    return cudaErrorCooperativeLaunchTooLarge;
  return kernel->entry(kernel->name, grid, block, args, shared_bytes, stream, cooperative);
}

gate::Arg kernel_name_arg(const std::optional<Kernel>& kernel) {
  return {"kernel", std::string_view(kernel ? kernel->name : "")};
}

}  // namespace

namespace {

// cudaLaunchKernel and cudaLaunchCooperativeKernel, through the gate as `op`.
template <Op op>
cudaError_t launch_by_address(const void* func, dim3 gridDim, dim3 blockDim, void** args, size_t sharedMem,
                              cudaStream_t stream, bool cooperative) {
  const auto kernel = kernel_at(func);
  const gate::Args traced = {{"func", func},
                             kernel_name_arg(kernel),
                             {"grid", gate::Dims{gridDim.x, gridDim.y, gridDim.z}},
                             {"block", gate::Dims{blockDim.x, blockDim.y, blockDim.z}},
                             {"args", args},
                             {"sharedMem", sharedMem},
                             {"stream", stream}};
  return gate::call<op>(traced, [&] {
    return launch_registered(func, kernel, gridDim, blockDim, args, sharedMem, stream, cooperative);
  });
}

}  // namespace

cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args, size_t sharedMem,
                             cudaStream_t stream) {
  return launch_by_address<Op::cudaLaunchKernel>(func, gridDim, blockDim, args, sharedMem, stream, false);
}

cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                        size_t sharedMem, cudaStream_t stream) {
  return launch_by_address<Op::cudaLaunchCooperativeKernel>(func, gridDim, blockDim, args, sharedMem, stream,
                                                            true);
}

cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func, void** args) {
  const auto kernel = kernel_at(func);
  const gate::Args traced = {{"config", config}, {"func", func}, kernel_name_arg(kernel), {"args", args}};
  return gate::call<Op::cudaLaunchKernelExC>(traced, [&]() -> cudaError_t {
    if (config == nullptr || (config->numAttrs > 0 && config->attrs == nullptr)) return cudaErrorInvalidValue;
    bool cooperative = false;
    for (unsigned i = 0; i < config->numAttrs; ++i)
      if (config->attrs[i].id == cudaLaunchAttributeCooperative)
        cooperative = config->attrs[i].val.cooperative != 0;
    return launch_registered(func, kernel, config->gridDim, config->blockDim, args, config->dynamicSmemBytes,
                             config->stream, cooperative);
  });
}
