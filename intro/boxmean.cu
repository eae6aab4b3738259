// boxmean: a box-average stencil. Every element at least R from each edge of
// the output becomes the mean of the (2R + 1) x (2R + 1) input elements
// centred on it; the elements nearer an edge keep what the output held.
//
//   boxmean
//
// Runs the stencil once with R = 2 on 5 x 5 matrices of doubles and lists the
// output column by column: row, column, value.
#include <cstdio>
#include <cstdlib>

#include <cuda_runtime.h>

constexpr int ROWS = 5;
constexpr int COLS = 5;
constexpr int RADIUS = 2;    // R
constexpr int BLOCK_X = 32;  // a block is 32 x 16 threads
constexpr int BLOCK_Y = 16;

// Stops the program when a runtime call has failed, naming the operation.
void check(cudaError_t err, const char* what) {
  if (err != cudaSuccess) {
    fprintf(stderr, "boxmean: %s failed: %s\n", what, cudaGetErrorString(err));
    exit(1);
  }
}

// Element (r, c) of a rows x cols row-major matrix becomes (r + base) - c.
void initMatrix(double* m, int rows, int cols, double base) {
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) m[r * cols + c] = ((double)r + base) - (double)c;
}

// Lists the matrix down its first column, then down the second, and so on.
void printMatrix(double* m, int rows, int cols) {
  for (int c = 0; c < cols; c++)
    for (int r = 0; r < rows; r++) printf("%d  %d  %lf \n", r, c, m[r * cols + c]);
}

// One thread per element: x is the column, y the row.
__global__ void gpu_stencil2d(double* in, double* out, int rows, int cols, int R) {
  int x = blockDim.x * blockIdx.x + threadIdx.x;
  int y = blockDim.y * blockIdx.y + threadIdx.y;
  // Only where the whole window lies inside the matrix; drops the outside threads too.
  if (x < R || y < R || y >= rows - R || x >= cols - R) return;
  int k = y * cols + x;
  out[k] = 0.0;
  for (int dx = -R; dx <= R; dx++)
    for (int dy = -R; dy <= R; dy++) out[k] += in[(y + dy) * cols + (x + dx)];
  out[k] /= (double)((2 * R + 1) * (2 * R + 1));
}

int main() {
  const size_t bytes = ROWS * COLS * sizeof(double);
  double h_in[ROWS * COLS];
  double h_out[ROWS * COLS];

  double *d_in, *d_out;
  check(cudaMalloc((void**)&d_in, bytes), "cudaMalloc of the input");
  check(cudaMalloc((void**)&d_out, bytes), "cudaMalloc of the output");

  initMatrix(h_in, ROWS, COLS, 1.0);
  initMatrix(h_out, ROWS, COLS, 7.0);

  check(cudaMemcpy(d_in, h_in, bytes, cudaMemcpyHostToDevice), "cudaMemcpy of the input to the device");
  check(cudaMemcpy(d_out, h_out, bytes, cudaMemcpyHostToDevice), "cudaMemcpy of the output to the device");

  // One block more than the floor in each direction.
  dim3 block(BLOCK_X, BLOCK_Y, 1);
  dim3 grid(COLS / block.x + 1, ROWS / block.y + 1, 1);
  gpu_stencil2d<<<grid, block>>>(d_in, d_out, ROWS, COLS, RADIUS);
  check(cudaGetLastError(), "gpu_stencil2d launch");

  // The copy waits for the kernel, so it also reports an error of the kernel.
  check(cudaMemcpy(h_out, d_out, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy of the output to the host");

  printMatrix(h_out, ROWS, COLS);

  check(cudaFree(d_in), "cudaFree of the input");
  check(cudaFree(d_out), "cudaFree of the output");
  return 0;
}
