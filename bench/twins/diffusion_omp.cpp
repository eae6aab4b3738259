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

  float *cs = c.data(), *dn = dN.data(), *ds = dS.data(), *dw = dW.data(), *de = dE.data();

  const twins::Clock clock;
  for (int it = 0; it < size.iterations; ++it) {
#pragma omp parallel for schedule(static)
    // This pass only reads the image. The barrier at its end matters: the update below needs
    // coefficients of the next row, and changes the image in place.
    for (int y = 0; y < n; ++y) {
      const std::size_t k0 = static_cast<std::size_t>(y) * n;
      const float* row = img + k0;
      // At the top and bottom edges the neighbour is the row itself, so that difference is 0 and
      // nothing flows across the border.
      const float* up = img + static_cast<std::size_t>(y > 0 ? y - 1 : 0) * n;
      const float* down = img + static_cast<std::size_t>(y < n - 1 ? y + 1 : n - 1) * n;
      // x's west and east neighbours are xw and xe, clamped at the ends.
      auto coefficient = [&](int x, int xw, int xe) {
        const float v = row[x];
        const float north = up[x] - v, south = down[x] - v, west = row[xw] - v, east = row[xe] - v;
        dn[k0 + x] = north;
        ds[k0 + x] = south;
        dw[k0 + x] = west;
        de[k0 + x] = east;
        const float g2 = north * north + south * south + west * west + east * east;
        // Falls from 1 in flat areas towards 0 at strong edges: g2 = 0.02 gives 0.5.
        cs[k0 + x] = 1.0f / (1.0f + g2 / kKappa2);
      };
      // The end columns stay out of the vector loop so that it needs no clamping. With n = 1,
      // column 0 is its own neighbour on both sides and the call for the last column is skipped.
      coefficient(0, 0, n > 1 ? 1 : 0);
#pragma omp simd
      for (int x = 1; x < n - 1; ++x) coefficient(x, x - 1, x + 1);
      if (n > 1) coefficient(n - 1, n - 2, n - 1);
    }
#pragma omp parallel for schedule(static)
    for (int y = 0; y < n; ++y) {
      const std::size_t k0 = static_cast<std::size_t>(y) * n;
      const float* below = cs + static_cast<std::size_t>(y < n - 1 ? y + 1 : n - 1) * n;
      auto update = [&](int x, int xe) {
        const std::size_t k = k0 + x;
        const float here = cs[k], south = below[x], east = cs[k0 + xe];
        // North and west use this pixel's coefficient, south and east the neighbour's, so both
        // pixels of a pair weigh their shared difference with the same one. No other pixel of img
        // is read, which lets rows run in parallel in place.
        img[k] += 0.25f * kLambda * (here * dn[k] + south * ds[k] + here * dw[k] + east * de[k]);
      };
#pragma omp simd
      for (int x = 0; x < n - 1; ++x) update(x, x + 1);
      update(n - 1, n - 1);
    }
  }
  clock.report();
  twins::writeOutput(argv[1], img, pixels);
  return 0;
}
