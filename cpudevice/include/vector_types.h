// CUDA's vector types (int2, float4, ...). On the CPU device they come with
// <cuda_runtime.h>, as nvcc makes them visible in every .cu file.
#pragma once

#include <cuda_runtime.h>
