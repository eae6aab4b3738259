// CUDA's device functions as kernels see them: integer and bit intrinsics,
// conversions and bit casts, min and max, the math extras, the vector types,
// and the atomics beyond add and exchange, each against the value CUDA
// defines for it.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kCases = 64;

// Each thread computes one case; results are 64-bit patterns.
__global__ void integerCases(unsigned long long* out) {
  const int i = threadIdx.x;
  unsigned long long r = 0;
  switch (i) {
    case 0: r = __popc(0xF0F0F0F0u); break;
    case 1: r = __popcll(~0ull); break;
    case 2: r = __clz(1); break;
    case 3: r = __clz(0); break;
    case 4: r = __clz(-1); break;
    case 5: r = __clzll(1); break;
    case 6: r = __ffs(0); break;
    case 7: r = __ffs(0x80); break;
    case 8: r = __ffs(INT_MIN); break;
    case 9: r = __ffsll(1ll << 40); break;
    case 10: r = __brev(1u); break;
    case 11: r = __brev(0x12345678u); break;
    case 12: r = __brevll(1ull); break;
    case 13: r = static_cast<unsigned>(__mul24(0x00FFFFFF, 2)); break;
    case 14: r = __umul24(0x01000003u, 5u); break;
    case 15: r = static_cast<unsigned>(__mulhi(0x40000000, 4)); break;
    case 16: r = __umulhi(0xFFFFFFFFu, 0xFFFFFFFFu); break;
    case 17: r = __umul64hi(~0ull, 2ull); break;
    case 18: r = static_cast<unsigned long long>(__mul64hi(-1ll, 1ll)); break;
    case 19: r = __byte_perm(0x33221100u, 0x77665544u, 0x4321u); break;
    case 20: r = __byte_perm(0x33221100u, 0x77665544u, 0x7777u); break;
    case 21: r = __funnelshift_l(0x80000000u, 0x1u, 1u); break;
    case 22: r = __funnelshift_l(0x80000000u, 0x1u, 33u); break;
    case 23: r = __funnelshift_lc(0x80000000u, 0x1u, 33u); break;
    case 24: r = __funnelshift_r(0x4u, 0x1u, 4u); break;
    case 25: r = __funnelshift_rc(0x4u, 0x1u, 40u); break;
    case 26: r = static_cast<unsigned>(__hadd(INT_MAX, INT_MAX)); break;
    case 27: r = static_cast<unsigned>(__rhadd(1, 2)); break;
    case 28: r = static_cast<unsigned>(__hadd(-3, 0)); break;
    case 29: r = __uhadd(UINT_MAX, UINT_MAX); break;
    case 30: r = __sad(3, 10, 1u); break;
    case 31: r = __usad(10u, 3u, 1u); break;
    case 32: r = min(-1, 1u); break;  // compared as unsigned, as CUDA does
    case 33: r = static_cast<unsigned>(max(-1, 2)); break;
    case 34: r = static_cast<unsigned>(__float2int_rn(2.5f)); break;
    case 35: r = static_cast<unsigned>(__float2int_rn(3.5f)); break;
    case 36: r = static_cast<unsigned>(__float2int_rz(-2.7f)); break;
    case 37: r = static_cast<unsigned>(__float2int_ru(2.1f)); break;
    case 38: r = static_cast<unsigned>(__float2int_rd(-2.1f)); break;
    case 39: r = static_cast<unsigned>(__float_as_int(1.0f)); break;
    case 40: r = static_cast<unsigned>(__double2hiint(1.0)); break;
    case 41:
      r = static_cast<unsigned long long>(__double_as_longlong(__hiloint2double(0x40000000, 0)));
      break;
    default: r = 0;
  }
  out[i] = r;
}

const unsigned long long kIntegerExpected[] = {
    16,
    64,
    31,
    32,
    0,
    63,
    0,
    8,
    32,
    41,  // 0-9
    0x80000000u,
    0x1E6A2C48u,
    1ull << 63,  // 10-12
    static_cast<unsigned>(-2),
    15,
    1,
    0xFFFFFFFEu,
    1,
    ~0ull,  // 13-18
    0x44332211u,
    0x77777777u,
    3,
    3,
    0x80000000u,
    0x10000000u,
    1,  // 19-25
    static_cast<unsigned>(INT_MAX),
    2,
    static_cast<unsigned>(-2),
    UINT_MAX,
    8,
    8,  // 26-31
    1,
    2,
    2,
    4,
    static_cast<unsigned>(-2),
    3,
    static_cast<unsigned>(-3),  // 32-38
    0x3f800000u,
    0x3ff00000u,
    0x4000000000000000ull,  // 39-41
};

