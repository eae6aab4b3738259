// dartboard: estimates pi by throwing random points into the unit square and
// counting those inside the quarter circle of radius 1: pi ~ 4 * inside / N.
// cuRAND writes the coordinates straight into device memory; the points are
// counted twice, by a kernel (a count per block in shared memory, one atomic
// addition per block) and by the host, and both estimates are printed.
//
//   dartboard
#include <cstdio>
#include <cstdlib>

#include <cuda_runtime.h>
#include <curand.h>

constexpr int N = 20480;         // points
constexpr int BLOCK_SIZE = 256;  // threads per block
constexpr int GRID_SIZE = 81;    // 80 blocks of points, and one more with none
constexpr unsigned long long SEED = 1234;

// Stops the program when a runtime call has failed, naming the operation.
void check(cudaError_t err, const char* what) {
  if (err != cudaSuccess) {
    fprintf(stderr, "dartboard: %s failed: %s\n", what, cudaGetErrorString(err));
    exit(1);
  }
}

// The same for a cuRAND call, which reports a status number.
void check(curandStatus_t status, const char* what) {
  if (status != CURAND_STATUS_SUCCESS) {
    fprintf(stderr, "dartboard: %s failed: cuRAND status %d\n", what, (int)status);
    exit(1);
  }
}

// Host reference: the estimate from the points inside the circle.
float piEstimateCPU(float* x, float* y) {
  int count = 0;
  for (int k = 0; k < N; k++) {
    float r = x[k] * x[k] + y[k] * y[k];
    if (r < 1.0f) count++;  // a point at distance exactly 1 is outside
  }
  return (float)(count * 4.0 / N);
}

// One thread per point; thread 0 of each block adds the block's share of the
// estimate to *estimate.
// expect: thread loops
__global__ void piEstimateGPU(float* x, float* y, float* estimate) {
  __shared__ int temp[BLOCK_SIZE];
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  // Threads past the last point (the whole last block) take no part.
  if (i >= N) return;
  float r = x[i] * x[i] + y[i] * y[i];
  temp[threadIdx.x] = r < 1.0f ? 1 : 0;
  __syncthreads();  // every entry of temp is written before thread 0 sums them
  if (threadIdx.x == 0) {
    int s = 0;
    for (int t = 0; t < BLOCK_SIZE; t++) s += temp[t];
    atomicAdd(estimate, (float)(s * 4.0 / N));
  }
}

int main() {
  float piGPU = 0.0f, piCPU = 0.0f;
  dim3 block(BLOCK_SIZE);
  dim3 grid(GRID_SIZE);
  size_t bytes = N * sizeof(float);

  float* x = (float*)malloc(bytes);
  float* y = (float*)malloc(bytes);
  if (x == NULL || y == NULL) {
    fprintf(stderr, "dartboard: out of host memory\n");
    return 1;
  }

  float *d_x, *d_y, *d_estimate;
  check(cudaMalloc((void**)&d_x, bytes), "cudaMalloc");
  check(cudaMalloc((void**)&d_y, bytes), "cudaMalloc");
  check(cudaMalloc((void**)&d_estimate, sizeof(float)), "cudaMalloc");

  curandGenerator_t gen;
  check(curandCreateGenerator(&gen, CURAND_RNG_PSEUDO_DEFAULT), "curandCreateGenerator");
  check(curandSetPseudoRandomGeneratorSeed(gen, SEED), "curandSetPseudoRandomGeneratorSeed");
  check(curandGenerateUniform(gen, d_x, N), "curandGenerateUniform");
  check(curandGenerateUniform(gen, d_y, N), "curandGenerateUniform");

  // The copies follow the generation on the default stream.
  check(cudaMemcpy(x, d_x, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy");
  check(cudaMemcpy(y, d_y, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy");
  check(cudaMemcpy(d_estimate, &piGPU, sizeof(float), cudaMemcpyHostToDevice), "cudaMemcpy");

  piEstimateGPU<<<grid, block>>>(d_x, d_y, d_estimate);
  check(cudaGetLastError(), "piEstimateGPU launch");
  check(cudaMemcpy(&piGPU, d_estimate, sizeof(float), cudaMemcpyDeviceToHost),
        "piEstimateGPU or the copy of its result");
  printf("GPU pi=%f\n", piGPU);

  piCPU = piEstimateCPU(x, y);
  printf("CPU pi=%f\n", piCPU);

  check(curandDestroyGenerator(gen), "curandDestroyGenerator");
  check(cudaFree(d_x), "cudaFree");
  check(cudaFree(d_y), "cudaFree");
  check(cudaFree(d_estimate), "cudaFree");
  free(x);
  free(y);
  return 0;
}
