// threadIdx, blockIdx, blockDim, gridDim and warpSize. On the CPU device they come with
// <cuda_runtime.h>, as nvcc makes them visible in every .cu file.
#pragma once

#include <cuda_runtime.h>
