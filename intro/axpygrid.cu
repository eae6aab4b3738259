// axpygrid: A = A + s * B, in place, for two 1000 x 1000 matrices of doubles,
// one thread per element on a two-dimensional grid whose last blocks overhang
// the edge of the matrix.
//
//   axpygrid
//
// Prints three elements of A after the kernel: each is 1.0 + 2.0 * 2.0.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <cuda_runtime.h>

constexpr int ROWS = 1000;
constexpr int COLS = 1000;
constexpr double SCALE = 2.0;  // s
constexpr int BLOCK = 16;      // a block is 16 x 16 threads

// Stops the program when a runtime call has failed, naming the operation.
void check(cudaError_t err, const char* what) {
  if (err != cudaSuccess) {
    fprintf(stderr, "axpygrid: %s failed: %s\n", what, cudaGetErrorString(err));
    exit(1);
  }
}

// Sets every element of a rows x cols row-major matrix to value.
void initMatrix(double* m, int rows, int cols, double value) {
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) m[r * cols + c] = value;
}

// a = a + s * b, one thread per element: x is the column, y the row.
__global__ void gpuMatAdd(double* a, double* b, double s, int rows, int cols) {
  int x = blockDim.x * blockIdx.x + threadIdx.x;
  int y = blockDim.y * blockIdx.y + threadIdx.y;
  // The last blocks overhang the matrix: their outside threads do nothing.
  if (y >= rows || x >= cols) return;
  int k = y * cols + x;
  a[k] = fma(b[k], s, a[k]);  // a[k] + s * b[k], rounded once
}

int main() {
  const size_t bytes = (size_t)ROWS * COLS * sizeof(double);

  // 8 MB each: too large for the stack.
  double* h_a = (double*)malloc(bytes);
  double* h_b = (double*)malloc(bytes);
  if (h_a == NULL || h_b == NULL) {
    fprintf(stderr, "axpygrid: out of host memory (two matrices of %zu bytes)\n", bytes);
    return 1;
  }

  double *d_a, *d_b;
  check(cudaMalloc((void**)&d_a, bytes), "cudaMalloc of A");
  check(cudaMalloc((void**)&d_b, bytes), "cudaMalloc of B");

  initMatrix(h_a, ROWS, COLS, 1.0);
  initMatrix(h_b, ROWS, COLS, 2.0);

  check(cudaMemcpy(d_a, h_a, bytes, cudaMemcpyHostToDevice), "cudaMemcpy of A to the device");
  check(cudaMemcpy(d_b, h_b, bytes, cudaMemcpyHostToDevice), "cudaMemcpy of B to the device");

  // One block more than the floor in each direction, even when BLOCK divides the size.
  dim3 block(BLOCK, BLOCK, 1);
  dim3 grid(COLS / block.x + 1, ROWS / block.y + 1, 1);
  gpuMatAdd<<<grid, block>>>(d_a, d_b, SCALE, ROWS, COLS);
  check(cudaGetLastError(), "gpuMatAdd launch");

  // The copy waits for the kernel, so it also reports an error of the kernel.
  check(cudaMemcpy(h_a, d_a, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy of A to the host");

  printf("%f %f %f\n", h_a[0], h_a[1001], h_a[1003]);

  check(cudaFree(d_a), "cudaFree of A");
  check(cudaFree(d_b), "cudaFree of B");
  free(h_a);
  free(h_b);
  return 0;
}
