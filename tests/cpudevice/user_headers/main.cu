// Kernels and launches written in headers and macros: a helper of a
// header launches a kernel with a barrier (reverse.cuh), a header in a
// subfolder reached through a header without kernels defines a launch macro
// (sub/both.h, sub/scale.cuh), a header found through an include folder
// launches with spaced brackets (inc/offset.cuh), and this file launches
// through a macro of its own and with spaced brackets. Prints how many
// elements are wrong.
#include <cstdio>
#include <offset.cuh>

#include "reverse.cuh"
#include "sub/both.h"

#define LAUNCH_ONE_BLOCK(kernel, ...) kernel<<<1, tile>>>(__VA_ARGS__)

__global__ void square(int* data) { data[threadIdx.x] *= data[threadIdx.x]; }

int main() {
  constexpr int n = 4 * tile;
  int host[n];
  for (int i = 0; i < n; ++i) host[i] = i;
  int* data = nullptr;
  cudaMalloc(&data, sizeof host);
  cudaMemcpy(data, host, sizeof host, cudaMemcpyHostToDevice);
  reverseEachTile(data, n);
  SCALE_ALL(data, n);
  addOffsetToAll(data, n, 5);
  // Brackets written with spaces, as nvcc takes them:
  // clang-format off
  addOffset << <n / tile, tile >> > (data, n, 1);
  // clang-format on
  LAUNCH_ONE_BLOCK(square, data);
  cudaMemcpy(host, data, sizeof host, cudaMemcpyDeviceToHost);
  int wrong = cudaGetLastError() == cudaSuccess ? 0 : n;
  for (int i = 0; i < n; ++i) {
    const int reversed = i / tile * tile + tile - 1 - i % tile;
    int expected = reversed * scale_factor + 6;
    if (i < tile) expected *= expected;
    wrong += host[i] != expected;
  }
  cudaFree(data);
  std::printf("%d wrong\n", wrong);
  return 0;
}
