// The CPU device's cuRAND through its public interface: the statistics of
// the numbers, how calls continue one sequence, stream order, and the
// checks on handles, types and output.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <curand.h>

namespace {

// Device memory for n values, released at the end of the test.
template <class T>
struct DeviceBuffer {
  explicit DeviceBuffer(std::size_t n) : n(n) {
    EXPECT_EQ(cudaMalloc((void**)&p, n * sizeof(T)), cudaSuccess);
  }
  ~DeviceBuffer() { cudaFree(p); }
  std::vector<T> host() const {
    std::vector<T> v(n);
    EXPECT_EQ(cudaMemcpy(v.data(), p, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return v;
  }
  T* p = nullptr;
  std::size_t n;
};

struct Generator {
  explicit Generator(unsigned long long seed, bool host = false) {
    EXPECT_EQ(host ? curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT)
                   : curandCreateGenerator(&g, CURAND_RNG_PSEUDO_DEFAULT),
              CURAND_STATUS_SUCCESS);
    EXPECT_EQ(curandSetPseudoRandomGeneratorSeed(g, seed), CURAND_STATUS_SUCCESS);
  }
  ~Generator() { curandDestroyGenerator(g); }
  // The next n uniforms, generated in device memory in calls of the given sizes.
  std::vector<float> uniform(std::vector<std::size_t> calls) {
    std::size_t n = 0;
    for (std::size_t c : calls) n += c;
    DeviceBuffer<float> d(n);
    float* at = d.p;
    for (std::size_t c : calls) {
      EXPECT_EQ(curandGenerateUniform(g, at, c), CURAND_STATUS_SUCCESS);
      at += c;
    }
    return d.host();
  }
  curandGenerator_t g = nullptr;
};

double chi_square(const std::vector<std::size_t>& counts, double expected) {
  double x2 = 0;
  for (std::size_t c : counts) x2 += (c - expected) * (c - expected) / expected;
  return x2;
}

// A fixed seed makes these figures fixed too; the bounds are about 4.5
// standard deviations wide, so a sound generator passes them for nearly
// every seed, and one with a skew, a short period or dependent neighbours
// (states started alike) fails them.
TEST(Curand, UniformsAreUniformAndNeighboursIndependent) {
  constexpr std::size_t n = std::size_t{1} << 22;  // large enough to be generated on several threads
  const std::vector<float> u = Generator(20240611).uniform({n});

  double sum = 0, sum2 = 0;
  constexpr int bins = 1000, side = 64;
  std::vector<std::size_t> histogram(bins), pairs(side * side);
  for (std::size_t k = 0; k < n; ++k) {
    ASSERT_GT(u[k], 0.0f) << k;
    ASSERT_LE(u[k], 1.0f) << k;
    sum += u[k];
    sum2 += double(u[k]) * u[k];
    histogram[std::min(int(u[k] * bins), bins - 1)]++;
  }
  for (std::size_t k = 0; k + 1 < n; k += 2)
    pairs[std::min(int(u[k] * side), side - 1) * side + std::min(int(u[k + 1] * side), side - 1)]++;

  const double mean = sum / n, variance = sum2 / n - mean * mean;
  EXPECT_NEAR(mean, 0.5, 4.5 * 0.2887 / 2048);                // sd of the mean: sqrt(1/12 / n)
  EXPECT_NEAR(variance, 1.0 / 12, 4.5 * 0.0745 / 2048);       // sd: sqrt((1/80 - 1/144) / n)
  const double x1 = chi_square(histogram, double(n) / bins);  // 999 degrees of freedom, sd 44.7
  EXPECT_GT(x1, 999 - 4.5 * 44.7);
  EXPECT_LT(x1, 999 + 4.5 * 44.7);
  const double x2 = chi_square(pairs, double(n / 2) / (side * side));  // 4095 degrees of freedom, sd 90.5
  EXPECT_GT(x2, 4095 - 4.5 * 90.5);
  EXPECT_LT(x2, 4095 + 4.5 * 90.5);
}

TEST(Curand, ASeedFixesOneSequenceThatCallsContinueHoweverTheyAreSplit) {
  const std::size_t n = 3000001;
  const std::vector<float> whole = Generator(7).uniform({n});
  EXPECT_EQ(Generator(7).uniform({1, 4095, 4097, 1000000, n - 1008193}), whole);
  EXPECT_NE(Generator(8).uniform({4096}), std::vector<float>(whole.begin(), whole.begin() + 4096));

  // A host generator yields the same numbers, into host memory.
  Generator host(7, true);
  std::vector<float> h(100000);
  ASSERT_EQ(curandGenerateUniform(host.g, h.data(), h.size()), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(h, std::vector<float>(whole.begin(), whole.begin() + h.size()));

  // The integers are the same sequence before the conversion to floats.
  Generator bits(7);
  DeviceBuffer<unsigned> d(4096);
  ASSERT_EQ(curandGenerate(bits.g, d.p, d.n), CURAND_STATUS_SUCCESS);
  const auto b = d.host();
  for (std::size_t k = 0; k < b.size(); ++k) ASSERT_EQ(b[k] * 0x1p-32f + 0x1p-33f, whole[k]) << k;

  // An offset moves within the sequence.
  Generator moved(7);
  ASSERT_EQ(curandSetGeneratorOffset(moved.g, 123457), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(moved.uniform({10}), std::vector<float>(whole.begin() + 123457, whole.begin() + 123467));
}

__global__ void fill(float* out, float value) { out[blockIdx.x * blockDim.x + threadIdx.x] = value; }
__global__ void touch(float* out) { out[0] = 0; }

TEST(Curand, GenerationFollowsTheKernelsIssuedBeforeIt) {
  constexpr int blocks = 4096, threads = 256;
  DeviceBuffer<float> d(blocks * threads);
  Generator g(1);
  // Queued work that writes -1 everywhere: the numbers must land after it.
  for (int i = 0; i < 20; ++i) fill<<<blocks, threads>>>(d.p, -1.0f);
  ASSERT_EQ(curandGenerateUniform(g.g, d.p, d.n), CURAND_STATUS_SUCCESS);
  for (float v : d.host()) ASSERT_GT(v, 0.0f);

  // A kernel's failure is left for the program's next synchronisation.
  touch<<<1, 1>>>(nullptr);
  EXPECT_EQ(curandGenerateUniform(g.g, d.p, d.n), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
}

TEST(Curand, HandlesAndTypesTheLibraryNeverMadeAreRefused) {
  curandGenerator_t g = reinterpret_cast<curandGenerator_t>(0x1234);
  for (int type : {0, 99, 102, 141, 142, 200}) {
    EXPECT_EQ(curandCreateGenerator(&g, static_cast<curandRngType_t>(type)), CURAND_STATUS_TYPE_ERROR)
        << type;
    EXPECT_EQ(curandCreateGeneratorHost(&g, static_cast<curandRngType_t>(type)), CURAND_STATUS_TYPE_ERROR)
        << type;
  }
  EXPECT_EQ(g, reinterpret_cast<curandGenerator_t>(0x1234));
  EXPECT_EQ(curandCreateGenerator(nullptr, CURAND_RNG_PSEUDO_XORWOW), CURAND_STATUS_OUT_OF_RANGE);

  ASSERT_EQ(curandCreateGenerator(&g, CURAND_RNG_PSEUDO_XORWOW), CURAND_STATUS_SUCCESS);
  ASSERT_EQ(curandDestroyGenerator(g), CURAND_STATUS_SUCCESS);
  DeviceBuffer<float> d(16);
  for (curandGenerator_t bad : {curandGenerator_t{}, g}) {  // null, then destroyed
    EXPECT_EQ(curandSetPseudoRandomGeneratorSeed(bad, 1), CURAND_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(curandSetGeneratorOffset(bad, 1), CURAND_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(curandGenerateUniform(bad, d.p, d.n), CURAND_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(curandGenerate(bad, reinterpret_cast<unsigned*>(d.p), d.n), CURAND_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(curandDestroyGenerator(bad), CURAND_STATUS_NOT_INITIALIZED);
  }
}

// Normal numbers come in pairs: an odd count is refused and moves nothing.
TEST(Curand, NormalNumbersInOddCountsAreRefused) {
  for (curandRngType_t type :
       {CURAND_RNG_PSEUDO_XORWOW, CURAND_RNG_PSEUDO_PHILOX4_32_10, CURAND_RNG_PSEUDO_MRG32K3A}) {
    curandGenerator_t g;
    ASSERT_EQ(curandCreateGeneratorHost(&g, type), CURAND_STATUS_SUCCESS);
    float f[8] = {};
    double d[8] = {};
    EXPECT_EQ(curandGenerateNormal(g, f, 7, 0, 1), CURAND_STATUS_LENGTH_NOT_MULTIPLE) << type;
    EXPECT_EQ(curandGenerateNormalDouble(g, d, 5, 0, 1), CURAND_STATUS_LENGTH_NOT_MULTIPLE) << type;
    EXPECT_EQ(curandGenerateLogNormal(g, f, 3, 0, 1), CURAND_STATUS_LENGTH_NOT_MULTIPLE) << type;
    EXPECT_EQ(curandGenerateLogNormalDouble(g, d, 1, 0, 1), CURAND_STATUS_LENGTH_NOT_MULTIPLE) << type;
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(d[0], 0.0);
    unsigned first[4], fresh[4];
    EXPECT_EQ(curandGenerate(g, first, 4), CURAND_STATUS_SUCCESS);
    curandGenerator_t h;
    ASSERT_EQ(curandCreateGeneratorHost(&h, type), CURAND_STATUS_SUCCESS);
    EXPECT_EQ(curandGenerate(h, fresh, 4), CURAND_STATUS_SUCCESS);
    EXPECT_EQ(std::vector<unsigned>(first, first + 4), std::vector<unsigned>(fresh, fresh + 4)) << type;
    curandDestroyGenerator(g);
    curandDestroyGenerator(h);
  }
}

// Every type writes device memory as its host generator writes host memory,
// and the normal numbers look normal.
TEST(Curand, PhiloxDeviceGeneratorMatchesItsHostGeneratorAndNormalsAreNormal) {
  constexpr std::size_t n = 1 << 20;
  for (curandRngType_t type :
       {CURAND_RNG_PSEUDO_XORWOW, CURAND_RNG_PSEUDO_PHILOX4_32_10, CURAND_RNG_PSEUDO_MRG32K3A}) {
    curandGenerator_t device, host;
    ASSERT_EQ(curandCreateGenerator(&device, type), CURAND_STATUS_SUCCESS);
    ASSERT_EQ(curandCreateGeneratorHost(&host, type), CURAND_STATUS_SUCCESS);
    DeviceBuffer<float> d(n);
    std::vector<float> h(n);
    ASSERT_EQ(curandGenerateNormal(device, d.p, n, 2.0f, 3.0f), CURAND_STATUS_SUCCESS);
    ASSERT_EQ(curandGenerateNormal(host, h.data(), n, 2.0f, 3.0f), CURAND_STATUS_SUCCESS);
    EXPECT_EQ(d.host(), h) << type;
    double sum = 0, sum2 = 0;
    for (float x : h) sum += x, sum2 += double(x) * x;
    const double mean = sum / n, variance = sum2 / n - mean * mean;
    EXPECT_NEAR(mean, 2.0, 4.5 * 3.0 / 1024) << type;               // sd of the mean: 3 / sqrt(n)
    EXPECT_NEAR(variance, 9.0, 4.5 * 9.0 * 1.4142 / 1024) << type;  // sd: 9 sqrt(2 / n)
    curandDestroyGenerator(device);
    curandDestroyGenerator(host);
  }
}

TEST(Curand, OutputTheGeneratorCannotWriteIsRefusedAndTheSequenceStays) {
  constexpr std::size_t n = 1000;
  DeviceBuffer<float> d(n);
  const std::vector<float> before(n, 2.0f);
  ASSERT_EQ(cudaMemcpy(d.p, before.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
  std::vector<float> hostMemory(n);
  Generator g(5);
  struct Case {
    const char* what;
    float* out;
    std::size_t num;
  };
  const Case cases[] = {
      {"null output", nullptr, 1},
      {"host memory", hostMemory.data(), n},
      {"past the end of the allocation", d.p, n + 1},
      {"running off the end", d.p + 10, n - 9},
      {"a count whose bytes overflow", d.p, SIZE_MAX / 2},
      {"misaligned", reinterpret_cast<float*>(reinterpret_cast<char*>(d.p) + 2), 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(curandGenerateUniform(g.g, c.out, c.num), CURAND_STATUS_LAUNCH_FAILURE) << c.what;
  EXPECT_EQ(d.host(), before);
  EXPECT_EQ(hostMemory, std::vector<float>(n));
  EXPECT_EQ(curandGenerateUniform(g.g, nullptr, 0), CURAND_STATUS_SUCCESS);  // nothing to write

  // Part of an allocation is fine; the sequence starts where it would have.
  EXPECT_EQ(curandGenerateUniform(g.g, d.p + 10, n - 10), CURAND_STATUS_SUCCESS);
  const auto after = d.host();
  const auto fresh = Generator(5).uniform({n - 10});
  EXPECT_EQ(std::vector<float>(after.begin() + 10, after.end()), fresh);

  // A host generator writes only into memory it can reach from the host.
  Generator host(5, true);
  EXPECT_EQ(curandGenerateUniform(host.g, nullptr, 1), CURAND_STATUS_LAUNCH_FAILURE);
}

}  // namespace

namespace {

// The orders each generator takes, as cuRAND's take them (XORWOW's seeded
// order besides the common ones; the order suited to the device for device
// generators), and the numbers: the default order's in every one of them but
// MRG32k3a's legacy order, which interleaves fewer subsequences.
TEST(Curand, GeneratorsTakeTheOrdersCuRandsTakeAndRefuseTheOthers) {
  struct Case {
    curandRngType_t type;
    bool host;
    curandOrdering_t order;
    curandStatus_t expected;
    bool default_numbers = true;
  };
  const Case cases[] = {
      {CURAND_RNG_PSEUDO_XORWOW, true, CURAND_ORDERING_PSEUDO_DEFAULT, CURAND_STATUS_SUCCESS},
      {CURAND_RNG_PSEUDO_XORWOW, true, CURAND_ORDERING_PSEUDO_BEST, CURAND_STATUS_SUCCESS},
      {CURAND_RNG_PSEUDO_XORWOW, true, CURAND_ORDERING_PSEUDO_LEGACY, CURAND_STATUS_SUCCESS},
      {CURAND_RNG_PSEUDO_XORWOW, true, CURAND_ORDERING_PSEUDO_SEEDED, CURAND_STATUS_SUCCESS},
      {CURAND_RNG_PSEUDO_XORWOW, true, CURAND_ORDERING_PSEUDO_DYNAMIC, CURAND_STATUS_OUT_OF_RANGE},
      {CURAND_RNG_PSEUDO_XORWOW, false, CURAND_ORDERING_PSEUDO_DYNAMIC, CURAND_STATUS_SUCCESS},
      {CURAND_RNG_PSEUDO_XORWOW, false, CURAND_ORDERING_QUASI_DEFAULT, CURAND_STATUS_OUT_OF_RANGE},
      {CURAND_RNG_PSEUDO_DEFAULT, false, static_cast<curandOrdering_t>(7), CURAND_STATUS_OUT_OF_RANGE},
      {CURAND_RNG_PSEUDO_PHILOX4_32_10, true, CURAND_ORDERING_PSEUDO_DEFAULT, CURAND_STATUS_SUCCESS},
      {CURAND_RNG_PSEUDO_PHILOX4_32_10, true, CURAND_ORDERING_PSEUDO_BEST, CURAND_STATUS_SUCCESS},
      {CURAND_RNG_PSEUDO_PHILOX4_32_10, true, CURAND_ORDERING_PSEUDO_LEGACY, CURAND_STATUS_SUCCESS},
      {CURAND_RNG_PSEUDO_PHILOX4_32_10, true, CURAND_ORDERING_PSEUDO_SEEDED, CURAND_STATUS_OUT_OF_RANGE},
      {CURAND_RNG_PSEUDO_PHILOX4_32_10, true, CURAND_ORDERING_PSEUDO_DYNAMIC, CURAND_STATUS_OUT_OF_RANGE},
      {CURAND_RNG_PSEUDO_PHILOX4_32_10, false, CURAND_ORDERING_PSEUDO_DYNAMIC, CURAND_STATUS_SUCCESS},
      {CURAND_RNG_PSEUDO_PHILOX4_32_10, false, CURAND_ORDERING_QUASI_DEFAULT, CURAND_STATUS_OUT_OF_RANGE},
      {CURAND_RNG_PSEUDO_MRG32K3A, true, CURAND_ORDERING_PSEUDO_DEFAULT, CURAND_STATUS_SUCCESS},
      {CURAND_RNG_PSEUDO_MRG32K3A, true, CURAND_ORDERING_PSEUDO_BEST, CURAND_STATUS_SUCCESS},
      {CURAND_RNG_PSEUDO_MRG32K3A, true, CURAND_ORDERING_PSEUDO_LEGACY, CURAND_STATUS_SUCCESS, false},
      {CURAND_RNG_PSEUDO_MRG32K3A, false, CURAND_ORDERING_PSEUDO_LEGACY, CURAND_STATUS_SUCCESS, false},
      {CURAND_RNG_PSEUDO_MRG32K3A, true, CURAND_ORDERING_PSEUDO_SEEDED, CURAND_STATUS_OUT_OF_RANGE},
      {CURAND_RNG_PSEUDO_MRG32K3A, true, CURAND_ORDERING_PSEUDO_DYNAMIC, CURAND_STATUS_OUT_OF_RANGE},
      {CURAND_RNG_PSEUDO_MRG32K3A, false, CURAND_ORDERING_PSEUDO_DYNAMIC, CURAND_STATUS_SUCCESS},
      {CURAND_RNG_PSEUDO_MRG32K3A, false, CURAND_ORDERING_QUASI_DEFAULT, CURAND_STATUS_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.host ? " host" : " device") + ", order " +
                 std::to_string(c.order));
    curandGenerator_t ordered, plain;
    ASSERT_EQ(c.host ? curandCreateGeneratorHost(&ordered, c.type) : curandCreateGenerator(&ordered, c.type),
              CURAND_STATUS_SUCCESS);
    ASSERT_EQ(curandCreateGeneratorHost(&plain, c.type), CURAND_STATUS_SUCCESS);
    EXPECT_EQ(curandSetGeneratorOrdering(ordered, c.order), c.expected);
    constexpr std::size_t n = 4097;  // past a row of 4096 subsequences
    std::vector<unsigned> got(n), expected(n);
    DeviceBuffer<unsigned> device(n);
    ASSERT_EQ(curandGenerate(ordered, c.host ? got.data() : device.p, n), CURAND_STATUS_SUCCESS);
    if (!c.host) got = device.host();
    ASSERT_EQ(curandGenerate(plain, expected.data(), n), CURAND_STATUS_SUCCESS);
    EXPECT_EQ(got == expected, c.default_numbers);
    EXPECT_EQ(got[0], expected[0]) << "both start at subsequence 0";
    curandDestroyGenerator(ordered);
    curandDestroyGenerator(plain);
  }
  curandGenerator_t destroyed;
  ASSERT_EQ(curandCreateGeneratorHost(&destroyed, CURAND_RNG_PSEUDO_DEFAULT), CURAND_STATUS_SUCCESS);
  ASSERT_EQ(curandDestroyGenerator(destroyed), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(curandSetGeneratorOrdering(destroyed, CURAND_ORDERING_PSEUDO_DEFAULT),
            CURAND_STATUS_NOT_INITIALIZED);
}

}  // namespace
