// Shared memory declared in a header: a kernel's extern __shared__ array
// (with a barrier, so compiled into thread loops, and without one), one
// name of bytes that kernels of several types use, and an extern
// __shared__ array at namespace scope that two kernels use.
#pragma once

constexpr int shared_block = 64;

__global__ void reverseThroughDynamicShared(int* data) {
  extern __shared__ int smem[];
  const int t = threadIdx.x;
  smem[t] = data[t];
  __syncthreads();
  data[t] = smem[blockDim.x - 1 - t];
}

// Kernels of several element types share one name for their dynamic
// shared memory, as bytes (one type per name in a file, as nvcc wants).
template <typename T>
__global__ void halveThroughDynamicShared(T* data) {
  extern __shared__ unsigned char shared_bytes[];
  T* halves = reinterpret_cast<T*>(shared_bytes);
  halves[threadIdx.x] = data[threadIdx.x] / 2;
  data[threadIdx.x] = halves[threadIdx.x];
}

__global__ void bytesThroughDynamicShared(unsigned char* data) {
  extern __shared__ unsigned char shared_bytes[];
  shared_bytes[threadIdx.x] = data[threadIdx.x] + 1;
  data[threadIdx.x] = shared_bytes[threadIdx.x];
}

extern __shared__ int block_scratch[];

__global__ void rotateThroughScratch(int* data) {
  block_scratch[threadIdx.x] = data[threadIdx.x];
  __syncthreads();
  data[threadIdx.x] = block_scratch[(threadIdx.x + 1) % blockDim.x];
}

__global__ void doubleThroughScratch(int* data) {
  block_scratch[threadIdx.x] = 2 * data[threadIdx.x];
  data[threadIdx.x] = block_scratch[threadIdx.x];
}
