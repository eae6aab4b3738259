// The atomic functions of device code. On the CPU device they come with
// <cuda_runtime.h>, as nvcc makes them visible in every .cu file.
#pragma once

#include <cuda_runtime.h>
