// L'Ecuyer's MRG32k3a, shared by the host library's generator and the
// kernel-side curandStateMRG32k3a of curand_kernel.h: two recurrences of
// order three, modulo m1 = 2^32 - 209 and m2 = 2^32 - 22853, combined into one
// output in (0, m1]. Seeding and the jumps between subsequences are cuRAND's:
// seed 0 leaves the six words at the published 12345; any other seed
// multiplies them, modulo their modulus, by the seed's low word xor 0x55555555
// and its high word xor 0xaaaaaaaa in turn. Subsequence i starts 2^76 * i
// steps on.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <curand_kernel.h> instead"
#endif

#include <math.h>

#include <array>
#include <cstdint>

namespace cpudevice::detail::mrg32k3a {

inline constexpr std::uint64_t modulus1 = 4294967087ull;
inline constexpr std::uint64_t modulus2 = 4294944443ull;
inline constexpr std::uint64_t a12 = 1403580, a13n = 810728;  // x1(n) = a12 x1(n-2) - a13n x1(n-3)
inline constexpr std::uint64_t a21 = 527612, a23n = 1370589;  // x2(n) = a21 x2(n-1) - a23n x2(n-3)
inline constexpr std::uint32_t initial_word = 12345;
inline constexpr std::uint32_t seed_mask_low = 0x55555555u, seed_mask_high = 0xaaaaaaaau;
// An output r in (0, m1] is the float or double r * uniform_scale, and the
// 32-bit integer r * integer_scale truncated.
inline constexpr double uniform_scale = 2.3283065498378288e-10;
inline constexpr double integer_scale = 1.000000048662;
inline constexpr int subsequence_log2 = 76;
inline constexpr int subsequence_bits = 51;  // curand_init keeps the low 51 bits of a subsequence

// The words of the two recurrences, oldest first.
struct Words {
  std::uint32_t s1[3], s2[3];
};

inline void seed_words(std::uint64_t seed, Words& w) {
  for (int i = 0; i < 3; ++i) w.s1[i] = w.s2[i] = initial_word;
  if (seed == 0) return;
  const std::uint64_t lo = static_cast<std::uint32_t>(seed) ^ seed_mask_low;
  const std::uint64_t hi = static_cast<std::uint32_t>(seed >> 32) ^ seed_mask_high;
  w.s1[0] = static_cast<std::uint32_t>(lo * w.s1[0] % modulus1);
  w.s1[1] = static_cast<std::uint32_t>(hi * w.s1[1] % modulus1);
  w.s1[2] = static_cast<std::uint32_t>(lo * w.s1[2] % modulus1);
  w.s2[0] = static_cast<std::uint32_t>(hi * w.s2[0] % modulus2);
  w.s2[1] = static_cast<std::uint32_t>(lo * w.s2[1] % modulus2);
  w.s2[2] = static_cast<std::uint32_t>(hi * w.s2[2] % modulus2);
}

// One step of both recurrences; the combined output, an integer in (0, m1].
inline std::uint32_t step(Words& w) {
  // Each product is below 2^53, so their difference fits a signed 64-bit word.
  auto reduce = [](std::int64_t x, std::uint64_t m) {
    x %= static_cast<std::int64_t>(m);
    return static_cast<std::uint64_t>(x < 0 ? x + static_cast<std::int64_t>(m) : x);
  };
  const std::uint64_t p1 =
      reduce(static_cast<std::int64_t>(a12 * w.s1[1]) - static_cast<std::int64_t>(a13n * w.s1[0]), modulus1);
  const std::uint64_t p2 =
      reduce(static_cast<std::int64_t>(a21 * w.s2[2]) - static_cast<std::int64_t>(a23n * w.s2[0]), modulus2);
  w.s1[0] = w.s1[1];
  w.s1[1] = w.s1[2];
  w.s1[2] = static_cast<std::uint32_t>(p1);
  w.s2[0] = w.s2[1];
  w.s2[1] = w.s2[2];
  w.s2[2] = static_cast<std::uint32_t>(p2);
  return static_cast<std::uint32_t>(p1 > p2 ? p1 - p2 : p1 + modulus1 - p2);
}

inline std::uint32_t to_bits(std::uint32_t r) {
  return static_cast<std::uint32_t>(static_cast<double>(r) * integer_scale);
}
inline float to_float(std::uint32_t r) { return static_cast<float>(static_cast<double>(r) * uniform_scale); }
inline double to_double(std::uint32_t r) { return static_cast<double>(r) * uniform_scale; }

template <class T>
struct Pair {
  T first, second;
};

// Box-Muller from two outputs: the radius from the first's uniform, the angle
// 2 pi times the second's; first is the sine's side, second the cosine's.
inline Pair<float> normal_pair(std::uint32_t a, std::uint32_t b) {
  constexpr float two_pi = static_cast<float>(2 * M_PI);
  const float radius = sqrtf(-2.0f * logf(to_float(a)));
  float s, c;
  sincosf(two_pi * to_float(b), &s, &c);
  return {s * radius, c * radius};
}
inline Pair<double> normal_pair_double(std::uint32_t a, std::uint32_t b) {
  const double radius = sqrt(-2.0 * log(to_double(a)));
  const double angle = 2 * M_PI * to_double(b);
  return {sin(angle) * radius, cos(angle) * radius};
}

// Jumps: 3x3 matrices over the integers modulo m that take a recurrence's
// three words n steps on.
using Matrix = std::array<std::array<std::uint64_t, 3>, 3>;

inline Matrix multiply(const Matrix& a, const Matrix& b, std::uint64_t m) {
  Matrix r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      unsigned __int128 sum = 0;
      for (int k = 0; k < 3; ++k) sum += static_cast<unsigned __int128>(a[i][k]) * b[k][j];
      r[i][j] = static_cast<std::uint64_t>(sum % m);
    }
  }
  return r;
}

