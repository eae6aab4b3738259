// cuRAND's kernel-side interface (curand_kernel.h) on the CPU device: each
// thread's numbers against the host generator of the same type and seed,
// which lays out the same subsequences; jumps against drawing; states kept
// in device memory from one kernel to the next; and Philox4x32-10's
// published known answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <curand.h>
#include <curand_kernel.h>

namespace {

// What a kernel draws; every kind fits a double exactly.
enum Kind {
  bits,
  uniform,
  uniform_double,
  normal,
  normal_double,
  normal_pairs,  // curand_normal2, both numbers in turn
  normal_pairs_double,
  log_normal,
  log_normal_double,
  philox_fours,  // curand4, curand_uniform4, curand_normal4: four at a time
  philox_uniform_fours,
  philox_normal_fours,
  philox_uniform_pairs_double,
  philox_uniform_fours_double,
  philox_normal_fours_double,
  philox_log_normal_fours,
  philox_log_normal_fours_double,
};

constexpr float log_mean = 0.25f, log_stddev = 1.5f;

template <class State>
__device__ void draw_one(State* s, Kind kind, double* out, int& j) {
  switch (kind) {
    case bits: out[j++] = curand(s); break;
    case uniform: out[j++] = curand_uniform(s); break;
    case uniform_double: out[j++] = curand_uniform_double(s); break;
    case normal: out[j++] = curand_normal(s); break;
    case normal_double: out[j++] = curand_normal_double(s); break;
    case normal_pairs: {
      const float2 z = curand_normal2(s);
      out[j++] = z.x;
      out[j++] = z.y;
      break;
    }
    case normal_pairs_double: {
      const double2 z = curand_normal2_double(s);
      out[j++] = z.x;
      out[j++] = z.y;
      break;
    }
    case log_normal: out[j++] = curand_log_normal(s, log_mean, log_stddev); break;
    case log_normal_double: out[j++] = curand_log_normal_double(s, log_mean, log_stddev); break;
    default: break;
  }
}

__device__ void draw_one(curandStatePhilox4_32_10_t* s, Kind kind, double* out, int& j) {
  switch (kind) {
    case philox_fours: {
      const uint4 r = curand4(s);
      out[j++] = r.x, out[j++] = r.y, out[j++] = r.z, out[j++] = r.w;
      break;
    }
    case philox_uniform_fours: {
      const float4 r = curand_uniform4(s);
      out[j++] = r.x, out[j++] = r.y, out[j++] = r.z, out[j++] = r.w;
      break;
    }
    case philox_normal_fours: {
      const float4 r = curand_normal4(s);
      out[j++] = r.x, out[j++] = r.y, out[j++] = r.z, out[j++] = r.w;
      break;
    }
    case philox_uniform_pairs_double: {
      const double2 r = curand_uniform2_double(s);
      out[j++] = r.x, out[j++] = r.y;
      break;
    }
    case philox_uniform_fours_double: {
      const double4 r = curand_uniform4_double(s);
      out[j++] = r.x, out[j++] = r.y, out[j++] = r.z, out[j++] = r.w;
      break;
    }
    case philox_normal_fours_double: {
      const double4 r = curand_normal4_double(s);
      out[j++] = r.x, out[j++] = r.y, out[j++] = r.z, out[j++] = r.w;
      break;
    }
    case philox_log_normal_fours: {
      const float4 r = curand_log_normal4(s, log_mean, log_stddev);
      out[j++] = r.x, out[j++] = r.y, out[j++] = r.z, out[j++] = r.w;
      break;
    }
    case philox_log_normal_fours_double: {
      const double4 r = curand_log_normal4_double(s, log_mean, log_stddev);
      out[j++] = r.x, out[j++] = r.y, out[j++] = r.z, out[j++] = r.w;
      break;
    }
    default: draw_one<curandStatePhilox4_32_10_t>(s, kind, out, j);
  }
}

template <class State>
__global__ void set_up(State* states, unsigned long long seed, unsigned long long offset, int threads) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t < threads) curand_init(seed, t, offset, &states[t]);
}

