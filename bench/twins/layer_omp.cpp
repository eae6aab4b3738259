// The layer of layer.cu: the forward pass a parallel loop over outputs,
// each a vectorised dot product, the update a parallel loop over rows.
#include <cmath>

#include "twins.h"

namespace {
constexpr float kRate = 0.3f;
constexpr float kMomentum = 0.3f;
}  // namespace

int main(int argc, char** argv) {
  const twins::LayerSize size = twins::kLayer[twins::sizeIndex(argc, argv)];
  const int in = size.in, out = size.out;
  const std::size_t cells = static_cast<std::size_t>(in) * out;
  std::vector<float> w = twins::uniforms(cells, 8);
  // Centres the starting weights on zero, within about 0.025 either way.
  for (float& v : w) v = (v - 0.5f) * 0.05f;
  const std::vector<float> x = twins::uniforms(in, 9), target = twins::uniforms(out, 10);
  std::vector<float> bias = twins::uniforms(out, 11);
  for (float& v : bias) v -= 0.5f;
  std::vector<float> previous(cells, 0.0f), y(out), delta(out);

  // Fills y from the current w and bias; it has to run again after each weight change before y is
  // used.
  auto forward = [&] {
#pragma omp parallel for schedule(static)
    for (int o = 0; o < out; ++o) {
      const float* weights = w.data() + static_cast<std::size_t>(o) * in;
      float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
      for (int j = 0; j < in; ++j) sum += weights[j] * x[j];
      y[o] = 1.0f / (1.0f + std::exp(-(sum + bias[o])));
    }
  };
  const twins::Clock clock;
  for (int epoch = 0; epoch < size.epochs; ++epoch) {
    forward();
    // The error times the logistic's slope, taken from y itself: y = 0.5 with target 1 gives
    // 0.125.
    for (int o = 0; o < out; ++o) delta[o] = y[o] * (1.0f - y[o]) * (target[o] - y[o]);
#pragma omp parallel for schedule(static)
    for (int o = 0; o < out; ++o) {
      float* weights = w.data() + static_cast<std::size_t>(o) * in;
      float* last = previous.data() + static_cast<std::size_t>(o) * in;
      // The rate is shared among the inputs: 300 of them make it 0.001.
      const float d = kRate / in * delta[o];
      for (int j = 0; j < in; ++j) {
        // last holds this weight's change from the previous epoch, zero in the first, so momentum
        // starts with the second. Only the weights learn; bias stays as drawn.
        const float change = d * x[j] + kMomentum * last[j];
        weights[j] += change;
        last[j] = change;
      }
    }
  }
  // Without this pass y would still be from before the last update.
  forward();
  clock.report();

  // The outputs come first, then one weight sum per output, which condenses the whole matrix into
  // out values.
  std::vector<float> result = y;
  for (int o = 0; o < out; ++o) {
    double sum = 0;
    for (int j = 0; j < in; ++j) sum += w[static_cast<std::size_t>(o) * in + j];
    result.push_back(static_cast<float>(sum));
  }
  twins::writeOutput(argv[1], result.data(), result.size());
  return 0;
}
