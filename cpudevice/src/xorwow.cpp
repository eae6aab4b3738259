#include "xorwow.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

namespace cpudevice::detail {

namespace {

constexpr std::uint32_t weyl_step = 362437;

// The xorshift words of one state as a 160-bit vector over GF(2): bit j is bit
// j % 32 of word j / 32.
using Bits = std::array<std::uint32_t, 5>;

// One xorwow step of the xorshift part; returns the new last word.
std::uint32_t shift_step(std::uint32_t& v0, std::uint32_t& v1, std::uint32_t& v2, std::uint32_t& v3,
                         std::uint32_t& v4) {
  const std::uint32_t t = v0 ^ (v0 >> 2);
  v0 = v1;
  v1 = v2;
  v2 = v3;
  v3 = v4;
  v4 = (v4 ^ (v4 << 4)) ^ (t ^ (t << 1));
  return v4;
}

// The xorshift step is linear over GF(2), so k steps are a 160 x 160 bit
// matrix, stored as its columns: column j is the image of bit j.
struct Matrix {
  std::array<Bits, 160> column;

  Bits operator*(const Bits& x) const {
    Bits r{};
    for (int j = 0; j < 160; ++j) {
      const std::uint32_t take = 0u - ((x[j / 32] >> (j % 32)) & 1u);  // all ones if bit j is set
      for (int k = 0; k < 5; ++k) r[k] ^= column[j][k] & take;
    }
    return r;
  }
  Matrix operator*(const Matrix& m) const {
    Matrix r;
    for (int j = 0; j < 160; ++j) r.column[j] = *this * m.column[j];
    return r;
  }
};

// power[b] is the matrix of 2^b steps. Subsequences are 2^67 steps apart, so
// power[67] moves a state to the start of the next one.
constexpr int subsequence_log2 = 67;

const std::array<Matrix, subsequence_log2 + 1>& step_powers() {
  static const auto powers = [] {
    std::array<Matrix, subsequence_log2 + 1> p;
    for (int j = 0; j < 160; ++j) {
      Bits x{};
      x[j / 32] = 1u << (j % 32);
      shift_step(x[0], x[1], x[2], x[3], x[4]);
      p[0].column[j] = x;
    }
    for (int b = 1; b <= subsequence_log2; ++b) p[b] = p[b - 1] * p[b - 1];
    return p;
  }();
  return powers;
}

// The xorshift words after k steps from x (powers of one matrix commute, so the
// order of the factors does not matter).
Bits advance(Bits x, std::uint64_t k) {
  const auto& p = step_powers();
  for (int b = 0; k != 0; ++b, k >>= 1) {
    if (k & 1u) x = p[b] * x;
  }
  return x;
}

// The first state of a seed: the low and high halves of the seed, each mixed
// with a constant and scrambled by a multiplication, offset the words of the
// published initial state (123456789, 362436069, 521288629, 88675123, 5783321)
// and the Weyl counter (6615241).
void seed_state(std::uint64_t seed, Bits& v, std::uint32_t& d) {
  const std::uint32_t t0 = 1099087573u * (static_cast<std::uint32_t>(seed) ^ 0xaad26b49u);
  const std::uint32_t t1 = 2591861531u * (static_cast<std::uint32_t>(seed >> 32) ^ 0xf7dcefddu);
  v = {123456789u + t0, 362436069u ^ t0, 521288629u + t1, 88675123u ^ t1, 5783321u + t0};
  d = 6615241u + t1 + t0;
}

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
  Bits first;
  std::uint32_t d;
  seed_state(seed_, first, d);
  const std::uint64_t rows = offset_ / state_count;  // steps every state has taken
  const std::size_t extra = offset_ % state_count;   // states 0 .. extra-1 took one more
  Bits x = advance(first, rows);
  d += static_cast<std::uint32_t>(rows) * weyl_step;  // the counter wraps mod 2^32

  const Matrix& next_subsequence = step_powers()[subsequence_log2];
  for (std::size_t i = 0; i < state_count; ++i) {
    Bits s = x;
    std::uint32_t di = d;
    if (i < extra) {
      shift_step(s[0], s[1], s[2], s[3], s[4]);
      di += weyl_step;
    }
    for (int k = 0; k < 5; ++k) states_[i].v[k] = s[k];
    states_[i].d = di;
    x = next_subsequence * x;
  }
  stale_ = false;
}

// Writes the outputs of states first .. last-1 among the next n stream
// elements. Element e (counted from the stream's start) comes from state
// e % state_count, so the elements form rows of state_count, and in each row
// these states own one contiguous run.
template <class Out, class Convert>
void XorwowGenerator::fill_states(Out* out, std::size_t n, std::size_t first, std::size_t last,
                                  Convert convert) {
  const std::uint64_t begin = offset_;
  const std::uint64_t end = offset_ + n;
  for (std::uint64_t row = begin - begin % state_count; row < end; row += state_count) {
    const std::uint64_t lo = std::max(row + first, begin);
    const std::uint64_t hi = std::min(row + last, end);
    Out* dst = out + (lo - begin);
    for (std::size_t s = lo - row; s < hi - row; ++s) {
      State& st = states_[s];
      const std::uint32_t w = shift_step(st.v[0], st.v[1], st.v[2], st.v[3], st.v[4]);
      st.d += weyl_step;
      *dst++ = convert(w + st.d);
    }
  }
}

template <class Out, class Convert>
void XorwowGenerator::fill(Out* out, std::size_t n, Convert convert) {
  if (n == 0) return;
  if (stale_) rebuild();

  const std::size_t cores =
      std::max(1u, thread_limit_ != 0 ? thread_limit_ : std::thread::hardware_concurrency());
  const std::size_t threads =
      n < parallel_threshold ? 1 : std::min({cores, n / numbers_per_thread, state_count / state_block});
  if (threads <= 1) {
    fill_states(out, n, 0, state_count, convert);
  } else {
    // Each thread owns a range of states, and so a disjoint set of outputs.
    const std::size_t blocks = state_count / state_block;
    std::vector<std::jthread> workers;
    workers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
      const std::size_t first = blocks * t / threads * state_block;
      const std::size_t last = blocks * (t + 1) / threads * state_block;
      try {
        workers.emplace_back([=, this] { fill_states(out, n, first, last, convert); });
      } catch (const std::system_error&) {  // no thread to be had: do its share here
        fill_states(out, n, first, last, convert);
      }
    }
    fill_states(out, n, 0, blocks / threads * state_block, convert);
  }  // the workers join here
  offset_ += n;
}

void XorwowGenerator::generate(std::uint32_t* out, std::size_t n) {
  fill(out, n, [](std::uint32_t x) { return x; });
}

void XorwowGenerator::generate_uniform(float* out, std::size_t n) {
  fill(out, n, [](std::uint32_t x) { return to_uniform(x); });
}

}  // namespace cpudevice::detail
