// __nv_fp8_e4m3 and __nv_fp8_e5m2: hand-worked patterns of each format
// (the largest finite values, saturation, ties to even, NaN, subnormals),
// the packed forms' byte order, conversions in a kernel, and every
// conversion compared bit for bit with the CUDA toolkit's own host code on
// a dense set of cases (fp8_cases.h), run as a separate program built
// against the toolkit's headers.
#include <gtest/gtest.h>

#include <cuda_fp8.h>
#include <cuda_runtime.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fp8_cases.h"
#include "fp8_ops.h"
#include "program.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

struct Narrowing {
  float input;
  std::uint8_t e4m3_nosat, e4m3_satfinite, e5m2_nosat, e5m2_satfinite;
};

// Worked from the formats: e4m3 has 3 fraction bits, bias 7, and keeps
// S.1111.111 for NaN (largest finite 1.75 * 2^8 = 448); e5m2 has 2 fraction
// bits, bias 15 and IEEE's infinities (largest finite 1.75 * 2^15 = 57344).
const Narrowing kNarrowings[] = {
    {1.0f, 0x38, 0x38, 0x3c, 0x3c},
    {-0.0f, 0x80, 0x80, 0x80, 0x80},
    // 1 + 1/16 is halfway between e4m3's 1 and 1.125: to the even 1; 1 + 3/16
    // is halfway between 1.125 and 1.25: to the even 1.25.
    {1.0625f, 0x38, 0x38, 0x3c, 0x3c},
    {1.1875f, 0x3a, 0x3a, 0x3d, 0x3d},
    // e5m2's ties: 1.125 between 1 and 1.25 (to 1), 1.375 between 1.25 and 1.5 (to 1.5).
    {1.125f, 0x39, 0x39, 0x3c, 0x3c},
    {1.375f, 0x3b, 0x3b, 0x3e, 0x3e},
    // The largest finite values, and just past them.
    {448.0f, 0x7e, 0x7e, 0x5f, 0x5f},
    {464.0f, 0x7e, 0x7e, 0x5f, 0x5f},  // halfway to the NaN pattern: to the even 448
    {465.0f, 0x7f, 0x7e, 0x5f, 0x5f},  // beyond: NaN unless saturated
    {-480.0f, 0xff, 0xfe, 0xe0, 0xe0},
    {57344.0f, 0x7f, 0x7e, 0x7b, 0x7b},
    {61440.0f, 0x7f, 0x7e, 0x7c, 0x7b},  // halfway to 2^16: to even, which overflows
    {61439.0f, 0x7f, 0x7e, 0x7b, 0x7b},
    {kInf, 0x7f, 0x7e, 0x7c, 0x7b},
    {-kInf, 0xff, 0xfe, 0xfc, 0xfb},
    {kNan, 0x7f, 0x7f, 0x7f, 0x7f},
    {-kNan, 0x7f, 0x7f, 0x7f, 0x7f},
    // Subnormals: e4m3's smallest is 2^-9, e5m2's 2^-16; half of it is a tie
    // with zero (to the even zero), three halves a tie between 1 and 2 (to 2).
    {0x1p-9f, 0x01, 0x01, 0x18, 0x18},
    {0x1p-10f, 0x00, 0x00, 0x14, 0x14},
    {0x1.000002p-10f, 0x01, 0x01, 0x14, 0x14},
    {0x1.8p-9f, 0x02, 0x02, 0x1a, 0x1a},
    {0x1p-6f, 0x08, 0x08, 0x24, 0x24},  // e4m3's smallest normal
    {0x1p-16f, 0x00, 0x00, 0x01, 0x01},
    {0x1p-17f, 0x00, 0x00, 0x00, 0x00},
    {0x1.8p-16f, 0x00, 0x00, 0x02, 0x02},
    {-0x1.8p-16f, 0x80, 0x80, 0x82, 0x82},
};

