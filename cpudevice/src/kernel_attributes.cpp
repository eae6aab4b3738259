// The attributes a program sets on a kernel with cudaFuncSetAttribute, per
// device: the dynamic shared memory its launches may ask for. A reset of the
// device forgets them, as it forgets everything else of the device.
#include <map>
#include <mutex>
#include <vector>

#include "gate.h"
#include "runtime_state.h"

namespace cpudevice::detail {
namespace {

struct KernelAttributes {
  std::size_t max_dynamic_shared;
};

struct AttributeTable {
  std::mutex mutex;
  std::vector<std::map<const void*, KernelAttributes>> of_device;
};

AttributeTable& table() {
  static AttributeTable* t = new AttributeTable;  // lives to the end of the process, like the devices
  return *t;
}

std::map<const void*, KernelAttributes>& kernels_of(AttributeTable& t, int d) {
  if (t.of_device.size() <= static_cast<std::size_t>(d)) t.of_device.resize(static_cast<std::size_t>(d) + 1);
  return t.of_device[static_cast<std::size_t>(d)];
}

}  // namespace

std::size_t dynamic_shared_limit(int device, const void* function) {
  AttributeTable& t = table();
  std::lock_guard lock(t.mutex);
  const auto& kernels = kernels_of(t, device);
  if (auto it = kernels.find(function); it != kernels.end()) return it->second.max_dynamic_shared;
  return cpudevice::detail::device(device).prop.sharedMemPerBlock;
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
    switch (attr) {
      case cudaFuncAttributeMaxDynamicSharedMemorySize: {
        const cudaDeviceProp& p = current().prop;
        if (value < 0 || static_cast<std::size_t>(value) > p.sharedMemPerBlockOptin)
          return cudaErrorInvalidValue;
        AttributeTable& t = table();
        std::lock_guard lock(t.mutex);
        kernels_of(t, current_device())[func].max_dynamic_shared = static_cast<std::size_t>(value);
        return cudaSuccess;
      }
      case cudaFuncAttributePreferredSharedMemoryCarveout:
        // A hint about the split between L1 cache and shared memory, which a CPU does not have.
        return value >= -1 && value <= 100 ? cudaSuccess : cudaErrorInvalidValue;
    }
    return cudaErrorInvalidValue;
  });
}
