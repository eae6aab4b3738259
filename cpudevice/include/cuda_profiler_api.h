// The profiler's switches. The CPU device has no profiler to switch: both
// calls succeed and do nothing.
#pragma once

#include <cpudevice/runtime_api.h>

cudaError_t cudaProfilerStart(void);
cudaError_t cudaProfilerStop(void);
