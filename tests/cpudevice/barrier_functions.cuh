// A device function with barriers in a user header, for
// barrier_functions_test.cu: the largest value of the block, in a tree; and
// kernels of the header that call it, their calls written out here.
#pragma once

constexpr int kMaxBlock = 256;

__device__ inline int blockMax(int v) {
  __shared__ int best[kMaxBlock];
  best[threadIdx.x] = v;
  __syncthreads();  // every value is in
  for (unsigned half = blockDim.x / 2; half > 0; half /= 2) {
    if (threadIdx.x < half && best[threadIdx.x + half] > best[threadIdx.x])
      best[threadIdx.x] = best[threadIdx.x + half];
    __syncthreads();  // this round is done
  }
  const int top = best[0];
  __syncthreads();  // read before a later call writes
  return top;
}

// Each thread gets the block's largest value and its own place.
// expect: thread loops
__global__ void largestOfBlock(const int* in, int* out) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  out[k] = blockMax(in[k]) * 1000 + static_cast<int>(threadIdx.x);
}

// A kernel template of the header: the largest of each block of `Block`
// values, scaled.
// expect: thread loops
template <int Block, int Scale>
__global__ void scaledLargest(const int* in, int* out) {
  const int k = blockIdx.x * Block + threadIdx.x;
  const int top = blockMax(in[k]);
  if (threadIdx.x == 0) out[blockIdx.x] = top * Scale;
}
