// CUDA's device functions as kernels see them: integer and bit intrinsics,
// conversions and bit casts, min and max, the math extras, the vector types,
// the cache-hinted loads and stores, the atomics beyond add and exchange and
// the scoped ones, and the 16-bit approximations, each against the value
// CUDA defines for it.
#include <gtest/gtest.h>

#include <cuda_bf16.h>
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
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

// Each cache-hinted load reads its own element and each store writes its
// own: out[k] = in[k] for the six loads and four stores, of one type.
template <class T>
__global__ void copyHinted(const T* in, T* out) {
  const T loaded[] = {__ldg(in),      __ldcg(in + 1), __ldca(in + 2),
                      __ldcs(in + 3), __ldlu(in + 4), __ldcv(in + 5)};
  for (int k = 0; k < 6; ++k) out[k] = loaded[k];
  __stwb(out + 6, in[6]);
  __stcg(out + 7, in[7]);
  __stcs(out + 8, in[8]);
  __stwt(out + 9, in[9]);
}

struct HintedCase {
  std::string type;
  std::function<bool()> copies;  // whether every element arrives intact
};

template <class T>
HintedCase hinted(const std::string& type) {
  return {type, [] {
            constexpr int n = 10;
            T* in = nullptr;
            T* out = nullptr;
            if (cudaMallocManaged(&in, n * sizeof(T)) != cudaSuccess ||
                cudaMallocManaged(&out, n * sizeof(T)) != cudaSuccess)
              return false;
            // Distinct bytes in every element.
            auto* bytes = reinterpret_cast<unsigned char*>(in);
            for (std::size_t b = 0; b < n * sizeof(T); ++b) bytes[b] = static_cast<unsigned char>(b * 7 + 1);
            std::memset(out, 0, n * sizeof(T));
            copyHinted<T><<<1, 1>>>(in, out);
            const bool same =
                cudaDeviceSynchronize() == cudaSuccess && std::memcmp(in, out, n * sizeof(T)) == 0;
            cudaFree(in);
            cudaFree(out);
            return same;
          }};
}

TEST(DeviceFunctions, CacheHintedLoadsAndStoresMoveEachTypeCudaListsForThem) {
  const HintedCase cases[] = {
      hinted<char>("char"),
      hinted<signed char>("signed char"),
      hinted<unsigned char>("unsigned char"),
      hinted<short>("short"),
      hinted<unsigned short>("unsigned short"),
      hinted<int>("int"),
      hinted<unsigned>("unsigned"),
      hinted<long long>("long long"),
      hinted<unsigned long long>("unsigned long long"),
      hinted<char2>("char2"),
      hinted<char4>("char4"),
      hinted<uchar2>("uchar2"),
      hinted<uchar4>("uchar4"),
      hinted<short2>("short2"),
      hinted<short4>("short4"),
      hinted<ushort2>("ushort2"),
      hinted<ushort4>("ushort4"),
      hinted<int2>("int2"),
      hinted<int4>("int4"),
      hinted<uint2>("uint2"),
      hinted<uint4>("uint4"),
      hinted<longlong2>("longlong2"),
      hinted<ulonglong2>("ulonglong2"),
      hinted<float>("float"),
      hinted<float2>("float2"),
      hinted<float4>("float4"),
      hinted<double>("double"),
      hinted<double2>("double2"),
      hinted<__half>("__half"),
      hinted<__half2>("__half2"),
      hinted<__nv_bfloat16>("__nv_bfloat16"),
      hinted<__nv_bfloat162>("__nv_bfloat162"),
  };
  for (const HintedCase& c : cases) EXPECT_TRUE(c.copies()) << c.type;
}

// CUDA's values of the orders and scopes.
static_assert(__NV_ATOMIC_RELAXED == 0 && __NV_ATOMIC_CONSUME == 1 && __NV_ATOMIC_ACQUIRE == 2 &&
              __NV_ATOMIC_RELEASE == 3 && __NV_ATOMIC_ACQ_REL == 4 && __NV_ATOMIC_SEQ_CST == 5);
static_assert(__NV_THREAD_SCOPE_THREAD == 0 && __NV_THREAD_SCOPE_BLOCK == 1 &&
              __NV_THREAD_SCOPE_CLUSTER == 2 && __NV_THREAD_SCOPE_DEVICE == 3 &&
              __NV_THREAD_SCOPE_SYSTEM == 4);

struct Scoped {
  int sum;
  unsigned long long count;
  float fsum;
  double dsum;
  long long low, high;
  unsigned orBits, andBits;
  unsigned long long xorBits;
  int exchanged, swapped, casTotal;
  unsigned stored;
  int blockSums[4];
};

