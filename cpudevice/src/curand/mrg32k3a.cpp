#include "curand/mrg32k3a.h"

#include <math.h>

namespace cpudevice::detail {

using mrg32k3a::Words;

void MrgGenerator::set_seed(std::uint64_t seed) {
  if (seed == seed_) return;  // the states go on as they are, moved by normals too
  seed_ = seed;
  stale_ = true;
}

void MrgGenerator::set_offset(std::uint64_t offset) {
  offset_ = offset;
  stale_ = true;
}

void MrgGenerator::set_state_count(std::size_t count) {
  if (count == state_count_) return;
  state_count_ = count;
  stale_ = true;
}

// State i at subsequence i, having stepped once for each element before the
// offset it produced.
void MrgGenerator::rebuild() {
  Words w;
  mrg32k3a::seed_words(seed_, w);
  mrg32k3a::skip(w, offset_ / state_count_);
  const std::size_t extra = offset_ % state_count_;  // states 0 .. extra-1 stepped once more
  const auto& jump = mrg32k3a::jumps();
  states_.resize(state_count_);
  for (std::size_t i = 0; i < state_count_; ++i) {
    states_[i] = w;
    if (i < extra) mrg32k3a::step(states_[i]);
    mrg32k3a::apply(jump.first[mrg32k3a::subsequence_log2], w.s1, mrg32k3a::modulus1);
    mrg32k3a::apply(jump.second[mrg32k3a::subsequence_log2], w.s2, mrg32k3a::modulus2);
  }
  stale_ = false;
}

// The next n elements, each `width` outputs made by produce(state, dst).
template <int width, class Out, class Produce>
void MrgGenerator::fill(Out* out, std::size_t n, Produce produce) {
  if (n == 0) return;
  if (stale_) rebuild();
  std::size_t s = offset_ % state_count_;
  for (std::size_t i = 0; i < n; ++i, out += width) {
    produce(states_[s], out);
    if (++s == state_count_) s = 0;
  }
  offset_ += n;
}

namespace {

float same(float x) { return x; }
double same_double(double x) { return x; }
float exp_float(float x) { return expf(x); }
double exp_double(double x) { return exp(x); }

}  // namespace

void MrgGenerator::generate(std::uint32_t* out, std::size_t n) {
  fill<1>(out, n, [](Words& w, std::uint32_t* dst) { *dst = mrg32k3a::to_bits(mrg32k3a::step(w)); });
}

void MrgGenerator::generate_uniform(float* out, std::size_t n) {
  fill<1>(out, n, [](Words& w, float* dst) { *dst = mrg32k3a::to_float(mrg32k3a::step(w)); });
}

void MrgGenerator::generate_uniform_double(double* out, std::size_t n) {
  fill<1>(out, n, [](Words& w, double* dst) { *dst = mrg32k3a::to_double(mrg32k3a::step(w)); });
}

namespace {

template <class F>
auto normals(float mean, float stddev, F f) {
  return [=](Words& w, float* dst) {
    const std::uint32_t a = mrg32k3a::step(w);
    const auto z = mrg32k3a::normal_pair(a, mrg32k3a::step(w));
    dst[0] = f(z.first * stddev + mean);
    dst[1] = f(z.second * stddev + mean);
  };
}

template <class F>
auto normals_double(double mean, double stddev, F f) {
  return [=](Words& w, double* dst) {
    const std::uint32_t a = mrg32k3a::step(w);
    const auto z = mrg32k3a::normal_pair_double(a, mrg32k3a::step(w));
    dst[0] = f(z.first * stddev + mean);
    dst[1] = f(z.second * stddev + mean);
  };
}

}  // namespace

void MrgGenerator::generate_normal(float* out, std::size_t n, float mean, float stddev) {
  fill<2>(out, n / 2, normals(mean, stddev, same));
}
void MrgGenerator::generate_normal_double(double* out, std::size_t n, double mean, double stddev) {
  fill<2>(out, n / 2, normals_double(mean, stddev, same_double));
}
void MrgGenerator::generate_log_normal(float* out, std::size_t n, float mean, float stddev) {
  fill<2>(out, n / 2, normals(mean, stddev, exp_float));
}
void MrgGenerator::generate_log_normal_double(double* out, std::size_t n, double mean, double stddev) {
  fill<2>(out, n / 2, normals_double(mean, stddev, exp_double));
}

}  // namespace cpudevice::detail
