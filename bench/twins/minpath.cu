// A dynamic-programming wavefront: the cheapest path from the top row of a
// grid of costs to each cell of its bottom row, moving down one row a step
// to the cell below or one of its two neighbours. Each launch computes a
// pyramid of rows in a block's shared row: every row the block's valid
// middle shrinks by a cell on each side.
#include <cuda_runtime.h>

#include <cstdio>
#include <utility>

#include "twins.h"

namespace {

constexpr int kThreads = 256;
constexpr int kPyramid = 16;
constexpr int kFar = 1 << 29;  // the cost of a column outside the grid

// expect: thread loops
__global__ void minPathRows(const int* cost, const int* prev, int* next, int cols, int firstRow, int rows) {
  __shared__ int row[kThreads];
  const int t = threadIdx.x;
  const int c = blockIdx.x * (kThreads - 2 * rows) + t - rows;
  const bool inside = c >= 0 && c < cols;
  int v = inside ? prev[c] : kFar;
  row[t] = v;
  __syncthreads();  // the row is loaded before any neighbour is read
  for (int i = 0; i < rows; ++i) {
    const int left = t > 0 ? row[t - 1] : kFar;
    const int right = t < kThreads - 1 ? row[t + 1] : kFar;
    if (inside) v = cost[static_cast<long>(firstRow + i) * cols + c] + min(v, min(left, right));
    __syncthreads();  // every neighbour is read before any cell is overwritten
    if (i == rows - 1) break;
    row[t] = v;
    __syncthreads();  // the row is written before the next one reads it
  }
  if (inside && t >= rows && t < kThreads - rows) next[c] = v;
}

void check(cudaError_t e, const char* what) {
  if (e != cudaSuccess) {
    std::fprintf(stderr, "%s: %s\n", what, cudaGetErrorString(e));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const twins::MinPathSize size = twins::kMinPath[twins::sizeIndex(argc, argv)];
  const int cols = size.cols;
  const std::size_t cells = static_cast<std::size_t>(cols) * size.rows;
  std::vector<int> cost(cells);
  for (std::size_t i = 0; i < cells; ++i)
    cost[i] = static_cast<int>(twins::uniform(static_cast<std::uint32_t>(i), 2) * 10);
  int *d_cost = nullptr, *a = nullptr, *b = nullptr;
  check(cudaMalloc(&d_cost, cells * sizeof(int)), "cudaMalloc");
  check(cudaMalloc(&a, cols * sizeof(int)), "cudaMalloc");
  check(cudaMalloc(&b, cols * sizeof(int)), "cudaMalloc");
  check(cudaMemcpy(d_cost, cost.data(), cells * sizeof(int), cudaMemcpyHostToDevice), "cudaMemcpy");
  check(cudaMemcpy(a, cost.data(), cols * sizeof(int), cudaMemcpyHostToDevice), "cudaMemcpy");

  const twins::Clock clock;
  for (int done = 1; done < size.rows; done += kPyramid) {
    const int rows = size.rows - done < kPyramid ? size.rows - done : kPyramid;
    const int kept = kThreads - 2 * rows;
    minPathRows<<<(cols + kept - 1) / kept, kThreads>>>(d_cost, a, b, cols, done, rows);
    std::swap(a, b);
  }
  check(cudaDeviceSynchronize(), "minPathRows");
  clock.report();

  std::vector<int> last(cols);
  check(cudaMemcpy(last.data(), a, cols * sizeof(int), cudaMemcpyDeviceToHost), "cudaMemcpy");
  twins::writeOutput(argv[1], last.data(), last.size());
  check(cudaFree(d_cost), "cudaFree");
  check(cudaFree(a), "cudaFree");
  check(cudaFree(b), "cudaFree");
  return 0;
}
