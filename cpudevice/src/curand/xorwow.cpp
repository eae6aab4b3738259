#include "curand/xorwow.h"

#define CPUDEVICE_INCLUDING_INTERNALS
#include <cpudevice/internal/random_conversions.h>
#include <cpudevice/internal/xorwow_arithmetic.h>
#undef CPUDEVICE_INCLUDING_INTERNALS

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "curand/state_rows.h"

namespace cpudevice::detail {

namespace {

using xorwow::Matrix;
using xorwow::shift_step;
using xorwow::weyl_step;
using xorwow::Words;

// Below this many numbers one thread is faster than starting more.
constexpr std::size_t parallel_threshold = std::size_t{1} << 21;
// Numbers per thread at least.
constexpr std::size_t numbers_per_thread = std::size_t{1} << 18;
// Threads get whole blocks of this many states, so neighbours share at most a
// cache line of states and of each output row.
constexpr std::size_t state_block = 64;

}  // namespace

XorwowGenerator::XorwowGenerator(std::uint64_t seed) : seed_(seed), states_(state_count) {}

void XorwowGenerator::set_seed(std::uint64_t seed) {
  if (seed == seed_) return;  // the states go on as they are, moved by normals or doubles too
  seed_ = seed;
  stale_ = true;
}

void XorwowGenerator::set_offset(std::uint64_t offset) {
  offset_ = offset;
  stale_ = true;
}

// Derives every state from the seed and the offset: state i starts at
// subsequence i and has taken one step for each stream element before the
// offset that it produced.
void XorwowGenerator::rebuild() {
  Words x;
  std::uint32_t d;
  xorwow::seed_state(seed_, x.data(), d);
  const std::uint64_t rows = offset_ / state_count;  // steps every state has taken
  const std::size_t extra = offset_ % state_count;   // states 0 .. extra-1 took one more
  xorwow::skip_steps(x.data(), d, rows);

  const Matrix& next_subsequence = xorwow::jump(xorwow::subsequence_log2);
  for (std::size_t i = 0; i < state_count; ++i) {
    Words s = x;
    std::uint32_t di = d;
    if (i < extra) {
      shift_step(s.data());
      di += weyl_step;
    }
    for (int k = 0; k < 5; ++k) states_[i].v[k] = s[k];
    states_[i].d = di;
    x = next_subsequence * x;
  }
  stale_ = false;
}

template <int width, class Out, class Produce>
void XorwowGenerator::fill_states(Out* out, std::size_t n, std::size_t first, std::size_t last,
                                  Produce produce) {
  write_state_rows<width>(states_.data(), state_count, offset_, out, n, first, last, produce);
}

template <int width, class Out, class Produce>
void XorwowGenerator::fill(Out* out, std::size_t n, Produce produce) {
  if (n == 0) return;
  if (stale_) rebuild();

  const std::size_t cores =
      std::max(1u, thread_limit_ != 0 ? thread_limit_ : std::thread::hardware_concurrency());
  const std::size_t threads =
      n < parallel_threshold ? 1 : std::min({cores, n / numbers_per_thread, state_count / state_block});
  if (threads <= 1) {
    fill_states<width>(out, n, 0, state_count, produce);
  } else {
    // Each thread owns a range of states, and so a disjoint set of outputs.
    const std::size_t blocks = state_count / state_block;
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

std::uint32_t next(XorwowGenerator::State& s) { return xorwow::next(s.v, s.d); }

}  // namespace

void XorwowGenerator::generate(std::uint32_t* out, std::size_t n) {
  fill<1>(out, n, [](State& s, std::uint32_t* dst) { *dst = next(s); });
}

void XorwowGenerator::generate_uniform(float* out, std::size_t n) {
  fill<1>(out, n, [](State& s, float* dst) { *dst = conversions::uniform(next(s)); });
}

void XorwowGenerator::generate_uniform_double(double* out, std::size_t n) {
  fill<1>(out, n, [](State& s, double* dst) {
    const std::uint32_t x = next(s);
    *dst = conversions::uniform_double(x, next(s));
  });
}

namespace {

// A Box-Muller pair from the next two (in double precision four) steps of s.
conversions::NormalPair<float> normal_pair(XorwowGenerator::State& s) {
  const std::uint32_t x = next(s);
  return conversions::box_muller(x, next(s));
}
conversions::NormalPair<double> normal_pair_double(XorwowGenerator::State& s) {
  const std::uint32_t x0 = next(s), x1 = next(s), y0 = next(s);
  return conversions::box_muller_double(x0, x1, y0, next(s));
}

}  // namespace

void XorwowGenerator::generate_normal(float* out, std::size_t n, float mean, float stddev) {
  fill<2>(out, n / 2, [=](State& s, float* dst) {
    const auto z = normal_pair(s);
    dst[0] = z.first * stddev + mean;
    dst[1] = z.second * stddev + mean;
  });
}

void XorwowGenerator::generate_normal_double(double* out, std::size_t n, double mean, double stddev) {
  fill<2>(out, n / 2, [=](State& s, double* dst) {
    const auto z = normal_pair_double(s);
    dst[0] = z.first * stddev + mean;
    dst[1] = z.second * stddev + mean;
  });
}

void XorwowGenerator::generate_log_normal(float* out, std::size_t n, float mean, float stddev) {
  fill<2>(out, n / 2, [=](State& s, float* dst) {
    const auto z = normal_pair(s);
    dst[0] = expf(z.first * stddev + mean);
    dst[1] = expf(z.second * stddev + mean);
  });
}

void XorwowGenerator::generate_log_normal_double(double* out, std::size_t n, double mean, double stddev) {
  fill<2>(out, n / 2, [=](State& s, double* dst) {
    const auto z = normal_pair_double(s);
    dst[0] = exp(z.first * stddev + mean);
    dst[1] = exp(z.second * stddev + mean);
  });
}

}  // namespace cpudevice::detail
