// Compares the CPU device's XORWOW, Philox and MRG32k3a generators with cuRAND's own
// host generator, number for number: same seed, same calls, bit-identical
// results. The toolkit's library is loaded at run time from the place found
// at configure time (CUDALAB_CURAND_LIBRARY), so that nothing of the toolkit
// is linked or included; the tests skip, saying why, only where it is absent.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "curand/mrg32k3a.h"
#include "curand/philox.h"
#include "curand/xorwow.h"

namespace {

// The parts of cuRAND's host interface the comparison calls, with the
// values the toolkit gives them.
struct curandGenerator_st;
using curandGenerator_t = curandGenerator_st*;
using curandStatus_t = int;
using curandRngType_t = int;
constexpr curandStatus_t CURAND_STATUS_SUCCESS = 0;
constexpr curandRngType_t CURAND_RNG_PSEUDO_DEFAULT = 100;
constexpr curandRngType_t CURAND_RNG_PSEUDO_XORWOW = 101;
constexpr curandRngType_t CURAND_RNG_PSEUDO_MRG32K3A = 121;
constexpr curandRngType_t CURAND_RNG_PSEUDO_PHILOX4_32_10 = 161;
using curandOrdering_t = int;
constexpr curandOrdering_t CURAND_ORDERING_PSEUDO_BEST = 100;
constexpr curandOrdering_t CURAND_ORDERING_PSEUDO_DEFAULT = 101;
constexpr curandOrdering_t CURAND_ORDERING_PSEUDO_LEGACY = 103;

constexpr const char* kLibraryPath = CUDALAB_CURAND_LIBRARY;

// The toolkit's libcurand, opened once; `absent` says why when it is not.
struct Library {
  // Set as soon as the library opens, even if a function is then found missing; loaded() therefore
  // looks at absent as well.
  void* handle = nullptr;
  std::string absent;
  // The signatures are written out by hand and dlsym checks none of them, so each must match the
  // library's C interface exactly; a wrong one would still bind and then pass its arguments
  // wrongly.
  curandStatus_t (*create_generator_host)(curandGenerator_t*, curandRngType_t) = nullptr;
  curandStatus_t (*destroy_generator)(curandGenerator_t) = nullptr;
  curandStatus_t (*set_seed)(curandGenerator_t, unsigned long long) = nullptr;
  curandStatus_t (*set_offset)(curandGenerator_t, unsigned long long) = nullptr;
  curandStatus_t (*set_ordering)(curandGenerator_t, curandOrdering_t) = nullptr;
  curandStatus_t (*generate)(curandGenerator_t, unsigned int*, std::size_t) = nullptr;
  curandStatus_t (*generate_uniform)(curandGenerator_t, float*, std::size_t) = nullptr;
  curandStatus_t (*generate_uniform_double)(curandGenerator_t, double*, std::size_t) = nullptr;
  curandStatus_t (*generate_normal)(curandGenerator_t, float*, std::size_t, float, float) = nullptr;
  curandStatus_t (*generate_normal_double)(curandGenerator_t, double*, std::size_t, double, double) = nullptr;
  curandStatus_t (*generate_log_normal)(curandGenerator_t, float*, std::size_t, float, float) = nullptr;
  curandStatus_t (*generate_log_normal_double)(curandGenerator_t, double*, std::size_t, double,
                                               double) = nullptr;

  template <class F>
  void bind(F*& f, const char* name) {
    // F is deduced from the member, so the untyped address gets that member's signature. Only the
    // first missing name is kept in absent, and binding goes on with the rest.
    f = reinterpret_cast<F*>(dlsym(handle, name));
    if (!f && absent.empty()) absent = std::string(kLibraryPath) + " has no " + name;
  }

