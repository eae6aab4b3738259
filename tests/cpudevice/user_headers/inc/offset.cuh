// Adds an offset to every element; found through an include folder.
#pragma once

__global__ void addOffset(int* data, int n, int offset) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] += offset;
}

inline void addOffsetToAll(int* data, int n, int offset) {
  // Brackets written with spaces, as nvcc takes them:
  // clang-format off
  addOffset << <(n + 63) / 64, 64 >> > (data, n, offset);
  // clang-format on
}
