// <cuda_fp16.h> and <cuda_bf16.h> with their implicit conversions turned
// off, as a program that wants every conversion spelt out builds them: the
// types still convert through their raw forms and the named functions.
#define __CUDA_NO_HALF_CONVERSIONS__
#define __CUDA_NO_BFLOAT16_CONVERSIONS__
#include <cuda_bf16.h>
#include <cuda_fp16.h>

#include <gtest/gtest.h>

#include <type_traits>

static_assert(!std::is_convertible_v<float, __half> && !std::is_convertible_v<__half, float>);
static_assert(!std::is_convertible_v<int, __half> && !std::is_convertible_v<__half, int>);
static_assert(!std::is_convertible_v<float, __nv_bfloat16> && !std::is_convertible_v<__nv_bfloat16, float>);
static_assert(std::is_convertible_v<__half_raw, __half> && std::is_convertible_v<__half, __half_raw>);
static_assert(std::is_trivially_copyable_v<__half> && std::is_trivially_copyable_v<__nv_bfloat162>);

TEST(HalfWithoutConversions, NamedConversionsAndArithmeticRemain) {
  const __half2 pair = __floats2half2_rn(1.5f, -2.0f);
  EXPECT_EQ(__high2float(pair), -2.0f);
  EXPECT_EQ(__half2float(__hadd(__low2half(pair), __float2half(0.25f))), 1.75f);
  EXPECT_EQ(__bfloat162float(__hmul(__float2bfloat16(3.0f), __float2bfloat16(0.5f))), 1.5f);
  __half h = __half_raw{0x3c00};  // 1.0
  EXPECT_EQ(__half2float(h), 1.0f);
}