  Library() {
    // An empty path is how the build says that it found no library; dlopen is then not tried, and
    // the reason is kept for the skip message.
    if (*kLibraryPath == 0) {
      absent = "configure found no libcurand of the CUDA toolkit (set CUDAToolkit_ROOT)";
      return;
    }
    // RTLD_NOW resolves the library's symbols here, so an unusable library fails at this line and
    // not in the middle of a test. RTLD_LOCAL keeps its names from serving libraries loaded later.
    handle = dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // dlerror describes the latest failure of the dl functions, so it is read before another of
      // them is called.
      absent = std::string("cannot load the toolkit's libcurand: ") + dlerror();
      return;
    }
    bind(create_generator_host, "curandCreateGeneratorHost");
    bind(destroy_generator, "curandDestroyGenerator");
    bind(set_seed, "curandSetPseudoRandomGeneratorSeed");
    bind(set_offset, "curandSetGeneratorOffset");
    bind(set_ordering, "curandSetGeneratorOrdering");
    bind(generate, "curandGenerate");
    bind(generate_uniform, "curandGenerateUniform");
    bind(generate_uniform_double, "curandGenerateUniformDouble");
    bind(generate_normal, "curandGenerateNormal");
    bind(generate_normal_double, "curandGenerateNormalDouble");
    bind(generate_log_normal, "curandGenerateLogNormal");
    bind(generate_log_normal_double, "curandGenerateLogNormalDouble");
  }
  // Left open: the library's own threads may outlive the tests.
  bool loaded() const { return handle != nullptr && absent.empty(); }
};

const Library& curand() {
  // Built on the first call and shared by the tests after that, so loading is tried once per
  // process, whether it succeeds or not.
  static const Library library;
  return library;
}

// The toolkit's calls under their own names, through the loaded library.
curandStatus_t curandCreateGeneratorHost(curandGenerator_t* g, curandRngType_t type) {
  // This and the wrappers below call through the pointers without checking them. A test must see
  // loaded() return true first, or it may call a null pointer.
  return curand().create_generator_host(g, type);
}
curandStatus_t curandDestroyGenerator(curandGenerator_t g) { return curand().destroy_generator(g); }
curandStatus_t curandSetPseudoRandomGeneratorSeed(curandGenerator_t g, unsigned long long seed) {
  return curand().set_seed(g, seed);
}
curandStatus_t curandSetGeneratorOffset(curandGenerator_t g, unsigned long long offset) {
  return curand().set_offset(g, offset);
}
curandStatus_t curandSetGeneratorOrdering(curandGenerator_t g, curandOrdering_t order) {
  return curand().set_ordering(g, order);
}
curandStatus_t curandGenerate(curandGenerator_t g, unsigned int* out, std::size_t n) {
  return curand().generate(g, out, n);
}
curandStatus_t curandGenerateUniform(curandGenerator_t g, float* out, std::size_t n) {
  return curand().generate_uniform(g, out, n);
}
curandStatus_t curandGenerateUniformDouble(curandGenerator_t g, double* out, std::size_t n) {
  return curand().generate_uniform_double(g, out, n);
}
curandStatus_t curandGenerateNormal(curandGenerator_t g, float* out, std::size_t n, float mean, float sd) {
  return curand().generate_normal(g, out, n, mean, sd);
}
curandStatus_t curandGenerateNormalDouble(curandGenerator_t g, double* out, std::size_t n, double mean,
                                          double sd) {
  return curand().generate_normal_double(g, out, n, mean, sd);
}
curandStatus_t curandGenerateLogNormal(curandGenerator_t g, float* out, std::size_t n, float mean, float sd) {
  return curand().generate_log_normal(g, out, n, mean, sd);
}
curandStatus_t curandGenerateLogNormalDouble(curandGenerator_t g, double* out, std::size_t n, double mean,
                                             double sd) {
  return curand().generate_log_normal_double(g, out, n, mean, sd);
}

}  // namespace

