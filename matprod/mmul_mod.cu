// mmul_mod: the product c = a x b of two square single-precision matrices on
// the GPU, with column-major storage and one-based indices, one thread per
// element of c reading both operands from global memory. mmul_device copies
// the operands to the device, launches the kernel, times it with events,
// reports on the report lines of report_line.h and copies the product back
// (after a kernel that failed, it resets the device instead).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cuda_runtime.h>

#include "matrix_cm.h"
#include "mmul_mod.h"
#include "report_line.h"

constexpr int BLOCK_SIZE = 32;         // a block is 32 x 32 threads
constexpr int ERROR_TEXT_WIDTH = 128;  // the runtime's text is cut or padded to this width
constexpr int EXIT_RUNTIME_FAILURE = 1;

// Ends the program when a device allocation, a copy or the launch has failed.
static void check(cudaError_t err, const char* operation) {
  if (err != cudaSuccess) {
    fflush(stdout);
    fprintf(stderr, "denseprod_cm: %s failed: runtime error %d: %s\n", operation, static_cast<int>(err),
            cudaGetErrorString(err));
    exit(EXIT_RUNTIME_FAILURE);
  }
}

// One thread per element of c; x selects the row, so neighbouring threads
// read neighbouring elements of a and write neighbouring elements of c.
__global__ void mmul_global_kernel(float* a, float* b, float* c, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x + 1;
  int j = blockIdx.y * blockDim.y + threadIdx.y + 1;
  // Threads of the last block row and column may lie outside the matrix.
  if (i > n || j > n) return;
  float sum = 0.0f;
  for (int k = 1; k <= n; ++k) sum = fmaf(elem(a, i, k, n), elem(b, k, j, n), sum);
  elem(c, i, j, n) = sum;
}

// The same product, keeping the running sum in c in global memory: every
// step reads and writes device memory. Not launched; it shows what the
// register of mmul_global_kernel saves.
__global__ void mmul_global_kernel_slow(float* a, float* b, float* c, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x + 1;
  int j = blockIdx.y * blockDim.y + threadIdx.y + 1;
  // Threads of the last block row and column may lie outside the matrix.
  if (i > n || j > n) return;
  elem(c, i, j, n) = 0.0f;
  for (int k = 1; k <= n; ++k) elem(c, i, j, n) = fmaf(elem(a, i, k, n), elem(b, k, j, n), elem(c, i, j, n));
}

void mmul_device(float* a, float* b, float* c, int& n) {
  const size_t bytes = (size_t)n * n * sizeof(float);
  float *ad, *bd, *cd;
  check(cudaMalloc((void**)&ad, bytes), "cudaMalloc of a");
  check(cudaMalloc((void**)&bd, bytes), "cudaMalloc of b");
  check(cudaMalloc((void**)&cd, bytes), "cudaMalloc of the product");
  check(cudaMemcpy(ad, a, bytes, cudaMemcpyHostToDevice), "cudaMemcpy of a to the device");
  check(cudaMemcpy(bd, b, bytes, cudaMemcpyHostToDevice), "cudaMemcpy of b to the device");

  // Enough blocks to cover the matrix in each dimension.
  int gx = n % BLOCK_SIZE > 0 ? n / BLOCK_SIZE + 1 : n / BLOCK_SIZE;
  int gy = n % BLOCK_SIZE > 0 ? n / BLOCK_SIZE + 1 : n / BLOCK_SIZE;
  dim3 grid(gx, gy, 1);
  dim3 block(BLOCK_SIZE, BLOCK_SIZE, 1);
  reportLine({"Gridsize :  ", gx, " x ", gy});

  // Millions of floating-point operations, in single precision from left to right.
  int mflop = (int)(2.0f * n * n * n * 1.0e-6f);

  cudaEvent_t start, stop;
  cudaEventCreate(&start);
  cudaEventCreate(&stop);
  cudaEventRecord(start, 0);
  cudaGetLastError();

  mmul_global_kernel<<<grid, block>>>(ad, bd, cd, n);
  check(cudaGetLastError(), "launch of mmul_global_kernel");

  // A kernel that failed while running is reported, and the run goes on.
  cudaDeviceSynchronize();
  cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) {
    std::string text = cudaGetErrorString(err);
    text.resize(ERROR_TEXT_WIDTH, ' ');
    reportLine({"Cuda Error in Kernel MatrixMulKernel: ", text});
  }

  cudaEventRecord(stop, 0);
  cudaEventSynchronize(stop);
  float time = 0.0f;  // milliseconds
  cudaEventElapsedTime(&time, start, stop);
  cudaEventDestroy(start);
  cudaEventDestroy(stop);

  reportLine({"CUDA Event elapsed time:  ", time});
  reportLine({"CUDA Mflops:  ", (float)mflop / (time * 0.001f)});

  if (err != cudaSuccess) {
    // The failure lost the device's context, and the product with it: c
    // keeps what it held, and a reset leaves the device usable again.
    cudaDeviceReset();
    return;
  }
  check(cudaMemcpy(c, cd, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy of the product to the host");
  cudaFree(ad);
  cudaFree(bd);
  cudaFree(cd);
}
