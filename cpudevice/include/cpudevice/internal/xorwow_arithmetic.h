// The arithmetic of the XORWOW generator, shared by the host library's
// generator and the kernel-side states of curand_kernel.h: one step, the
// first state of a seed, and jumps ahead by any number of steps.
//
// Marsaglia's xorwow keeps five 32-bit words of xorshift state and a Weyl
// counter d that grows by 362437 a step; an output is the newest word plus d.
// Subsequences are 2^67 steps apart.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <curand_kernel.h> instead"
#endif

#include <array>
#include <cstdint>

#include <cpudevice/internal/unchecked.h>

namespace cpudevice::detail::xorwow {

inline constexpr std::uint32_t weyl_step = 362437;
inline constexpr int subsequence_log2 = 67;

// The xorshift words, oldest first.
using Words = std::array<std::uint32_t, 5>;

// One step of the xorshift part; returns the new newest word.
inline std::uint32_t shift_step(std::uint32_t* v) {
  const std::uint32_t t = v[0] ^ (v[0] >> 2);
  v[0] = v[1];
  v[1] = v[2];
  v[2] = v[3];
  v[3] = v[4];
  v[4] = (v[4] ^ (v[4] << 4)) ^ (t ^ (t << 1));
  return v[4];
}

// One step of the generator; returns its output.
inline std::uint32_t next(std::uint32_t* v, std::uint32_t& d) {
  const std::uint32_t w = shift_step(v);
  d += weyl_step;
  return w + d;
}

// The first state of a seed: the low and high halves of the seed, each mixed
// with a constant and scrambled by a multiplication, offset the words of the
// published initial state (123456789, 362436069, 521288629, 88675123, 5783321)
// and the Weyl counter (6615241).
inline void seed_state(std::uint64_t seed, std::uint32_t* v, std::uint32_t& d) {
  const std::uint32_t t0 = 1099087573u * (static_cast<std::uint32_t>(seed) ^ 0xaad26b49u);
  const std::uint32_t t1 = 2591861531u * (static_cast<std::uint32_t>(seed >> 32) ^ 0xf7dcefddu);
  v[0] = 123456789u + t0;
  v[1] = 362436069u ^ t0;
  v[2] = 521288629u + t1;
  v[3] = 88675123u ^ t1;
  v[4] = 5783321u + t0;
  d = 6615241u + t1 + t0;
}

// The xorshift step is linear over GF(2) on the 160 bits of the words (bit j
// is bit j % 32 of word j / 32), so k steps are a 160 x 160 bit matrix, kept
// as its columns: column j is the image of bit j.
struct Matrix {
  std::array<Words, 160> column;

  CPUDEVICE_UNCHECKED Words operator*(const Words& x) const {
    Words r{};
    for (int j = 0; j < 160; ++j) {
      const std::uint32_t take = 0u - ((x[j / 32] >> (j % 32)) & 1u);  // all ones if bit j is set
      for (int k = 0; k < 5; ++k) r[k] ^= column[j][k] & take;
    }
    return r;
  }
  CPUDEVICE_UNCHECKED Matrix operator*(const Matrix& m) const {
    Matrix r;
    for (int j = 0; j < 160; ++j) r.column[j] = *this * m.column[j];
    return r;
  }
};

// Jumps of 2^b steps for b up to 67 + 63, enough for any 64-bit count of
// subsequences. Made on first use, once for the whole program.
inline constexpr int jump_count = subsequence_log2 + 64;

CPUDEVICE_UNCHECKED inline std::array<Matrix, jump_count>* make_jumps() {
  auto* p = new std::array<Matrix, jump_count>;
  for (int j = 0; j < 160; ++j) {
    Words x{};
    x[j / 32] = 1u << (j % 32);
    shift_step(x.data());
    (*p)[0].column[j] = x;
  }
  for (int b = 1; b < jump_count; ++b) (*p)[b] = (*p)[b - 1] * (*p)[b - 1];
  return p;
}

CPUDEVICE_UNCHECKED inline const Matrix& jump(int b) {
  static const auto* const powers = make_jumps();
  return (*powers)[b];
}

// Below this many steps, stepping is cheaper than a matrix.
inline constexpr unsigned direct_steps_log2 = 8;

// The words after (k << shift) xorshift steps from v. Powers of one matrix
// commute, so the order in which the jumps apply does not matter.
CPUDEVICE_UNCHECKED inline void advance_words(std::uint32_t* v, std::uint64_t k, int shift = 0) {
  if (shift == 0) {
    for (std::uint64_t i = k % (1u << direct_steps_log2); i != 0; --i) shift_step(v);
    k >>= direct_steps_log2;
    shift = direct_steps_log2;
  }
  if (k == 0) return;
  Words x = {v[0], v[1], v[2], v[3], v[4]};
  for (int b = shift; k != 0; ++b, k >>= 1) {
    if (k & 1u) x = jump(b) * x;
  }
  for (int i = 0; i < 5; ++i) v[i] = x[i];
}

// The state n steps on: the counter grows by n steps' worth, modulo 2^32.
inline void skip_steps(std::uint32_t* v, std::uint32_t& d, std::uint64_t n) {
  advance_words(v, n);
  d += static_cast<std::uint32_t>(n) * weyl_step;
}

// The state n subsequences (n * 2^67 steps) on. The counter comes back to
// where it was: 2^67 steps add a multiple of 2^32 to it.
inline void skip_subsequences(std::uint32_t* v, std::uint64_t n) { advance_words(v, n, subsequence_log2); }

}  // namespace cpudevice::detail::xorwow