TEST(DeviceFunctions, IntegerIntrinsicsConversionsAndMinMaxGiveCudasValues) {
  unsigned long long* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, kCases * sizeof(unsigned long long)), cudaSuccess);
  integerCases<<<1, kCases>>>(d);
  std::vector<unsigned long long> got(kCases);
  ASSERT_EQ(cudaMemcpy(got.data(), d, kCases * sizeof(unsigned long long), cudaMemcpyDeviceToHost),
            cudaSuccess);
  for (std::size_t i = 0; i < std::size(kIntegerExpected); ++i)
    EXPECT_EQ(got[i], kIntegerExpected[i]) << "case " << i;
  cudaFree(d);
}

__global__ void floatCases(float* out) {
  const float nan = __int_as_float(0x7fc00000);
  const float values[] = {
      __saturatef(-1.0f), __saturatef(0.5f), __saturatef(2.0f),           __saturatef(nan),
      rsqrtf(4.0f),       rcbrtf(8.0f),      __fdividef(1.0f, 4.0f),      __int_as_float(0x40000000),
      max(2.5f, 1.0f),    min(-0.0f, 3.0f),  __fmaf_rn(2.0f, 3.0f, 1.0f), __expf(0.0f),
  };
  for (int i = 0; i < 12; ++i) out[i] = values[i];
}

TEST(DeviceFunctions, SinglePrecisionExtrasGiveCudasValues) {
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, 12 * sizeof(float)), cudaSuccess);
  floatCases<<<1, 1>>>(d);
  float got[12];
  ASSERT_EQ(cudaMemcpy(got, d, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  const float expected[] = {0.0f, 0.5f, 1.0f, 0.0f, 0.5f, 0.5f, 0.25f, 2.0f, 2.5f, -0.0f, 7.0f, 1.0f};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], expected[i]) << "case " << i;
  cudaFree(d);
}

// Vector types with CUDA's sizes and alignments, their make_ functions, and
// a read through __ldg.
static_assert(sizeof(float3) == 12 && alignof(float3) == 4);
static_assert(sizeof(float4) == 16 && alignof(float4) == 16);
static_assert(sizeof(int2) == 8 && alignof(int2) == 8);
static_assert(sizeof(uchar4) == 4 && alignof(uchar4) == 4);
static_assert(sizeof(double2) == 16 && alignof(double2) == 16);
static_assert(sizeof(short3) == 6 && alignof(short3) == 2);

__global__ void sumComponents(const float4* in, float3* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;  // the last block overhangs
  const float4 v = __ldg(&in[i]);
  out[i] = make_float3(v.x + v.y, v.z + v.w, static_cast<float>(make_int2(i, 1).x));
}

TEST(DeviceFunctions, VectorTypesCarryTheirComponents) {
  constexpr int n = 300;
  std::vector<float4> host(n);
  for (int i = 0; i < n; ++i) host[i] = make_float4(i, 1, 2 * i, 3);
  float4* in = nullptr;
  float3* out = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&in, n * sizeof(float4)), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&out, n * sizeof(float3)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(in, host.data(), n * sizeof(float4), cudaMemcpyHostToDevice), cudaSuccess);
  sumComponents<<<(n + 127) / 128, 128>>>(in, out, n);
  std::vector<float3> got(n);
  ASSERT_EQ(cudaMemcpy(got.data(), out, n * sizeof(float3), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(got[i].x, i + 1.0f);
    EXPECT_EQ(got[i].y, 2.0f * i + 3.0f);
    EXPECT_EQ(got[i].z, static_cast<float>(i));
  }
  cudaFree(in);
  cudaFree(out);
}

struct Counters {
  unsigned orBits, andBits, xorBits, inc, dec;
  float sum;
};

// 1024 threads in 4 blocks each apply every atomic once.
__global__ void applyAtomics(Counters* c) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  atomicOr(&c->orBits, 1u << (t % 32));
  atomicAnd_block(&c->andBits, ~(1u << (t % 32)));
  atomicXor_system(&c->xorBits, 1u);
  atomicInc(&c->inc, 99u);
  atomicDec(&c->dec, 99u);
  atomicAdd_block(&c->sum, 0.5f);
}

TEST(DeviceFunctions, AtomicsBeyondAddGiveCudasResults) {
  Counters* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, sizeof(Counters)), cudaSuccess);
  const Counters start{0, 0xFFFFFFFFu, 0, 0, 0, 0.0f};
  ASSERT_EQ(cudaMemcpy(d, &start, sizeof start, cudaMemcpyHostToDevice), cudaSuccess);
  applyAtomics<<<4, 256>>>(d);
  Counters got{};
  ASSERT_EQ(cudaMemcpy(&got, d, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(got.orBits, 0xFFFFFFFFu);
  EXPECT_EQ(got.andBits, 0u);
  EXPECT_EQ(got.xorBits, 0u);               // an even number of flips
  EXPECT_EQ(got.inc, 1024u % 100u);         // wraps to 0 after 99
  EXPECT_EQ(got.dec, 100u - 1024u % 100u);  // 0 becomes 99, then counts down
  EXPECT_EQ(got.sum, 512.0f);
  cudaFree(d);
}

}  // namespace
