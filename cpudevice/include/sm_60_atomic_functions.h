// The atomic functions of device code, with their _block and _system forms. On the CPU device they come with
// <cuda_runtime.h>, as nvcc makes them visible in every .cu file.
#pragma once

#include <cuda_runtime.h>
