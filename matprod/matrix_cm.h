// Element access for the square matrices of denseprod_cm: n x n floats stored
// column by column, with one-based indices as in mathematical notation.
#pragma once

#include <cstddef>

#include <cuda_runtime.h>

// Element (i, j), row i and column j with 1 <= i, j <= n, of the n x n
// column-major matrix m. The row index is the contiguous one.
__host__ __device__ inline float& elem(float* m, int i, int j, int n) {
  return m[(std::size_t)(j - 1) * n + (i - 1)];
}
