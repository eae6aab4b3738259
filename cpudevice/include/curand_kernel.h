// cuRAND's kernel-side interface on the CPU device: generator states that a
// kernel keeps (in registers, or in device memory between kernels) and the
// functions that draw from them.
//
// curandState_t (curandStateXORWOW_t) is the XORWOW generator of the host
// interface, curandStatePhilox4_32_10_t its Philox4x32-10 generator and
// curandStateMRG32k3a_t its MRG32k3a generator. A
// state made by curand_init(seed, subsequence, offset, &state) is at number
// `offset` of subsequence `subsequence` of the seed's sequence, as cuRAND's
// is: subsequences are 2^67 numbers apart for XORWOW, 2^66 (2^64 blocks of
// four) for Philox and 2^76 for MRG32k3a (whose subsequence keeps its low 51
// bits). The functions give cuRAND's numbers: the same 32-bit
// numbers and uniforms, and the same normal numbers to within the rounding of
// the math library they pass through. A host generator of the same type and
// seed puts these numbers in its output, thread t's where its layout places
// subsequence t (curand.h).
//
// The states are plain structs: they may be copied, kept in arrays in device
// memory and filled by one kernel for another.
#pragma once

#include <math.h>

#include <curand.h>

#include <cpudevice/vector_types.h>

#define CPUDEVICE_INCLUDING_INTERNALS
#include <cpudevice/internal/mrg32k3a_arithmetic.h>
#include <cpudevice/internal/philox_arithmetic.h>
#include <cpudevice/internal/random_conversions.h>
#include <cpudevice/internal/xorwow_arithmetic.h>
#undef CPUDEVICE_INCLUDING_INTERNALS

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

struct curandStateXORWOW {
  unsigned int d, v[5];  // the Weyl counter and the xorshift words
  int boxmuller_flag;    // whether boxmuller_extra holds the second of a pair
  int boxmuller_flag_double;
  float boxmuller_extra;
  double boxmuller_extra_double;
};
typedef struct curandStateXORWOW curandStateXORWOW_t;
typedef curandStateXORWOW_t curandState_t;
typedef curandState_t curandState;

struct curandStatePhilox4_32_10 {
  uint4 ctr;           // the counter of the block in `output`
  uint4 output;        // the block's four numbers
  uint2 key;           // the seed
  unsigned int STATE;  // how many of output's numbers were drawn
  int boxmuller_flag;
  int boxmuller_flag_double;
  float boxmuller_extra;
  double boxmuller_extra_double;
};
typedef struct curandStatePhilox4_32_10 curandStatePhilox4_32_10_t;

struct curandStateMRG32k3a {
  unsigned int s1[3], s2[3];  // the two recurrences' words, oldest first
  int boxmuller_flag;
  int boxmuller_flag_double;
  float boxmuller_extra;
  double boxmuller_extra_double;
};
typedef struct curandStateMRG32k3a curandStateMRG32k3a_t;

namespace cpudevice::detail::kernel_random {

// A pair's second number waits in the state: the flag says which function
// made it, so that a normal and a log-normal do not hand out each other's.
inline constexpr int holds_normal = 1;
inline constexpr int holds_log_normal = 2;

inline philox::Block block_of(const uint4& v) { return {v.x, v.y, v.z, v.w}; }
inline uint4 uint4_of(const philox::Block& b) { return {b[0], b[1], b[2], b[3]}; }

inline void refill(curandStatePhilox4_32_10_t* s) {
  s->output = uint4_of(philox::block(block_of(s->ctr), s->key.x, s->key.y));
}
inline void add_blocks(curandStatePhilox4_32_10_t* s, unsigned long long n) {
  philox::Block c = block_of(s->ctr);
  philox::add(c, n);
  s->ctr = uint4_of(c);
}

inline mrg32k3a::Words words_of(const curandStateMRG32k3a_t* s) {
  mrg32k3a::Words w;
  for (int i = 0; i < 3; ++i) {
    w.s1[i] = s->s1[i];
    w.s2[i] = s->s2[i];
  }
  return w;
}
inline void store(const mrg32k3a::Words& w, curandStateMRG32k3a_t* s) {
  for (int i = 0; i < 3; ++i) {
    s->s1[i] = w.s1[i];
    s->s2[i] = w.s2[i];
  }
}
// One step; the output in (0, m1].
inline unsigned int step(curandStateMRG32k3a_t* s) {
  mrg32k3a::Words w = words_of(s);
  const unsigned int r = mrg32k3a::step(w);
  store(w, s);
  return r;
}

inline void clear_pairs(int& flag, int& flag_double, float& extra, double& extra_double) {
  flag = 0;
  flag_double = 0;
  extra = 0.0f;
  extra_double = 0.0;
}

// One number of a Box-Muller pair: the first of a new pair from `make`, or
// the waiting second; f turns z into the result.
template <class T, class State, class Make>
T from_pair(State* s, int kind, int& flag, T& extra, Make make) {
  if (flag == kind) {
    flag = 0;
    return extra;
  }
  const auto z = make(s);
  extra = z.second;
  flag = kind;
  return z.first;
}

}  // namespace cpudevice::detail::kernel_random

