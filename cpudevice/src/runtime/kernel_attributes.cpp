// What the runtime knows of each kernel: what the translation registered
// (its static shared memory and launch bounds, the program's for its whole
// run) and what the program set with cudaFuncSetAttribute and
// cudaFuncSetCacheConfig, per device (a reset of the device forgets these,
// as it forgets everything else of the device); and cudaFuncGetAttributes.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <cpudevice/launch.h>

#include "gate/gate.h"
#include "runtime/runtime_state.h"

namespace cpudevice::detail {
namespace {

struct KernelRecord {
  std::size_t static_shared = 0;
  int max_threads = 0;  // 0: no launch bounds
  int min_blocks = 0;
};

struct KernelSettings {
  std::optional<std::size_t> max_dynamic_shared;
  int carveout = -1;
};

struct AttributeTable {
  std::mutex mutex;
  std::map<const void*, KernelRecord> records;
  std::vector<std::map<const void*, KernelSettings>> of_device;
};

AttributeTable& table() {
  static AttributeTable* t = new AttributeTable;  // filled before main, read to the end of the process
  return *t;
}

std::map<const void*, KernelSettings>& kernels_of(AttributeTable& t, int d) {
  if (t.of_device.size() <= static_cast<std::size_t>(d)) t.of_device.resize(static_cast<std::size_t>(d) + 1);
  return t.of_device[static_cast<std::size_t>(d)];
}

// What a GPU's compiler gives a kernel that its launch bounds do not press:
// few enough for a full multiprocessor of any compute capability.
constexpr int default_registers = 32;

// Registers a thread may have for min_blocks blocks of max_threads threads
// to fit on a multiprocessor, in the steps a warp's registers are allocated in.
int registers_for(const KernelRecord& r, const cudaDeviceProp& p) {
  if (r.max_threads <= 0) return default_registers;
  const int threads = (r.max_threads + p.warpSize - 1) / p.warpSize * p.warpSize;
  const int cap = p.regsPerMultiprocessor / (std::max(r.min_blocks, 1) * threads) / 8 * 8;
  return std::clamp(cap, 8, default_registers);
}

}  // namespace

void register_kernel_limits(const void* function, std::size_t static_shared_bytes, int max_threads,
                            int min_blocks) {
  AttributeTable& t = table();
  std::lock_guard lock(t.mutex);
  // A kernel of a header is registered by every file that includes it: once is enough.
  t.records.try_emplace(function, KernelRecord{static_shared_bytes, max_threads, min_blocks});
}

KernelLimits kernel_limits(int device, const void* function) {
  const cudaDeviceProp& p = cpudevice::detail::device(device).prop;
  AttributeTable& t = table();
  std::lock_guard lock(t.mutex);
  KernelRecord record;
  if (auto it = t.records.find(function); it != t.records.end()) record = it->second;
  KernelLimits l;
  l.static_shared = record.static_shared;
  l.max_threads =
      record.max_threads > 0 ? std::min(record.max_threads, p.maxThreadsPerBlock) : p.maxThreadsPerBlock;
  l.registers = registers_for(record, p);
  const auto& kernels = kernels_of(t, device);
  const auto it = kernels.find(function);
  if (it != kernels.end() && it->second.max_dynamic_shared)
    l.max_dynamic_shared = *it->second.max_dynamic_shared;
  else
    l.max_dynamic_shared = p.sharedMemPerBlock - std::min(p.sharedMemPerBlock, record.static_shared);
  l.carveout = it != kernels.end() ? it->second.carveout : -1;
  return l;
}

void release_kernel_attributes_of(int d) {
  AttributeTable& t = table();
  std::lock_guard lock(t.mutex);
  kernels_of(t, d).clear();
}

}  // namespace cpudevice::detail

using namespace cpudevice::detail;

cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value) {
  const gate::Args args = {{"func", func}, {"attr", static_cast<int>(attr)}, {"value", value}};
  return gate::call<Op::cudaFuncSetAttribute>(args, [&]() -> cudaError_t {
    if (func == nullptr) return cudaErrorInvalidDeviceFunction;
    const int d = current_device();
    switch (attr) {
      case cudaFuncAttributeMaxDynamicSharedMemorySize: {
        // Static and dynamic shared memory together within the opt-in limit.
        const cudaDeviceProp& p = current().prop;
        const std::size_t static_shared = kernel_limits(d, func).static_shared;
        if (value < 0 || static_cast<std::size_t>(value) + static_shared > p.sharedMemPerBlockOptin)
          return cudaErrorInvalidValue;
        AttributeTable& t = table();
        std::lock_guard lock(t.mutex);
        kernels_of(t, d)[func].max_dynamic_shared = static_cast<std::size_t>(value);
        return cudaSuccess;
      }
      case cudaFuncAttributePreferredSharedMemoryCarveout: {
        // A hint about the split between L1 cache and shared memory, which a
        // CPU does not have: kept, for cudaFuncGetAttributes to tell.
        if (value < -1 || value > 100) return cudaErrorInvalidValue;
        AttributeTable& t = table();
        std::lock_guard lock(t.mutex);
        kernels_of(t, d)[func].carveout = value;
        return cudaSuccess;
      }
    }
    return cudaErrorInvalidValue;
  });
}

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
  return gate::call<Op::cudaFuncGetAttributes>({{"attr", attr}, {"func", func}}, [&]() -> cudaError_t {
    if (attr == nullptr) return cudaErrorInvalidValue;
    if (func == nullptr) return cudaErrorInvalidDeviceFunction;
    const cudaDeviceProp& p = current().prop;
    const KernelLimits l = kernel_limits(current_device(), func);
    cudaFuncAttributes a{};
    a.sharedSizeBytes = l.static_shared;
    a.maxThreadsPerBlock = l.max_threads;
    a.numRegs = l.registers;
    a.ptxVersion = p.major * 10 + p.minor;
    a.binaryVersion = a.ptxVersion;
    a.maxDynamicSharedSizeBytes = static_cast<int>(l.max_dynamic_shared);
    a.preferredShmemCarveout = l.carveout;
    *attr = a;
    return cudaSuccess;
  });
}

cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig) {
  const gate::Args args = {{"func", func}, {"cacheConfig", static_cast<int>(cacheConfig)}};
  return gate::call<Op::cudaFuncSetCacheConfig>(args, [&]() -> cudaError_t {
    if (func == nullptr) return cudaErrorInvalidDeviceFunction;
    // A preference between L1 cache and shared memory, which a CPU does not have.
    if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual)
      return cudaErrorInvalidValue;
    return cudaSuccess;
  });
}
