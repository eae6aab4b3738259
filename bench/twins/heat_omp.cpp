// The 2-D heat stencil of heat.cu, one time step a parallel loop over rows.
#include <utility>

#include "twins.h"

namespace {
constexpr float kAlpha = 0.2f;
}

int main(int argc, char** argv) {
  const twins::HeatSize size = twins::kHeat[twins::sizeIndex(argc, argv)];
  const int n = size.n;
  std::vector<float> a = twins::uniforms(static_cast<std::size_t>(n) * n, 1);
  std::vector<float> b = a;  // the border never moves: both keep it

  const twins::Clock clock;
  float* from = a.data();
  float* to = b.data();
  for (int step = 0; step < size.steps; ++step) {
#pragma omp parallel for schedule(static)
    for (int y = 1; y < n - 1; ++y) {
      const float* row = from + static_cast<std::size_t>(y) * n;
      float* out = to + static_cast<std::size_t>(y) * n;
      for (int x = 1; x < n - 1; ++x) {
        const float v = row[x];
        out[x] = v + kAlpha * (row[x - n] + row[x + n] + row[x - 1] + row[x + 1] - 4.0f * v);
      }
    }
    std::swap(from, to);
  }
  clock.report();
  twins::writeOutput(argv[1], from, static_cast<std::size_t>(n) * n);
  return 0;
}
