// The alignment score of align.cu: the same tiles, the tiles of each
// anti-diagonal in a parallel loop, each tile row by row.
#include <algorithm>

#include "twins.h"

namespace {
// Has to divide n, since main counts whole tiles with n / kTile and would leave cells beyond the
// last one unscored. Both sizes fit: 208 gives 13 tiles a side, 4096 gives 256.
constexpr int kTile = 16;
constexpr int kSymbols = 24;
constexpr int kPenalty = 10;
}  // namespace

int main(int argc, char** argv) {
  const int n = twins::kAlign[twins::sizeIndex(argc, argv)].n, n1 = n + 1, tiles = n / kTile;
  const std::size_t cells = static_cast<std::size_t>(n1) * n1;
  std::vector<int> similarity(cells, 0), score(cells, 0);
  for (int i = 1; i < n1; ++i)
    for (int j = 1; j < n1; ++j) {
      const int a = static_cast<int>(twins::uniform(i, 3) * kSymbols),
                b = static_cast<int>(twins::uniform(j, 4) * kSymbols);
      // Depends on the symbol pair alone, so equal pairs score alike wherever they meet. The
      // product truncates to 0..20, the score to -10..10.
      similarity[static_cast<std::size_t>(i) * n1 + j] =
          static_cast<int>(twins::uniform(a * kSymbols + b, 5) * 21) - 10;
    }
  for (int i = 0; i < n1; ++i) score[static_cast<std::size_t>(i) * n1] = score[i] = -i * kPenalty;

  const twins::Clock clock;
  int* s = score.data();
  const int* m = similarity.data();
  for (int d = 0; d < 2 * tiles - 1; ++d) {
    // Keeps both bi and bj = d - bi within 0..tiles - 1. With 13 tiles, d = 15 runs bi from 3 to
    // 12 and bj from 12 down to 3.
    const int first = d < tiles ? 0 : d - tiles + 1, last = d < tiles ? d : tiles - 1;
#pragma omp parallel for schedule(static)
    // Tiles of one anti-diagonal need only cells of the two before it, which the barrier ending
    // each parallel loop has completed.
    for (int bi = first; bi <= last; ++bi) {
      const int bj = d - bi;
      for (int i = bi * kTile + 1; i <= (bi + 1) * kTile; ++i) {
        int* row = s + static_cast<std::size_t>(i) * n1;
        const int* up = row - n1;
        const int* match = m + static_cast<std::size_t>(i) * n1;
        for (int j = bj * kTile + 1; j <= (bj + 1) * kTile; ++j)
          row[j] = std::max(up[j - 1] + match[j], std::max(up[j] - kPenalty, row[j - 1] - kPenalty));
      }
    }
  }
  clock.report();
  // Last row, then last column: 2 * n1 values, with the corner cell in both.
  std::vector<int> edges(score.end() - n1, score.end());
  for (int i = 0; i < n1; ++i) edges.push_back(score[static_cast<std::size_t>(i) * n1 + n]);
  twins::writeOutput(argv[1], edges.data(), edges.size());
  return 0;
}
