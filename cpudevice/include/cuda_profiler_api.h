/* The profiler's switches. The CPU device has no profiler to switch: both
   calls succeed and do nothing. A C header, as <cuda_runtime_api.h> is. */
#pragma once

#include <cuda_runtime_api.h>

CPUDEVICE_BEGIN_C_API
cudaError_t cudaProfilerStart(void);
cudaError_t cudaProfilerStop(void);
CPUDEVICE_END_C_API