// 1024 threads in 4 blocks each apply every scoped atomic once, under a
// different order and scope in turn; the shared counter meets the block's
// threads only through atomics.
__global__ void applyScopedAtomics(Scoped* s) {
  __shared__ int blockSum;
  const int orders[] = {__NV_ATOMIC_RELAXED, __NV_ATOMIC_ACQUIRE, __NV_ATOMIC_RELEASE,
                        __NV_ATOMIC_ACQ_REL, __NV_ATOMIC_SEQ_CST, __NV_ATOMIC_CONSUME};
  const int scopes[] = {__NV_THREAD_SCOPE_BLOCK, __NV_THREAD_SCOPE_CLUSTER, __NV_THREAD_SCOPE_DEVICE,
                        __NV_THREAD_SCOPE_SYSTEM};
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  const int order = orders[t % 6], scope = scopes[t % 4];
  if (threadIdx.x == 0) __nv_atomic_store_n(&blockSum, 0, __NV_ATOMIC_RELAXED, __NV_THREAD_SCOPE_BLOCK);
  __syncthreads();
  __nv_atomic_fetch_add(&blockSum, 2, order, __NV_THREAD_SCOPE_BLOCK);
  __nv_atomic_fetch_add(&s->sum, 3, order, scope);
  __nv_atomic_fetch_sub(&s->count, 1ull, order);
  __nv_atomic_fetch_add(&s->fsum, 0.25f, order, scope);
  __nv_atomic_fetch_sub(&s->dsum, 0.5, order, scope);
  __nv_atomic_fetch_min(&s->low, static_cast<long long>(t) - 500, order, scope);
  __nv_atomic_fetch_max(&s->high, static_cast<long long>(t) * 3, order, scope);
  __nv_atomic_fetch_or(&s->orBits, 1u << (t % 32), order, scope);
  __nv_atomic_fetch_and(&s->andBits, ~(1u << (t % 32)), order, scope);
  __nv_atomic_fetch_xor(&s->xorBits, 1ull << (t % 64), order, scope);
  // Every thread's exchange sees some earlier value; exactly one sees the start.
  if (__nv_atomic_exchange_n(&s->exchanged, t + 1, order, scope) == 0)
    __nv_atomic_fetch_add(&s->swapped, 1, order);
  int mine = t + 1, old = 0;
  __nv_atomic_exchange(&s->exchanged, &mine, &old, order, scope);
  // A total made of compare-and-swap loops, strong and weak.
  int expected = __nv_atomic_load_n(&s->casTotal, __NV_ATOMIC_RELAXED, scope);
  while (!__nv_atomic_compare_exchange_n(&s->casTotal, &expected, expected + 1, t % 2 == 0,
                                         __NV_ATOMIC_ACQ_REL, __NV_ATOMIC_RELAXED, scope)) {}
  int seen = 0;
  __nv_atomic_load(&s->casTotal, &seen, __NV_ATOMIC_ACQUIRE);
  int desired = 0;
  do {
    desired = seen + 1;
  } while (!__nv_atomic_compare_exchange(&s->casTotal, &seen, &desired, false, __NV_ATOMIC_SEQ_CST,
                                         __NV_ATOMIC_ACQUIRE, scope));
  unsigned value = 7;
  __nv_atomic_store(&s->stored, &value, __NV_ATOMIC_RELEASE, scope);
  __syncthreads();
  if (threadIdx.x == 0) s->blockSums[blockIdx.x] = __nv_atomic_load_n(&blockSum, __NV_ATOMIC_ACQUIRE);
}

TEST(DeviceFunctions, ScopedAtomicsGiveCudasResultsUnderEveryOrderAndScope) {
  Scoped* s = nullptr;
  ASSERT_EQ(cudaMallocManaged(&s, sizeof(Scoped)), cudaSuccess);
  *s = Scoped{0, 5000, 0.0f, 1000.0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 0, {}};
  applyScopedAtomics<<<4, 256>>>(s);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(s->sum, 3 * 1024);
  EXPECT_EQ(s->count, 5000u - 1024u);
  EXPECT_EQ(s->fsum, 256.0f);
  EXPECT_EQ(s->dsum, 1000.0 - 512.0);
  EXPECT_EQ(s->low, -500);
  EXPECT_EQ(s->high, 3 * 1023);
  EXPECT_EQ(s->orBits, 0xFFFFFFFFu);
  EXPECT_EQ(s->andBits, 0u);
  EXPECT_EQ(s->xorBits, 0u);  // every bit flipped 16 times
  EXPECT_EQ(s->swapped, 1);
  EXPECT_GE(s->exchanged, 1);
  EXPECT_EQ(s->casTotal, 2 * 1024);
  EXPECT_EQ(s->stored, 7u);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(s->blockSums[b], 2 * 256) << "block " << b;
  cudaFree(s);
}