namespace {

using cpudevice::detail::XorwowGenerator;

// cuRAND's host generator, created with the default pseudo-random type.
class LibraryGenerator {
 public:
  LibraryGenerator() {
    // A constructor cannot return a status, so a failure leaves the handle null; ok() reports it
    // and the destructor then skips the destroy call.
    if (curandCreateGeneratorHost(&g_, CURAND_RNG_PSEUDO_DEFAULT) != CURAND_STATUS_SUCCESS) g_ = nullptr;
  }
  ~LibraryGenerator() {
    if (g_) curandDestroyGenerator(g_);
  }
  // A copy would hold the same handle and destroy it twice.
  LibraryGenerator(const LibraryGenerator&) = delete;
  LibraryGenerator& operator=(const LibraryGenerator&) = delete;

  bool ok() const { return g_ != nullptr; }
  void set_seed(std::uint64_t seed) {
    // A failing ASSERT returns from this method only; the failure is recorded, but the calling
    // test goes on.
    ASSERT_EQ(curandSetPseudoRandomGeneratorSeed(g_, seed), CURAND_STATUS_SUCCESS);
  }
  void set_offset(std::uint64_t offset) {
    ASSERT_EQ(curandSetGeneratorOffset(g_, offset), CURAND_STATUS_SUCCESS);
  }
  std::vector<float> uniform(std::size_t n) {
    std::vector<float> out(n);
    // EXPECT, because a fatal assertion cannot return from a function that has a value to give
    // back. The call also moves the generator on, so the next one continues the stream.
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

// The counterpart of LibraryGenerator::uniform for our generator: it advances g by one call of n
// numbers.
std::vector<float> uniform(XorwowGenerator& g, std::size_t n) {
  std::vector<float> out(n);
  g.generate_uniform(out.data(), n);
  return out;
}

// The bits of a number, as an unsigned integer of its size.
template <class T>
auto bits_of(T v) {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  // Comparing bits is stricter than comparing values: 0.0 and -0.0 differ, while two NaNs with the
  // same bits agree. memcpy reads the representation without breaking the aliasing rules.
  Bits u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// Empty when a and b are identical bit for bit, else where and how they
// first differ.
template <class T>
std::string first_difference(const std::vector<T>& expected, const std::vector<T>& actual) {
  // Checked first, since the loop indexes both vectors by the size of the first.
  if (expected.size() != actual.size()) return "sizes differ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto e = bits_of(expected[i]), a = bits_of(actual[i]);
    if (e != a) {
      char text[96];
      // Two hex digits for each byte: 8 for a float or a 32-bit integer, 16 for a double. The
      // longest text is 77 characters, with a 20-digit index and two 16-digit values, so it fits
      // the buffer.
      std::snprintf(text, sizeof text, "element %zu: library %0*llx, ours %0*llx", i, int(2 * sizeof e),
                    static_cast<unsigned long long>(e), int(2 * sizeof a),
                    static_cast<unsigned long long>(a));
      return text;
    }
  }
  return "";
}

// One parameter of the Xorwow comparison. The counts are drawn in order without reseeding, so a
// call that leaves the stream at the wrong place shows up in the call after it.
struct Case {
  const char* name;
  std::uint64_t seed;
  std::vector<std::size_t> counts;  // successive calls on one generator
};

// Names a case in the test's listing instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Sizes on either side of 4096 and calls that end at uneven places test the carrying over of
// position. The last case follows a call of 4194309 numbers with one of 3, so a wrong place after
// the large call would show at once.
const Case cases[] = {
    {"two calls of 20480 with seed 1234", 1234, {20480, 20480}},
    {"seed 0, counts around the state count", 0, {1, 2, 3, 4095, 4097, 8192, 100000}},
    {"odd counts that leave rows part-filled", 99, {5, 8, 12345, 7}},
    {"high bits of a 64-bit seed", 0xfedcba9876543210ull, {4096, 333333}},
    {"all-ones seed", ~0ull, {1, 65535}},
    {"large calls split over threads", 42, {(std::size_t{1} << 22) + 5, 3, 3000001}},
};

// Runs each case on a library generator of its own, so no seed or position carries over between
// tests. A skip or a fatal failure in SetUp keeps the test's body from running.
class CurandOracle : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!curand().loaded()) GTEST_SKIP() << curand().absent;
    library.emplace();
    ASSERT_TRUE(library->ok()) << "curandCreateGeneratorHost failed";
  }
  // Optional because creating the generator calls into the library, which must wait until SetUp
  // has checked that it is loaded.
  std::optional<LibraryGenerator> library;
};

