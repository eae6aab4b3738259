// What the CPU device's cuBLAS and cuRAND share with its runtime.
#pragma once

#include <cstddef>

#include <cuda_runtime.h>

namespace cpudevice::detail {

// Counts a transfer that landed in host memory (CPUDEVICE_CORRUPT applies to it).
void note_host_transfer(void* dst, std::size_t bytes);

}  // namespace cpudevice::detail