// The 16-bit approximations give the function's value (the CPU device's
// approximation is the function itself); __hcmadd is the complex product
// plus c, each lane by two fused steps.
__global__ void approximations(const float* x, float* out, int n) {
  const int i = threadIdx.x;
  if (i >= n) return;
  const __half h = __float2half_rn(x[i]);
  const __nv_bfloat16 b = __float2bfloat16_rn(x[i]);
  out[8 * i + 0] = __half2float(htanh_approx(h));
  out[8 * i + 1] = __half2float(htanh(h));
  out[8 * i + 2] = __low2float(h2tanh_approx(__halves2half2(h, __hneg(h))));
  out[8 * i + 3] = __high2float(h2tanh_approx(__halves2half2(h, __hneg(h))));
  out[8 * i + 4] = __bfloat162float(htanh_approx(b));
  out[8 * i + 5] = __bfloat162float(htanh(b));
  out[8 * i + 6] = __low2float(h2tanh_approx(__halves2bfloat162(b, __hneg(b))));
  out[8 * i + 7] = __high2float(h2tanh_approx(__halves2bfloat162(b, __hneg(b))));
}

TEST(DeviceFunctions, SixteenBitApproximationsGiveTheFunctionsValues) {
  const std::vector<float> x = {0.0f,  -0.0f, 0.125f,   -0.75f,    1.0f, 2.5f,
                                -6.0f, 20.0f, INFINITY, -INFINITY, NAN};
  const int n = static_cast<int>(x.size());
  float* in = nullptr;
  float* out = nullptr;
  ASSERT_EQ(cudaMallocManaged(&in, n * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&out, 8 * n * sizeof(float)), cudaSuccess);
  std::memcpy(in, x.data(), n * sizeof(float));
  approximations<<<1, 32>>>(in, out, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE("tanh of " + std::to_string(x[i]));
    const float* r = out + 8 * i;
    if (std::isnan(x[i])) {
      for (int k : {0, 2, 3, 4, 6, 7}) EXPECT_TRUE(std::isnan(r[k])) << k;
      continue;
    }
    // Within half's and bfloat16's rounding of the true value.
    EXPECT_NEAR(r[0], std::tanh(x[i]), 0x1p-11f * (1 + std::fabs(std::tanh(x[i])))) << "htanh_approx";
    EXPECT_EQ(r[0], r[1]);
    EXPECT_EQ(r[2], r[0]);
    EXPECT_EQ(r[3], -r[0]);
    EXPECT_NEAR(r[4], std::tanh(x[i]), 0x1p-8f * (1 + std::fabs(std::tanh(x[i])))) << "bfloat16 htanh_approx";
    EXPECT_EQ(r[4], r[5]);
    EXPECT_EQ(r[6], r[4]);
    EXPECT_EQ(r[7], -r[4]);
  }
  cudaFree(in);
  cudaFree(out);
}

TEST(DeviceFunctions, ComplexMultiplyAccumulateOfPairs) {
  // (1 + 2i)(3 - 4i) + (0.5 + 0.25i) = 11 + 2i + 0.5 + 0.25i
  const __half2 h =
      __hcmadd(__floats2half2_rn(1.0f, 2.0f), __floats2half2_rn(3.0f, -4.0f), __floats2half2_rn(0.5f, 0.25f));
  EXPECT_EQ(__low2float(h), 11.5f);
  EXPECT_EQ(__high2float(h), 2.25f);
  const __nv_bfloat162 b = __hcmadd(__floats2bfloat162_rn(1.0f, 2.0f), __floats2bfloat162_rn(3.0f, -4.0f),
                                    __floats2bfloat162_rn(0.5f, 0.25f));
  EXPECT_EQ(__low2float(b), 11.5f);
  EXPECT_EQ(__high2float(b), 2.25f);
  // Two roundings, one per fused step: 2048 * 1 + 1 rounds to 2048 in half
  // (a tie, to even), less 1 * 1 is 2047; the exact 2048 + 1 - 1 rounded
  // once would be 2048.
  const __half2 steps = __hcmadd(__floats2half2_rn(2048.0f, 1.0f), __floats2half2_rn(1.0f, 1.0f),
                                 __floats2half2_rn(1.0f, 0.0f));
  EXPECT_EQ(__low2float(steps), 2047.0f);
}

}  // namespace

// Directed rounding: each operation on operands whose exact result lies
// between two floats (or doubles), so that the four modes give different
// neighbours; the host's fesetround gives the reference.
struct RoundedCase {
  const char* name;
  double got[4];       // rn, rz, ru, rd from the kernel
  double expected[4];  // the host's, in each mode
};

