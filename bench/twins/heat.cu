// A 2-D heat stencil: the cells inside a fixed border move towards the mean
// of their four neighbours, step after step. Each launch computes a pyramid
// of kPyramid steps in a block's shared tile: every step the tile's valid
// middle shrinks by a cell on each side, so the block writes the middle it
// keeps, and the blocks overlap by the cells they lose.
#include <cuda_runtime.h>

#include <cstdio>
#include <utility>

#include "twins.h"

namespace {

constexpr int kTile = 32;
constexpr int kPyramid = 2;
constexpr float kAlpha = 0.2f;

// expect: thread loops
__global__ void heatSteps(const float* in, float* out, int n, int steps) {
  __shared__ float tile[kTile][kTile];
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int kept = kTile - 2 * steps;
  const int gx = blockIdx.x * kept + tx - steps, gy = blockIdx.y * kept + ty - steps;
  const bool inside = gx >= 0 && gx < n && gy >= 0 && gy < n;
  const bool moves =
      tx > 0 && tx < kTile - 1 && ty > 0 && ty < kTile - 1 && gx > 0 && gx < n - 1 && gy > 0 && gy < n - 1;
  float v = inside ? in[gy * n + gx] : 0.0f;
  tile[ty][tx] = v;
  __syncthreads();  // the tile is loaded before any neighbour is read
  for (int i = 0; i < steps; ++i) {
    if (moves)
      v = v + kAlpha * (tile[ty - 1][tx] + tile[ty + 1][tx] + tile[ty][tx - 1] + tile[ty][tx + 1] - 4.0f * v);
    __syncthreads();  // every neighbour is read before any cell is overwritten
    if (i == steps - 1) break;
    tile[ty][tx] = v;
    __syncthreads();  // the step is written before the next one reads it
  }
  if (inside && tx >= steps && tx < kTile - steps && ty >= steps && ty < kTile - steps) out[gy * n + gx] = v;
}

void check(cudaError_t e, const char* what) {
  if (e != cudaSuccess) {
    std::fprintf(stderr, "%s: %s\n", what, cudaGetErrorString(e));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const twins::HeatSize size = twins::kHeat[twins::sizeIndex(argc, argv)];
  const int n = size.n;
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  std::vector<float> grid = twins::uniforms(cells, 1);
  float *a = nullptr, *b = nullptr;
  check(cudaMalloc(&a, cells * sizeof(float)), "cudaMalloc");
  check(cudaMalloc(&b, cells * sizeof(float)), "cudaMalloc");
  check(cudaMemcpy(a, grid.data(), cells * sizeof(float), cudaMemcpyHostToDevice), "cudaMemcpy");
  check(cudaMemcpy(b, grid.data(), cells * sizeof(float), cudaMemcpyHostToDevice), "cudaMemcpy");

  const twins::Clock clock;
  for (int done = 0; done < size.steps; done += kPyramid) {
    const int steps = size.steps - done < kPyramid ? size.steps - done : kPyramid;
    const int kept = kTile - 2 * steps;
    const dim3 blocks((n + kept - 1) / kept, (n + kept - 1) / kept);
    heatSteps<<<blocks, dim3(kTile, kTile)>>>(a, b, n, steps);
    std::swap(a, b);
  }
  check(cudaDeviceSynchronize(), "heatSteps");
  clock.report();

  check(cudaMemcpy(grid.data(), a, cells * sizeof(float), cudaMemcpyDeviceToHost), "cudaMemcpy");
  twins::writeOutput(argv[1], grid.data(), cells);
  check(cudaFree(a), "cudaFree");
  check(cudaFree(b), "cudaFree");
  return 0;
}
