// The device-side types as programs use them: __half and __nv_bfloat16
// made and assigned from every type CUDA's take, their pairs and raw forms,
// __align__ on types and variables, and cooperative groups under their
// inline namespace.
#include <gtest/gtest.h>

#include <cooperative_groups.h>
#include <cuda_bf16.h>
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

template <class T>
unsigned short bits(const T& v) {
  unsigned short b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// One source value converted to __half and __nv_bfloat16 by each way a
// program writes it: direct construction, copy-initialisation and
// assignment, each of which must give the named conversion's bits.
struct Conversion {
  std::string source;
  std::function<std::vector<unsigned short>()> ways;
  unsigned short half_bits, bfloat16_bits;
};

template <class Source>
Conversion conversion(const std::string& name, Source value, __half half_expected,
                      __nv_bfloat16 bfloat16_expected) {
  static_assert(std::is_convertible_v<Source, __half> && std::is_convertible_v<Source, __nv_bfloat16>);
  return {name,
          [value] {
            const __half constructed(value);
            const __half copied = value;
            __half assigned;
            assigned = value;
            const __nv_bfloat16 b_constructed(value);
            const __nv_bfloat16 b_copied = value;
            __nv_bfloat16 b_assigned;
            b_assigned = value;
            return std::vector<unsigned short>{bits(constructed),   bits(copied),   bits(assigned),
                                               bits(b_constructed), bits(b_copied), bits(b_assigned)};
          },
          bits(half_expected), bits(bfloat16_expected)};
}

TEST(DeviceTypes, SixteenBitTypesAreMadeAndAssignedFromEachArithmeticType) {
  // 1 + 2^-11 + 2^-40 lies just above the tie between two halves: rounded
  // once it goes up, through float it would tie and round to even (down).
  const double just_above_tie = 1.0 + 0x1p-11 + 0x1p-40;
  // 2^24 + 1 and the like need the integer itself: through float they lose
  // the bit that decides the rounding of bfloat16 (8 bits).
  const long long wide = (1ll << 40) + (1ll << 32) + 1;  // just above a bfloat16 tie
  const std::vector<Conversion> cases = {
      conversion("float", 1.5f, __float2half_rn(1.5f), __float2bfloat16_rn(1.5f)),
      conversion("double", just_above_tie, __double2half(just_above_tie), __double2bfloat16(just_above_tie)),
      conversion("short", static_cast<short>(-300), __short2half_rn(-300), __short2bfloat16_rn(-300)),
      conversion("unsigned short", static_cast<unsigned short>(65535), __ushort2half_rn(65535),
                 __ushort2bfloat16_rn(65535)),
      conversion("int", -2049, __int2half_rn(-2049), __int2bfloat16_rn(-2049)),
      conversion("unsigned", 4000000000u, __uint2half_rn(4000000000u), __uint2bfloat16_rn(4000000000u)),
      conversion("long", static_cast<long>(wide), __ll2half_rn(wide), __ll2bfloat16_rn(wide)),
      conversion("unsigned long", static_cast<unsigned long>(wide), __ull2half_rn(wide),
                 __ull2bfloat16_rn(wide)),
      conversion("long long", -wide, __ll2half_rn(-wide), __ll2bfloat16_rn(-wide)),
      conversion("unsigned long long", ~0ull, __ull2half_rn(~0ull), __ull2bfloat16_rn(~0ull)),
      // The narrower types promote to int, as for float.
      conversion("char", 'A', __int2half_rn('A'), __int2bfloat16_rn('A')),
      conversion("signed char", static_cast<signed char>(-7), __int2half_rn(-7), __int2bfloat16_rn(-7)),
      conversion("unsigned char", static_cast<unsigned char>(255), __int2half_rn(255),
                 __int2bfloat16_rn(255)),
      conversion("bool", true, __int2half_rn(1), __int2bfloat16_rn(1)),
  };
  // The double case is worth its name only where the two roundings differ.
  ASSERT_NE(bits(__double2half(just_above_tie)), bits(__float2half_rn(static_cast<float>(just_above_tie))));
  ASSERT_NE(bits(__ll2bfloat16_rn(wide)), bits(__float2bfloat16_rn(static_cast<float>(wide))));
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.source);
    const std::vector<unsigned short> got = c.ways();
    const char* ways[] = {"constructed", "copy-initialised", "assigned"};
    for (int w = 0; w < 3; ++w) {
      EXPECT_EQ(got[w], c.half_bits) << "__half " << ways[w];
      EXPECT_EQ(got[3 + w], c.bfloat16_bits) << "__nv_bfloat16 " << ways[w];
    }
  }
}

// Each type converts to the other explicitly only, rounding the exact value
// once; pairs are made of two values (or two floats) and of their raw form.
static_assert(!std::is_convertible_v<__nv_bfloat16, __half> &&
              std::is_constructible_v<__half, __nv_bfloat16>);
static_assert(!std::is_convertible_v<__half, __nv_bfloat16> &&
              std::is_constructible_v<__nv_bfloat16, __half>);
static_assert(std::is_convertible_v<__half_raw, __half> && std::is_convertible_v<__half, __half_raw>);
static_assert(std::is_convertible_v<__nv_bfloat16_raw, __nv_bfloat16> &&
              std::is_convertible_v<__nv_bfloat16, __nv_bfloat16_raw>);