__global__ void directedRounding(double* out) {
  const float third = 1.0f / 3.0f, big = 16777216.0f;
  const double dthird = 1.0 / 3.0, dbig = 9007199254740992.0;
  const double values[] = {
      __fadd_rn(big, 1.0f),
      __fadd_rz(big, 1.0f),
      __fadd_ru(big, 1.0f),
      __fadd_rd(big, 1.0f),
      __fadd_rn(-big, -3.0f),
      __fadd_rz(-big, -3.0f),
      __fadd_ru(-big, -3.0f),
      __fadd_rd(-big, -3.0f),
      __fsub_rn(big, 1.5f),
      __fsub_rz(big, 1.5f),
      __fsub_ru(big, 1.5f),
      __fsub_rd(big, 1.5f),
      __fmul_rn(third, 3.0f),
      __fmul_rz(third, 3.0f),
      __fmul_ru(third, 3.0f),
      __fmul_rd(third, 3.0f),
      __fdiv_rn(-1.0f, 3.0f),
      __fdiv_rz(-1.0f, 3.0f),
      __fdiv_ru(-1.0f, 3.0f),
      __fdiv_rd(-1.0f, 3.0f),
      __frcp_rn(3.0f),
      __frcp_rz(3.0f),
      __frcp_ru(3.0f),
      __frcp_rd(3.0f),
      __fsqrt_rn(2.0f),
      __fsqrt_rz(2.0f),
      __fsqrt_ru(2.0f),
      __fsqrt_rd(2.0f),
      __fmaf_rn(third, 3.0f, -1.0f),
      __fmaf_rz(big, 1.0f, 1.0f),
      __fmaf_ru(big, 1.0f, 1.0f),
      __fmaf_rd(big, 1.0f, 1.0f),
      __dadd_rn(dbig, 1.0),
      __dadd_rz(dbig, 1.0),
      __dadd_ru(dbig, 1.0),
      __dadd_rd(dbig, 1.0),
      __dsub_rn(-dbig, 1.0),
      __dsub_rz(-dbig, 1.0),
      __dsub_ru(-dbig, 1.0),
      __dsub_rd(-dbig, 1.0),
      __dmul_rn(dthird, 3.0),
      __dmul_rz(dthird, 3.0),
      __dmul_ru(dthird, 3.0),
      __dmul_rd(dthird, 3.0),
      __ddiv_rn(-1.0, 3.0),
      __ddiv_rz(-1.0, 3.0),
      __ddiv_ru(-1.0, 3.0),
      __ddiv_rd(-1.0, 3.0),
      __drcp_rn(3.0),
      __drcp_rz(3.0),
      __drcp_ru(3.0),
      __drcp_rd(3.0),
      __dsqrt_rn(2.0),
      __dsqrt_rz(2.0),
      __dsqrt_ru(2.0),
      __dsqrt_rd(2.0),
      __fma_rn(dbig, 1.0, 1.0),
      __fma_rz(dbig, 1.0, 1.0),
      __fma_ru(dbig, 1.0, 1.0),
      __fma_rd(dbig, 1.0, 1.0),
      __fmul_rz(3.0e38f, 10.0f),
      __fmul_ru(3.0e38f, 10.0f),
      __fmul_rd(-3.0e38f, 10.0f),
      __fmul_ru(-3.0e38f, 10.0f),
  };
  for (std::size_t i = 0; i < std::size(values); ++i) out[i] = values[i];
}

template <class T>
T inMode(int mode, T (*operation)(T, T, T), T x, T y, T z) {
  const int saved = fegetround();
  fesetround(mode);
  volatile T a = x, b = y, c = z;
  volatile T r = operation(a, b, c);
  fesetround(saved);
  return r;
}

