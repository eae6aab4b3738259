// __half and __nv_bfloat16 against a reference written here: the formats'
// values listed from their definition (ldexp of fraction and exponent), and
// rounding by locating a value between two neighbours of that list and
// comparing it with their midpoint, exactly, in long double. Conversions are
// checked on every 16-bit pattern and on a dense sample of floats and
// doubles (ties, their neighbours, subnormals, overflow, NaN), arithmetic
// against float-then-round (fma against the exact sum), in kernels and on
// the host.
#include <gtest/gtest.h>

#include <cuda_bf16.h>
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The bits of one type seen as another (C++20's std::bit_cast; the test
// builds at C++17 too).
template <class To, class From>
To same_bits(const From& from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

static_assert(sizeof(__half) == 2 && alignof(__half) == 2);
static_assert(sizeof(__half2) == 4 && alignof(__half2) == 4);
static_assert(sizeof(__nv_bfloat16) == 2 && alignof(__nv_bfloat16) == 2);
static_assert(sizeof(__nv_bfloat162) == 4 && alignof(__nv_bfloat162) == 4);
static_assert(std::is_same_v<half, __half> && std::is_same_v<half2, __half2>);
static_assert(std::is_same_v<nv_bfloat16, __nv_bfloat16> && std::is_same_v<nv_bfloat162, __nv_bfloat162>);
static_assert(std::is_trivially_copyable_v<__half> && std::is_trivially_copyable_v<__nv_bfloat162>);

enum class Mode { nearest, toward_zero, down, up };
constexpr Mode kModes[] = {Mode::nearest, Mode::toward_zero, Mode::down, Mode::up};
constexpr std::uint16_t kCanonicalNan = 0x7fff;

// A 16-bit format's non-negative finite values, by bit pattern.
struct Reference {
  int fraction_bits;
  std::uint16_t infinity;
  std::vector<long double> values;

  explicit Reference(int exponent_bits) : fraction_bits(15 - exponent_bits) {
    const int bias = (1 << (exponent_bits - 1)) - 1;
    infinity = static_cast<std::uint16_t>(((1 << exponent_bits) - 1) << fraction_bits);
    for (unsigned bits = 0; bits < infinity; ++bits) {
      const int field = static_cast<int>(bits >> fraction_bits);
      const long double fraction = bits & ((1u << fraction_bits) - 1);
      values.push_back(field == 0
                           ? ldexpl(fraction, 1 - bias - fraction_bits)
                           : ldexpl(fraction + ldexpl(1, fraction_bits), field - bias - fraction_bits));
    }
  }

  // The value of a pattern; NaN for NaNs.
  long double value(std::uint16_t bits) const {
    const long double magnitude = (bits & 0x7fff) < infinity    ? values[bits & 0x7fff]
                                  : (bits & 0x7fff) == infinity ? HUGE_VALL
                                                                : NAN;
    return bits & 0x8000 ? -magnitude : magnitude;
  }

  // x rounded in the mode; the exact value is x plus something of the sign
  // of residual, smaller than anything that matters here.
  std::uint16_t round(long double x, Mode mode, int residual = 0) const {
    if (std::isnan(x)) return kCanonicalNan;
    const bool negative = std::signbit(x);
    const std::uint16_t sign = negative ? 0x8000 : 0;
    const long double m = fabsl(x);
    if (std::isinf(m)) return sign | infinity;
    const int away = negative ? -residual : residual;  // the residual's sign on the magnitude
    std::size_t low = std::upper_bound(values.begin(), values.end(), m) - values.begin() - 1;
    if (values[low] == m) {
      if (away == 0) return static_cast<std::uint16_t>(sign | low);
      if (away < 0) --low;  // just below a value of the format
    }
    const long double next = low + 1 < values.size() ? values[low + 1] : 2 * values[low] - values[low - 1];
    const long double mid = (values[low] + next) / 2;
    const int side = m < mid ? -1 : (m > mid ? 1 : away);
    std::size_t chosen = low;
    switch (mode) {
      case Mode::nearest:
        chosen = side < 0 ? low : (side > 0 ? low + 1 : (low % 2 == 0 ? low : low + 1));
        break;
      case Mode::toward_zero: break;
      case Mode::down: chosen = negative ? low + 1 : low; break;
      case Mode::up: chosen = negative ? low : low + 1; break;
    }
    return static_cast<std::uint16_t>(sign | chosen);  // low + 1 past the finite ones is infinity
  }
};

const Reference& binary16() {
  static const Reference r(5);
  return r;
}
const Reference& bfloat16() {
  static const Reference r(8);
  return r;
}

// What the test needs of each type, through CUDA's names.
struct Half {
  using T = __half;
  using T2 = __half2;
  static const Reference& reference() { return binary16(); }
  static std::uint16_t bits(T v) { return __half_as_ushort(v); }
  static T of(std::uint16_t b) { return __ushort_as_half(b); }
  static float to_float(T v) { return __half2float(v); }
  static T from_double(double x) { return __double2half(x); }
  static T from_float(float x, Mode mode) {
    switch (mode) {
      case Mode::toward_zero: return __float2half_rz(x);
      case Mode::down: return __float2half_rd(x);
      case Mode::up: return __float2half_ru(x);
      case Mode::nearest: break;
    }
    return __float2half_rn(x);
  }
};
struct Bfloat16 {
  using T = __nv_bfloat16;
  using T2 = __nv_bfloat162;
  static const Reference& reference() { return bfloat16(); }
  static std::uint16_t bits(T v) { return __bfloat16_as_ushort(v); }
  static T of(std::uint16_t b) { return __ushort_as_bfloat16(b); }
  static float to_float(T v) { return __bfloat162float(v); }
  static T from_double(double x) { return __double2bfloat16(x); }
  static T from_float(float x, Mode mode) {
    switch (mode) {
      case Mode::toward_zero: return __float2bfloat16_rz(x);
      case Mode::down: return __float2bfloat16_rd(x);
      case Mode::up: return __float2bfloat16_ru(x);
      case Mode::nearest: break;
    }
    return __float2bfloat16_rn(x);
  }
};

std::string hex(unsigned v) {
  char text[16];
  snprintf(text, sizeof text, "0x%04x", v);
  return text;
}
std::uint32_t float_bits(float x) { return same_bits<std::uint32_t>(x); }

// Expects the pattern a conversion or operation gave to be the reference's;
// a NaN is the canonical one.
#define EXPECT_PATTERN(got, want, what) EXPECT_EQ(hex(got), hex(want)) << what

// Device memory holding n elements, copied in and out whole.
template <class T>
class DeviceArray {
 public:
  explicit DeviceArray(std::size_t n) : n_(n) { EXPECT_EQ(cudaMalloc(&data_, n * sizeof(T)), cudaSuccess); }
  DeviceArray(const DeviceArray&) = delete;
  DeviceArray& operator=(const DeviceArray&) = delete;
  ~DeviceArray() { cudaFree(data_); }
  T* get() const { return data_; }
  void upload(const std::vector<T>& host) {
    EXPECT_EQ(cudaMemcpy(data_, host.data(), n_ * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  std::vector<T> download() const {
    std::vector<T> host(n_);
    EXPECT_EQ(cudaMemcpy(host.data(), data_, n_ * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }

 private:
  std::size_t n_;
  T* data_ = nullptr;
};

template <class Type>
class HalfPrecision : public ::testing::Test {};
using Types = ::testing::Types<Half, Bfloat16>;
class TypeNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, Half> ? "half" : "bfloat16";
  }
};
TYPED_TEST_SUITE(HalfPrecision, Types, TypeNames);

// Every pattern, widened in a kernel, through the constructor and the
// conversion operator, and narrowed back.
template <class Type>
__global__ void widenAndNarrow(float* widened, unsigned short* back) {
  const unsigned bits = blockIdx.x * blockDim.x + threadIdx.x;
  const typename Type::T v = Type::of(static_cast<std::uint16_t>(bits));
  widened[bits] = Type::to_float(v);
  back[bits] = Type::bits(Type::from_float(static_cast<float>(v), Mode::nearest));
}

TYPED_TEST(HalfPrecision, EveryPatternWidensExactlyAndNarrowsBack) {
  using Type = TypeParam;
  const Reference& ref = Type::reference();
  constexpr int n = 1 << 16;
  DeviceArray<float> widened_on_device(n);
  DeviceArray<unsigned short> back_on_device(n);
  widenAndNarrow<Type><<<n / 256, 256>>>(widened_on_device.get(), back_on_device.get());
  const std::vector<float> widened = widened_on_device.download();
  const std::vector<unsigned short> back = back_on_device.download();
  for (unsigned bits = 0; bits < n; ++bits) {
    const long double want = ref.value(static_cast<std::uint16_t>(bits));
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(widened[bits])) << hex(bits);
      // Sign and payload kept, quiet.
      EXPECT_EQ(float_bits(widened[bits]) >> 31, bits >> 15) << hex(bits);
      EXPECT_NE(float_bits(widened[bits]) & 0x400000u, 0u) << hex(bits);
      EXPECT_PATTERN(back[bits], kCanonicalNan, "NaN " << hex(bits));
      continue;
    }
    ASSERT_EQ(static_cast<long double>(widened[bits]), want) << hex(bits);
    ASSERT_EQ(std::signbit(widened[bits]), (bits & 0x8000) != 0) << hex(bits);
    EXPECT_PATTERN(back[bits], bits, "round trip");
    const double d = Type::to_float(Type::of(static_cast<std::uint16_t>(bits)));
    EXPECT_PATTERN(Type::bits(Type::from_double(d)), bits, "from double");
    EXPECT_PATTERN(Type::bits(typename Type::T(d)), bits, "constructed from double");
  }
}

// Each format value, the midpoints to its neighbour (the ties) and the
// floats next to both; beyond the largest value, overflow; below the
// smallest, underflow; every NaN class; and a spread of arbitrary floats.
template <class Type>
std::vector<float> floatSample() {
  const Reference& ref = Type::reference();
  std::vector<float> sample;
  const auto near = [&](float x) {
    for (const float s : {x, -x}) {
      sample.push_back(s);
      sample.push_back(std::nextafter(s, HUGE_VALF));
      sample.push_back(std::nextafter(s, -HUGE_VALF));
    }
  };
  for (std::size_t i = 0; i < ref.values.size(); ++i) {
    const long double next =
        i + 1 < ref.values.size() ? ref.values[i + 1] : 2 * ref.values[i] - ref.values[i - 1];
    near(static_cast<float>(ref.values[i]));
    if (next / 2 + ref.values[i] / 2 <= std::numeric_limits<float>::max())
      near(static_cast<float>((ref.values[i] + next) / 2));
  }
  for (const float x :
       {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
        std::numeric_limits<float>::max(), HUGE_VALF, 1e-30f, 1e-8f, 3e-8f, 6e-8f, 1e5f, 1e30f})
    near(x);
  for (const std::uint32_t nan : {0x7fc00000u, 0x7f800001u, 0xffc00001u, 0x7fffffffu})
    sample.push_back(same_bits<float>(nan));
  std::uint32_t state = 2463534242u;  // xorshift32: fixed, so every run tests the same floats
  for (int i = 0; i < (1 << 18); ++i) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    sample.push_back(same_bits<float>(state));
  }
  return sample;
}

template <class Type>
__global__ void narrowInEveryMode(const float* in, unsigned short* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  for (int m = 0; m < 4; ++m) out[4 * i + m] = Type::bits(Type::from_float(in[i], kModes[m]));
}

TYPED_TEST(HalfPrecision, FloatsRoundInEveryModeAsTheReference) {
  using Type = TypeParam;
  const Reference& ref = Type::reference();
  const std::vector<float> sample = floatSample<Type>();
  const int n = static_cast<int>(sample.size());
  DeviceArray<float> in(n);
  DeviceArray<unsigned short> out_on_device(4 * n);
  in.upload(sample);
  narrowInEveryMode<Type><<<(n + 255) / 256, 256>>>(in.get(), out_on_device.get(), n);
  const std::vector<unsigned short> out = out_on_device.download();
  int failures = 0;
  for (int i = 0; i < n && failures < 20; ++i)
    for (int m = 0; m < 4; ++m) {
      const std::uint16_t want = ref.round(sample[i], kModes[m]);
      if (out[4 * i + m] != want) {
        ++failures;
        ADD_FAILURE() << "float " << hex(float_bits(sample[i])) << " (" << sample[i] << ") mode " << m
                      << ": got " << hex(out[4 * i + m]) << ", want " << hex(want);
      }
    }
  // The constructor and __float2half/__float2bfloat16 round to nearest too.
  for (const float x : sample) {
    const std::uint16_t want = ref.round(x, Mode::nearest);
    ASSERT_EQ(hex(Type::bits(typename Type::T(x))), hex(want)) << x;
  }
}

// Edge values with their patterns written out, in the four modes (round to
// nearest even, toward zero, down, up): ties to even, overflow to infinity
// or to the largest finite value as the mode says, subnormals and their
// ties, underflow to zero, NaN. A check independent of the reference above.
struct EdgeCase {
  std::uint32_t in;      // the float's bits
  std::uint16_t out[4];  // rn, rz, rd, ru
};

const EdgeCase kHalfEdges[] = {
    {0x3f800000, {0x3c00, 0x3c00, 0x3c00, 0x3c00}},  // 1
    {0x3f801000, {0x3c00, 0x3c00, 0x3c00, 0x3c01}},  // 1 + 2^-11: a tie, to the even 1
    {0x3f803000, {0x3c02, 0x3c01, 0x3c01, 0x3c02}},  // 1 + 3 * 2^-11: a tie, to the even 0x3c02
    {0xbf801000, {0xbc00, 0xbc00, 0xbc01, 0xbc00}},  // -(1 + 2^-11)
    {0x45001000, {0x6800, 0x6800, 0x6800, 0x6801}},  // 2049: a tie between 2048 and 2050
    {0x3dcccccd, {0x2e66, 0x2e66, 0x2e66, 0x2e67}},  // 0.1
    {0xbdcccccd, {0xae66, 0xae66, 0xae67, 0xae66}},  // -0.1
    {0x477fe000, {0x7bff, 0x7bff, 0x7bff, 0x7bff}},  // 65504, the largest finite
    {0x477fefff, {0x7bff, 0x7bff, 0x7bff, 0x7c00}},  // just below the midpoint to 65536
    {0x477ff000, {0x7c00, 0x7bff, 0x7bff, 0x7c00}},  // 65520: the tie goes to infinity
    {0x47c35000, {0x7c00, 0x7bff, 0x7bff, 0x7c00}},  // 1e5
    {0xc7c35000, {0xfc00, 0xfbff, 0xfc00, 0xfbff}},  // -1e5
    {0x7f7fffff, {0x7c00, 0x7bff, 0x7bff, 0x7c00}},  // the largest float
    {0x7f800000, {0x7c00, 0x7c00, 0x7c00, 0x7c00}},  // infinity
    {0xff800000, {0xfc00, 0xfc00, 0xfc00, 0xfc00}},  // -infinity
    {0x38800000, {0x0400, 0x0400, 0x0400, 0x0400}},  // 2^-14, the smallest normal
    {0x387fc000, {0x03ff, 0x03ff, 0x03ff, 0x03ff}},  // 2^-14 - 2^-24, the largest subnormal
    {0x387fe000, {0x0400, 0x03ff, 0x03ff, 0x0400}},  // a tie between them: to the even 0x0400
    {0x33800000, {0x0001, 0x0001, 0x0001, 0x0001}},  // 2^-24, the smallest subnormal
    {0x33000000, {0x0000, 0x0000, 0x0000, 0x0001}},  // 2^-25: a tie with zero
    {0x33000001, {0x0001, 0x0000, 0x0000, 0x0001}},  // just above it
    {0x33c00000, {0x0002, 0x0001, 0x0001, 0x0002}},  // 3 * 2^-25: a tie, to the even 0x0002
    {0xb2800000, {0x8000, 0x8000, 0x8001, 0x8000}},  // -2^-26: underflow keeps the sign
    {0x00000001, {0x0000, 0x0000, 0x0000, 0x0001}},  // the smallest float
    {0x80000000, {0x8000, 0x8000, 0x8000, 0x8000}},  // -0
    {0x7fc00000, {0x7fff, 0x7fff, 0x7fff, 0x7fff}},  // NaN: the canonical one
    {0xff800001, {0x7fff, 0x7fff, 0x7fff, 0x7fff}},  // a negative signalling NaN too
};

const EdgeCase kBfloat16Edges[] = {
    {0x3f800000, {0x3f80, 0x3f80, 0x3f80, 0x3f80}},  // 1
    {0x3f808000, {0x3f80, 0x3f80, 0x3f80, 0x3f81}},  // 1 + 2^-8: a tie, to the even 1
    {0x3f818000, {0x3f82, 0x3f81, 0x3f81, 0x3f82}},  // 1 + 3 * 2^-8: a tie, to the even 0x3f82
    {0xbf808000, {0xbf80, 0xbf80, 0xbf81, 0xbf80}},  // -(1 + 2^-8)
    {0x43808000, {0x4380, 0x4380, 0x4380, 0x4381}},  // 257: a tie between 256 and 258
    {0x3dcccccd, {0x3dcd, 0x3dcc, 0x3dcc, 0x3dcd}},  // 0.1
    {0xbdcccccd, {0xbdcd, 0xbdcc, 0xbdcd, 0xbdcc}},  // -0.1
    {0x7f7f0000, {0x7f7f, 0x7f7f, 0x7f7f, 0x7f7f}},  // the largest finite
    {0x7f7f7fff, {0x7f7f, 0x7f7f, 0x7f7f, 0x7f80}},  // just below the midpoint to 2^128
    {0x7f7f8000, {0x7f80, 0x7f7f, 0x7f7f, 0x7f80}},  // the tie goes to infinity
    {0x7f7fffff, {0x7f80, 0x7f7f, 0x7f7f, 0x7f80}},  // the largest float
    {0xff7fffff, {0xff80, 0xff7f, 0xff80, 0xff7f}},  // its negative
    {0x7f800000, {0x7f80, 0x7f80, 0x7f80, 0x7f80}},  // infinity
    {0xff800000, {0xff80, 0xff80, 0xff80, 0xff80}},  // -infinity
    {0x007fffff, {0x0080, 0x007f, 0x007f, 0x0080}},  // the largest float subnormal
    {0x00010000, {0x0001, 0x0001, 0x0001, 0x0001}},  // 2^-133, the smallest subnormal
    {0x00008000, {0x0000, 0x0000, 0x0000, 0x0001}},  // 2^-134: a tie with zero
    {0x00018000, {0x0002, 0x0001, 0x0001, 0x0002}},  // 3 * 2^-134: a tie, to the even 0x0002
    {0x80008001, {0x8001, 0x8000, 0x8001, 0x8000}},  // just past the tie, negative
    {0x00000001, {0x0000, 0x0000, 0x0000, 0x0001}},  // the smallest float
    {0x80000001, {0x8000, 0x8000, 0x8001, 0x8000}},  // its negative
    {0x80000000, {0x8000, 0x8000, 0x8000, 0x8000}},  // -0
    {0x7fc00000, {0x7fff, 0x7fff, 0x7fff, 0x7fff}},  // NaN: the canonical one
    {0xff800001, {0x7fff, 0x7fff, 0x7fff, 0x7fff}},  // a negative signalling NaN too
};

template <class Type>
const std::vector<EdgeCase> edges() {
  if constexpr (std::is_same_v<Type, Half>)
    return {std::begin(kHalfEdges), std::end(kHalfEdges)};
  else
    return {std::begin(kBfloat16Edges), std::end(kBfloat16Edges)};
}

TYPED_TEST(HalfPrecision, EdgeValuesRoundToTheirKnownPatterns) {
  using Type = TypeParam;
  const std::vector<EdgeCase> cases = edges<Type>();
  const int n = static_cast<int>(cases.size());
  std::vector<float> in;
  for (const EdgeCase& c : cases) in.push_back(same_bits<float>(c.in));
  DeviceArray<float> in_on_device(n);
  DeviceArray<unsigned short> out_on_device(4 * n);
  in_on_device.upload(in);
  narrowInEveryMode<Type><<<1, n>>>(in_on_device.get(), out_on_device.get(), n);
  const std::vector<unsigned short> out = out_on_device.download();
  for (int i = 0; i < n; ++i)
    for (int m = 0; m < 4; ++m) {
      EXPECT_PATTERN(out[4 * i + m], cases[i].out[m], "kernel: float " << hex(cases[i].in) << " mode " << m);
      EXPECT_PATTERN(Type::bits(Type::from_float(in[i], kModes[m])), cases[i].out[m],
                     "host: float " << hex(cases[i].in) << " mode " << m);
    }
}

// Integers to the formats and back, and arithmetic, at the same edges.
TEST(HalfPrecisionEdges, IntegersAndArithmeticGiveTheirKnownPatterns) {
  struct FromInteger {
    const char* what;
    std::uint16_t got[4], want[4];
  };
#define FROM_HALF(name, value)                                                       \
  {                                                                                  \
    __##name##2half_rn(value), __##name##2half_rz(value), __##name##2half_rd(value), \
        __##name##2half_ru(value)                                                    \
  }
#define FROM_BFLOAT16(name, value)                                                               \
  {                                                                                              \
    __##name##2bfloat16_rn(value), __##name##2bfloat16_rz(value), __##name##2bfloat16_rd(value), \
        __##name##2bfloat16_ru(value)                                                            \
  }
  const auto bits = [](auto four) {
    std::array<std::uint16_t, 4> b;
    for (int m = 0; m < 4; ++m) b[m] = same_bits<std::uint16_t>(four[m]);
    return b;
  };
  const std::vector<std::tuple<const char*, std::array<std::uint16_t, 4>, std::array<std::uint16_t, 4>>>
      ints = {
          {"half 2049", bits(std::array<__half, 4> FROM_HALF(int, 2049)), {0x6800, 0x6800, 0x6800, 0x6801}},
          {"half 2051", bits(std::array<__half, 4> FROM_HALF(int, 2051)), {0x6802, 0x6801, 0x6801, 0x6802}},
          {"half -2049", bits(std::array<__half, 4> FROM_HALF(int, -2049)), {0xe800, 0xe800, 0xe801, 0xe800}},
          {"half 65520", bits(std::array<__half, 4> FROM_HALF(int, 65520)), {0x7c00, 0x7bff, 0x7bff, 0x7c00}},
          {"half INT_MAX",
           bits(std::array<__half, 4> FROM_HALF(int, INT_MAX)),
           {0x7c00, 0x7bff, 0x7bff, 0x7c00}},
          {"half INT_MIN",
           bits(std::array<__half, 4> FROM_HALF(int, INT_MIN)),
           {0xfc00, 0xfbff, 0xfc00, 0xfbff}},
          {"half UINT_MAX",
           bits(std::array<__half, 4> FROM_HALF(uint, UINT_MAX)),
           {0x7c00, 0x7bff, 0x7bff, 0x7c00}},
          {"half ull 2^64-1",
           bits(std::array<__half, 4> FROM_HALF(ull, ~0ull)),
           {0x7c00, 0x7bff, 0x7bff, 0x7c00}},
          {"half short -1",
           bits(std::array<__half, 4> FROM_HALF(short, short{-1})),
           {0xbc00, 0xbc00, 0xbc00, 0xbc00}},
          {"bfloat16 257",
           bits(std::array<__nv_bfloat16, 4> FROM_BFLOAT16(int, 257)),
           {0x4380, 0x4380, 0x4380, 0x4381}},
          {"bfloat16 2^24 + 1",
           bits(std::array<__nv_bfloat16, 4> FROM_BFLOAT16(int, 16777217)),
           {0x4b80, 0x4b80, 0x4b80, 0x4b81}},
          {"bfloat16 INT_MAX",
           bits(std::array<__nv_bfloat16, 4> FROM_BFLOAT16(int, INT_MAX)),
           {0x4f00, 0x4eff, 0x4eff, 0x4f00}},
          {"bfloat16 -INT_MAX",
           bits(std::array<__nv_bfloat16, 4> FROM_BFLOAT16(int, -INT_MAX)),
           {0xcf00, 0xceff, 0xcf00, 0xceff}},
          {"bfloat16 ll 2^63-1",
           bits(std::array<__nv_bfloat16, 4> FROM_BFLOAT16(ll, LLONG_MAX)),
           {0x5f00, 0x5eff, 0x5eff, 0x5f00}},
      };
#undef FROM_HALF
#undef FROM_BFLOAT16
  for (const auto& [what, got, want] : ints)
    for (int m = 0; m < 4; ++m) EXPECT_PATTERN(got[m], want[m], what << " mode " << m);

  // To integers: ties to even, directed modes, saturation, NaN.
  const __half h2_5 = __ushort_as_half(0x4100), hm2_5 = __ushort_as_half(0xc100),
               h3_5 = __ushort_as_half(0x4300);
  const __half hinf = __ushort_as_half(0x7c00), hnan = __ushort_as_half(0x7fff);
  const __nv_bfloat16 b1_5 = __ushort_as_bfloat16(0x3fc0), bm0_5 = __ushort_as_bfloat16(0xbf00);
  const __nv_bfloat16 big = __ushort_as_bfloat16(0x4f33);  // about 3e9
  const std::vector<std::tuple<const char*, long long, long long>> to = {
      {"2.5 rn", __half2int_rn(h2_5), 2},
      {"2.5 rz", __half2int_rz(h2_5), 2},
      {"2.5 rd", __half2int_rd(h2_5), 2},
      {"2.5 ru", __half2int_ru(h2_5), 3},
      {"-2.5 rn", __half2int_rn(hm2_5), -2},
      {"-2.5 rd", __half2int_rd(hm2_5), -3},
      {"-2.5 ru", __half2int_ru(hm2_5), -2},
      {"3.5 rn", __half2int_rn(h3_5), 4},
      {"65504 to short", __half2short_rn(__ushort_as_half(0x7bff)), SHRT_MAX},
      {"-1 to unsigned", __half2uint_rn(__ushort_as_half(0xbc00)), 0},
      {"inf to int", __half2int_rz(hinf), INT_MAX},
      {"-inf to int", __half2int_rz(__hneg(hinf)), INT_MIN},
      {"inf to ushort", __half2ushort_rn(hinf), USHRT_MAX},
      {"NaN to int", __half2int_rn(hnan), 0},
      {"NaN to long long", __half2ll_rn(hnan), LLONG_MIN},
      {"NaN to unsigned long long", static_cast<long long>(__half2ull_rn(hnan)), LLONG_MIN},
      {"bf16 1.5 rn", __bfloat162int_rn(b1_5), 2},
      {"bf16 1.5 rz", __bfloat162int_rz(b1_5), 1},
      {"bf16 -0.5 rn", __bfloat162int_rn(bm0_5), 0},
      {"bf16 -0.5 rd", __bfloat162int_rd(bm0_5), -1},
      {"bf16 3e9 to int", __bfloat162int_rn(big), INT_MAX},
      {"bf16 3e9 to unsigned", __bfloat162uint_rn(big), 3003121664ll},
      {"bf16 -3e9 to unsigned", __bfloat162uint_rd(__hneg(big)), 0},
  };
  for (const auto& [what, got, want] : to) EXPECT_EQ(got, want) << what;

  // Arithmetic rounded once to nearest even.
  const auto h = [](unsigned b) { return __ushort_as_half(static_cast<unsigned short>(b)); };
  const auto b = [](unsigned v) { return __ushort_as_bfloat16(static_cast<unsigned short>(v)); };
  const std::vector<std::tuple<const char*, std::uint16_t, std::uint16_t>> arithmetic = {
      {"65504 + 16: a tie, to infinity", __half_as_ushort(__hadd(h(0x7bff), h(0x4c00))), 0x7c00},
      {"65504 + 8: below the tie", __half_as_ushort(__hadd(h(0x7bff), h(0x4800))), 0x7bff},
      {"1 + 2^-11: a tie, to 1", __half_as_ushort(__hadd(h(0x3c00), h(0x1000))), 0x3c00},
      {"(1 + 2^-10) + 2^-11: a tie, up to even", __half_as_ushort(__hadd(h(0x3c01), h(0x1000))), 0x3c02},
      {"2^-24 * 0.5: a tie, to 0", __half_as_ushort(__hmul(h(0x0001), h(0x3800))), 0x0000},
      {"3 * 2^-24 * 0.5: a tie, to even", __half_as_ushort(__hmul(h(0x0003), h(0x3800))), 0x0002},
      {"-2^-24 * 0.5 keeps the sign", __half_as_ushort(__hmul(h(0x8001), h(0x3800))), 0x8000},
      {"2^-14 - 2^-24", __half_as_ushort(__hsub(h(0x0400), h(0x0001))), 0x03ff},
      {"1 / 3", __half_as_ushort(__hdiv(h(0x3c00), h(0x4200))), 0x3555},
      {"256 * 256 overflows", __half_as_ushort(__hmul(h(0x5c00), h(0x5c00))), 0x7c00},
      {"inf - inf", __half_as_ushort(__hsub(h(0x7c00), h(0x7c00))), 0x7fff},
      {"0 * inf", __half_as_ushort(__hmul(h(0x0000), h(0x7c00))), 0x7fff},
      {"fma (1 + 2^-10)^2 - (1 + 2^-9), once", __half_as_ushort(__hfma(h(0x3c01), h(0x3c01), h(0xbc02))),
       0x0010},
      {"bf16 1 + 2^-8: a tie, to 1", __bfloat16_as_ushort(__hadd(b(0x3f80), b(0x3b80))), 0x3f80},
      {"bf16 largest + half an ulp: to infinity", __bfloat16_as_ushort(__hadd(b(0x7f7f), b(0x7b00))), 0x7f80},
      {"bf16 2^-133 * 0.5: a tie, to 0", __bfloat16_as_ushort(__hmul(b(0x0001), b(0x3f00))), 0x0000},
      {"bf16 1 / 3", __bfloat16_as_ushort(__hdiv(b(0x3f80), b(0x4040))), 0x3eab},
      {"bf16 inf - inf", __bfloat16_as_ushort(__hsub(b(0x7f80), b(0x7f80))), 0x7fff},
      {"bf16 fma (1 + 2^-7)^2 - (1 + 2^-6), once",
       __bfloat16_as_ushort(__hfma(b(0x3f81), b(0x3f81), b(0xbf82))), 0x3880},
  };
  for (const auto& [what, got, want] : arithmetic) EXPECT_PATTERN(got, want, what);
}

// Doubles just off a tie, by less than a float can tell, round to the
// nearer side: once, from the double.
TYPED_TEST(HalfPrecision, DoublesRoundOnceNeverThroughFloat) {
  using Type = TypeParam;
  const Reference& ref = Type::reference();
  for (std::size_t i = 0; i + 1 < ref.values.size(); ++i) {
    const double mid = static_cast<double>((ref.values[i] + ref.values[i + 1]) / 2);
    for (const double x : {mid, mid * (1 + 0x1p-40), mid * (1 - 0x1p-40), -mid * (1 + 0x1p-40)})
      ASSERT_EQ(hex(Type::bits(Type::from_double(x))), hex(ref.round(x, Mode::nearest))) << x;
  }
  for (const double x : {1e300, -1e300, 1e-300, -1e-300, 4.9e-324, static_cast<double>(NAN), HUGE_VAL})
    EXPECT_EQ(hex(Type::bits(Type::from_double(x))), hex(ref.round(x, Mode::nearest))) << x;
}

// ---------------------------------------------------------------------------
// Integers

template <class Integer>
Integer referenceToInteger(long double x, Mode mode) {
  using limits = std::numeric_limits<Integer>;
  if (std::isnan(x)) return sizeof(Integer) == 8 ? static_cast<Integer>(1ull << 63) : Integer{0};
  const long double r = mode == Mode::nearest       ? nearbyintl(x)
                        : mode == Mode::toward_zero ? truncl(x)
                        : mode == Mode::down        ? floorl(x)
                                                    : ceill(x);
  if (r <= static_cast<long double>(limits::lowest())) return limits::lowest();
  if (r >= static_cast<long double>(limits::max())) return limits::max();
  return static_cast<Integer>(r);
}

// One integer type's eight conversions of one format.
template <class Integer, class T>
struct IntegerConversions {
  const char* name;
  Integer (*to[4])(T);
  T (*from[4])(Integer);
};

#define HALF_CONVERSIONS(I, name)                                                           \
  IntegerConversions<I, __half> {                                                           \
#I, {__half2##name##_rn, __half2##name##_rz, __half2##name##_rd, __half2##name##_ru },  \
         {__##name##2half_rn, __##name##2half_rz, __##name##2half_rd, __##name##2half_ru }, \
  }
#define BFLOAT16_CONVERSIONS(I, name)                                                                       \
  IntegerConversions<I, __nv_bfloat16> {                                                                    \
#I, {__bfloat162##name##_rn, __bfloat162##name##_rz, __bfloat162##name##_rd, __bfloat162##name##_ru },  \
         {__##name##2bfloat16_rn, __##name##2bfloat16_rz, __##name##2bfloat16_rd, __##name##2bfloat16_ru }, \
  }

template <class Type, class Integer>
void checkIntegerConversions(const IntegerConversions<Integer, typename Type::T>& c) {
  const Reference& ref = Type::reference();
  for (unsigned bits = 0; bits < (1u << 16); ++bits) {
    const long double x = ref.value(static_cast<std::uint16_t>(bits));
    for (int m = 0; m < 4; ++m)
      ASSERT_EQ(c.to[m](Type::of(static_cast<std::uint16_t>(bits))),
                referenceToInteger<Integer>(x, kModes[m]))
          << c.name << " of " << hex(bits) << " mode " << m;
  }
  std::vector<long long> values;
  for (long long v = -70000; v <= 70000; ++v) values.push_back(v);
  for (int shift = 16; shift < 64; ++shift)
    for (const long long d : {-1ll, 0ll, 1ll}) {
      values.push_back(static_cast<long long>((1ull << shift) + d));
      values.push_back(static_cast<long long>(0 - ((1ull << shift) + d)));  // wraps at 2^63, no overflow
      values.push_back(static_cast<long long>((3ull << (shift - 2)) + d));
    }
  for (const long long v : values) {
    if (v < static_cast<long long>(std::numeric_limits<Integer>::lowest()) ||
        (v > 0 && static_cast<unsigned long long>(v) > std::numeric_limits<Integer>::max()))
      continue;
    const auto i = static_cast<Integer>(v);
    for (int m = 0; m < 4; ++m)
      ASSERT_EQ(hex(Type::bits(c.from[m](i))), hex(ref.round(static_cast<long double>(i), kModes[m])))
          << c.name << " " << v << " mode " << m;
  }
  const Integer extremes[] = {std::numeric_limits<Integer>::lowest(), std::numeric_limits<Integer>::max()};
  for (const Integer i : extremes)
    for (int m = 0; m < 4; ++m)
      ASSERT_EQ(hex(Type::bits(c.from[m](i))), hex(ref.round(static_cast<long double>(i), kModes[m])))
          << c.name;
}

TEST(HalfPrecisionIntegers, HalfConvertsEveryPatternAndRoundsIntegersInEveryMode) {
  checkIntegerConversions<Half>(HALF_CONVERSIONS(short, short));
  checkIntegerConversions<Half>(HALF_CONVERSIONS(unsigned short, ushort));
  checkIntegerConversions<Half>(HALF_CONVERSIONS(int, int));
  checkIntegerConversions<Half>(HALF_CONVERSIONS(unsigned, uint));
  checkIntegerConversions<Half>(HALF_CONVERSIONS(long long, ll));
  checkIntegerConversions<Half>(HALF_CONVERSIONS(unsigned long long, ull));
}

TEST(HalfPrecisionIntegers, Bfloat16ConvertsEveryPatternAndRoundsIntegersInEveryMode) {
  checkIntegerConversions<Bfloat16>(BFLOAT16_CONVERSIONS(short, short));
  checkIntegerConversions<Bfloat16>(BFLOAT16_CONVERSIONS(unsigned short, ushort));
  checkIntegerConversions<Bfloat16>(BFLOAT16_CONVERSIONS(int, int));
  checkIntegerConversions<Bfloat16>(BFLOAT16_CONVERSIONS(unsigned, uint));
  checkIntegerConversions<Bfloat16>(BFLOAT16_CONVERSIONS(long long, ll));
  checkIntegerConversions<Bfloat16>(BFLOAT16_CONVERSIONS(unsigned long long, ull));
}

TEST(HalfPrecisionIntegers, CharConversionsAndConversionOperatorsTruncateAndSaturate) {
  for (unsigned bits = 0; bits < (1u << 16); ++bits) {
    const __half h = __ushort_as_half(static_cast<std::uint16_t>(bits));
    const __nv_bfloat16 b = __ushort_as_bfloat16(static_cast<std::uint16_t>(bits));
    const long double x = binary16().value(static_cast<std::uint16_t>(bits));
    const long double y = bfloat16().value(static_cast<std::uint16_t>(bits));
    ASSERT_EQ(__half2char_rz(h), referenceToInteger<signed char>(x, Mode::toward_zero)) << hex(bits);
    ASSERT_EQ(__half2uchar_rz(h), referenceToInteger<unsigned char>(x, Mode::toward_zero)) << hex(bits);
    ASSERT_EQ(__bfloat162char_rz(b), referenceToInteger<signed char>(y, Mode::toward_zero)) << hex(bits);
    ASSERT_EQ(__bfloat162uchar_rz(b), referenceToInteger<unsigned char>(y, Mode::toward_zero)) << hex(bits);
    ASSERT_EQ(static_cast<int>(h), referenceToInteger<int>(x, Mode::toward_zero)) << hex(bits);
    ASSERT_EQ(static_cast<unsigned short>(b), referenceToInteger<unsigned short>(y, Mode::toward_zero))
        << hex(bits);
    ASSERT_EQ(static_cast<bool>(h), x != 0) << hex(bits);
  }
}

// ---------------------------------------------------------------------------
// Arithmetic

// Every sign and exponent with fractions at both ends and in between, the
// zeros, subnormals, the largest value, infinities and NaN; as patterns.
template <class Type>
std::vector<std::uint16_t> operandSample() {
  const int fraction_bits = Type::reference().fraction_bits;
  std::vector<std::uint16_t> sample;
  // About 40 exponents of either format: the smallest and largest few, and a
  // spread between.
  const unsigned fields = 1u << (15 - fraction_bits);
  std::vector<unsigned> chosen_fields;
  for (unsigned field = 0; field < fields; ++field)
    if (field < 4 || field + 4 >= fields || field % (fields / 32) == 0 || field == fields / 2 - 1)
      chosen_fields.push_back(field);
  for (unsigned sign : {0u, 0x8000u})
    for (unsigned field : chosen_fields)
      for (unsigned fraction : {0u, 1u, 2u, 3u, 0x15u, (1u << fraction_bits) / 2,
                                (1u << fraction_bits) / 2 + 1, (1u << fraction_bits) - 1})
        sample.push_back(static_cast<std::uint16_t>(sign | field << fraction_bits | fraction));
  std::sort(sample.begin(), sample.end());
  sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
  return sample;
}

enum Operation { kAdd, kSub, kMul, kDiv, kOperations };

template <class Type>
__global__ void arithmetic(const unsigned short* operands, int n, unsigned short* out) {
  using T = typename Type::T;
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n * n) return;
  const T a = Type::of(operands[i / n]), b = Type::of(operands[i % n]);
  const T results[] = {__hadd(a, b), __hsub(a, b), __hmul(a, b), __hdiv(a, b)};
  const T by_operator[] = {a + b, a - b, a * b, a / b};
  for (int op = 0; op < kOperations; ++op) {
    out[2 * (kOperations * i + op)] = Type::bits(results[op]);
    out[2 * (kOperations * i + op) + 1] = Type::bits(by_operator[op]);
  }
}

TYPED_TEST(HalfPrecision, ArithmeticIsFloatArithmeticRoundedOnce) {
  using Type = TypeParam;
  const Reference& ref = Type::reference();
  const std::vector<std::uint16_t> sample = operandSample<Type>();
  const int n = static_cast<int>(sample.size());
  DeviceArray<unsigned short> operands(n);
  DeviceArray<unsigned short> out_on_device(2 * kOperations * n * n);
  operands.upload(sample);
  arithmetic<Type><<<(n * n + 255) / 256, 256>>>(operands.get(), n, out_on_device.get());
  const std::vector<unsigned short> out = out_on_device.download();
  int failures = 0;
  for (int i = 0; i < n * n && failures < 20; ++i) {
    const float a = static_cast<float>(ref.value(sample[i / n])),
                b = static_cast<float>(ref.value(sample[i % n]));
    const float exact[] = {a + b, a - b, a * b, a / b};
    for (int op = 0; op < kOperations; ++op) {
      const std::uint16_t want = ref.round(exact[op], Mode::nearest);
      for (int form = 0; form < 2; ++form)
        if (out[2 * (kOperations * i + op) + form] != want) {
          ++failures;
          ADD_FAILURE() << "operation " << op << (form ? " (operator)" : "") << " of " << hex(sample[i / n])
                        << ", " << hex(sample[i % n]) << ": got "
                        << hex(out[2 * (kOperations * i + op) + form]) << ", want " << hex(want);
        }
    }
  }
}

// a * b + c rounded once: the product is exact in long double, the sum is
// taken in __float128 with its error (two-sum), and the sign of that error
// settles a value that lands on a tie.
template <class Type>
std::uint16_t referenceFma(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  const Reference& ref = Type::reference();
  const long double x = ref.value(a), y = ref.value(b), z = ref.value(c);
  const long double product = x * y;
  if (std::isnan(product) || std::isnan(z) || std::isinf(product) || std::isinf(z))
    return ref.round(product + z, Mode::nearest);
  const __float128 p = product, q = z, sum = p + q;
  const __float128 back = sum - p, error = (p - (sum - back)) + (q - back);
  const long double rounded = static_cast<long double>(sum);
  const __float128 rest = sum - static_cast<__float128>(rounded);
  const int residual = rest != 0 ? (rest > 0 ? 1 : -1) : (error > 0 ? 1 : (error < 0 ? -1 : 0));
  return ref.round(rounded, Mode::nearest, residual);
}

TYPED_TEST(HalfPrecision, FmaRoundsOnce) {
  using Type = TypeParam;
  const std::vector<std::uint16_t> sample = operandSample<Type>();
  const auto check = [](std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    const std::uint16_t want = referenceFma<Type>(a, b, c);
    const std::uint16_t got = Type::bits(__hfma(Type::of(a), Type::of(b), Type::of(c)));
    return got == want ? testing::AssertionSuccess()
                       : testing::AssertionFailure() << "fma(" << hex(a) << ", " << hex(b) << ", " << hex(c)
                                                     << "): got " << hex(got) << ", want " << hex(want);
  };
  std::uint32_t state = 88172645u;
  const auto pick = [&] {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return sample[state % sample.size()];
  };
  for (int i = 0; i < 300000; ++i) ASSERT_TRUE(check(pick(), pick(), pick()));
  // Products that almost cancel the addend, and products a hair off a tie
  // between two values of the addend's size.
  for (const std::uint16_t a : sample)
    for (const std::uint16_t b : {sample[3], sample[100], sample[sample.size() / 3]}) {
      const float product = static_cast<float>(Type::reference().value(a)) * Type::reference().value(b);
      const std::uint16_t near = Type::bits(Type::from_float(-product, Mode::nearest));
      for (const int d : {-1, 0, 1}) ASSERT_TRUE(check(a, b, static_cast<std::uint16_t>(near + d)));
      ASSERT_TRUE(check(a, b, Type::bits(Type::from_float(1.0f, Mode::nearest))));
    }
  // 1 + 2^-(p+1) * (1 + 2^-p'): past the tie only by the product's low bits.
  const int p = Type::reference().fraction_bits;
  const auto of = [](float x) { return Type::bits(Type::from_float(x, Mode::nearest)); };
  EXPECT_TRUE(check(of(std::ldexp(1.0f, -p - 1) * (1 + std::ldexp(1.0f, -p))),
                    of(1.0f + std::ldexp(1.0f, -p)), of(1.0f)));
  EXPECT_TRUE(check(of(1.0f + std::ldexp(1.0f, -p)), of(1.0f - std::ldexp(1.0f, -p - 1)), of(-1.0f)));
}

template <class Type>
struct Case {
  const char* what;
  typename Type::T got;
  float want;  // NaN: the canonical NaN
};

TYPED_TEST(HalfPrecision, SaturationReluNegationAndAbsoluteValue) {
  using Type = TypeParam;
  using T = typename Type::T;
  const auto v = [](float x) { return Type::from_float(x, Mode::nearest); };
  const T nan = Type::of(kCanonicalNan), neg_zero = Type::of(0x8000), inf = v(HUGE_VALF);
  const Case<Type> cases[] = {
      {"sat above 1", __hadd_sat(v(0.75f), v(0.5f)), 1.0f},
      {"sat inside", __hsub_sat(v(0.75f), v(0.5f)), 0.25f},
      {"sat below 0", __hmul_sat(v(-2.0f), v(3.0f)), 0.0f},
      {"sat NaN", __hadd_sat(inf, -inf), 0.0f},
      {"fma sat", __hfma_sat(v(2.0f), v(3.0f), v(-5.5f)), 0.5f},
      {"fma relu negative", __hfma_relu(v(2.0f), v(-3.0f), v(1.0f)), 0.0f},
      {"fma relu positive", __hfma_relu(v(2.0f), v(3.0f), v(1.0f)), 7.0f},
      {"fma relu NaN", __hfma_relu(nan, v(1.0f), v(1.0f)), NAN},
      {"neg", __hneg(v(1.5f)), -1.5f},
      {"unary minus", -v(2.0f), -2.0f},
      {"abs", __habs(v(-3.0f)), 3.0f},
      {"abs of -inf", __habs(-inf), HUGE_VALF},
      {"add_rn", __hadd_rn(v(1.0f), v(2.0f)), 3.0f},
      {"sub_rn", __hsub_rn(v(1.0f), v(2.0f)), -1.0f},
      {"mul_rn", __hmul_rn(v(1.5f), v(2.0f)), 3.0f},
      {"max", __hmax(v(1.0f), v(2.0f)), 2.0f},
      {"min", __hmin(v(1.0f), v(2.0f)), 1.0f},
      {"max with NaN", __hmax(nan, v(-1.0f)), -1.0f},
      {"min with NaN", __hmin(v(-1.0f), nan), -1.0f},
      {"max of NaNs", __hmax(nan, Type::of(0xffff)), NAN},
      {"max_nan", __hmax_nan(v(1.0f), nan), NAN},
      {"min_nan", __hmin_nan(nan, v(1.0f)), NAN},
      {"max_nan plain", __hmax_nan(v(1.0f), v(-4.0f)), 1.0f},
  };
  for (const Case<Type>& c : cases) {
    if (std::isnan(c.want))
      EXPECT_PATTERN(Type::bits(c.got), kCanonicalNan, c.what);
    else
      EXPECT_PATTERN(Type::bits(c.got), Type::bits(v(c.want)), c.what);
  }
  // Signs of zero: +0 ranks above -0, saturation and relu give +0.
  EXPECT_PATTERN(Type::bits(__hmax(neg_zero, v(0.0f))), 0, "max of zeros");
  EXPECT_PATTERN(Type::bits(__hmax(v(0.0f), neg_zero)), 0, "max of zeros");
  EXPECT_PATTERN(Type::bits(__hmin(v(0.0f), neg_zero)), 0x8000, "min of zeros");
  EXPECT_PATTERN(Type::bits(__hadd_sat(neg_zero, neg_zero)), 0, "sat of -0");
  EXPECT_PATTERN(Type::bits(__hneg(nan)), 0xffff, "neg flips the sign of NaN");
  EXPECT_PATTERN(Type::bits(v(1.0f) - v(1.0f)), 0, "x - x");
  EXPECT_PATTERN(Type::bits(neg_zero + neg_zero), 0x8000, "-0 + -0");
}

// Every comparison on the operand sample against float's, and the pair
// forms lane by lane.
TYPED_TEST(HalfPrecision, ComparisonsAreFloatComparisons) {
  using Type = TypeParam;
  using T = typename Type::T;
  using T2 = typename Type::T2;
  struct Comparison {
    const char* name;
    bool (*scalar)(T, T);
    T2 (*lanes)(T2, T2);
    unsigned (*mask)(T2, T2);
    bool (*both)(T2, T2);
    bool (*want)(float, float);
  };
  const Comparison comparisons[] = {
      {"eq", __heq, __heq2, __heq2_mask, __hbeq2, [](float x, float y) { return x == y; }},
      {"ne", __hne, __hne2, __hne2_mask, __hbne2, [](float x, float y) { return x < y || x > y; }},
      {"lt", __hlt, __hlt2, __hlt2_mask, __hblt2, [](float x, float y) { return x < y; }},
      {"le", __hle, __hle2, __hle2_mask, __hble2, [](float x, float y) { return x <= y; }},
      {"gt", __hgt, __hgt2, __hgt2_mask, __hbgt2, [](float x, float y) { return x > y; }},
      {"ge", __hge, __hge2, __hge2_mask, __hbge2, [](float x, float y) { return x >= y; }},
      {"equ", __hequ, __hequ2, __hequ2_mask, __hbequ2, [](float x, float y) { return !(x < y || x > y); }},
      {"neu", __hneu, __hneu2, __hneu2_mask, __hbneu2, [](float x, float y) { return x != y; }},
      {"ltu", __hltu, __hltu2, __hltu2_mask, __hbltu2, [](float x, float y) { return !(x >= y); }},
      {"leu", __hleu, __hleu2, __hleu2_mask, __hbleu2, [](float x, float y) { return !(x > y); }},
      {"gtu", __hgtu, __hgtu2, __hgtu2_mask, __hbgtu2, [](float x, float y) { return !(x <= y); }},
      {"geu", __hgeu, __hgeu2, __hgeu2_mask, __hbgeu2, [](float x, float y) { return !(x < y); }},
  };
  const Reference& ref = Type::reference();
  const std::vector<std::uint16_t> sample = operandSample<Type>();
  const T one = Type::from_float(1.0f, Mode::nearest), zero = Type::of(0);
  for (const std::uint16_t a : sample)
    for (const std::uint16_t b : sample) {
      const T x = Type::of(a), y = Type::of(b);
      const float fx = static_cast<float>(ref.value(a)), fy = static_cast<float>(ref.value(b));
      for (const Comparison& c : comparisons) {
        const bool want = c.want(fx, fy);
        ASSERT_EQ(c.scalar(x, y), want) << c.name << " " << hex(a) << " " << hex(b);
        // Lane 0 compares (x, y), lane 1 (y, x).
        const bool swapped = c.want(fy, fx);
        const T2 lanes = c.lanes(T2(x, y), T2(y, x));
        ASSERT_EQ(Type::bits(lanes.x), Type::bits(want ? one : zero)) << c.name;
        ASSERT_EQ(Type::bits(lanes.y), Type::bits(swapped ? one : zero)) << c.name;
        ASSERT_EQ(c.mask(T2(x, y), T2(y, x)), (want ? 0xffffu : 0u) | (swapped ? 0xffff0000u : 0u)) << c.name;
        ASSERT_EQ(c.both(T2(x, y), T2(y, x)), want && swapped) << c.name;
      }
      ASSERT_EQ(x == y, fx == fy);
      ASSERT_EQ(x != y, fx != fy);
      ASSERT_EQ(x < y, fx < fy);
      ASSERT_EQ(x <= y, fx <= fy);
      ASSERT_EQ(x > y, fx > fy);
      ASSERT_EQ(x >= y, fx >= fy);
    }
  for (unsigned bits = 0; bits < (1u << 16); ++bits) {
    const float f = static_cast<float>(ref.value(static_cast<std::uint16_t>(bits)));
    const T x = Type::of(static_cast<std::uint16_t>(bits));
    ASSERT_EQ(__hisnan(x), std::isnan(f)) << hex(bits);
    ASSERT_EQ(__hisinf(x), std::isinf(f) ? (f > 0 ? 1 : -1) : 0) << hex(bits);
    ASSERT_EQ(Type::bits(__hisnan2(T2(x, one)).x), Type::bits(std::isnan(f) ? one : zero));
  }
}

// Each math function on every pattern: the float function's result rounded
// once; sqrt, and the exact ones, correctly rounded.
TYPED_TEST(HalfPrecision, MathFunctionsAreFloatsRoundedOnce) {
  using Type = TypeParam;
  using T = typename Type::T;
  using T2 = typename Type::T2;
  struct Function {
    const char* name;
    T (*scalar)(T);
    T2 (*lanes)(T2);
    float (*want)(float);
  };
  const Function functions[] = {
      {"sqrt", hsqrt, h2sqrt, [](float x) { return sqrtf(x); }},
      {"rsqrt", hrsqrt, h2rsqrt, [](float x) { return 1.0f / sqrtf(x); }},
      {"rcp", hrcp, h2rcp, [](float x) { return 1.0f / x; }},
      {"exp", hexp, h2exp, [](float x) { return expf(x); }},
      {"exp2", hexp2, h2exp2, [](float x) { return exp2f(x); }},
      {"exp10", hexp10, h2exp10, [](float x) { return exp10f(x); }},
      {"log", hlog, h2log, [](float x) { return logf(x); }},
      {"log2", hlog2, h2log2, [](float x) { return log2f(x); }},
      {"log10", hlog10, h2log10, [](float x) { return log10f(x); }},
      {"sin", hsin, h2sin, [](float x) { return sinf(x); }},
      {"cos", hcos, h2cos, [](float x) { return cosf(x); }},
      {"tanh", htanh, h2tanh, [](float x) { return tanhf(x); }},
      {"ceil", hceil, h2ceil, [](float x) { return ceilf(x); }},
      {"floor", hfloor, h2floor, [](float x) { return floorf(x); }},
      {"trunc", htrunc, h2trunc, [](float x) { return truncf(x); }},
      {"rint", hrint, h2rint, [](float x) { return nearbyintf(x); }},
  };
  const Reference& ref = Type::reference();
  const T one = Type::from_float(1.0f, Mode::nearest);
  for (unsigned bits = 0; bits < (1u << 16); ++bits) {
    const T x = Type::of(static_cast<std::uint16_t>(bits));
    const long double value = ref.value(static_cast<std::uint16_t>(bits));
    for (const Function& f : functions) {
      const std::uint16_t want = ref.round(f.want(static_cast<float>(value)), Mode::nearest);
      ASSERT_EQ(hex(Type::bits(f.scalar(x))), hex(want)) << f.name << " of " << hex(bits);
      const T2 lanes = f.lanes(T2(one, x));
      ASSERT_EQ(hex(Type::bits(lanes.y)), hex(want)) << f.name << " of " << hex(bits);
      ASSERT_EQ(hex(Type::bits(lanes.x)), hex(ref.round(f.want(1.0f), Mode::nearest))) << f.name;
    }
    ASSERT_EQ(hex(Type::bits(hsqrt(x))), hex(ref.round(sqrtl(value), Mode::nearest))) << hex(bits);
  }
}

// ---------------------------------------------------------------------------
// Pairs, lanes and operators

TEST(HalfPrecisionPairs, LanesMoveAsCudaSays) {
  const __half a = __float2half(1.0f), b = __float2half(2.0f), c = __float2half(3.0f), d = __float2half(4.0f);
  const __half2 ab = __halves2half2(a, b), cd = make_half2(c, d);
  const auto lanes = [](__half2 v) { return std::make_pair(__low2float(v), __high2float(v)); };
  EXPECT_EQ(lanes(ab), std::make_pair(1.0f, 2.0f));
  EXPECT_EQ(lanes(__lowhigh2highlow(ab)), std::make_pair(2.0f, 1.0f));
  EXPECT_EQ(lanes(__lows2half2(ab, cd)), std::make_pair(1.0f, 3.0f));
  EXPECT_EQ(lanes(__highs2half2(ab, cd)), std::make_pair(2.0f, 4.0f));
  EXPECT_EQ(lanes(__low2half2(ab)), std::make_pair(1.0f, 1.0f));
  EXPECT_EQ(lanes(__high2half2(ab)), std::make_pair(2.0f, 2.0f));
  EXPECT_EQ(lanes(__half2half2(c)), std::make_pair(3.0f, 3.0f));
  EXPECT_EQ(lanes(__float2half2_rn(0.5f)), std::make_pair(0.5f, 0.5f));
  EXPECT_EQ(lanes(__float22half2_rn(make_float2(5.0f, 6.0f))), std::make_pair(5.0f, 6.0f));
  EXPECT_EQ(__half2float(__low2half(cd)), 3.0f);
  EXPECT_EQ(__half2float(__high2half(cd)), 4.0f);
  const float2 f = __half22float2(__floats2half2_rn(7.0f, 8.0f));
  EXPECT_EQ(std::make_pair(f.x, f.y), std::make_pair(7.0f, 8.0f));
  EXPECT_EQ(static_cast<__half2_raw>(ab).y, 0x4000);
  EXPECT_EQ(__half_as_short(__short_as_half(-1)), -1);

  const __nv_bfloat16 e = __float2bfloat16(1.0f), g = __float2bfloat16(2.0f);
  const __nv_bfloat162 eg = __halves2bfloat162(e, g);
  EXPECT_EQ(__low2float(__lowhigh2highlow(eg)), 2.0f);
  EXPECT_EQ(__high2float(__lows2bfloat162(eg, make_bfloat162(g, e))), 2.0f);
  EXPECT_EQ(__low2float(__highs2bfloat162(eg, eg)), 2.0f);
  EXPECT_EQ(__high2float(__low2bfloat162(eg)), 1.0f);
  EXPECT_EQ(__low2float(__high2bfloat162(eg)), 2.0f);
  EXPECT_EQ(__bfloat162float(__low2bfloat16(__bfloat162bfloat162(g))), 2.0f);
  EXPECT_EQ(__bfloat162float(__high2bfloat16(__float2bfloat162_rn(3.0f))), 3.0f);
  EXPECT_EQ(__bfloat1622float2(__float22bfloat162_rn(make_float2(5.0f, 6.0f))).y, 6.0f);
  EXPECT_EQ(__high2float(__floats2bfloat162_rn(7.0f, 8.0f)), 8.0f);
  EXPECT_EQ(static_cast<__nv_bfloat162_raw>(eg).x, 0x3f80);
  EXPECT_EQ(__bfloat16_as_short(__short_as_bfloat16(-2)), -2);
}

// Pair arithmetic is the scalar arithmetic on each lane.
TYPED_TEST(HalfPrecision, PairArithmeticWorksLaneByLane) {
  using Type = TypeParam;
  using T = typename Type::T;
  using T2 = typename Type::T2;
  const std::vector<std::uint16_t> sample = operandSample<Type>();
  std::uint32_t state = 521288629u;
  const auto pick = [&] {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return Type::of(sample[state % sample.size()]);
  };
  const auto same = [](T2 got, T low, T high) {
    return Type::bits(got.x) == Type::bits(low) && Type::bits(got.y) == Type::bits(high);
  };
  for (int i = 0; i < 20000; ++i) {
    const T a = pick(), b = pick(), c = pick(), d = pick(), e = pick(), f = pick();
    const T2 ab(a, b), cd(c, d), ef(e, f);
    ASSERT_TRUE(same(__hadd2(ab, cd), __hadd(a, c), __hadd(b, d)));
    ASSERT_TRUE(same(__hsub2(ab, cd), __hsub(a, c), __hsub(b, d)));
    ASSERT_TRUE(same(__hmul2(ab, cd), __hmul(a, c), __hmul(b, d)));
    ASSERT_TRUE(same(__h2div(ab, cd), __hdiv(a, c), __hdiv(b, d)));
    ASSERT_TRUE(same(__hfma2(ab, cd, ef), __hfma(a, c, e), __hfma(b, d, f)));
    ASSERT_TRUE(same(__hfma2_sat(ab, cd, ef), __hfma_sat(a, c, e), __hfma_sat(b, d, f)));
    ASSERT_TRUE(same(__hfma2_relu(ab, cd, ef), __hfma_relu(a, c, e), __hfma_relu(b, d, f)));
    ASSERT_TRUE(same(__hadd2_sat(ab, cd), __hadd_sat(a, c), __hadd_sat(b, d)));
    ASSERT_TRUE(same(__hsub2_sat(ab, cd), __hsub_sat(a, c), __hsub_sat(b, d)));
    ASSERT_TRUE(same(__hmul2_sat(ab, cd), __hmul_sat(a, c), __hmul_sat(b, d)));
    ASSERT_TRUE(same(__hadd2_rn(ab, cd), __hadd(a, c), __hadd(b, d)));
    ASSERT_TRUE(same(__hsub2_rn(ab, cd), __hsub(a, c), __hsub(b, d)));
    ASSERT_TRUE(same(__hmul2_rn(ab, cd), __hmul(a, c), __hmul(b, d)));
    ASSERT_TRUE(same(__hneg2(ab), __hneg(a), __hneg(b)));
    ASSERT_TRUE(same(__habs2(ab), __habs(a), __habs(b)));
    ASSERT_TRUE(same(__hmax2(ab, cd), __hmax(a, c), __hmax(b, d)));
    ASSERT_TRUE(same(__hmin2(ab, cd), __hmin(a, c), __hmin(b, d)));
    ASSERT_TRUE(same(__hmax2_nan(ab, cd), __hmax_nan(a, c), __hmax_nan(b, d)));
    ASSERT_TRUE(same(__hmin2_nan(ab, cd), __hmin_nan(a, c), __hmin_nan(b, d)));
    ASSERT_TRUE(same(ab + cd, a + c, b + d));
    ASSERT_TRUE(same(ab - cd, a - c, b - d));
    ASSERT_TRUE(same(ab * cd, a * c, b * d));
    ASSERT_TRUE(same(ab / cd, a / c, b / d));
    ASSERT_TRUE(same(-ab, -a, -b));
    ASSERT_EQ(ab == cd, a == c && b == d);
    ASSERT_EQ(ab != cd, a != c && b != d);
    ASSERT_EQ(ab < cd, a < c && b < d);
    ASSERT_EQ(ab >= cd, a >= c && b >= d);
  }
}

// The operators and conversions a kernel writes, and __hadd on integers
// beside __hadd on halves.
template <class Type>
__global__ void operators(float* out) {
  using T = typename Type::T;
  using T2 = typename Type::T2;
  T a = 1.5f;
  const T b = 2;  // from an integer, to nearest
  a += b;         // 3.5
  a *= T(2.0);    // 7
  a -= T(1.0f);   // 6
  a /= b;         // 3
  T c = a++;      // c 3, a 4
  --a;            // 3
  ++a;            // 4
  T2 p(a, c);
  p += T2(b, b);  // (6, 5)
  p *= p;         // (36, 25)
  const int truncated = T(-2.75f);
  const float widened = a;
  const T sum = __hadd(a, c);
  out[0] = a;
  out[1] = c;
  out[2] = __low2float(p);
  out[3] = __high2float(p);
  out[4] = static_cast<float>(truncated);
  out[5] = widened;
  out[6] = sum;
  out[7] = static_cast<float>(__hadd(7, 2));  // the integer average
  out[8] = T(a < c) + T(a > c);               // 1
  out[9] = static_cast<float>(static_cast<bool>(T(0.0f)) + static_cast<bool>(T(-0.0f)));
}

TYPED_TEST(HalfPrecision, OperatorsAndConversionsWorkInKernels) {
  DeviceArray<float> out_on_device(10);
  operators<TypeParam><<<1, 1>>>(out_on_device.get());
  const std::vector<float> out = out_on_device.download();
  const float want[] = {4.0f, 3.0f, 36.0f, 25.0f, -2.0f, 4.0f, 7.0f, 4.0f, 1.0f, 0.0f};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], want[i]) << "case " << i;
}

// atomicAdd on a value and on a pair, from many threads of many blocks:
// sums of ones stay exact up to the format's precision.
template <class Type>
__global__ void addOnes(typename Type::T* value, typename Type::T2* pair) {
  using T = typename Type::T;
  atomicAdd(value, T(1.0f));
  atomicAdd(pair, typename Type::T2(T(1.0f), T(-1.0f)));
}

TYPED_TEST(HalfPrecision, AtomicAddLosesNoUpdate) {
  using Type = TypeParam;
  using T = typename Type::T;
  using T2 = typename Type::T2;
  struct Sums {
    T value;
    T2 pair;
  };
  DeviceArray<Sums> sums(1);
  sums.upload({Sums{Type::of(0), T2(Type::of(0), Type::of(0))}});
  constexpr int blocks = 4, threads = 64;  // 256: exact in both formats
  addOnes<Type><<<blocks, threads>>>(&sums.get()->value, &sums.get()->pair);
  const Sums got = sums.download()[0];
  EXPECT_EQ(Type::to_float(got.value), blocks * threads);
  EXPECT_EQ(Type::to_float(got.pair.x), blocks * threads);
  EXPECT_EQ(Type::to_float(got.pair.y), -blocks * threads);
}

TEST(HalfPrecisionConstants, NameTheirPatterns) {
  EXPECT_EQ(__half_as_ushort(CUDART_INF_FP16), 0x7c00);
  EXPECT_TRUE(__hisnan(CUDART_NAN_FP16));
  EXPECT_EQ(__half2float(CUDART_MAX_NORMAL_FP16), 65504.0f);
  EXPECT_EQ(__half2float(CUDART_MIN_DENORM_FP16), std::ldexp(1.0f, -24));
  EXPECT_EQ(__half2float(CUDART_ONE_FP16), 1.0f);
  EXPECT_TRUE(std::signbit(__half2float(CUDART_NEG_ZERO_FP16)));
  EXPECT_EQ(__half2float(CUDART_ZERO_FP16), 0.0f);
  EXPECT_EQ(__bfloat16_as_ushort(CUDART_INF_BF16), 0x7f80);
  EXPECT_TRUE(__hisnan(CUDART_NAN_BF16));
  EXPECT_EQ(__bfloat162float(CUDART_MAX_NORMAL_BF16), 0x1.fep127f);
  EXPECT_EQ(__bfloat162float(CUDART_MIN_DENORM_BF16), std::ldexp(1.0f, -133));
  EXPECT_EQ(__bfloat162float(CUDART_ONE_BF16), 1.0f);
  EXPECT_TRUE(std::signbit(__bfloat162float(CUDART_NEG_ZERO_BF16)));
  EXPECT_EQ(__bfloat162float(CUDART_ZERO_BF16), 0.0f);
}

}  // namespace