TEST(DeviceTypes, TheOtherSixteenBitTypePairsAndRawFormsConvert) {
  const __nv_bfloat16 b(1.0f + 0x1p-7f);  // exact in bfloat16 and in half
  EXPECT_EQ(bits(__half(b)), bits(__float2half_rn(1.0f + 0x1p-7f)));
  const __half h = __float2half_rn(1.0f + 0x1p-8f + 0x1p-10f);  // between two bfloat16 values
  EXPECT_EQ(bits(__nv_bfloat16(h)), bits(__float2bfloat16_rn(__half2float(h))));
  EXPECT_EQ(bits(__half(__float2bfloat16_rn(1e30f))), 0x7c00u);  // beyond half's range: infinity

  const __half2 from_floats(1.5f, -2.0f);
  EXPECT_EQ(bits(from_floats.x), bits(__float2half_rn(1.5f)));
  EXPECT_EQ(bits(from_floats.y), bits(__float2half_rn(-2.0f)));
  __half2 from_raw = __half2_raw{0x3c00, 0xc000};
  EXPECT_EQ(__low2float(from_raw), 1.0f);
  EXPECT_EQ(__high2float(from_raw), -2.0f);
  from_raw = __half2_raw{0x4000, 0x0000};
  EXPECT_EQ(__low2float(from_raw), 2.0f);
  const __half2_raw back = from_raw;
  EXPECT_EQ(back.x, 0x4000u);

  const __nv_bfloat162 pair(__float2bfloat16_rn(3.0f), 0.5f);
  EXPECT_EQ(__low2float(pair), 3.0f);
  EXPECT_EQ(__high2float(pair), 0.5f);
  __nv_bfloat162 raw_pair = __nv_bfloat162_raw{0x3f80, 0xbf80};
  EXPECT_EQ(__high2float(raw_pair), -1.0f);
  raw_pair = __nv_bfloat162_raw{0x4000, 0x4000};
  EXPECT_EQ(static_cast<__nv_bfloat162_raw>(raw_pair).y, 0x4000u);

  __half from_half_raw = __half_raw{0x3c00};
  EXPECT_EQ(__half2float(from_half_raw), 1.0f);
  from_half_raw = __half_raw{0xbc00};
  EXPECT_EQ(__half2float(from_half_raw), -1.0f);
  volatile __half shared_value;
  volatile __half& assigned = (shared_value = __half_raw{0x4200});
  const __half_raw read = assigned;
  EXPECT_EQ(read.x, 0x4200u);
}

// The forms of CUDA code that stopped at an ambiguous assignment, in a kernel.
__global__ void scaleInto(__half* h, __nv_bfloat16* b, float x, float t) {
  const int i = threadIdx.x;
  h[i] = x * t + i;
  b[i] = 1.5f;
  b[i] += __nv_bfloat16(i);
}

TEST(DeviceTypes, KernelsAssignSixteenBitValuesFromFloat) {
  __half* h = nullptr;
  __nv_bfloat16* b = nullptr;
  ASSERT_EQ(cudaMallocManaged(&h, 4 * sizeof(__half)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&b, 4 * sizeof(__nv_bfloat16)), cudaSuccess);
  scaleInto<<<1, 4>>>(h, b, 2.0f, 0.75f);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(__half2float(h[i]), 1.5f + i);
    EXPECT_EQ(__bfloat162float(b[i]), 1.5f + i);
  }
  cudaFree(h);
  cudaFree(b);
}

// __align__ on a type and on variables, shared ones too.
struct __align__(16) Quad {
  float v[3];
};
static_assert(alignof(Quad) == 16 && sizeof(Quad) == 16);
__device__ __align__(64) float table[5];

__global__ void sharedAlignment(std::uintptr_t* misalignment) {
  __shared__ char pad;
  __shared__ __align__(32) unsigned char buffer[48];
  pad = 1;
  buffer[threadIdx.x] = pad;
  misalignment[0] = reinterpret_cast<std::uintptr_t>(buffer) % 32;
  misalignment[1] = reinterpret_cast<std::uintptr_t>(&table[0]) % 64;
}

TEST(DeviceTypes, AlignIsHonouredOnTypesAndVariables) {
  std::uintptr_t* misalignment = nullptr;
  ASSERT_EQ(cudaMallocManaged(&misalignment, 2 * sizeof(std::uintptr_t)), cudaSuccess);
  sharedAlignment<<<1, 1>>>(misalignment);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(misalignment[0], 0u);
  EXPECT_EQ(misalignment[1], 0u);
  cudaFree(misalignment);
}

// Cooperative groups as the toolkit's inline namespace names them.
static_assert(std::is_same_v<cooperative_groups::__v1::thread_block, cooperative_groups::thread_block>);

__global__ void ranksThroughInlineNamespace(unsigned* out) {
  const cooperative_groups::__v1::thread_block block = cooperative_groups::__v1::this_thread_block();
  out[block.thread_rank()] = static_cast<unsigned>(block.size());
  cooperative_groups::__v1::sync(block);
}

TEST(DeviceTypes, CooperativeGroupsAnswerUnderTheirInlineNamespace) {
  unsigned* out = nullptr;
  ASSERT_EQ(cudaMallocManaged(&out, 64 * sizeof(unsigned)), cudaSuccess);
  ranksThroughInlineNamespace<<<1, 64>>>(out);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 64u) << i;
  cudaFree(out);
}

}  // namespace
