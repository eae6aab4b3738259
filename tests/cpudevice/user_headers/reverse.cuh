// Reverses each tile of an array in place, through shared memory.
#pragma once

#include "sub/scale.cuh"

constexpr int tile = 64;

// expect: thread loops
__global__ void reverseTiles(int* data) {
  __shared__ int staged[tile];
  const int i = blockIdx.x * tile + threadIdx.x;
  staged[threadIdx.x] = data[i];
  __syncthreads();
  data[i] = staged[tile - 1 - threadIdx.x];
}

inline void reverseEachTile(int* data, int n) { reverseTiles<<<n / tile, tile>>>(data); }
