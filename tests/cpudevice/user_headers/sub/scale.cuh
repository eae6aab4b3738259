// Multiplies every element by a factor, launched through a macro.
#pragma once

#include "detail/factor.h"

__global__ void scale(int* data, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] *= scale_factor;
}

#define SCALE_ALL(data, n) scale<<<((n) + 63) / 64, 64>>>((data), (n))
