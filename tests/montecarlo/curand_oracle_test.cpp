// Compares the CPU device's XORWOW generator with cuRAND's own host generator,
// number for number: same seed, same calls, bit-identical results.
// Builds against the toolkit's curand.h and links its libcurand.
#include <curand.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "xorwow.h"

namespace {

using cpudevice::detail::XorwowGenerator;

// cuRAND's host generator, created with the default pseudo-random type.
class LibraryGenerator {
 public:
  LibraryGenerator() {
    if (curandCreateGeneratorHost(&g_, CURAND_RNG_PSEUDO_DEFAULT) != CURAND_STATUS_SUCCESS) g_ = nullptr;
  }
  ~LibraryGenerator() {
    if (g_) curandDestroyGenerator(g_);
  }
  LibraryGenerator(const LibraryGenerator&) = delete;
  LibraryGenerator& operator=(const LibraryGenerator&) = delete;

  bool ok() const { return g_ != nullptr; }
  void set_seed(std::uint64_t seed) {
    ASSERT_EQ(curandSetPseudoRandomGeneratorSeed(g_, seed), CURAND_STATUS_SUCCESS);
  }
  void set_offset(std::uint64_t offset) {
    ASSERT_EQ(curandSetGeneratorOffset(g_, offset), CURAND_STATUS_SUCCESS);
  }
  std::vector<float> uniform(std::size_t n) {
    std::vector<float> out(n);
    EXPECT_EQ(curandGenerateUniform(g_, out.data(), n), CURAND_STATUS_SUCCESS);
    return out;
  }
  std::vector<std::uint32_t> bits(std::size_t n) {
    std::vector<std::uint32_t> out(n);
    EXPECT_EQ(curandGenerate(g_, out.data(), n), CURAND_STATUS_SUCCESS);
    return out;
  }

 private:
  curandGenerator_t g_ = nullptr;
};

std::vector<float> uniform(XorwowGenerator& g, std::size_t n) {
  std::vector<float> out(n);
  g.generate_uniform(out.data(), n);
  return out;
}

std::uint32_t bits_of(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Empty when a and b are identical, else where and how they first differ.
template <class T>
std::string first_difference(const std::vector<T>& expected, const std::vector<T>& actual) {
  if (expected.size() != actual.size()) return "sizes differ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::uint32_t e, a;
    if constexpr (std::is_same_v<T, float>) {
      e = bits_of(expected[i]);
      a = bits_of(actual[i]);
    } else {
      e = expected[i];
      a = actual[i];
    }
    if (e != a) {
      char text[96];
      std::snprintf(text, sizeof text, "element %zu: library %08x, ours %08x", i, e, a);
      return text;
    }
  }
  return "";
}

struct Case {
  const char* name;
  std::uint64_t seed;
  std::vector<std::size_t> counts;  // successive calls on one generator
};

// Names a case in the test's listing instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case cases[] = {
    {"two calls of 20480 with seed 1234", 1234, {20480, 20480}},
    {"seed 0, counts around the state count", 0, {1, 2, 3, 4095, 4097, 8192, 100000}},
    {"odd counts that leave rows part-filled", 99, {5, 8, 12345, 7}},
    {"high bits of a 64-bit seed", 0xfedcba9876543210ull, {4096, 333333}},
    {"all-ones seed", ~0ull, {1, 65535}},
    {"large calls split over threads", 42, {(std::size_t{1} << 22) + 5, 3, 3000001}},
};

class CurandOracle : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!library.ok()) GTEST_SKIP() << "cuRAND's host generator is not available";
  }
  LibraryGenerator library;
};

TEST_P(CurandOracle, UniformFloatsAreBitIdentical) {
  const Case& c = GetParam();
  library.set_seed(c.seed);
  XorwowGenerator ours(c.seed);
  for (std::size_t call = 0; call < c.counts.size(); ++call) {
    const std::size_t n = c.counts[call];
    EXPECT_EQ(first_difference(library.uniform(n), uniform(ours, n)), "") << "call " << call << " of " << n;
  }
}

TEST_P(CurandOracle, RawBitsAreIdentical) {
  const Case& c = GetParam();
  library.set_seed(c.seed);
  XorwowGenerator ours(c.seed);
  for (std::size_t call = 0; call < c.counts.size(); ++call) {
    const std::size_t n = c.counts[call];
    std::vector<std::uint32_t> mine(n);
    ours.generate(mine.data(), n);
    EXPECT_EQ(first_difference(library.bits(n), mine), "") << "call " << call << " of " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CurandOracle, ::testing::ValuesIn(cases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

class CurandOraclePosition : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!library.ok()) GTEST_SKIP() << "cuRAND's host generator is not available";
  }
  LibraryGenerator library;
};

TEST_F(CurandOraclePosition, UnseededGeneratorUsesTheDefaultSeed) {
  XorwowGenerator ours;
  EXPECT_EQ(first_difference(library.uniform(10000), uniform(ours, 10000)), "");
}

// A new seed keeps the position in the stream; an offset moves it.
TEST_F(CurandOraclePosition, ReseedingAndOffsetsFollowTheLibrary) {
  XorwowGenerator ours;
  EXPECT_EQ(first_difference(library.uniform(12345), uniform(ours, 12345)), "");

  library.set_seed(777);
  ours.set_seed(777);
  EXPECT_EQ(first_difference(library.uniform(70000), uniform(ours, 70000)), "") << "after reseeding";

  library.set_offset(123456789012ull);
  ours.set_offset(123456789012ull);
  EXPECT_EQ(first_difference(library.uniform(70000), uniform(ours, 70000)), "") << "after a large offset";

  library.set_offset(0);
  ours.set_offset(0);
  library.set_seed(1234);
  ours.set_seed(1234);
  EXPECT_EQ(first_difference(library.uniform(40960), uniform(ours, 40960)), "") << "back at the start";
}

}  // namespace