TEST(Fp8, NarrowsWorkedPatternsToNearestEvenUnderEachSaturation) {
  for (const Narrowing& n : kNarrowings) {
    SCOPED_TRACE(n.input);
    EXPECT_EQ(__nv_cvt_float_to_fp8(n.input, __NV_NOSAT, __NV_E4M3), n.e4m3_nosat);
    EXPECT_EQ(__nv_cvt_float_to_fp8(n.input, __NV_SATFINITE, __NV_E4M3), n.e4m3_satfinite);
    EXPECT_EQ(__nv_cvt_float_to_fp8(n.input, __NV_NOSAT, __NV_E5M2), n.e5m2_nosat);
    EXPECT_EQ(__nv_cvt_float_to_fp8(n.input, __NV_SATFINITE, __NV_E5M2), n.e5m2_satfinite);
    // The constructors saturate.
    EXPECT_EQ(__nv_fp8_e4m3(n.input).__x, n.e4m3_satfinite);
    EXPECT_EQ(__nv_fp8_e5m2(n.input).__x, n.e5m2_satfinite);
  }
  // A double is rounded once: just above e4m3's tie at 464 it rounds up,
  // where rounding it to float first would make it the tie.
  EXPECT_EQ(__nv_cvt_double_to_fp8(464.0 + 0x1p-40, __NV_NOSAT, __NV_E4M3), 0x7f);
  EXPECT_EQ(__nv_cvt_float_to_fp8(static_cast<float>(464.0 + 0x1p-40), __NV_NOSAT, __NV_E4M3), 0x7e);
}

TEST(Fp8, WidensExactlyAndEveryNanToTheCanonicalOne) {
  struct Widening {
    std::uint8_t code;
    __nv_fp8_interpretation_t kind;
    float value;
  };
  const Widening widenings[] = {
      {0x7e, __NV_E4M3, 448.0f},    {0xfe, __NV_E4M3, -448.0f},    {0x01, __NV_E4M3, 0x1p-9f},
      {0x07, __NV_E4M3, 0x1.cp-7f}, {0x08, __NV_E4M3, 0x1p-6f},    {0x7c, __NV_E4M3, 256.0f * 1.5f},
      {0x7b, __NV_E5M2, 57344.0f},  {0x7c, __NV_E5M2, kInf},       {0xfc, __NV_E5M2, -kInf},
      {0x01, __NV_E5M2, 0x1p-16f},  {0x03, __NV_E5M2, 0x1.8p-15f},
  };
  for (const Widening& w : widenings) {
    SCOPED_TRACE(static_cast<int>(w.code));
    EXPECT_EQ(__half2float(__half(__nv_cvt_fp8_to_halfraw(w.code, w.kind))), w.value);
  }
  for (std::uint8_t nan : {0x7f, 0xff}) EXPECT_EQ(__nv_cvt_fp8_to_halfraw(nan, __NV_E4M3).x, 0x7fff);
  for (std::uint8_t nan : {0x7d, 0x7e, 0x7f, 0xfd})
    EXPECT_EQ(__nv_cvt_fp8_to_halfraw(nan, __NV_E5M2).x, 0x7fff);
}

TEST(Fp8, ConvertsToIntegersTruncatingAndClampingWithNanAsCudaDocumentsIt) {
  __nv_fp8_e4m3 low;
  low.__x = 0xfe;  // -448
  EXPECT_EQ(static_cast<int>(low), -448);
  EXPECT_EQ(static_cast<unsigned>(low), 0u);
  EXPECT_EQ(static_cast<signed char>(low), -128);
  EXPECT_EQ(static_cast<unsigned char>(low), 0);
  __nv_fp8_e5m2 fraction;
  fraction.__x = 0xbe;  // -1.5
  EXPECT_EQ(static_cast<int>(fraction), -1);
  EXPECT_TRUE(static_cast<bool>(fraction));
  __nv_fp8_e4m3 nan;
  nan.__x = 0x7f;
  EXPECT_EQ(static_cast<int>(nan), 0);
  EXPECT_EQ(static_cast<long long>(nan), std::numeric_limits<long long>::min());
  EXPECT_EQ(static_cast<unsigned char>(nan), 0);
  __nv_fp8_e5m2 negative_zero;
  negative_zero.__x = 0x80;
  EXPECT_FALSE(static_cast<bool>(negative_zero));
  // From integers through float, saturating.
  EXPECT_EQ(__nv_fp8_e4m3(1000).__x, 0x7e);
  EXPECT_EQ(__nv_fp8_e5m2(-3).__x, 0xc2);
}

TEST(Fp8, PacksTheFirstValueInTheLowByte) {
  EXPECT_EQ(__nv_fp8x2_e4m3(make_float2(1.0f, -2.0f)).__x, 0xc038);
  EXPECT_EQ(__nv_fp8x4_e5m2(make_float4(1.0f, -2.0f, 0.5f, kInf)).__x, 0x7b38c03cu);
  EXPECT_EQ(__nv_fp8x4_e4m3(__half2(__float2half(1.0f), __float2half(2.0f)),
                            __half2(__float2half(-1.0f), __float2half(0.0f)))
                .__x,
            0x00b84038u);
  const float2 back = static_cast<float2>(__nv_fp8x2_e5m2(make_float2(0.75f, -kInf)));
  EXPECT_EQ(back.x, 0.75f);
  EXPECT_EQ(back.y, -57344.0f);  // the constructor saturated
  const float4 four = static_cast<float4>(__nv_fp8x4_e4m3(make_float4(1.0f, 2.0f, 3.0f, 4.0f)));
  EXPECT_EQ(four.x + four.y * 10 + four.z * 100 + four.w * 1000, 4321.0f);
}