inline void apply(const Matrix& a, std::uint32_t s[3], std::uint64_t m) {
  std::uint64_t r[3];
  for (int i = 0; i < 3; ++i) {
    unsigned __int128 sum = 0;
    for (int k = 0; k < 3; ++k) sum += static_cast<unsigned __int128>(a[i][k]) * s[k];
    r[i] = static_cast<std::uint64_t>(sum % m);
  }
  for (int i = 0; i < 3; ++i) s[i] = static_cast<std::uint32_t>(r[i]);
}

// One step of each recurrence as a matrix on (oldest, middle, newest).
inline constexpr Matrix step1 = {{{0, 1, 0}, {0, 0, 1}, {modulus1 - a13n, a12, 0}}};
inline constexpr Matrix step2 = {{{0, 1, 0}, {0, 0, 1}, {modulus2 - a23n, 0, a21}}};

// The jumps of 2^k steps for k below 128, made once on first use.
struct Jumps {
  static constexpr int count = 128;
  Matrix first[count], second[count];
  Jumps() {
    first[0] = step1;
    second[0] = step2;
    for (int k = 1; k < count; ++k) {
      first[k] = multiply(first[k - 1], first[k - 1], modulus1);
      second[k] = multiply(second[k - 1], second[k - 1], modulus2);
    }
  }
};
inline const Jumps& jumps() {
  static const Jumps table;
  return table;
}

// Moves w on by `steps` steps (steps below 2^128).
inline void skip(Words& w, unsigned __int128 steps) {
  const Jumps& j = jumps();
  for (int k = 0; steps != 0; ++k, steps >>= 1) {
    if (steps & 1) {
      apply(j.first[k], w.s1, modulus1);
      apply(j.second[k], w.s2, modulus2);
    }
  }
}

// Moves w on by n * 2^127 steps: n sequences.
inline void skip_sequences(Words& w, std::uint64_t n) {
  Matrix j1 = jumps().first[127], j2 = jumps().second[127];
  for (; n != 0; n >>= 1) {
    if (n & 1) {
      apply(j1, w.s1, modulus1);
      apply(j2, w.s2, modulus2);
    }
    j1 = multiply(j1, j1, modulus1);
    j2 = multiply(j2, j2, modulus2);
  }
}

// The words of curand_init(seed, subsequence, offset).
inline void init(std::uint64_t seed, std::uint64_t subsequence, std::uint64_t offset, Words& w) {
  seed_words(seed, w);
  subsequence &= (std::uint64_t{1} << subsequence_bits) - 1;
  skip(w, (static_cast<unsigned __int128>(subsequence) << subsequence_log2) + offset);
}

}  // namespace cpudevice::detail::mrg32k3a
