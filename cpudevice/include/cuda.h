// The driver API's header: the CPU device provides its version macro and
// the runtime; the driver API's own functions (cuInit, cuDeviceGet...) are
// not provided.
#pragma once
#include <cuda_runtime.h>

#define CUDA_VERSION CUDART_VERSION
