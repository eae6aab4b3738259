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

// The last thread forgets its slot of a static __shared__ array, which
// thread 0 then reads: under the checking mode, the pattern it was filled
// with (-1 as an int), as in a kernel of the source.
__global__ void readForgottenSlot(int* out) {
  __shared__ int slots[shared_block];
  const int i = threadIdx.x;
  if (i != shared_block - 1) slots[i] = i;
  __syncthreads();
  if (i == 0) out[0] = slots[shared_block - 1];
}