// Thread t draws `count` numbers of a kind from its state in device memory
// into out[t * count ...], and puts the state back.
template <class State>
__global__ void draw(State* states, Kind kind, double* out, int count, int threads) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= threads) return;
  State s = states[t];
  double* mine = out + static_cast<std::size_t>(t) * count;
  for (int j = 0; j < count;) draw_one(&s, kind, mine, j);
  states[t] = s;
}

template <class T>
struct DeviceArray {
  explicit DeviceArray(std::size_t n) : n(n) {
    EXPECT_EQ(cudaMalloc((void**)&p, n * sizeof(T)), cudaSuccess);
  }
  ~DeviceArray() { cudaFree(p); }
  DeviceArray(const DeviceArray&) = delete;
  DeviceArray& operator=(const DeviceArray&) = delete;
  std::vector<T> host() const {
    std::vector<T> v(n);
    EXPECT_EQ(cudaMemcpy(v.data(), p, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return v;
  }
  T* p = nullptr;
  std::size_t n;
};

constexpr int block_threads = 64;
int blocks_for(int threads) { return (threads + block_threads - 1) / block_threads; }

// States for `threads` threads, set up on the device, and what they draw.
template <class State>
struct Threads {
  Threads(int threads, unsigned long long seed, unsigned long long offset = 0)
      : threads(threads), states(threads) {
    set_up<State><<<blocks_for(threads), block_threads>>>(states.p, seed, offset, threads);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
  // count numbers of a kind from each thread, thread after thread.
  std::vector<double> draw(Kind kind, int count) {
    DeviceArray<double> out(static_cast<std::size_t>(threads) * count);
    ::draw<State><<<blocks_for(threads), block_threads>>>(states.p, kind, out.p, count, threads);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    return out.host();
  }
  int threads;
  DeviceArray<State> states;
};

// The host generator's output of a kind, as doubles.
std::vector<double> host_numbers(curandRngType_t type, unsigned long long seed, unsigned long long offset,
                                 Kind kind, std::size_t n) {
  curandGenerator_t g;
  EXPECT_EQ(curandCreateGeneratorHost(&g, type), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(curandSetPseudoRandomGeneratorSeed(g, seed), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(curandSetGeneratorOffset(g, offset), CURAND_STATUS_SUCCESS);
  std::vector<double> out(n);
  std::vector<float> f(n);
  std::vector<unsigned> u(n);
  switch (kind) {
    case bits:
    case philox_fours: EXPECT_EQ(curandGenerate(g, u.data(), n), CURAND_STATUS_SUCCESS); break;
    case uniform:
    case philox_uniform_fours: EXPECT_EQ(curandGenerateUniform(g, f.data(), n), CURAND_STATUS_SUCCESS); break;
    case uniform_double:
    case philox_uniform_pairs_double:
    case philox_uniform_fours_double:
      EXPECT_EQ(curandGenerateUniformDouble(g, out.data(), n), CURAND_STATUS_SUCCESS);
      break;
    case normal:
    case normal_pairs:
    case philox_normal_fours:
      EXPECT_EQ(curandGenerateNormal(g, f.data(), n, 0.0f, 1.0f), CURAND_STATUS_SUCCESS);
      break;
    case normal_double:
    case normal_pairs_double:
    case philox_normal_fours_double:
      EXPECT_EQ(curandGenerateNormalDouble(g, out.data(), n, 0.0, 1.0), CURAND_STATUS_SUCCESS);
      break;
    case log_normal:
    case philox_log_normal_fours:
      EXPECT_EQ(curandGenerateLogNormal(g, f.data(), n, log_mean, log_stddev), CURAND_STATUS_SUCCESS);
      break;
    case log_normal_double:
    case philox_log_normal_fours_double:
      EXPECT_EQ(curandGenerateLogNormalDouble(g, out.data(), n, log_mean, log_stddev), CURAND_STATUS_SUCCESS);
      break;
  }
  curandDestroyGenerator(g);
  for (std::size_t i = 0; i < n; ++i) {
    if (!u.empty() && (kind == bits || kind == philox_fours)) out[i] = u[i];
    if (kind == uniform || kind == philox_uniform_fours || kind == normal || kind == normal_pairs ||
        kind == philox_normal_fours || kind == log_normal || kind == philox_log_normal_fours)
      out[i] = f[i];
  }
  return out;
}

// Subsequences the host generator interleaves, one number of each a row:
// XORWOW's 4096, MRG32k3a's 81920 in its default order.
std::size_t interleaved(curandRngType_t type) { return type == CURAND_RNG_PSEUDO_XORWOW ? 4096 : 81920; }

// Where the host generator puts number j of subsequence t. XORWOW and
// MRG32k3a: element e is the next number of subsequence e % interleaved, a
// normal pair taking one place; Philox: group of four e / 4 is the next block
// of subsequence e / 4 % 65536.
std::size_t host_index(curandRngType_t type, Kind kind, int t, int j) {
  if (type != CURAND_RNG_PSEUDO_PHILOX4_32_10) {
    const std::size_t subsequences = interleaved(type);
    const bool pairs = kind == normal || kind == normal_double || kind == normal_pairs ||
                       kind == normal_pairs_double || kind == log_normal || kind == log_normal_double;
    if (!pairs) return j * subsequences + t;
    return 2 * ((j / 2) * subsequences + t) + j % 2;
  }
  constexpr std::size_t subsequences = 65536;
  return 4 * ((j / 4) * subsequences + t) + j % 4;
}

struct Case {
  const char* name;
  curandRngType_t type;
  Kind kind;
  int threads;
  int count;                 // numbers per thread
  unsigned long long first;  // the first number of each thread's subsequence, for curand_init
};

const Case cases[] = {
    {"xorwow_bits", CURAND_RNG_PSEUDO_XORWOW, bits, 300, 9, 0},
    {"xorwow_bits_every_subsequence", CURAND_RNG_PSEUDO_XORWOW, bits, 4096, 2, 0},
    {"xorwow_bits_from_an_offset", CURAND_RNG_PSEUDO_XORWOW, bits, 100, 5, 7},
    {"xorwow_bits_from_a_large_offset", CURAND_RNG_PSEUDO_XORWOW, bits, 70, 3, 123456789012ull},
    {"xorwow_uniform", CURAND_RNG_PSEUDO_XORWOW, uniform, 200, 7, 0},
    {"xorwow_uniform_double", CURAND_RNG_PSEUDO_XORWOW, uniform_double, 200, 5, 0},
    {"xorwow_normal_odd_count", CURAND_RNG_PSEUDO_XORWOW, normal, 200, 7, 0},
    {"xorwow_normal_double", CURAND_RNG_PSEUDO_XORWOW, normal_double, 130, 6, 0},
    {"xorwow_normal2", CURAND_RNG_PSEUDO_XORWOW, normal_pairs, 130, 6, 0},
    {"xorwow_normal2_double", CURAND_RNG_PSEUDO_XORWOW, normal_pairs_double, 130, 4, 0},
    {"xorwow_log_normal", CURAND_RNG_PSEUDO_XORWOW, log_normal, 100, 5, 0},
    {"xorwow_log_normal_double", CURAND_RNG_PSEUDO_XORWOW, log_normal_double, 100, 4, 0},
    {"mrg32k3a_bits", CURAND_RNG_PSEUDO_MRG32K3A, bits, 300, 9, 0},
    {"mrg32k3a_bits_from_an_offset", CURAND_RNG_PSEUDO_MRG32K3A, bits, 100, 5, 7},
    {"mrg32k3a_bits_from_a_large_offset", CURAND_RNG_PSEUDO_MRG32K3A, bits, 70, 3, 123456789012ull},
    {"mrg32k3a_uniform", CURAND_RNG_PSEUDO_MRG32K3A, uniform, 200, 7, 0},
    {"mrg32k3a_uniform_double", CURAND_RNG_PSEUDO_MRG32K3A, uniform_double, 200, 5, 0},
    {"mrg32k3a_normal_odd_count", CURAND_RNG_PSEUDO_MRG32K3A, normal, 200, 7, 0},
    {"mrg32k3a_normal_double", CURAND_RNG_PSEUDO_MRG32K3A, normal_double, 130, 6, 0},
    {"mrg32k3a_normal2", CURAND_RNG_PSEUDO_MRG32K3A, normal_pairs, 130, 6, 0},
    {"mrg32k3a_normal2_double", CURAND_RNG_PSEUDO_MRG32K3A, normal_pairs_double, 130, 4, 0},
    {"mrg32k3a_log_normal", CURAND_RNG_PSEUDO_MRG32K3A, log_normal, 100, 5, 0},
    {"mrg32k3a_log_normal_double", CURAND_RNG_PSEUDO_MRG32K3A, log_normal_double, 100, 4, 0},
    {"philox_bits", CURAND_RNG_PSEUDO_PHILOX4_32_10, bits, 300, 11, 0},
    {"philox_bits_from_an_offset", CURAND_RNG_PSEUDO_PHILOX4_32_10, bits, 100, 9, 6},
    {"philox_bits_from_a_large_offset", CURAND_RNG_PSEUDO_PHILOX4_32_10, bits, 70, 6, 4 * 98765432109ull},
    {"philox_curand4", CURAND_RNG_PSEUDO_PHILOX4_32_10, philox_fours, 100, 12, 0},
    {"philox_uniform", CURAND_RNG_PSEUDO_PHILOX4_32_10, uniform, 200, 7, 0},
    {"philox_uniform4", CURAND_RNG_PSEUDO_PHILOX4_32_10, philox_uniform_fours, 100, 8, 0},
    {"philox_uniform_double", CURAND_RNG_PSEUDO_PHILOX4_32_10, uniform_double, 200, 9, 0},
    {"philox_uniform2_double", CURAND_RNG_PSEUDO_PHILOX4_32_10, philox_uniform_pairs_double, 100, 8, 0},
    {"philox_normal_odd_count", CURAND_RNG_PSEUDO_PHILOX4_32_10, normal, 200, 7, 0},
    {"philox_normal4", CURAND_RNG_PSEUDO_PHILOX4_32_10, philox_normal_fours, 100, 8, 0},
    {"philox_normal_double", CURAND_RNG_PSEUDO_PHILOX4_32_10, normal_double, 130, 6, 0},
    {"philox_normal2", CURAND_RNG_PSEUDO_PHILOX4_32_10, normal_pairs, 130, 6, 0},
    {"philox_normal2_double", CURAND_RNG_PSEUDO_PHILOX4_32_10, normal_pairs_double, 130, 8, 0},
    {"philox_log_normal", CURAND_RNG_PSEUDO_PHILOX4_32_10, log_normal, 100, 5, 0},
    {"philox_uniform4_double", CURAND_RNG_PSEUDO_PHILOX4_32_10, philox_uniform_fours_double, 100, 8, 0},
    {"philox_normal4_double", CURAND_RNG_PSEUDO_PHILOX4_32_10, philox_normal_fours_double, 100, 8, 0},
    {"philox_log_normal4", CURAND_RNG_PSEUDO_PHILOX4_32_10, philox_log_normal_fours, 100, 8, 0},
    {"philox_log_normal4_double", CURAND_RNG_PSEUDO_PHILOX4_32_10, philox_log_normal_fours_double, 100, 8, 0},
    {"philox_log_normal_double", CURAND_RNG_PSEUDO_PHILOX4_32_10, log_normal_double, 100, 6, 0},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CurandKernel : public ::testing::TestWithParam<Case> {};

template <class State>
std::vector<double> device_numbers(const Case& c, unsigned long long seed) {
  return Threads<State>(c.threads, seed, c.first).draw(c.kind, c.count);
}

// Bit for bit: both sides make the numbers with the same code.
TEST_P(CurandKernel, EachThreadDrawsItsSubsequenceOfTheHostGenerator) {
  const Case& c = GetParam();
  constexpr unsigned long long seed = 0x0123456789abcdefull;
  const std::vector<double> device =
      c.type == CURAND_RNG_PSEUDO_XORWOW     ? device_numbers<curandStateXORWOW_t>(c, seed)
      : c.type == CURAND_RNG_PSEUDO_MRG32K3A ? device_numbers<curandStateMRG32k3a_t>(c, seed)
                                             : device_numbers<curandStatePhilox4_32_10_t>(c, seed);
  // The host generator from a place that shifts every subsequence alike, the
  // same whole number of rows for each: of 4096 elements for XORWOW, 81920 for
  // MRG32k3a, of 65536 groups of four for Philox, whose offsets within a block
  // stay in place.
  const bool rows_of_one = c.type != CURAND_RNG_PSEUDO_PHILOX4_32_10;
  const unsigned long long rows = rows_of_one ? c.first : c.first / 4;
  const int skipped = rows_of_one ? 0 : static_cast<int>(c.first % 4);
  const unsigned long long host_offset = rows * (rows_of_one ? interleaved(c.type) : 4 * 65536);
  const std::size_t n = (host_index(c.type, c.kind, c.threads - 1, skipped + c.count - 1) + 4) / 4 * 4;
  const std::vector<double> host = host_numbers(c.type, seed, host_offset, c.kind, n);
  for (int t = 0; t < c.threads; ++t) {
    for (int j = 0; j < c.count; ++j) {
      const double d = device[static_cast<std::size_t>(t) * c.count + j];
      const double h = host[host_index(c.type, c.kind, t, skipped + j)];
      ASSERT_EQ(std::memcmp(&d, &h, sizeof d), 0)
          << "thread " << t << ", number " << j << ": " << d << " against " << h;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CurandKernel, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ways to reach one place of a sequence, each followed by the next four
// numbers there.
enum Route {
  drawn,           // curand_init at 0, `before` + n numbers drawn
  skipped,         // curand_init at 0, `before` drawn, skipahead(n)
  initialised,     // curand_init(seed, t, before + n)
  skipped_halves,  // `before` drawn, skipahead(n / 2) twice and n % 2 drawn
};

template <class State>
__device__ State reach(Route route, unsigned long long seed, int t, int before, unsigned long long n) {
  State s;
  curand_init(seed, t, route == initialised ? before + n : 0, &s);
  if (route == initialised) return s;
  for (int i = 0; i < before; ++i) curand(&s);
  switch (route) {
    case drawn:
      for (unsigned long long i = 0; i < n; ++i) curand(&s);
      break;
    case skipped: skipahead(n, &s); break;
    default:
      skipahead(n / 2, &s);
      skipahead(n / 2, &s);
      if (n % 2) curand(&s);
  }
  return s;
}

template <class State>
__global__ void next_four_after(Route route, unsigned long long seed, int before, unsigned long long n,
                                unsigned* out, int threads) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= threads) return;
  State s = reach<State>(route, seed, t, before, n);
  for (int i = 0; i < 4; ++i) out[4 * t + i] = curand(&s);
}

template <class State>
std::vector<unsigned> next_four(Route route, int before, unsigned long long n, int threads) {
  DeviceArray<unsigned> out(4 * threads);
  next_four_after<State><<<blocks_for(threads), block_threads>>>(route, 99, before, n, out.p, threads);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  return out.host();
}

template <class State>
void expect_skips_like_draws() {
  constexpr int threads = 40;
  for (int before : {0, 1, 3}) {
    for (unsigned long long n : {1ull, 2ull, 3ull, 4ull, 255ull, 256ull, 257ull, 4099ull, 70001ull}) {
      const std::vector<unsigned> expected = next_four<State>(drawn, before, n, threads);
      EXPECT_EQ(next_four<State>(skipped, before, n, threads), expected) << before << " then " << n;
      EXPECT_EQ(next_four<State>(initialised, before, n, threads), expected) << before << " then " << n;
      EXPECT_EQ(next_four<State>(skipped_halves, before, n, threads), expected) << before << " then " << n;
    }
  }
}

TEST(CurandKernelSkips, XorwowSkipaheadEqualsDrawingAndDiscarding) {
  expect_skips_like_draws<curandStateXORWOW_t>();
}
TEST(CurandKernelSkips, PhiloxSkipaheadEqualsDrawingAndDiscarding) {
  expect_skips_like_draws<curandStatePhilox4_32_10_t>();
}
TEST(CurandKernelSkips, Mrg32k3aSkipaheadEqualsDrawingAndDiscarding) {
  expect_skips_like_draws<curandStateMRG32k3a_t>();
}

// skipahead_sequence(m) from subsequence t against curand_init at t + m, and
// against the same distance in steps: a subsequence is 2^67 numbers for
// XORWOW (sixteen skips of 2^63), 2^66 for Philox (eight).
template <class State>
__global__ void subsequence_routes(unsigned long long m, int skips_per_subsequence, unsigned* out,
                                   int threads) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= threads) return;
  State a, b, c;
  curand_init(5, t + m, 2, &a);
  curand_init(5, t, 0, &b);
  curand(&b), curand(&b);
  skipahead_sequence(m, &b);
  curand_init(5, t, 2, &c);
  for (unsigned long long k = 0; k < m; ++k)
    for (int i = 0; i < skips_per_subsequence; ++i) skipahead(1ull << 63, &c);
  for (int i = 0; i < 4; ++i) {
    out[12 * t + i] = curand(&a);
    out[12 * t + 4 + i] = curand(&b);
    out[12 * t + 8 + i] = curand(&c);
  }
}

template <class State>
void expect_subsequence_skips(int skips_per_subsequence) {
  constexpr int threads = 8;
  for (unsigned long long m : {1ull, 2ull, 3ull, 1000ull}) {
    DeviceArray<unsigned> out(12 * threads);
    subsequence_routes<State><<<1, threads>>>(m, m <= 3 ? skips_per_subsequence : 0, out.p, threads);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned> v = out.host();
    for (int t = 0; t < threads; ++t) {
      const auto at = [&](int route) {
        return std::vector<unsigned>(&v[12 * t + 4 * route], &v[12 * t + 4 * route + 4]);
      };
      EXPECT_EQ(at(1), at(0)) << "skipahead_sequence(" << m << ") from subsequence " << t;
      if (m <= 3) { EXPECT_EQ(at(2), at(0)) << m << " subsequences in steps from subsequence " << t; }
    }
  }
}

TEST(CurandKernelSkips, XorwowSkipaheadSequenceMovesWholeSubsequences) {
  expect_subsequence_skips<curandStateXORWOW_t>(16);
}
TEST(CurandKernelSkips, PhiloxSkipaheadSequenceMovesWholeSubsequences) {
  expect_subsequence_skips<curandStatePhilox4_32_10_t>(8);
}

// MRG32k3a's subsequences are 2^76 numbers apart and its sequences 2^127:
// skipahead_subsequence(m) from subsequence t against curand_init at t + m and
// against 2^76 skips of m; skipahead_sequence(m) against 2^127 in halves of
// 2^126 = 2^50 subsequences; curand_init keeps 51 bits of a subsequence.
__global__ void mrg_subsequence_routes(unsigned long long m, unsigned* out, int threads) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= threads) return;
  curandStateMRG32k3a_t s[6];
  curand_init(5, t + m, 2, &s[0]);
  curand_init(5, t, 2, &s[1]);
  skipahead_subsequence(m, &s[1]);
  curand_init(5, t, 0, &s[2]);
  curand(&s[2]), curand(&s[2]);
  for (unsigned long long k = 0; k < m; ++k)
    for (int i = 0; i < 1 << 13; ++i) skipahead(1ull << 63, &s[2]);
  curand_init(5, t, 2, &s[3]);
  skipahead_sequence(m, &s[3]);
  curand_init(5, t, 2, &s[4]);
  for (unsigned long long k = 0; k < 2 * m; ++k) skipahead_subsequence(1ull << 50, &s[4]);
  curand_init(5, t + m + (1ull << 51), 2, &s[5]);  // bit 51 dropped
  for (int r = 0; r < 6; ++r)
    for (int i = 0; i < 4; ++i) out[24 * t + 4 * r + i] = curand(&s[r]);
}

TEST(CurandKernelSkips, Mrg32k3aSubsequencesAndSequences) {
  constexpr int threads = 8;
  for (unsigned long long m : {1ull, 2ull, 3ull}) {
    DeviceArray<unsigned> out(24 * threads);
    mrg_subsequence_routes<<<1, threads>>>(m, out.p, threads);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned> v = out.host();
    for (int t = 0; t < threads; ++t) {
      const auto at = [&](int route) {
        return std::vector<unsigned>(&v[24 * t + 4 * route], &v[24 * t + 4 * route + 4]);
      };
      EXPECT_EQ(at(1), at(0)) << "skipahead_subsequence(" << m << ") from subsequence " << t;
      EXPECT_EQ(at(2), at(0)) << m << " subsequences in steps from subsequence " << t;
      EXPECT_EQ(at(4), at(3)) << "skipahead_sequence(" << m << ") from subsequence " << t;
      EXPECT_NE(at(3), at(1)) << "a sequence is more than " << m << " subsequences";
      EXPECT_EQ(at(5), at(0)) << "subsequence 2^51 + " << t + m;
    }
  }
}

// A state put back into device memory carries on where it stopped, a waiting
// second normal number included.
template <class State>
void expect_states_resume(Kind kind) {
  constexpr int threads = 150;
  const std::vector<double> whole = Threads<State>(threads, 77).draw(kind, 7);
  Threads<State> parts(threads, 77);
  const std::vector<double> first = parts.draw(kind, 3);
  const std::vector<double> rest = parts.draw(kind, 4);
  for (int t = 0; t < threads; ++t) {
    for (int j = 0; j < 7; ++j) {
      const double part = j < 3 ? first[3 * t + j] : rest[4 * t + j - 3];
      ASSERT_EQ(part, whole[7 * t + j]) << "thread " << t << ", number " << j;
    }
  }
}

TEST(CurandKernelStates, StatesInDeviceMemoryResumeInTheNextKernel) {
  for (Kind kind : {bits, uniform, uniform_double, normal, normal_double, log_normal, log_normal_double}) {
    SCOPED_TRACE(kind);
    expect_states_resume<curandStateXORWOW_t>(kind);
    expect_states_resume<curandStatePhilox4_32_10_t>(kind);
  }
}

// The waiting second number belongs to the function that made it: a
// log-normal call after a normal one starts a pair of its own, and the
// single and double precision pairs wait side by side.
template <class State>
__global__ void mixed_pairs(double* out) {
  State a, b;
  curand_init(3, threadIdx.x, 0, &a);
  curand_init(3, threadIdx.x, 0, &b);
  double* mine = out + 12 * threadIdx.x;
  mine[0] = curand_normal(&a);
  mine[1] = curand_log_normal(&a, log_mean, log_stddev);
  mine[2] = curand_normal(&a);
  mine[3] = curand_normal_double(&a);
  mine[4] = curand_normal(&a);
  mine[5] = curand_normal_double(&a);
  const float2 p0 = curand_normal2(&b);
  const float2 p1 = curand_log_normal2(&b, log_mean, log_stddev);
  const float2 p2 = curand_normal2(&b);
  const double2 p3 = curand_normal2_double(&b);
  mine[6] = p0.x, mine[7] = p1.x, mine[8] = p2.x, mine[9] = p3.x, mine[10] = p2.y, mine[11] = p3.y;
}

template <class State>
void expect_pairs_kept_apart() {
  constexpr int threads = 32;
  DeviceArray<double> out(12 * threads);
  mixed_pairs<State><<<1, threads>>>(out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<double> v = out.host();
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(v[12 * t + i], v[12 * t + 6 + i]) << "thread " << t << ", call " << i;
}

TEST(CurandKernelStates, EachKindOfPairKeepsItsOwnWaitingNumber) {
  expect_pairs_kept_apart<curandStateXORWOW_t>();
  expect_pairs_kept_apart<curandStatePhilox4_32_10_t>();
}

// Philox4x32-10's known answers as its authors publish them (Random123's
// kat_vectors): counter and key all zeros, all ones, and the digits of pi.
struct KnownAnswer {
  unsigned long long seed;         // key: low word first
  unsigned long long subsequence;  // the counter's high half
  unsigned long long block;        // its low half
  unsigned expected[4];
};

__global__ void philox_block(KnownAnswer k, unsigned* out) {
  curandStatePhilox4_32_10_t s;
  curand_init(k.seed, k.subsequence, 0, &s);
  for (int i = 0; i < 4; ++i) skipahead(k.block, &s);  // 4 * block numbers, past 2^64
  const uint4 r = curand4(&s);
  out[0] = r.x, out[1] = r.y, out[2] = r.z, out[3] = r.w;
}

TEST(CurandKernelStates, PhiloxGivesThePublishedKnownAnswers) {
  const KnownAnswer answers[] = {
      {0, 0, 0, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
      {~0ull, ~0ull, ~0ull, {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
      {0x299f31d0a4093822ull,
       0x0370734413198a2eull,
       0x85a308d3243f6a88ull,
       {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
  };
  for (const KnownAnswer& k : answers) {
    DeviceArray<unsigned> out(4);
    philox_block<<<1, 1>>>(k, out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out.host(), std::vector<unsigned>(k.expected, k.expected + 4)) << std::hex << k.seed;
  }
}

}  // namespace
