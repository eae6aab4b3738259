#include "curand/mrg32k3a.h"

#include <math.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "curand/state_rows.h"

namespace cpudevice::detail {

using mrg32k3a::Words;

namespace {

// Below this many numbers one thread is faster than starting more.
constexpr std::size_t parallel_threshold = std::size_t{1} << 20;
// Numbers per thread at least.
constexpr std::size_t numbers_per_thread = std::size_t{1} << 17;
// Threads get whole blocks of this many states, so neighbours share at most a
// cache line of states and of each output row. Both state counts are
// multiples of it.
constexpr std::size_t state_block = 64;

}  // namespace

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

template <int width, class Out, class Produce>
void MrgGenerator::fill_states(Out* out, std::size_t n, std::size_t first, std::size_t last,
                               Produce produce) {
  write_state_rows<width>(states_.data(), state_count_, offset_, out, n, first, last, produce);
}

// The next n elements, each `width` outputs made by produce(state, dst).
template <int width, class Out, class Produce>
void MrgGenerator::fill(Out* out, std::size_t n, Produce produce) {
  if (n == 0) return;
  if (stale_) rebuild();
  const std::size_t cores =
      std::max(1u, thread_limit_ != 0 ? thread_limit_ : std::thread::hardware_concurrency());
  const std::size_t blocks = state_count_ / state_block;
  const std::size_t threads = n < parallel_threshold ? 1 : std::min({cores, n / numbers_per_thread, blocks});
  if (threads <= 1) {
    fill_states<width>(out, n, 0, state_count_, produce);
  } else {
    std::vector<std::jthread> workers;
    workers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
      const std::size_t first = blocks * t / threads * state_block;
      const std::size_t last = blocks * (t + 1) / threads * state_block;
      try {
        workers.emplace_back([=, this] { fill_states<width>(out, n, first, last, produce); });
      } catch (const std::system_error&) {  // no thread to be had: do its share here
        fill_states<width>(out, n, first, last, produce);
      }
    }
    fill_states<width>(out, n, 0, blocks / threads * state_block, produce);
  }  // the workers join here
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
