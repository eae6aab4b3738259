// The image diffusion of diffusion.cu, each of its two passes a parallel
// loop over rows.
#include "twins.h"

namespace {
constexpr float kKappa2 = 0.02f;
constexpr float kLambda = 0.2f;
}  // namespace

int main(int argc, char** argv) {
  const twins::DiffusionSize size = twins::kDiffusion[twins::sizeIndex(argc, argv)];
  const int n = size.n;
  const std::size_t pixels = static_cast<std::size_t>(n) * n;
  std::vector<float> image = twins::uniforms(pixels, 6);
  std::vector<float> c(pixels), dN(pixels), dS(pixels), dW(pixels), dE(pixels);
  float* img = image.data();

  const twins::Clock clock;
  for (int it = 0; it < size.iterations; ++it) {
#pragma omp parallel for schedule(static)
    for (int y = 0; y < n; ++y) {
      const float* row = img + static_cast<std::size_t>(y) * n;
      const float* up = img + static_cast<std::size_t>(y > 0 ? y - 1 : 0) * n;
      const float* down = img + static_cast<std::size_t>(y < n - 1 ? y + 1 : n - 1) * n;
      const std::size_t k0 = static_cast<std::size_t>(y) * n;
      for (int x = 0; x < n; ++x) {
        const float v = row[x];
        const float north = up[x] - v, south = down[x] - v;
        const float west = row[x > 0 ? x - 1 : 0] - v, east = row[x < n - 1 ? x + 1 : n - 1] - v;
        dN[k0 + x] = north;
        dS[k0 + x] = south;
        dW[k0 + x] = west;
        dE[k0 + x] = east;
        const float g2 = north * north + south * south + west * west + east * east;
        c[k0 + x] = 1.0f / (1.0f + g2 / kKappa2);
      }
    }
#pragma omp parallel for schedule(static)
    for (int y = 0; y < n; ++y) {
      const std::size_t k0 = static_cast<std::size_t>(y) * n;
      const float* cd = c.data() + static_cast<std::size_t>(y < n - 1 ? y + 1 : n - 1) * n;
      for (int x = 0; x < n; ++x) {
        const std::size_t k = k0 + x;
        const float here = c[k], south = cd[x], east = c[k0 + (x < n - 1 ? x + 1 : n - 1)];
        img[k] += 0.25f * kLambda * (here * dN[k] + south * dS[k] + here * dW[k] + east * dE[k]);
      }
    }
  }
  clock.report();
  twins::writeOutput(argv[1], img, pixels);
  return 0;
}