__global__ void quantise(const float* in, __nv_fp8_e4m3* as_e4m3, __nv_fp8x2_e5m2* as_e5m2, float* back,
                         int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;  // the last block overhangs
  as_e4m3[i] = __nv_fp8_e4m3(in[i]);
  as_e5m2[i] = __nv_fp8x2_e5m2(make_float2(in[i], -in[i]));
  back[i] = static_cast<float>(as_e4m3[i]) + static_cast<float>(__nv_fp8_e5m2(in[i]));
}

TEST(Fp8, ConvertsInKernelsAsOnTheHost) {
  constexpr int n = 1000;
  std::vector<float> in(n);
  for (int i = 0; i < n; ++i) in[i] = std::ldexp(static_cast<float>(i - n / 2), (i % 40) - 20);
  float *d_in, *d_back;
  __nv_fp8_e4m3* d_e4m3;
  __nv_fp8x2_e5m2* d_e5m2;
  ASSERT_EQ(cudaMalloc(&d_in, n * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&d_back, n * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&d_e4m3, n * sizeof(__nv_fp8_e4m3)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&d_e5m2, n * sizeof(__nv_fp8x2_e5m2)), cudaSuccess);
  cudaMemcpy(d_in, in.data(), n * sizeof(float), cudaMemcpyHostToDevice);
  quantise<<<(n + 127) / 128, 128>>>(d_in, d_e4m3, d_e5m2, d_back, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<__nv_fp8_e4m3> e4m3(n);
  std::vector<__nv_fp8x2_e5m2> e5m2(n);
  std::vector<float> back(n);
  cudaMemcpy(e4m3.data(), d_e4m3, n * sizeof(__nv_fp8_e4m3), cudaMemcpyDeviceToHost);
  cudaMemcpy(e5m2.data(), d_e5m2, n * sizeof(__nv_fp8x2_e5m2), cudaMemcpyDeviceToHost);
  cudaMemcpy(back.data(), d_back, n * sizeof(float), cudaMemcpyDeviceToHost);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(in[i]);
    EXPECT_EQ(e4m3[i].__x, __nv_cvt_float_to_fp8(in[i], __NV_SATFINITE, __NV_E4M3));
    EXPECT_EQ(e5m2[i].__x, __nv_cvt_float2_to_fp8x2(make_float2(in[i], -in[i]), __NV_SATFINITE, __NV_E5M2));
    EXPECT_EQ(back[i], static_cast<float>(__nv_fp8_e4m3(in[i])) + static_cast<float>(__nv_fp8_e5m2(in[i])));
  }
  cudaFree(d_in);
  cudaFree(d_back);
  cudaFree(d_e4m3);
  cudaFree(d_e5m2);
}

TEST(Fp8, MatchesTheToolkitsHostCodeOnEveryCase) {
#if !defined(FP8_ORACLE)
  GTEST_SKIP() << "no CUDA toolkit headers to build the oracle with";
#else
  const auto dir = std::filesystem::path(::testing::TempDir()) / "fp8_oracle";
  std::filesystem::create_directories(dir);
  const cudalab::test::Outcome oracle = cudalab::test::run_command({FP8_ORACLE}, dir);
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  std::vector<std::uint32_t> expected(oracle.out.size() / sizeof(std::uint32_t));
  std::memcpy(expected.data(), oracle.out.data(), expected.size() * sizeof(std::uint32_t));
  // The first few differences of each conversion.
  std::size_t index = 0, mismatches = 0;
  std::map<std::string, int> reported;
  fp8_cases::run(fp8_cases::Fp8Ops{}, [&](const char* what, std::uint64_t input, std::uint32_t result) {
    if (index < expected.size() && result != expected[index]) {
      ++mismatches;
      if (++reported[what] <= 3) {
        ADD_FAILURE() << what << " of 0x" << std::hex << input << " (case " << std::dec << index << "): 0x"
                      << std::hex << result << ", the toolkit's 0x" << expected[index];
      }
    }
    ++index;
  });
  EXPECT_EQ(index, expected.size()) << "the oracle ran another set of cases";
  EXPECT_EQ(mismatches, 0u);
#endif
}

}  // namespace
