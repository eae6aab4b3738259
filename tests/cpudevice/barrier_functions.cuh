// A device function with barriers in a user header, for
// barrier_functions_test.cu: the largest value of the block, in a tree.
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
