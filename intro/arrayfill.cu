// arrayfill: a first kernel. A 16 x 16 grid of 16 x 16 blocks fills a
// 256 x 256 array of ints on the GPU, one element per thread, with
// 1000 * row + column. The host fills a reference array by the same rule,
// and the two are compared element by element.
//
//   arrayfill
//
// Prints "No Error " or the first element that differs, then waits for
// ENTER. A runtime error is reported after each step with checkCUDAError.
#include <cstdio>
#include <cstdlib>

#include <cuda_runtime.h>

#include "exit_prompt.h"

// Launch geometry; the array has one element per thread.
constexpr int numBlocksX = 16;   // grid width, in blocks
constexpr int numBlocksY = 16;   // grid height, in blocks
constexpr int numThreadsX = 16;  // block width, in threads
constexpr int numThreadsY = 16;  // block height, in threads

// Ends the program when the runtime has recorded an error since the last
// check, naming the step that found it.
void checkCUDAError(const char* msg) {
  cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) {
    printf("Cuda error: %s: %s.\n", msg, cudaGetErrorString(err));
    exit(-1);
  }
}

// Host reference: element (i, j) of a rows x cols row-major array is i * 1000 + j.
void fillArrayHost(int* a, int rows, int cols) {
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) a[i * cols + j] = i * 1000 + j;
}

// One thread per element: x selects the row, y the column. The row length is
// read from the launch geometry. No bounds test: the grid covers the array exactly.
__global__ void fillArrayKernel(int* d_a) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  int j = blockIdx.y * blockDim.y + threadIdx.y;
  int rowLength = gridDim.y * blockDim.y;
  d_a[i * rowLength + j] = i * 1000 + j;
}

int main() {
  constexpr int nElemX = numBlocksX * numThreadsX;  // rows
  constexpr int nElemY = numBlocksY * numThreadsY;  // columns
  constexpr size_t memSize = nElemX * nElemY * sizeof(int);

  int* h_a_cpu = (int*)malloc(memSize);
  int* h_a_gpu = (int*)malloc(memSize);
  if (h_a_cpu == NULL || h_a_gpu == NULL) {
    fprintf(stderr, "arrayfill: out of host memory (two arrays of %zu bytes)\n", memSize);
    return 1;
  }

  int* d_a;
  cudaMalloc((void**)&d_a, memSize);
  checkCUDAError("cudaMalloc");

  fillArrayHost(h_a_cpu, nElemX, nElemY);

  dim3 dimGrid(numBlocksX, numBlocksY, 1);
  dim3 dimBlock(numThreadsX, numThreadsY, 1);
  fillArrayKernel<<<dimGrid, dimBlock>>>(d_a);

  // Wait for the kernel; an error of the launch or of the kernel shows here.
  cudaDeviceSynchronize();
  checkCUDAError("kernel execution");

  cudaMemcpy(h_a_gpu, d_a, memSize, cudaMemcpyDeviceToHost);
  checkCUDAError("cudaMemcpyDeviceToHost");

  for (int i = 0; i < nElemX; i++)
    for (int j = 0; j < nElemY; j++)
      if (h_a_gpu[i * nElemY + j] != h_a_cpu[i * nElemY + j]) {
        printf("Error : i= %d j= %d h_a_gpu[i*nElemY+j]= %d h_a_cpu[i*nElemY+j]= %d \n", i, j,
               h_a_gpu[i * nElemY + j], h_a_cpu[i * nElemY + j]);
        exitPrompt();
        return 1;
      }
  printf("No Error \n");

  cudaFree(d_a);
  free(h_a_cpu);
  free(h_a_gpu);

  exitPrompt();
  return 0;
}