TEST(DeviceFunctions, DirectedRoundingGivesTheNeighbourEachModeNames) {
  constexpr int kValues = 64;
  double* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, kValues * sizeof(double)), cudaSuccess);
  directedRounding<<<1, 1>>>(d);
  double got[kValues];
  ASSERT_EQ(cudaMemcpy(got, d, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(d);
  const int modes[] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
  using F = float (*)(float, float, float);
  using D = double (*)(double, double, double);
  const float third = 1.0f / 3.0f, big = 16777216.0f;
  const double dthird = 1.0 / 3.0, dbig = 9007199254740992.0;
  struct Row {
    const char* name;
    std::function<double(int)> reference;
  };
  const auto f = [](F op, float x, float y, float z) {
    return [=](int mode) { return static_cast<double>(inMode(mode, op, x, y, z)); };
  };
  const auto g = [](D op, double x, double y, double z) {
    return [=](int mode) { return inMode(mode, op, x, y, z); };
  };
  const F fadd = [](float x, float y, float) { return x + y; };
  const F fsub = [](float x, float y, float) { return x - y; };
  const F fmul = [](float x, float y, float) { return x * y; };
  const F fdiv = [](float x, float y, float) { return x / y; };
  const F fsqrt = [](float x, float, float) { return std::sqrt(x); };
  const F ffma = [](float x, float y, float z) { return std::fma(x, y, z); };
  const D dadd = [](double x, double y, double) { return x + y; };
  const D dsub = [](double x, double y, double) { return x - y; };
  const D dmul = [](double x, double y, double) { return x * y; };
  const D ddiv = [](double x, double y, double) { return x / y; };
  const D dsqrt = [](double x, double, double) { return std::sqrt(x); };
  const D dfma = [](double x, double y, double z) { return std::fma(x, y, z); };
  const Row rows[] = {
      {"__fadd 2^24 + 1", f(fadd, big, 1.0f, 0)},
      {"__fadd -2^24 - 3", f(fadd, -big, -3.0f, 0)},
      {"__fsub 2^24 - 1.5", f(fsub, big, 1.5f, 0)},
      {"__fmul (1/3) * 3", f(fmul, third, 3.0f, 0)},
      {"__fdiv -1 / 3", f(fdiv, -1.0f, 3.0f, 0)},
      {"__frcp 3", f(fdiv, 1.0f, 3.0f, 0)},
      {"__fsqrt 2", f(fsqrt, 2.0f, 0, 0)},
      {"__fmaf", nullptr},
      {"__dadd 2^53 + 1", g(dadd, dbig, 1.0, 0)},
      {"__dsub -2^53 - 1", g(dsub, -dbig, 1.0, 0)},
      {"__dmul (1/3) * 3", g(dmul, dthird, 3.0, 0)},
      {"__ddiv -1 / 3", g(ddiv, -1.0, 3.0, 0)},
      {"__drcp 3", g(ddiv, 1.0, 3.0, 0)},
      {"__dsqrt 2", g(dsqrt, 2.0, 0, 0)},
      {"__fma 2^53 * 1 + 1", g(dfma, dbig, 1.0, 1.0)},
  };
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    if (!rows[r].reference) continue;
    double previous = 0;
    bool differ = false;
    for (int m = 0; m < 4; ++m) {
      const double expected = rows[r].reference(modes[m]);
      EXPECT_EQ(got[4 * r + m], expected) << rows[r].name << " in mode " << m;
      differ |= m > 0 && expected != previous;
      previous = expected;
    }
    EXPECT_TRUE(differ) << rows[r].name << ": the modes should give different neighbours";
  }
  // fma rounds once: (1/3 rounded) * 3 - 1 is the tiny rounding error itself.
  EXPECT_EQ(got[28], std::fma(double(third), 3.0, -1.0));
  EXPECT_EQ(got[29], big);
  EXPECT_EQ(got[30], big + 2.0f);
  EXPECT_EQ(got[31], big);
  // Hand-worked: 2^24 + 1 lies midway between 2^24 and 2^24 + 2.
  EXPECT_EQ(got[1], 16777216.0);
  EXPECT_EQ(got[2], 16777218.0);
  // Overflow: toward zero and away from the infinity stop at the largest float.
  EXPECT_EQ(got[60], static_cast<double>(FLT_MAX));
  EXPECT_EQ(got[61], HUGE_VAL);
  EXPECT_EQ(got[62], -HUGE_VAL);
  EXPECT_EQ(got[63], -static_cast<double>(FLT_MAX));
  // The caller's rounding mode is left as it was.
  EXPECT_EQ(fegetround(), FE_TONEAREST);
}

// SIMD intrinsics, dot products and the dynamic-programming functions on
// words chosen for their lanes' signs, carries and saturation.
__global__ void simdCases(unsigned* out) {
  bool p = false, q = false, r = false;
  const unsigned values[] = {
      __vadd4(0xff7f0180u, 0x01010180u),       // 0: bytes wrap, no carry between them
      __vadd2(0xffff7fffu, 0x00010001u),       // 1
      __vaddss4(0x7f80017fu, 0x01ff0101u),     // 2: 127+1 -> 127, -128-1 -> -128
      __vaddus4(0xfff00102u, 0x0120ff03u),     // 3: 255+1 -> 255
      __vsubss2(0x80007fffu, 0x0001ffffu),     // 4: -32768-1 -> -32768, 32767+1 -> 32767
      __vsubus4(0x01050000u, 0x02020001u),     // 5: below zero -> 0
      __vsub4(0x00000100u, 0x01000001u),       // 6
      __vabs4(0x80ff017fu),                    // 7: -128 stays 0x80
      __vabsss4(0x80ff017fu),                  // 8: -128 -> 127
      __vneg2(0x80000001u),                    // 9
      __vnegss2(0x80000001u),                  // 10
      __vabsdiffu4(0x00ff1020u, 0xff002010u),  // 11
      __vabsdiffs4(0x80007f01u, 0x7f0080ffu),  // 12: |-128 - 127| = 255
      __vavgu4(0x01ff0003u, 0x02ff0004u),      // 13: rounds up
      __vavgs4(0xff010080u, 0xfe02ff80u),      // 14: (-1 + -2 + 1) >> 1 = -1
      __vhaddu4(0x01ff0003u, 0x02ff0004u),     // 15: rounds down
      __vmaxs4(0x80017fffu, 0x7f0280feu),      // 16
      __vmaxu4(0x80017fffu, 0x7f0280feu),      // 17
      __vmins2(0x8000ffffu, 0x7fff0001u),      // 18
      __vminu2(0x8000ffffu, 0x7fff0001u),      // 19
      __vcmpeq4(0x01020304u, 0x01000304u),     // 20
      __vcmpgts4(0x80017f00u, 0x7f00ff00u),    // 21: signed: -128 < 127
      __vcmpgtu4(0x80017f00u, 0x7f00ff00u),    // 22: unsigned: 0x80 > 0x7f
      __vsetles2(0xffff0001u, 0x00000001u),    // 23
      __vsetltu2(0xffff0001u, 0x00000002u),    // 24
      __vcmpne2(0x12345678u, 0x12340000u),     // 25
      __vsetges4(0x00ff8001u, 0x00008002u),    // 26
      __vsads4(0x80007f01u, 0x7f0080ffu),      // 27: 255 + 0 + 255 + 2
      __vsadu2(0x0000ffffu, 0xffff0000u),      // 28
      static_cast<unsigned>(__dp4a(static_cast<int>(0x80ff0102u), 0x7f02ff03, 10)),  // 29: signed bytes
      __dp4a(0x80ff0102u, 0x7f02ff03u, 10u),                                         // 30: unsigned bytes
      static_cast<unsigned>(__dp4a(make_char4(-1, 2, -3, 4), make_char4(5, 6, 7, -8), 0)),  // 31
      static_cast<unsigned>(__dp2a_lo(static_cast<int>(0xfffe0003u), 0x0000ff02, 1)),       // 32
      static_cast<unsigned>(
          __dp2a_hi(static_cast<int>(0xfffe0003u), static_cast<int>(0xff020000u), 1)),  // 33
      __dp2a_lo(0xfffe0003u, 0x0000ff02u, 1u),                                          // 34
      static_cast<unsigned>(__vimax3_s32(-5, 3, 2)),                                    // 35
      static_cast<unsigned>(__vimin3_s32_relu(-5, 3, 2)),                               // 36
      __vimax3_u32(0xffffffffu, 3u, 2u),                                                // 37
      static_cast<unsigned>(__viaddmax_s32(0x7fffffff, 1, -7)),                         // 38: the sum wraps
      __viaddmin_u16x2(0xffff0001u, 0x00020001u, 0x00050005u),                          // 39
      __vimax3_s16x2_relu(0x8000fff0u, 0x9000fff1u, 0xa000fff2u),                       // 40
      __vibmax_s32(4, 4, &p) + (p ? 100u : 0u),                                         // 41
      __vibmin_s16x2(0x00058000u, 0x00067fffu, &q, &r) + (q ? 1u : 0u) * 2 + (r ? 1u : 0u),  // 42
  };
  for (std::size_t i = 0; i < std::size(values); ++i) out[i] = values[i];
}

