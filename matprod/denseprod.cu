// denseprod: the product of two square matrices on the GPU, one thread per
// element of the result, reading both operands straight from global memory.
//
//   denseprod WIDTH
//
// Builds two WIDTH x WIDTH matrices of whole numbers, multiplies them on the
// host and on the device, times the kernel with events, prints the grid
// size, the kernel time and Mflops, and compares the two products.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cuda_runtime.h>

constexpr int BLOCK_SIZE = 32;              // a block is 32 x 32 threads
constexpr float TOLERANCE = 1.0e-5f;        // relative difference allowed between the products
constexpr long long MAX_BYTES = 1LL << 31;  // device byte counts are 32-bit ints

// Stops the program when a runtime call has failed.
static void checkRuntime(cudaError_t err) {
  if (err != cudaSuccess) {
    fprintf(stderr, "%s\n", cudaGetErrorString(err));
    exit(1);
  }
}

// Host reference: P = M x N, multiplying and adding separately.
void MatrixMulOnHost(float* M, float* N, float* P, int Width) {
  for (int i = 0; i < Width; ++i)
    for (int j = 0; j < Width; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < Width; ++k) sum = M[i * Width + k] * N[k * Width + j] + sum;
      P[i * Width + j] = sum;
    }
}

// One thread per element of P; x selects the row, y the column.
__global__ void MatrixMulKernel(float* M, float* N, float* P, int Width) {
  int Row = blockIdx.x * blockDim.x + threadIdx.x;
  int Col = blockIdx.y * blockDim.y + threadIdx.y;
  // Threads of the last block row and column may lie outside the matrix.
  if (Row < Width && Col < Width) {
    float Pvalue = 0.0f;
    for (int k = 0; k < Width; ++k) Pvalue = fmaf(M[Row * Width + k], N[k * Width + Col], Pvalue);
    P[Row * Width + Col] = Pvalue;
  }
}

// The same product, keeping the running sum in global memory (x selects the
// column here). Not launched: it shows what a register saves.
__global__ void MatrixMulKernel_slow(float* M, float* N, float* P, int Width) {
  int Col = blockIdx.x * blockDim.x + threadIdx.x;
  int Row = blockIdx.y * blockDim.y + threadIdx.y;
  int idx = Row * Width + Col;
  // Threads of the last block row and column may lie outside the matrix.
  if (Col < Width && Row < Width) {
    P[idx] = 0.0f;
    for (int k = 0; k < Width; ++k) P[idx] = fmaf(M[Row * Width + k], N[k * Width + Col], P[idx]);
  }
}

void MatrixMulOnDevice(float* M, float* N, float* P, int Width) {
  int bytes = Width * Width * 4;
  int gridSize = Width / BLOCK_SIZE;
  if (gridSize * BLOCK_SIZE < Width) gridSize += 1;
  dim3 grid(gridSize, gridSize, 1);
  dim3 block(BLOCK_SIZE, BLOCK_SIZE, 1);
  printf("Gridsize: %d\n", gridSize);

  float *Md, *Nd, *Pd;
  checkRuntime(cudaMalloc((void**)&Md, bytes));
  checkRuntime(cudaMemcpy(Md, M, bytes, cudaMemcpyHostToDevice));
  checkRuntime(cudaMalloc((void**)&Nd, bytes));
  checkRuntime(cudaMemcpy(Nd, N, bytes, cudaMemcpyHostToDevice));
  checkRuntime(cudaMalloc((void**)&Pd, bytes));

  float flops = 2.0 * Width * Width * Width;

  cudaEvent_t start, stop;
  cudaEventCreate(&start);
  cudaEventCreate(&stop);
  cudaEventRecord(start, 0);
  cudaGetLastError();

  MatrixMulKernel<<<grid, block>>>(Md, Nd, Pd, Width);

  cudaDeviceSynchronize();
  checkRuntime(cudaGetLastError());

  cudaEventRecord(stop, 0);
  cudaEventSynchronize(stop);
  float t = 0.0f;  // stays 0 if the event calls, whose results are not examined, fail
  cudaEventElapsedTime(&t, start, stop);
  t = t / 1000.0f;
  cudaEventDestroy(start);
  cudaEventDestroy(stop);

  printf("Kernel elapsed time %fs \n", t);
  float mflops = flops / (1.0e6f * t);
  printf("Mflops: %f", mflops);

  checkRuntime(cudaMemcpy(P, Pd, bytes, cudaMemcpyDeviceToHost));
  cudaFree(Md);
  cudaFree(Nd);
  cudaFree(Pd);
}

// The width given on the command line, or 0 (with a message) when it is not one.
int readWidth(const char* arg) {
  int Width = atoi(arg);
  if (Width <= 0) {
    fprintf(stderr, "Error Width=%d, must be > 0\n", Width);
    return 0;
  }
  // Byte counts and indices are 32-bit ints: refuse what they cannot hold.
  if ((long long)Width * Width >= MAX_BYTES / 4) {
    fprintf(stderr, "Error Width=%d, too large: Width*Width*4 bytes must stay below 2^31\n", Width);
    return 0;
  }
  return Width;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "Usage: %s Width\n", argv[0]);
    return 1;
  }
  int Width = readWidth(argv[1]);
  if (Width == 0) return 1;

  size_t size = (size_t)(Width * Width) * sizeof(float);
  float* M = (float*)malloc(size);
  float* N = (float*)malloc(size);
  float* hP = (float*)malloc(size);
  float* gP = (float*)malloc(size);
  if (M == NULL) {
    fputs("Could not get memory for M\n", stderr);
    return 1;
  }
  if (N == NULL) {
    fputs("Could not get memory for N\n", stderr);
    return 1;
  }
  if (hP == NULL) {
    fputs("Could not get memory for hP\n", stderr);
    return 1;
  }
  if (gP == NULL) {
    fputs("Could not get memory for gP\n", stderr);
    return 1;
  }
  memset(gP, 0, size);
  memset(hP, 0, size);

  // Row i holds i + 1 in every column but the last, which holds i + 2.
  for (int i = 0; i < Width; ++i)
    for (int j = 0; j < Width; ++j) {
      float value = (float)(((i + 1) * Width + j + 1) / Width);
      M[i * Width + j] = value;
      N[i * Width + j] = value;
    }

  MatrixMulOnHost(M, N, hP, Width);
  MatrixMulOnDevice(M, N, gP, Width);

  int errors = 0;
  for (int y = 0; y < Width; ++y)
    for (int x = 0; x < Width; ++x) {
      float h = hP[y * Width + x];
      float g = gP[y * Width + x];
      if (fabsf(h - g) > TOLERANCE * h) {
        printf("failing x=%d, y=%d: %f!=%f \n", x, y, h, g);
        errors++;
      }
    }
  if (errors == 0)
    puts("\nTEST PASSED");
  else
    printf("\n\nTEST FAILED: number of errors:  %d\n", errors);
  return 0;
}
