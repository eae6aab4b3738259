// Blocked LU decomposition without pivoting of a diagonally dominant n x n
// matrix, in place (L below the diagonal, its unit diagonal left out, U on
// and above it), in kBlock x kBlock tiles. For each tile of the diagonal:
// one block factors it, a block for each tile to its right and below solves
// that tile of U and of L, and a block for each tile of the remaining
// interior subtracts the product of its tile of L and its tile of U.
#include <cuda_runtime.h>

#include <cstdio>

#include "twins.h"

namespace {

constexpr int kBlock = 16;

// expect: thread loops
__global__ void luDiagonal(float* a, int n, int offset) {
  __shared__ float t[kBlock][kBlock];
  const int tx = threadIdx.x, ty = threadIdx.y;
  float* tile = a + static_cast<long>(offset) * n + offset;
  t[ty][tx] = tile[ty * n + tx];
  __syncthreads();  // the tile is in before it is factored
  for (int k = 0; k < kBlock - 1; ++k) {
    if (ty > k && tx == k) t[ty][k] /= t[k][k];
    __syncthreads();  // the column of L is in before it is used
    if (ty > k && tx > k) t[ty][tx] -= t[ty][k] * t[k][tx];
    __syncthreads();  // the rest is updated before the next column
  }
  tile[ty * n + tx] = t[ty][tx];
}

// expect: thread loops
__global__ void luPerimeter(float* a, int n, int offset) {
  __shared__ float dia[kBlock][kBlock];
  __shared__ float row[kBlock][kBlock];  // the tile of U to the right
  __shared__ float col[kBlock][kBlock];  // the tile of L below
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int other = offset + (blockIdx.x + 1) * kBlock;
  dia[ty][tx] = a[static_cast<long>(offset + ty) * n + offset + tx];
  row[ty][tx] = a[static_cast<long>(offset + ty) * n + other + tx];
  col[ty][tx] = a[static_cast<long>(other + ty) * n + offset + tx];
  __syncthreads();  // the three tiles are in
  for (int k = 0; k < kBlock; ++k) {
    if (ty > k) row[ty][tx] -= dia[ty][k] * row[k][tx];
    if (tx == k) col[ty][k] /= dia[k][k];
    __syncthreads();  // row k of U and column k of L are final
    if (tx > k) col[ty][tx] -= col[ty][k] * dia[k][tx];
    __syncthreads();  // the step is done before the next reads it
  }
  a[static_cast<long>(offset + ty) * n + other + tx] = row[ty][tx];
  a[static_cast<long>(other + ty) * n + offset + tx] = col[ty][tx];
}

// expect: thread loops
__global__ void luInterior(float* a, int n, int offset) {
  __shared__ float l[kBlock][kBlock];
  __shared__ float u[kBlock][kBlock];
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int r = offset + (blockIdx.y + 1) * kBlock, c = offset + (blockIdx.x + 1) * kBlock;
  l[ty][tx] = a[static_cast<long>(r + ty) * n + offset + tx];
  u[ty][tx] = a[static_cast<long>(offset + ty) * n + c + tx];
  __syncthreads();  // both tiles are in before the product
  float sum = 0.0f;
  for (int k = 0; k < kBlock; ++k) sum += l[ty][k] * u[k][tx];
  a[static_cast<long>(r + ty) * n + c + tx] -= sum;
}

void check(cudaError_t e, const char* what) {
  if (e != cudaSuccess) {
    std::fprintf(stderr, "%s: %s\n", what, cudaGetErrorString(e));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int n = twins::kLu[twins::sizeIndex(argc, argv)].n;
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  std::vector<float> m = twins::uniforms(cells, 7);
  for (int i = 0; i < n; ++i) m[static_cast<std::size_t>(i) * n + i] += static_cast<float>(n);
  float* d = nullptr;
  check(cudaMalloc(&d, cells * sizeof(float)), "cudaMalloc");
  check(cudaMemcpy(d, m.data(), cells * sizeof(float), cudaMemcpyHostToDevice), "cudaMemcpy");

  const twins::Clock clock;
  const dim3 threads(kBlock, kBlock);
  for (int offset = 0; offset < n; offset += kBlock) {
    luDiagonal<<<1, threads>>>(d, n, offset);
    const int rest = (n - offset) / kBlock - 1;
    if (rest == 0) break;
    luPerimeter<<<rest, threads>>>(d, n, offset);
    luInterior<<<dim3(rest, rest), threads>>>(d, n, offset);
  }
  check(cudaDeviceSynchronize(), "lu");
  clock.report();

  check(cudaMemcpy(m.data(), d, cells * sizeof(float), cudaMemcpyDeviceToHost), "cudaMemcpy");
  twins::writeOutput(argv[1], m.data(), cells);
  check(cudaFree(d), "cudaFree");
  return 0;
}
