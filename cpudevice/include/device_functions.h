// The device functions: intrinsics, min and max, atomics, fences. On the CPU device they come with
// <cuda_runtime.h>, as nvcc makes them visible in every .cu file.
#pragma once

#include <cuda_runtime.h>
