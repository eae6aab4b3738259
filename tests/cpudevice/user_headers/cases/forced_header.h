// A header given with -include that includes the runtime itself.
#pragma once
#include <cuda_runtime.h>
#include <math.h>

__host__ __device__ inline float twiceExp(float x) { return 2 * expf(x); }