// ---------------------------------------------------------------------------
// Setting up and moving

// Number `offset` of subsequence `subsequence` of the seed's sequence. For
// XORWOW this costs a jump per set bit of the subsequence and of the offset.
inline void curand_init(unsigned long long seed, unsigned long long subsequence, unsigned long long offset,
                        curandStateXORWOW_t* state) {
  namespace x = cpudevice::detail::xorwow;
  x::seed_state(seed, state->v, state->d);
  x::skip_subsequences(state->v, subsequence);
  x::skip_steps(state->v, state->d, offset);
  cpudevice::detail::kernel_random::clear_pairs(state->boxmuller_flag, state->boxmuller_flag_double,
                                                state->boxmuller_extra, state->boxmuller_extra_double);
}

inline void skipahead(unsigned long long n, curandStateXORWOW_t* state) {
  cpudevice::detail::xorwow::skip_steps(state->v, state->d, n);
}
inline void skipahead_sequence(unsigned long long n, curandStateXORWOW_t* state) {
  cpudevice::detail::xorwow::skip_subsequences(state->v, n);
}

inline void skipahead(unsigned long long n, curandStatePhilox4_32_10_t* state) {
  namespace k = cpudevice::detail::kernel_random;
  const unsigned int drawn = state->STATE + static_cast<unsigned int>(n % 4);
  k::add_blocks(state, n / 4 + drawn / 4);
  state->STATE = drawn % 4;
  k::refill(state);
}
inline void skipahead_sequence(unsigned long long n, curandStatePhilox4_32_10_t* state) {
  namespace k = cpudevice::detail::kernel_random;
  cpudevice::detail::philox::Block c = k::block_of(state->ctr);
  cpudevice::detail::philox::add_high(c, n);
  state->ctr = k::uint4_of(c);
  k::refill(state);
}

inline void curand_init(unsigned long long seed, unsigned long long subsequence, unsigned long long offset,
                        curandStatePhilox4_32_10_t* state) {
  state->ctr = make_uint4(0, 0, 0, 0);
  state->key = make_uint2(static_cast<unsigned int>(seed), static_cast<unsigned int>(seed >> 32));
  state->STATE = 0;
  cpudevice::detail::kernel_random::clear_pairs(state->boxmuller_flag, state->boxmuller_flag_double,
                                                state->boxmuller_extra, state->boxmuller_extra_double);
  skipahead_sequence(subsequence, state);
  skipahead(offset, state);
}

