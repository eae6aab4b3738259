// A .cu file that includes nothing: nvcc makes the runtime, <string.h>,
// <stdlib.h> and the math functions visible in every .cu file, and so does
// the CPU device. Its kernel with a barrier is compiled into thread loops.
// expect: thread loops
__global__ void reverseBlock(float* data) {
  __shared__ float tile[64];
  tile[threadIdx.x] = sqrtf(data[blockIdx.x * 64 + threadIdx.x]);
  __syncthreads();  // the whole tile is written before it is read backwards
  data[blockIdx.x * 64 + threadIdx.x] = tile[63 - threadIdx.x];
}

int main() {
  const int n = 128;
  float* host = (float*)malloc(n * sizeof(float));
  memset(host, 0, n * sizeof(float));
  for (int i = 0; i < n; ++i) host[i] = (float)(i * i);
  float* device = NULL;
  cudaMalloc((void**)&device, n * sizeof(float));
  cudaMemcpy(device, host, n * sizeof(float), cudaMemcpyHostToDevice);
  reverseBlock<<<2, 64>>>(device);
  cudaMemcpy(host, device, n * sizeof(float), cudaMemcpyDeviceToHost);
  int wrong = 0;
  for (int i = 0; i < n; ++i) wrong += host[i] != (float)((i / 64) * 64 + 63 - i % 64);
  cudaFree(device);
  free(host);
  printf("%d wrong\n", wrong);
  return wrong == 0 ? 0 : 1;
}
