// A Needleman-Wunsch alignment score of two sequences of n symbols: each
// cell of the (n + 1) x (n + 1) score matrix is the best of a match (the
// cell up and to the left plus the symbols' similarity) and a gap (the cell
// above or to the left minus the gap penalty). The matrix is computed in
// kTile x kTile tiles, a launch for each anti-diagonal of tiles, a block for
// each tile, which computes its cells anti-diagonal by anti-diagonal in
// shared memory.
#include <cuda_runtime.h>

#include <cstdio>

#include "twins.h"

namespace {

constexpr int kTile = 16;
constexpr int kSymbols = 24;
constexpr int kPenalty = 10;

// expect: thread loops
__global__ void alignTiles(const int* similarity, int* score, int n1, int diagonal, int firstRow) {
  __shared__ int s[kTile + 1][kTile + 1];
  __shared__ int match[kTile][kTile];
  const int t = threadIdx.x;
  const int bi = firstRow + blockIdx.x, bj = diagonal - bi;
  const long row0 = static_cast<long>(bi) * kTile, col0 = static_cast<long>(bj) * kTile;
  for (int i = 0; i < kTile; ++i) match[i][t] = similarity[(row0 + 1 + i) * n1 + col0 + 1 + t];
  s[0][t + 1] = score[row0 * n1 + col0 + 1 + t];
  s[t + 1][0] = score[(row0 + 1 + t) * n1 + col0];
  if (t == 0) s[0][0] = score[row0 * n1 + col0];
  __syncthreads();  // the tile's borders are in before its first cell
  for (int d = 0; d < 2 * kTile - 1; ++d) {
    const int i = d - t;  // the row of this thread's column on this anti-diagonal
    if (i >= 0 && i < kTile)
      s[i + 1][t + 1] = max(s[i][t] + match[i][t], max(s[i][t + 1] - kPenalty, s[i + 1][t] - kPenalty));
    __syncthreads();  // the anti-diagonal is written before the next one reads it
  }
  for (int i = 0; i < kTile; ++i) score[(row0 + 1 + i) * n1 + col0 + 1 + t] = s[i + 1][t + 1];
}

void check(cudaError_t e, const char* what) {
  if (e != cudaSuccess) {
    std::fprintf(stderr, "%s: %s\n", what, cudaGetErrorString(e));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int n = twins::kAlign[twins::sizeIndex(argc, argv)].n, n1 = n + 1, tiles = n / kTile;
  const std::size_t cells = static_cast<std::size_t>(n1) * n1;
  // The similarity of the two sequences' symbols at each cell, and the
  // score matrix's first row and column, the gaps before either sequence.
  std::vector<int> similarity(cells, 0), score(cells, 0);
  for (int i = 1; i < n1; ++i)
    for (int j = 1; j < n1; ++j) {
      const int a = static_cast<int>(twins::uniform(i, 3) * kSymbols),
                b = static_cast<int>(twins::uniform(j, 4) * kSymbols);
      similarity[static_cast<std::size_t>(i) * n1 + j] =
          static_cast<int>(twins::uniform(a * kSymbols + b, 5) * 21) - 10;
    }
  for (int i = 0; i < n1; ++i) score[static_cast<std::size_t>(i) * n1] = score[i] = -i * kPenalty;
  int *d_similarity = nullptr, *d_score = nullptr;
  check(cudaMalloc(&d_similarity, cells * sizeof(int)), "cudaMalloc");
  check(cudaMalloc(&d_score, cells * sizeof(int)), "cudaMalloc");
  check(cudaMemcpy(d_similarity, similarity.data(), cells * sizeof(int), cudaMemcpyHostToDevice),
        "cudaMemcpy");
  check(cudaMemcpy(d_score, score.data(), cells * sizeof(int), cudaMemcpyHostToDevice), "cudaMemcpy");

  const twins::Clock clock;
  for (int d = 0; d < 2 * tiles - 1; ++d) {
    const int first = d < tiles ? 0 : d - tiles + 1, last = d < tiles ? d : tiles - 1;
    alignTiles<<<last - first + 1, kTile>>>(d_similarity, d_score, n1, d, first);
  }
  check(cudaDeviceSynchronize(), "alignTiles");
  clock.report();

  check(cudaMemcpy(score.data(), d_score, cells * sizeof(int), cudaMemcpyDeviceToHost), "cudaMemcpy");
  // The last row and the last column, where every cell's errors lead.
  std::vector<int> edges(score.end() - n1, score.end());
  for (int i = 0; i < n1; ++i) edges.push_back(score[static_cast<std::size_t>(i) * n1 + n]);
  twins::writeOutput(argv[1], edges.data(), edges.size());
  check(cudaFree(d_similarity), "cudaFree");
  check(cudaFree(d_score), "cudaFree");
  return 0;
}