// MRG32k3a: a jump per set bit of the offset and of the subsequence (kept to
// its low 51 bits), from matrices made once. skipahead_subsequence moves 2^76
// numbers a subsequence, skipahead_sequence 2^127 a sequence.
inline void curand_init(unsigned long long seed, unsigned long long subsequence, unsigned long long offset,
                        curandStateMRG32k3a_t* state) {
  namespace k = cpudevice::detail::kernel_random;
  cpudevice::detail::mrg32k3a::Words w;
  cpudevice::detail::mrg32k3a::init(seed, subsequence, offset, w);
  k::store(w, state);
  k::clear_pairs(state->boxmuller_flag, state->boxmuller_flag_double, state->boxmuller_extra,
                 state->boxmuller_extra_double);
}
inline void skipahead(unsigned long long n, curandStateMRG32k3a_t* state) {
  namespace k = cpudevice::detail::kernel_random;
  cpudevice::detail::mrg32k3a::Words w = k::words_of(state);
  cpudevice::detail::mrg32k3a::skip(w, n);
  k::store(w, state);
}
inline void skipahead_subsequence(unsigned long long n, curandStateMRG32k3a_t* state) {
  namespace k = cpudevice::detail::kernel_random;
  namespace m = cpudevice::detail::mrg32k3a;
  m::Words w = k::words_of(state);
  n &= (1ull << m::subsequence_bits) - 1;
  m::skip(w, static_cast<unsigned __int128>(n) << m::subsequence_log2);
  k::store(w, state);
}
inline void skipahead_sequence(unsigned long long n, curandStateMRG32k3a_t* state) {
  namespace k = cpudevice::detail::kernel_random;
  namespace m = cpudevice::detail::mrg32k3a;
  m::Words w = k::words_of(state);
  m::skip_sequences(w, n);
  k::store(w, state);
}

// ---------------------------------------------------------------------------
// 32-bit numbers

inline unsigned int curand(curandStateXORWOW_t* state) {
  return cpudevice::detail::xorwow::next(state->v, state->d);
}

inline unsigned int curand(curandStatePhilox4_32_10_t* state) {
  namespace k = cpudevice::detail::kernel_random;
  const unsigned int lanes[4] = {state->output.x, state->output.y, state->output.z, state->output.w};
  const unsigned int r = lanes[state->STATE];
  if (++state->STATE == 4) {
    k::add_blocks(state, 1);
    k::refill(state);
    state->STATE = 0;
  }
  return r;
}

inline unsigned int curand(curandStateMRG32k3a_t* state) {
  return cpudevice::detail::mrg32k3a::to_bits(cpudevice::detail::kernel_random::step(state));
}

// The next four numbers, as four calls of curand would give them.
inline uint4 curand4(curandStatePhilox4_32_10_t* state) {
  uint4 r;
  r.x = curand(state);
  r.y = curand(state);
  r.z = curand(state);
  r.w = curand(state);
  return r;
}

// ---------------------------------------------------------------------------
// Uniform numbers in (0, 1]: a float from one number, a double from two.

// MRG32k3a's uniforms are its output scaled, a double from one number too.
inline float curand_uniform(curandStateMRG32k3a_t* state) {
  return cpudevice::detail::mrg32k3a::to_float(cpudevice::detail::kernel_random::step(state));
}
inline double curand_uniform_double(curandStateMRG32k3a_t* state) {
  return cpudevice::detail::mrg32k3a::to_double(cpudevice::detail::kernel_random::step(state));
}

template <class State>
inline float curand_uniform(State* state) {
  return cpudevice::detail::conversions::uniform(curand(state));
}
template <class State>
inline double curand_uniform_double(State* state) {
  const unsigned int x = curand(state);
  return cpudevice::detail::conversions::uniform_double(x, curand(state));
}
inline double2 curand_uniform2_double(curandStatePhilox4_32_10_t* state) {
  const double first = curand_uniform_double(state);
  return make_double2(first, curand_uniform_double(state));
}
inline float4 curand_uniform4(curandStatePhilox4_32_10_t* state) {
  const uint4 r = curand4(state);
  namespace c = cpudevice::detail::conversions;
  return make_float4(c::uniform(r.x), c::uniform(r.y), c::uniform(r.z), c::uniform(r.w));
}
inline double4 curand_uniform4_double(curandStatePhilox4_32_10_t* state) {
  const double2 a = curand_uniform2_double(state);
  const double2 b = curand_uniform2_double(state);
  return make_double4(a.x, a.y, b.x, b.y);
}

// ---------------------------------------------------------------------------
// Normal numbers (mean 0, standard deviation 1) by Box-Muller, a pair from two
// numbers (four in double precision). curand_normal and curand_normal_double
// hand out a pair's second number at the next call; the pair functions give
// both at once and leave the waiting number alone.