TEST(DeviceFunctions, SimdIntrinsicsAndDotProductsGiveCudasLanes) {
  const unsigned expected[] = {
      0x00800200u,
      0x00008000u,
      0x7f80027fu,
      0xffffff05u,
      0x80007fffu,
      0x00030000u,
      0xff0001ffu,
      0x8001017fu,
      0x7f01017fu,
      0x8000ffffu,
      0x7fffffffu,
      0xffff1010u,
      0xff00ff02u,
      0x02ff0004u,
      0xff020080u,
      0x01ff0003u,
      0x7f027fffu,
      0x800280ffu,
      0x8000ffffu,
      0x7fff0001u,
      0xff00ffffu,
      0x00ffff00u,
      0xffff0000u,
      0x00010001u,
      0x00000001u,
      0x0000ffffu,
      0x01000100u,
      512u,
      0x1fffeu,
      // -128*127 + -1*2 + 1*-1 + 2*3 + 10
      static_cast<unsigned>(-16256 - 2 - 1 + 6 + 10),
      128u * 127 + 255 * 2 + 1 * 255 + 2 * 3 + 10,
      static_cast<unsigned>(-5 + 12 - 21 - 32),
      static_cast<unsigned>(3 * 2 + -2 * -1 + 1),
      static_cast<unsigned>(3 * 2 + -2 * -1 + 1),
      0x0003u * 0x02u + 0xfffeu * 0xffu + 1u,
      3u,
      0u,
      0xffffffffu,
      static_cast<unsigned>(-7),
      0x00010002u,
      0x00000000u,
      104u,
      0x00058000u + 3u,
  };
  constexpr int kValues = static_cast<int>(std::size(expected));
  unsigned* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, kValues * sizeof(unsigned)), cudaSuccess);
  simdCases<<<1, 1>>>(d);
  unsigned got[kValues];
  ASSERT_EQ(cudaMemcpy(got, d, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(d);
  for (int i = 0; i < kValues; ++i)
    EXPECT_EQ(got[i], expected[i]) << "case " << i << std::hex << " got 0x" << got[i];
}

// Conversions in each mode, with the values where the modes part, and
// saturation where the value lies beyond the integer type.
__global__ void conversionCases(double* out) {
  const float nan = __int_as_float(0x7fc00000);
  const long long odd24 = (1ll << 24) + 1, odd53 = (1ll << 53) + 1;
  const double values[] = {
      static_cast<double>(__float2uint_rd(2.7f)),
      static_cast<double>(__float2uint_ru(2.1f)),
      static_cast<double>(__float2ll_ru(-2.5f)),
      static_cast<double>(__float2ll_rd(-2.5f)),
      static_cast<double>(__float2ull_rn(2.5f)),
      static_cast<double>(__float2ull_rz(12884901888.0f)),
      static_cast<double>(__double2int_ru(-0.5)),
      static_cast<double>(__double2int_rd(-0.5)),
      static_cast<double>(__double2uint_rn(3.5)),
      static_cast<double>(__double2ull_ru(1.1)),
      static_cast<double>(__double2ll_rz(-7.9)),
      static_cast<double>(__float2int_rz(1e10f)),
      static_cast<double>(__float2uint_rn(-5.0f)),
      static_cast<double>(__float2int_rn(nan)),
      __ll2float_rz(odd24),
      __ll2float_ru(odd24),
      __ull2float_rd(~0ull),
      __ull2float_ru(~0ull),
      __ll2double_ru(odd53),
      __ll2double_rd(-odd53),
      __int2float_ru(16777217),
      __uint2float_rz(0xffffffffu),
      __double2float_ru(1.0 + 1e-10),
      __double2float_rd(1.0 + 1e-10),
      __double2float_rz(-1.0 - 1e-10),
      __ull2double_rn(odd53),
  };
  for (std::size_t i = 0; i < std::size(values); ++i) out[i] = values[i];
}

TEST(DeviceFunctions, ConversionsRoundInTheModeTheyNameAndSaturate) {
  const double expected[] = {
      2,
      3,
      -2,
      -3,
      2,
      12884901888.0,
      0,
      -1,
      4,
      2,
      -7,
      INT_MAX,
      0,
      0,
      16777216.0,
      16777218.0,
      18446742974197923840.0,
      18446744073709551616.0,
      9007199254740994.0,
      -9007199254740994.0,
      16777218.0,
      4294967040.0,
      1.0 + 0x1p-23,
      1.0,
      -1.0,
      9007199254740992.0,
  };
  constexpr int kValues = static_cast<int>(std::size(expected));
  double* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, kValues * sizeof(double)), cudaSuccess);
  conversionCases<<<1, 1>>>(d);
  double got[kValues];
  ASSERT_EQ(cudaMemcpy(got, d, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(d);
  for (int i = 0; i < kValues; ++i) EXPECT_EQ(got[i], expected[i]) << "case " << i;
}

// The math functions beyond the C library: the inverse error functions, the
// scaled complementary error function, lengths, Bessel functions, against
// hand-worked values and long double references, each within a few units in
// the last place.
__global__ void mathCases(double* out) {
  const double big[] = {3e200, 4e200, 0.0}, tiny[] = {3e-200, 4e-200};
  const double withInfinity[] = {1.0, HUGE_VAL, NAN}, withNan[] = {1.0, NAN}, zeros[] = {0.0, 0.0};
  const float floats[] = {1e30f, 1e30f, 1e30f, 1e30f};
  const double values[] = {
      erfinv(0.5),                                     // 0
      erfinv(-0.9),                                    // 1
      erfinv(1e-10),                                   // 2
      erfinv(0.999999),                                // 3
      erfcinv(1e-300),                                 // 4
      erfcinv(1.5),                                    // 5
      erfcinv(1e-310),                                 // 6: subnormal
      normcdfinv(0.975),                               // 7
      erfinvf(0.5f),                                   // 8
      erfcinvf(1e-30f),                                // 9
      normcdfinvf(0.025f),                             // 10
      erfcx(-3.0),                                     // 11
      erfcx(0.5),                                      // 12
      erfcx(11.9),                                     // 13
      erfcx(12.1),                                     // 14
      erfcx(30.0),                                     // 15
      erfcx(1e10),                                     // 16
      erfcxf(2.0f),                                    // 17
      norm(3, big),                                    // 18
      norm(2, tiny),                                   // 19
      rnorm(2, zeros),                                 // 20
      normf(4, floats),                                // 21
      rnormf(4, floats),                               // 22
      rnorm3d(1.0, 2.0, 2.0),                          // 23
      rnorm4d(1.0, 1.0, 1.0, 1.0),                     // 24
      norm4df(1e20f, 1e20f, 1e20f, 1e20f),             // 25
      norm3df(3e30f, 4e30f, 0.0f),                     // 26
      rhypot(3.0, 4.0),                                // 27
      rhypotf(3e30f, 4e30f),                           // 28
      cyl_bessel_i0(1.0),                              // 29
      cyl_bessel_i1(-1.0),                             // 30
      cyl_bessel_i0f(-2.0f),                           // 31
      norm3d(3e200, 4e200, 0.0),                       // 32
      norm4d(1e-320, 0.0, 0.0, 0.0),                   // 33
      norm(3, withInfinity),                           // 34
      norm(2, withNan),                                // 35
      erfinv(1.0),                                     // 36
      erfinv(-1.0),                                    // 37
      erfcinv(0.0),                                    // 38
      erfcinv(2.0),                                    // 39
      erfcinv(-0.5),                                   // 40
      erfinv(1.5),                                     // 41
      normcdfinv(0.0),                                 // 42
      normcdfinv(1.0),                                 // 43
      static_cast<double>(umin(1u, 0xffffffffu)),      // 44
      static_cast<double>(llmax(-5, 3)),               // 45
      static_cast<double>(ullmin(1ull << 40, ~0ull)),  // 46
  };
  for (std::size_t i = 0; i < std::size(values); ++i) out[i] = values[i];
}

// x such that the forward function gives y: a long double reference of the inverse.
long double inverted(long double (*forward)(long double), long double y, long double low, long double high) {
  const bool rising = forward(high) > forward(low);
  for (int step = 0; step < 200; ++step) {
    const long double middle = (low + high) / 2;
    if ((forward(middle) < y) == rising)
      low = middle;
    else
      high = middle;
  }
  return (low + high) / 2;
}

TEST(DeviceFunctions, MathFunctionsBeyondTheCLibraryGiveTheirValues) {
  constexpr int kValues = 47;
  double* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, kValues * sizeof(double)), cudaSuccess);
  mathCases<<<1, 1>>>(d);
  double got[kValues];
  ASSERT_EQ(cudaMemcpy(got, d, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(d);
  const auto erfl_ = [](long double x) { return erfl(x); };
  const auto erfcl_ = [](long double x) { return erfcl(x); };
  const auto logErfc = [](long double x) { return logl(erfcl(x)); };
  const auto erfcxl = [](long double x) { return expl(x * x) * erfcl(x); };
  struct Close {
    int index;
    long double expected;
    double ulps;  // of the result's own type
    bool single;
  };
  const Close close[] = {
      {0, 0.47693627620446987338L, 2, false},
      {1, -1.1630871536766740867L, 2, false},
      {2, inverted(erfl_, 1e-10, 0, 1), 2, false},
      {3, inverted(erfcl_, 1.0L - 0.999999, 0, 6), 4, false},
      {4, inverted(logErfc, logl(1e-300), 1, 30), 4, false},
      {5, inverted(erfcl_, 1.5L, -3, 0), 2, false},
      {6, inverted(logErfc, logl(1e-310), 1, 30), 4, false},
      {7, 1.9599639845400542355L, 2, false},
      {8, 0.47693627620446987338L, 1, true},
      {9, inverted(logErfc, logl(static_cast<long double>(1e-30f)), 1, 30), 1, true},
      {10, -1.9599639845400542355L, 8, true},
      {11, erfcxl(-3.0L), 4, false},
      {12, erfcxl(0.5L), 4, false},
      {13, erfcxl(11.9L), 4, false},
      {14, erfcxl(12.1L), 4, false},
      {15, erfcxl(30.0L), 4, false},
      {16, 1 / (1e10L * sqrtl(3.14159265358979323846264338327950288L)), 4, false},
      {17, erfcxl(2.0L), 1, true},
      {18, 5e200L, 1, false},
      {19, 5e-200L, 1, false},
      {21, 2e30L, 1, true},
      {22, 0.5e-30L, 1, true},
      {23, 1 / 3.0L, 1, false},
      {24, 0.5L, 0, false},
      {25, 2e20L, 1, true},
      {26, 5e30L, 1, true},
      {27, 0.2L, 1, false},
      {28, 2e-31L, 1, true},
      {29, 1.2660658777520083356L, 4, false},
      {30, -0.56515910399248502721L, 4, false},
      {31, 2.2795853023360672674L, 1, true},
      {32, 5e200L, 1, false},
  };
  for (const Close& c : close) {
    const long double ulp = c.single ? std::abs(std::nextafter(static_cast<float>(c.expected), HUGE_VALF) -
                                                static_cast<float>(c.expected))
                                     : std::abs(std::nextafter(static_cast<double>(c.expected), HUGE_VAL) -
                                                static_cast<double>(c.expected));
    EXPECT_LE(std::abs(got[c.index] - c.expected), c.ulps * ulp + (c.ulps == 0 ? 0 : ulp / 2))
        << "case " << c.index << ": " << got[c.index] << " against " << static_cast<double>(c.expected);
  }
  // Exact values: a subnormal length, the infinities and NaNs of the domains' ends.
  EXPECT_EQ(got[20], HUGE_VAL);
  EXPECT_EQ(got[33], 1e-320);
  EXPECT_EQ(got[34], HUGE_VAL);
  EXPECT_TRUE(std::isnan(got[35]));
  EXPECT_EQ(got[36], HUGE_VAL);
  EXPECT_EQ(got[37], -HUGE_VAL);
  EXPECT_EQ(got[38], HUGE_VAL);
  EXPECT_EQ(got[39], -HUGE_VAL);
  EXPECT_TRUE(std::isnan(got[40]));
  EXPECT_TRUE(std::isnan(got[41]));
  EXPECT_EQ(got[42], -HUGE_VAL);
  EXPECT_EQ(got[43], HUGE_VAL);
  EXPECT_EQ(got[44], 1.0);
  EXPECT_EQ(got[45], 3.0);
  EXPECT_EQ(got[46], 1099511627776.0);
}
