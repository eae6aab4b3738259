// The blocked LU decomposition of lu.cu: the diagonal tile factored by one
// thread, the tiles to its right and below in a parallel loop, the interior
// tiles in a parallel loop over both of their indices.
#include "twins.h"

namespace {
constexpr int kBlock = 16;
}

int main(int argc, char** argv) {
  const int n = twins::kLu[twins::sizeIndex(argc, argv)].n;
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  std::vector<float> m = twins::uniforms(cells, 7);
  for (int i = 0; i < n; ++i) m[static_cast<std::size_t>(i) * n + i] += static_cast<float>(n);
  float* a = m.data();
  auto at = [a, n](int i, int j) -> float& { return a[static_cast<std::size_t>(i) * n + j]; };

  const twins::Clock clock;
  for (int o = 0; o < n; o += kBlock) {
    for (int k = o; k < o + kBlock - 1; ++k)
      for (int i = k + 1; i < o + kBlock; ++i) {
        const float l = at(i, k) /= at(k, k);
        for (int j = k + 1; j < o + kBlock; ++j) at(i, j) -= l * at(k, j);
      }
    const int rest = (n - o) / kBlock - 1;
#pragma omp parallel for schedule(static)
    for (int b = 0; b < rest; ++b) {
      const int other = o + (b + 1) * kBlock;
      // U to the right: L's diagonal tile solved forward, row by row.
      for (int k = o; k < o + kBlock; ++k)
        for (int i = k + 1; i < o + kBlock; ++i) {
          const float l = at(i, k);
          float* ui = &at(i, other);
          const float* uk = &at(k, other);
#pragma omp simd
          for (int j = 0; j < kBlock; ++j) ui[j] -= l * uk[j];
        }
      // L below: U's diagonal tile solved column by column.
      for (int i = other; i < other + kBlock; ++i)
        for (int k = o; k < o + kBlock; ++k) {
          const float l = at(i, k) /= at(k, k);
          for (int j = k + 1; j < o + kBlock; ++j) at(i, j) -= l * at(k, j);
        }
    }
#pragma omp parallel for collapse(2) schedule(static)
    for (int bi = 0; bi < rest; ++bi)
      for (int bj = 0; bj < rest; ++bj) {
        const int r = o + (bi + 1) * kBlock, c = o + (bj + 1) * kBlock;
        for (int i = r; i < r + kBlock; ++i) {
          float sum[kBlock] = {};
          for (int k = o; k < o + kBlock; ++k) {
            const float l = at(i, k);
            const float* uk = &at(k, c);
#pragma omp simd
            for (int j = 0; j < kBlock; ++j) sum[j] += l * uk[j];
          }
          float* ai = &at(i, c);
#pragma omp simd
          for (int j = 0; j < kBlock; ++j) ai[j] -= sum[j];
        }
      }
  }
  clock.report();
  twins::writeOutput(argv[1], a, cells);
  return 0;
}
