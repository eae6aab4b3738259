// tileprod: the product of two 512 x 512 matrices on the GPU, each block
// staging 16 x 16 tiles of both operands in shared memory before it
// multiplies them.
//
//   tileprod
//
// Fills the operands from the C library's unseeded generator (the same
// numbers on every run), times one launch of the tiled kernel with events,
// prints Gflops and the time, then forms the product on the host and
// reports how many elements of the two products differ.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <cuda_runtime.h>

constexpr int BLOCK_SIZE = 16;        // tile edge; a block is 16 x 16 threads
constexpr int WIDTH = 512;            // every matrix is WIDTH x WIDTH
constexpr float TOLERANCE = 1.0e-5f;  // relative difference allowed between the products

// A row-major matrix: element (row, col) is elements[row * stride + col].
// A sub-matrix keeps its parent's stride.
struct Matrix {
  int width;
  int height;
  int stride;
  float* elements;
};

// Stops the program when a runtime call has failed, naming the operation.
static void checkRuntime(cudaError_t err, const char* what) {
  if (err != cudaSuccess) {
    fprintf(stderr, "tileprod: %s failed: %s\n", what, cudaGetErrorString(err));
    exit(1);
  }
}

// data[i] = a pseudo-random number in [0, 1].
void randomInit(float* data, int size) {
  for (int i = 0; i < size; ++i) data[i] = (float)rand() / 2147483648.0f;
}

// Host reference: R = A x B for WIDTH x WIDTH matrices, multiplying and
// adding separately.
void MatMulOnHost(const float* A, const float* B, float* R) {
  for (int i = 0; i < WIDTH; ++i)
    for (int j = 0; j < WIDTH; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < WIDTH; ++k) sum = B[k * WIDTH + j] * A[i * WIDTH + k] + sum;
      R[i * WIDTH + j] = sum;
    }
}

__device__ float GetElement(const Matrix A, int row, int col) { return A.elements[row * A.stride + col]; }

__device__ void SetElement(Matrix A, int row, int col, float value) {
  A.elements[row * A.stride + col] = value;
}

// The 16 x 16 sub-matrix of A at tile row `row`, tile column `col`.
__device__ Matrix GetSubMatrix(Matrix A, int row, int col) {
  Matrix sub;
  sub.width = BLOCK_SIZE;
  sub.height = BLOCK_SIZE;
  sub.stride = A.stride;
  sub.elements = &A.elements[A.stride * BLOCK_SIZE * row + BLOCK_SIZE * col];
  return sub;
}

// C = A x B. Each block computes one 16 x 16 tile of C, one element per
// thread, walking the tiles of A's block row and B's block column in step.
// No bounds tests: the dimensions are multiples of 16.
// expect: thread loops
__global__ void MatMulKernel(Matrix A, Matrix B, Matrix C) {
  int blockRow = blockIdx.y;
  int blockCol = blockIdx.x;
  int row = threadIdx.y;
  int col = threadIdx.x;

  Matrix Csub = GetSubMatrix(C, blockRow, blockCol);
  float sum = 0.0f;

  for (int m = 0; m < A.width / BLOCK_SIZE; ++m) {
    Matrix Asub = GetSubMatrix(A, blockRow, m);
    Matrix Bsub = GetSubMatrix(B, m, blockCol);

    __shared__ float As[BLOCK_SIZE][BLOCK_SIZE];
    __shared__ float Bs[BLOCK_SIZE][BLOCK_SIZE];

    // Each thread loads one element of each tile.
    As[row][col] = GetElement(Asub, row, col);
    Bs[row][col] = GetElement(Bsub, row, col);

    __syncthreads();  // both tiles are complete before any thread reads them

    for (int e = 0; e < BLOCK_SIZE; ++e) sum = fmaf(As[row][e], Bs[e][col], sum);

    __syncthreads();  // every thread is done with the tiles before the next pass overwrites them
  }

  SetElement(Csub, row, col, sum);
}