// MRG32k3a's pairs are made of two of its outputs in either precision.
inline float2 curand_normal2(curandStateMRG32k3a_t* state) {
  const unsigned int a = cpudevice::detail::kernel_random::step(state);
  const auto z = cpudevice::detail::mrg32k3a::normal_pair(a, cpudevice::detail::kernel_random::step(state));
  return make_float2(z.first, z.second);
}
inline double2 curand_normal2_double(curandStateMRG32k3a_t* state) {
  const unsigned int a = cpudevice::detail::kernel_random::step(state);
  const auto z =
      cpudevice::detail::mrg32k3a::normal_pair_double(a, cpudevice::detail::kernel_random::step(state));
  return make_double2(z.first, z.second);
}

template <class State>
inline float2 curand_normal2(State* state) {
  const unsigned int x = curand(state);
  const auto z = cpudevice::detail::conversions::box_muller(x, curand(state));
  return make_float2(z.first, z.second);
}
template <class State>
inline double2 curand_normal2_double(State* state) {
  const unsigned int x0 = curand(state), x1 = curand(state), y0 = curand(state);
  const auto z = cpudevice::detail::conversions::box_muller_double(x0, x1, y0, curand(state));
  return make_double2(z.first, z.second);
}
template <class State>
inline float curand_normal(State* state) {
  namespace k = cpudevice::detail::kernel_random;
  return k::from_pair(state, k::holds_normal, state->boxmuller_flag, state->boxmuller_extra, [](State* s) {
    const float2 z = curand_normal2(s);
    return cpudevice::detail::conversions::NormalPair<float>{z.x, z.y};
  });
}
template <class State>
inline double curand_normal_double(State* state) {
  namespace k = cpudevice::detail::kernel_random;
  return k::from_pair(state, k::holds_normal, state->boxmuller_flag_double, state->boxmuller_extra_double,
                      [](State* s) {
                        const double2 z = curand_normal2_double(s);
                        return cpudevice::detail::conversions::NormalPair<double>{z.x, z.y};
                      });
}
inline float4 curand_normal4(curandStatePhilox4_32_10_t* state) {
  const float2 a = curand_normal2(state);
  const float2 b = curand_normal2(state);
  return make_float4(a.x, a.y, b.x, b.y);
}
inline double4 curand_normal4_double(curandStatePhilox4_32_10_t* state) {
  const double2 a = curand_normal2_double(state);
  const double2 b = curand_normal2_double(state);
  return make_double4(a.x, a.y, b.x, b.y);
}

// ---------------------------------------------------------------------------
// Log-normal numbers: exp(mean + stddev * z) of the same pairs.

template <class State>
inline float2 curand_log_normal2(State* state, float mean, float stddev) {
  const float2 z = curand_normal2(state);
  return make_float2(expf(mean + stddev * z.x), expf(mean + stddev * z.y));
}
template <class State>
inline double2 curand_log_normal2_double(State* state, double mean, double stddev) {
  const double2 z = curand_normal2_double(state);
  return make_double2(exp(mean + stddev * z.x), exp(mean + stddev * z.y));
}
template <class State>
inline float curand_log_normal(State* state, float mean, float stddev) {
  namespace k = cpudevice::detail::kernel_random;
  return k::from_pair(state, k::holds_log_normal, state->boxmuller_flag, state->boxmuller_extra,
                      [=](State* s) {
                        const float2 z = curand_log_normal2(s, mean, stddev);
                        return cpudevice::detail::conversions::NormalPair<float>{z.x, z.y};
                      });
}
template <class State>
inline double curand_log_normal_double(State* state, double mean, double stddev) {
  namespace k = cpudevice::detail::kernel_random;
  return k::from_pair(state, k::holds_log_normal, state->boxmuller_flag_double, state->boxmuller_extra_double,
                      [=](State* s) {
                        const double2 z = curand_log_normal2_double(s, mean, stddev);
                        return cpudevice::detail::conversions::NormalPair<double>{z.x, z.y};
                      });
}
inline float4 curand_log_normal4(curandStatePhilox4_32_10_t* state, float mean, float stddev) {
  const float2 a = curand_log_normal2(state, mean, stddev);
  const float2 b = curand_log_normal2(state, mean, stddev);
  return make_float4(a.x, a.y, b.x, b.y);
}
inline double4 curand_log_normal4_double(curandStatePhilox4_32_10_t* state, double mean, double stddev) {
  const double2 a = curand_log_normal2_double(state, mean, stddev);
  const double2 b = curand_log_normal2_double(state, mean, stddev);
  return make_double4(a.x, a.y, b.x, b.y);
}

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
