// A .cu file included by another (cases.cu): its kernel keeps a static
// and a dynamic __shared__ array.
__global__ void sumPairsInShared(int* data) {
  __shared__ int pairs[shared_block];
  extern __shared__ int offsets[];
  const int t = threadIdx.x;
  pairs[t] = data[t];
  offsets[t] = t;
  __syncthreads();
  data[t] = pairs[t] + pairs[t ^ 1] + offsets[t] - t;
}
