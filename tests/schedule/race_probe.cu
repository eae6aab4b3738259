// A small program for the schedule tests: one block of 256 threads passes
// each value to the next thread through shared memory, with or without the
// barrier the exchange needs, and prints how many results are wrong.
//   schedule_probe racy | synced
#include <cstdio>
#include <cstring>

#include <cuda_runtime.h>

constexpr int N = 256;

// out[i] = in[i - 1], read from the tile; no barrier between write and read.
__global__ void shiftRacy(const int* in, int* out) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  tile[i] = in[i];
  if (i > 0) out[i] = tile[i - 1];  // thread 0 has no left neighbour
}

// The same exchange, ordered by a barrier.
// expect: thread loops
__global__ void shiftSynced(const int* in, int* out) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  tile[i] = in[i];
  __syncthreads();                  // every slot of the tile is written before any is read
  if (i > 0) out[i] = tile[i - 1];  // thread 0 has no left neighbour
}

int main(int argc, char** argv) {
  if (argc != 2 || (strcmp(argv[1], "racy") != 0 && strcmp(argv[1], "synced") != 0)) return 2;
  int in[N], out[N] = {};
  for (int i = 0; i < N; ++i) in[i] = i + 1;  // never 0, what a fresh tile holds
  int *d_in = nullptr, *d_out = nullptr;
  if (cudaMalloc((void**)&d_in, sizeof in) != cudaSuccess ||
      cudaMalloc((void**)&d_out, sizeof out) != cudaSuccess ||
      cudaMemcpy(d_in, in, sizeof in, cudaMemcpyHostToDevice) != cudaSuccess ||
      cudaMemcpy(d_out, out, sizeof out, cudaMemcpyHostToDevice) != cudaSuccess)
    return 3;
  if (strcmp(argv[1], "racy") == 0)
    shiftRacy<<<1, N>>>(d_in, d_out);
  else
    shiftSynced<<<1, N>>>(d_in, d_out);
  if (cudaGetLastError() != cudaSuccess ||
      cudaMemcpy(out, d_out, sizeof out, cudaMemcpyDeviceToHost) != cudaSuccess)
    return 3;
  int wrong = 0;
  for (int i = 1; i < N; ++i) wrong += out[i] != in[i - 1];
  printf("%d wrong\n", wrong);
  cudaFree(d_in);
  cudaFree(d_out);
  return 0;
}