TEST_P(CurandOracle, UniformFloatsAreBitIdentical) {
  const Case& c = GetParam();
  library->set_seed(c.seed);
  XorwowGenerator ours(c.seed);
  for (std::size_t call = 0; call < c.counts.size(); ++call) {
    const std::size_t n = c.counts[call];
    // The two generators share no state, so it does not matter which of the two arguments is
    // evaluated first.
    EXPECT_EQ(first_difference(library->uniform(n), uniform(ours, n)), "") << "call " << call << " of " << n;
  }
}

// The same comparison before any conversion to float. When this passes and the uniform test fails
// for the same case, the conversion is the place to look.
TEST_P(CurandOracle, RawBitsAreIdentical) {
  const Case& c = GetParam();
  library->set_seed(c.seed);
  XorwowGenerator ours(c.seed);
  for (std::size_t call = 0; call < c.counts.size(); ++call) {
    const std::size_t n = c.counts[call];
    std::vector<std::uint32_t> mine(n);
    ours.generate(mine.data(), n);
    EXPECT_EQ(first_difference(library->bits(n), mine), "") << "call " << call << " of " << n;
  }
}

// gtest accepts only letters, digits and underscores in these names, so "seed 0, counts" becomes
// "seed_0__counts". Two case names must not differ in punctuation alone, as the results must be
// unique.
INSTANTIATE_TEST_SUITE_P(Seeds, CurandOracle, ::testing::ValuesIn(cases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

// For tests that set the position themselves and so take no case as a parameter.
class CurandOraclePosition : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!curand().loaded()) GTEST_SKIP() << curand().absent;
    library.emplace();
    ASSERT_TRUE(library->ok()) << "curandCreateGeneratorHost failed";
  }
  std::optional<LibraryGenerator> library;
};

TEST_F(CurandOraclePosition, UnseededGeneratorUsesTheDefaultSeed) {
  // Neither side is given a seed, so this holds only while the default of our constructor equals
  // the library's own.
  XorwowGenerator ours;
  EXPECT_EQ(first_difference(library->uniform(10000), uniform(ours, 10000)), "");
}

// A new seed keeps the position in the stream; an offset moves it.
TEST_F(CurandOraclePosition, ReseedingAndOffsetsFollowTheLibrary) {
  XorwowGenerator ours;
  EXPECT_EQ(first_difference(library->uniform(12345), uniform(ours, 12345)), "");

  // Both streams stand at 12345 here. The next 70000 numbers agree only if both generators go on
  // from there under the new seed, or both do otherwise in the same way.
  library->set_seed(777);
  ours.set_seed(777);
  EXPECT_EQ(first_difference(library->uniform(70000), uniform(ours, 70000)), "") << "after reseeding";

  // The offset is larger than 2^32, so cutting it to 32 bits on our side would show.
  library->set_offset(123456789012ull);
  ours.set_offset(123456789012ull);
  EXPECT_EQ(first_difference(library->uniform(70000), uniform(ours, 70000)), "") << "after a large offset";

  // The offset has to be reset explicitly: a new seed alone would leave both streams deep in the
  // sequence.
  library->set_offset(0);
  ours.set_offset(0);
  library->set_seed(1234);
  ours.set_seed(1234);
  EXPECT_EQ(first_difference(library->uniform(40960), uniform(ours, 40960)), "") << "back at the start";
}

}  // namespace

