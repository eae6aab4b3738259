// The atomic view of device memory that every atomic function of device code
// works through.
#pragma once

#include <atomic>

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

namespace cpudevice::detail {
// A device atomic on `address`. A checking build (cpudevice-cc --check)
// tells its checks first: an atomic is no race with another thread's.
#if defined(CPUDEVICE_INSTRUMENTED)
void note_atomic(const volatile void* address);
#endif
template <class T>
inline std::atomic_ref<T> device_atomic(T* address) {
#if defined(CPUDEVICE_INSTRUMENTED)
  note_atomic(address);
#endif
  return std::atomic_ref<T>(*address);
}
}  // namespace cpudevice::detail

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
