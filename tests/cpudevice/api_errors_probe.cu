// Runtime calls that fail, for the checking mode's apicheck: each scenario
// makes one failing call (or none the check should report) and prints
// what the calls returned. Built with line tables, so that a report names
// the call's line.
#include <cuda_runtime.h>

#include <cstdio>
#include <cstring>

__global__ void spin(int* flag, int rounds) {
  for (int i = 0; i < rounds; ++i) atomicAdd(flag, 1);
}

__global__ void pastEnd(int* p) { p[1 << 20] = 1; }

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* name = argv[1];
  int* p = nullptr;
  if (cudaMalloc(&p, 64) != cudaSuccess) return 3;
  if (strcmp(name, "double-free") == 0) {
    cudaFree(p);
    printf("%s\n", cudaGetErrorName(cudaFree(p)));  // the second free: line 23
    return 0;
  }
  if (strcmp(name, "bad-launch") == 0) {
    spin<<<1, 2048>>>(p, 1);  // more threads than a block has: line 27
    printf("%s\n", cudaGetErrorName(cudaGetLastError()));
  } else if (strcmp(name, "answers") == 0) {
    // Neither a query's "not ready" nor the record handed back is a failure of its own.
    cudaStream_t s;
    cudaStreamCreate(&s);
    spin<<<64, 256, 0, s>>>(p, 1000);
    printf("%s\n", cudaGetErrorName(cudaStreamQuery(s)));
    cudaStreamSynchronize(s);
    cudaStreamDestroy(s);
    cudaPeekAtLastError();
    printf("%s\n", cudaGetErrorName(cudaGetLastError()));
  } else if (strcmp(name, "kernel-fault") == 0) {
    // The kernel's fault is memcheck's finding; the calls that then return it are not new ones.
    pastEnd<<<1, 1>>>(p);
    printf("%s\n", cudaGetErrorName(cudaDeviceSynchronize()));
    printf("%s\n", cudaGetErrorName(cudaMemset(p, 0, 4)));
    cudaDeviceReset();
    return 0;
  } else {
    return 2;
  }
  cudaFree(p);
  return 0;
}