namespace {

using cpudevice::detail::PhiloxGenerator;

// Our generator of a type next to the library's, for the kinds of numbers
// both make.
template <class Ours>
struct Pair {
  // Null when creation failed. Tests check it before they use the pair, since set_offset and the
  // comparisons pass it on unchecked.
  curandGenerator_t library = nullptr;
  Ours ours;
  // Both sides get the same seed here, so a new pair starts in step. It stays so only while each
  // call made on one side is also made on the other.
  Pair(curandRngType_t type, std::uint64_t seed) : ours(seed) {
    if (curandCreateGeneratorHost(&library, type) != CURAND_STATUS_SUCCESS) library = nullptr;
    if (library) curandSetPseudoRandomGeneratorSeed(library, seed);
  }
  ~Pair() {
    if (library) curandDestroyGenerator(library);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  void set_offset(std::uint64_t offset) {
    curandSetGeneratorOffset(library, offset);
    ours.set_offset(offset);
  }
};

// Declared ahead of its definition because expect_same_numbers below calls it.
template <class Ours>
void expect_same_calls(Pair<Ours>& p, std::initializer_list<std::size_t> counts);

// Successive calls of each kind, after an offset, all bit-identical: raw
// integers, uniforms, normals and log-normals, in floats and doubles. Doubles come last in each round, so
// that the blocks by which Philox's doubles move their subsequences show in the next round.
template <class Ours>
void expect_same_numbers(curandRngType_t type, std::uint64_t seed, std::uint64_t offset,
                         std::initializer_list<std::size_t> counts = {4u, 10u, 70002u}) {
  // The skip returns from this helper only, not from the test that called it. The tests here make
  // the call their last statement, so nothing runs without the library.
  if (!curand().loaded()) GTEST_SKIP() << curand().absent;
  Pair<Ours> p(type, seed);
  ASSERT_NE(p.library, nullptr) << "curandCreateGeneratorHost failed";
  p.set_offset(offset);
  expect_same_calls(p, counts);
}

template <class Ours>
void expect_same_calls(Pair<Ours>& p, std::initializer_list<std::size_t> counts) {
  // A second name for the same pair, not a second pair: the doubles below come from the generators
  // that have just made the floats, and move them on for the next count.
  Pair<Ours>& d = p;
  for (std::size_t n : counts) {
    std::vector<std::uint32_t> a(n), b(n);
    // Each kind of number is drawn from both sides before the next kind, in the same order.
    // Leaving out or swapping a call on one side would make the later comparisons fail as well.
    ASSERT_EQ(curandGenerate(p.library, a.data(), n), CURAND_STATUS_SUCCESS);
    p.ours.generate(b.data(), n);
    EXPECT_EQ(first_difference(a, b), "") << "integers, " << n;

    std::vector<float> fa(n), fb(n);
    ASSERT_EQ(curandGenerateUniform(p.library, fa.data(), n), CURAND_STATUS_SUCCESS);
    p.ours.generate_uniform(fb.data(), n);
    EXPECT_EQ(first_difference(fa, fb), "") << "uniforms, " << n;

    // The float buffers are used again from here on; each call overwrites all n elements on both
    // sides.
    ASSERT_EQ(curandGenerateNormal(p.library, fa.data(), n, 0.0f, 1.0f), CURAND_STATUS_SUCCESS);
    p.ours.generate_normal(fb.data(), n, 0.0f, 1.0f);
    EXPECT_EQ(first_difference(fa, fb), "") << "normals, " << n;

    ASSERT_EQ(curandGenerateLogNormal(p.library, fa.data(), n, 0.5f, 2.0f), CURAND_STATUS_SUCCESS);
    p.ours.generate_log_normal(fb.data(), n, 0.5f, 2.0f);
    EXPECT_EQ(first_difference(fa, fb), "") << "log-normals, " << n;

    std::vector<double> da(n), db(n);
    ASSERT_EQ(curandGenerateUniformDouble(d.library, da.data(), n), CURAND_STATUS_SUCCESS);
    d.ours.generate_uniform_double(db.data(), n);
    EXPECT_EQ(first_difference(da, db), "") << "uniform doubles, " << n;

    ASSERT_EQ(curandGenerateNormalDouble(d.library, da.data(), n, 0.0, 1.0), CURAND_STATUS_SUCCESS);
    d.ours.generate_normal_double(db.data(), n, 0.0, 1.0);
    EXPECT_EQ(first_difference(da, db), "") << "normal doubles, " << n;

    ASSERT_EQ(curandGenerateLogNormalDouble(d.library, da.data(), n, -1.0, 0.5), CURAND_STATUS_SUCCESS);
    d.ours.generate_log_normal_double(db.data(), n, -1.0, 0.5);
    EXPECT_EQ(first_difference(da, db), "") << "log-normal doubles, " << n;
  }
}

TEST(CurandOracleKinds, XorwowFromTheStart) {
  expect_same_numbers<XorwowGenerator>(CURAND_RNG_PSEUDO_XORWOW, 1234, 0);
}
TEST(CurandOracleKinds, XorwowAfterAnOddOffset) {
  // 4099 is 4096 + 3, so the first number drawn is not at a round position, and the seed has bits
  // set in its upper half.
  expect_same_numbers<XorwowGenerator>(CURAND_RNG_PSEUDO_XORWOW, 0xfedcba9876543210ull, 4099);
}
TEST(CurandOracleKinds, PhiloxFromTheStart) {
  expect_same_numbers<PhiloxGenerator>(CURAND_RNG_PSEUDO_PHILOX4_32_10, 1234, 0);
}
// After normal numbers or doubles, which move a generator's states or
// subsequences on further than its offset: the seed in use set again
// changes nothing, another seed or an offset starts afresh from the offset.
// Restarts: 0 the same seed, 1 another seed, 2 an offset. (cuRAND's Philox
// generator, given another seed after doubles, also moves back to a place
// of its own reckoning, which ours does not follow.)
template <class Ours>
void expect_restarts_like_the_library(curandRngType_t type, std::vector<int> restarts) {
  if (!curand().loaded()) GTEST_SKIP() << curand().absent;
  Pair<Ours> p(type, 5);
  ASSERT_NE(p.library, nullptr) << "curandCreateGeneratorHost failed";
  constexpr std::size_t n = 600000;  // past two rows of Philox's subsequences
  std::vector<double> da(n), db(n);
  std::vector<std::uint32_t> a(n), b(n);
  // Kept outside both loops, so restart 1 gives a seed not used before. With restarts 0, 1 and 2
  // it goes from 5 to 6 in the first round of starts, then to 7 and to 8.
  std::uint64_t seed = 5;
  // 262142 is two short of 2^18, so the draws from there cross that boundary almost at once, and
  // so does the restart at start + 4 = 262146.
  for (std::uint64_t start : {0ull, 3ull, 262142ull}) {
    for (int restart : restarts) {
      // Puts both sides at a known place again, so that one restart's outcome does not depend on
      // the one before.
      p.set_offset(start);
      for (std::size_t count : {std::size_t{1}, std::size_t{6}, std::size_t{262148}}) {
        ASSERT_EQ(curandGenerateUniformDouble(p.library, da.data(), count), CURAND_STATUS_SUCCESS);
        p.ours.generate_uniform_double(db.data(), count);
        // Compares the whole buffers by value, not just the first count elements. What lies beyond
        // them was left by earlier calls and is equal on both sides if those agreed.
        EXPECT_EQ(da, db) << start << ", " << count;
      }
      // Borrows the start of the double buffers for 1000 floats. The numbers are not compared at
      // this point; the call is there to move the generators' states on before the restart.
      ASSERT_EQ(curandGenerateNormal(p.library, reinterpret_cast<float*>(da.data()), 1000, 0, 1),
                CURAND_STATUS_SUCCESS);
      p.ours.generate_normal(reinterpret_cast<float*>(db.data()), 1000, 0, 1);
      if (restart == 1) seed += 1;  // another seed
      if (restart == 2) p.set_offset(start + 4);
      // Runs for each kind of restart. For 0 and 2 the seed is the one already in use, which must
      // change nothing, even straight after a new offset.
      ASSERT_EQ(curandSetPseudoRandomGeneratorSeed(p.library, seed), CURAND_STATUS_SUCCESS);
      p.ours.set_seed(seed);
      ASSERT_EQ(curandGenerate(p.library, a.data(), n), CURAND_STATUS_SUCCESS);
      p.ours.generate(b.data(), n);
      EXPECT_EQ(first_difference(a, b), "") << "restart " << restart << " after doubles from " << start;
    }
  }
}

TEST(CurandOracleKinds, XorwowRestartsLikeTheLibrary) {
  expect_restarts_like_the_library<XorwowGenerator>(CURAND_RNG_PSEUDO_XORWOW, {0, 1, 2});
}
TEST(CurandOracleKinds, PhiloxRestartsLikeTheLibrary) {
  expect_restarts_like_the_library<PhiloxGenerator>(CURAND_RNG_PSEUDO_PHILOX4_32_10, {0, 2});
}

TEST(CurandOracleKinds, PhiloxAfterAnOddOffset) {
  // 262147 is 2^18 + 3, just past the boundary that the restart test approaches from below.
  expect_same_numbers<PhiloxGenerator>(CURAND_RNG_PSEUDO_PHILOX4_32_10, 0xfedcba9876543210ull, 262147);
}

}  // namespace

namespace {

using cpudevice::detail::MrgGenerator;

// MRG32k3a: seeds (0 keeps the published initial words), offsets and orders,
// each order's numbers next to ours with as many states as it interleaves.
struct MrgCase {
  const char* name;
  curandOrdering_t order;  // 0: none set
  // Our generator takes no order, only a number of states, so this must be the count that goes
  // with the order named in the case.
  std::size_t states;
  std::uint64_t seed;
  std::uint64_t offset;
};
// gtest finds this by the type of its argument, so it must stay in the namespace of MrgCase.
void PrintTo(const MrgCase& c, std::ostream* os) { *os << c.name; }

const MrgCase mrg_cases[] = {
    {"default order, seed 0", 0, MrgGenerator::default_state_count, 0, 0},
    {"default order, seed 1234", 0, MrgGenerator::default_state_count, 1234, 0},
    {"high seed, offset past a row", 0, MrgGenerator::default_state_count, 0xfedcba9876543210ull, 81923},
    {"large offset", 0, MrgGenerator::default_state_count, 42, 123456789012ull},
    {"best order", CURAND_ORDERING_PSEUDO_BEST, MrgGenerator::default_state_count, 7, 5},
    {"default order set", CURAND_ORDERING_PSEUDO_DEFAULT, MrgGenerator::default_state_count, 7, 0},
    {"legacy order", CURAND_ORDERING_PSEUDO_LEGACY, MrgGenerator::legacy_state_count, 1234, 0},
    {"legacy order, odd offset", CURAND_ORDERING_PSEUDO_LEGACY, MrgGenerator::legacy_state_count, ~0ull,
     4099},
};

// Has no SetUp, so the test itself checks that the library is loaded and makes its own pair.
class CurandOracleMrg : public ::testing::TestWithParam<MrgCase> {};

TEST_P(CurandOracleMrg, EveryKindOfNumberIsBitIdentical) {
  if (!curand().loaded()) GTEST_SKIP() << curand().absent;
  const MrgCase& c = GetParam();
  Pair<MrgGenerator> p(CURAND_RNG_PSEUDO_MRG32K3A, c.seed);
  ASSERT_NE(p.library, nullptr) << "curandCreateGeneratorHost failed";
  // An order of 0 is this table's own mark and is not passed to the library, which then keeps the
  // order it was created with. The braces keep the macro's own if and else apart from this one.
  if (c.order != 0) { ASSERT_EQ(curandSetGeneratorOrdering(p.library, c.order), CURAND_STATUS_SUCCESS); }
  // Both sides settle how the states are interleaved before the offset is set, so the offset is
  // applied to the same arrangement.
  p.ours.set_state_count(c.states);
  p.set_offset(c.offset);
  // Each count draws seven kinds of numbers. The 6 after 90002 checks the place where the large
  // calls left the generators.
  expect_same_calls(p, {4u, 10u, 90002u, 6u});
}

// After normal pairs, which step a state twice for one element, a new seed
// keeps each state's place and an offset starts afresh.
TEST(CurandOracleMrgPosition, ReseedingAndOffsetsAfterNormals) {
  if (!curand().loaded()) GTEST_SKIP() << curand().absent;
  Pair<MrgGenerator> p(CURAND_RNG_PSEUDO_MRG32K3A, 5);
  ASSERT_NE(p.library, nullptr) << "curandCreateGeneratorHost failed";
  std::vector<float> fa(1000), fb(1000);
  // These draws leave the states at places that a plain count of numbers does not give, which is
  // what the reseeding below has to preserve.
  ASSERT_EQ(curandGenerateNormal(p.library, fa.data(), 1000, 0, 1), CURAND_STATUS_SUCCESS);
  p.ours.generate_normal(fb.data(), 1000, 0, 1);
  EXPECT_EQ(first_difference(fa, fb), "");
  // 5 is the seed already in use and 6 a new one. The second pass also starts after all the draws
  // of the first, doubles included.
  for (std::uint64_t seed : {5ull, 6ull}) {
    ASSERT_EQ(curandSetPseudoRandomGeneratorSeed(p.library, seed), CURAND_STATUS_SUCCESS);
    p.ours.set_seed(seed);
    expect_same_calls(p, {4u, 100000u});
  }
  p.set_offset(17);
  expect_same_calls(p, {4u, 100000u});
}

// Calls large enough to be shared among threads, in both orders, from an
// offset inside a row.
TEST(CurandOracleMrgPosition, LargeCallsSplitOverThreads) {
  if (!curand().loaded()) GTEST_SKIP() << curand().absent;
  for (curandOrdering_t order : {CURAND_ORDERING_PSEUDO_DEFAULT, CURAND_ORDERING_PSEUDO_LEGACY}) {
    // Adds the order to the failure messages, which would otherwise read the same for both passes.
    SCOPED_TRACE(order);
    Pair<MrgGenerator> p(CURAND_RNG_PSEUDO_MRG32K3A, 99);
    ASSERT_NE(p.library, nullptr) << "curandCreateGeneratorHost failed";
    ASSERT_EQ(curandSetGeneratorOrdering(p.library, order), CURAND_STATUS_SUCCESS);
    p.ours.set_state_count(order == CURAND_ORDERING_PSEUDO_LEGACY ? MrgGenerator::legacy_state_count
                                                                  : MrgGenerator::default_state_count);
    // Set on our side only, as it must not affect the numbers, just how the work is shared out.
    p.ours.set_thread_limit(4);
    p.set_offset(1001);
    // From offset 1001 the calls end at 4195310, 4195313 and 7195314. The call of 3 in between
    // shows whether the split call left the position right.
    for (std::size_t n : {(std::size_t{1} << 22) + 5, std::size_t{3}, std::size_t{3000001}}) {
      std::vector<std::uint32_t> a(n), b(n);
      ASSERT_EQ(curandGenerate(p.library, a.data(), n), CURAND_STATUS_SUCCESS);
      p.ours.generate(b.data(), n);
      EXPECT_EQ(first_difference(a, b), "") << "integers, " << n;
    }
    // 2097152 doubles, with a mean and deviation other than 0 and 1, so that the scaling is
    // compared too.
    std::vector<double> da(1 << 21), db(1 << 21);
    ASSERT_EQ(curandGenerateNormalDouble(p.library, da.data(), da.size(), 1.0, 2.0), CURAND_STATUS_SUCCESS);
    p.ours.generate_normal_double(db.data(), db.size(), 1.0, 2.0);
    EXPECT_EQ(first_difference(da, db), "") << "normal doubles";
  }
}

// As for the Xorwow cases, the names must remain distinct once punctuation turns into underscores:
// "default order, seed 0" becomes "default_order__seed_0".
INSTANTIATE_TEST_SUITE_P(Cases, CurandOracleMrg, ::testing::ValuesIn(mrg_cases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

}  // namespace
