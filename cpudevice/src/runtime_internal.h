// What the CPU device's cuBLAS and cuRAND share with its runtime.
#pragma once

#include <cstddef>

#include <cuda_runtime.h>

namespace cpudevice::detail {

// Counts a transfer that landed in host memory (CPUDEVICE_CORRUPT applies to it).
void note_host_transfer(void* dst, std::size_t bytes);

// Waits until the current device has done all the work issued to it, as a
// library call that reads or writes device memory must; an error a kernel
// raised meanwhile stays for the next synchronisation.
void wait_for_current_device();

// Whether [p, p + bytes) lies inside one allocation of the current device.
bool is_device_range(const void* p, std::size_t bytes);

}  // namespace cpudevice::detail