// C = A x B on the device, for host matrices whose dimensions are multiples
// of 16. Times the second of two identical launches.
void MatMul(const Matrix A, const Matrix B, Matrix C) {
  Matrix d_A;
  d_A.width = d_A.stride = A.width;
  d_A.height = A.height;
  int bytes = A.width * A.height * sizeof(float);
  checkRuntime(cudaMalloc((void**)&d_A.elements, bytes), "cudaMalloc of A");
  checkRuntime(cudaMemcpy(d_A.elements, A.elements, bytes, cudaMemcpyHostToDevice), "cudaMemcpy of A");

  Matrix d_B;
  d_B.width = d_B.stride = B.width;
  d_B.height = B.height;
  bytes = B.width * B.height * sizeof(float);
  checkRuntime(cudaMalloc((void**)&d_B.elements, bytes), "cudaMalloc of B");
  checkRuntime(cudaMemcpy(d_B.elements, B.elements, bytes, cudaMemcpyHostToDevice), "cudaMemcpy of B");

  Matrix d_C;
  d_C.width = d_C.stride = C.width;
  d_C.height = C.height;
  bytes = C.width * C.height * sizeof(float);
  checkRuntime(cudaMalloc((void**)&d_C.elements, bytes), "cudaMalloc of C");

  dim3 block(BLOCK_SIZE, BLOCK_SIZE, 1);
  dim3 grid(B.width / block.x, A.height / block.y, 1);

  // A first launch, not timed.
  MatMulKernel<<<grid, block>>>(d_A, d_B, d_C);

  cudaEvent_t start, stop;
  checkRuntime(cudaEventCreate(&start), "cudaEventCreate");
  checkRuntime(cudaEventCreate(&stop), "cudaEventCreate");
  checkRuntime(cudaEventRecord(start, 0), "cudaEventRecord");
  MatMulKernel<<<grid, block>>>(d_A, d_B, d_C);
  checkRuntime(cudaEventRecord(stop, 0), "cudaEventRecord");
  checkRuntime(cudaEventSynchronize(stop), "cudaEventSynchronize");
  float ms;
  checkRuntime(cudaEventElapsedTime(&ms, start, stop), "cudaEventElapsedTime");
  // A refused launch runs nothing and leaves its error here.
  checkRuntime(cudaGetLastError(), "MatMulKernel launch");
  checkRuntime(cudaEventDestroy(start), "cudaEventDestroy");
  checkRuntime(cudaEventDestroy(stop), "cudaEventDestroy");

  double time = ms / 1000.0;
  double flops = 2.0 * A.width * A.height * B.width;
  double gflops = 1.0e-9 * flops / time;
  printf("CUDA Gflops = %.4f , Time = %.5f s dim=%d\n", gflops, time, A.width);

  checkRuntime(cudaMemcpy(C.elements, d_C.elements, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy of C");
  checkRuntime(cudaFree(d_A.elements), "cudaFree of A");
  checkRuntime(cudaFree(d_B.elements), "cudaFree of B");
  checkRuntime(cudaFree(d_C.elements), "cudaFree of C");
  checkRuntime(cudaDeviceReset(), "cudaDeviceReset");
}

int main() {
  const size_t bytes = (size_t)WIDTH * WIDTH * sizeof(float);
  Matrix A = {WIDTH, WIDTH, WIDTH, (float*)malloc(bytes)};
  Matrix B = {WIDTH, WIDTH, WIDTH, (float*)malloc(bytes)};
  Matrix C = {WIDTH, WIDTH, WIDTH, (float*)malloc(bytes)};
  float* reference = (float*)malloc(bytes);
  if (A.elements == NULL || B.elements == NULL || C.elements == NULL || reference == NULL) {
    fprintf(stderr, "tileprod: out of host memory (four matrices of %zu bytes)\n", bytes);
    return 1;
  }

  randomInit(A.elements, WIDTH * WIDTH);
  randomInit(B.elements, WIDTH * WIDTH);
  for (int i = 0; i < WIDTH * WIDTH; ++i) C.elements[i] = 0.0f;

  MatMul(A, B, C);

  MatMulOnHost(A.elements, B.elements, reference);
  int errors = 0;
  for (int i = 0; i < WIDTH * WIDTH; ++i)
    if (fabsf(reference[i] - C.elements[i]) > TOLERANCE * reference[i]) errors++;
  if (errors == 0)
    puts("\nTEST PASSED");
  else
    printf("\n\nTEST FAILED: number of errors:  %d\n", errors);

  free(A.elements);
  free(B.elements);
  free(C.elements);
  free(reference);
  return 0;
}
