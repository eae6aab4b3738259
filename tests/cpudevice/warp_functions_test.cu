// Warp functions and cooperative groups: each shuffle with its width, votes
// and matches over partial masks, reductions, block reductions built on
// them, tiles, a warp whose lanes do not all come, the grid of a cooperative
// launch, and the warp-synchronous idiom without __syncwarp (in lock-step
// under every schedule). Run under every schedule (CMakeLists.txt).
#include <gtest/gtest.h>

#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cuda_bf16.h>
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace cg = cooperative_groups;

namespace {

template <class T>
struct Device {
  T* p = nullptr;
  std::size_t n;
  explicit Device(std::size_t count, const std::vector<T>& init = {}) : n(count) {
    EXPECT_EQ(cudaMalloc((void**)&p, n * sizeof(T)), cudaSuccess);
    std::vector<T> v = init.empty() ? std::vector<T>(n) : init;
    EXPECT_EQ(cudaMemcpy(p, v.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  ~Device() { cudaFree(p); }
  std::vector<T> get() const {
    std::vector<T> v(n);
    EXPECT_EQ(cudaMemcpy(v.data(), p, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return v;
  }
};

// ---- Shuffles ----

enum class Form { idx, up, down, bfly };

struct ShuffleCase {
  Form form;
  int arg;
  int width;
};

// A value per thread that tells threads apart in every byte of a 64-bit type.
template <class T>
__host__ __device__ T valueOf(int t) {
  if constexpr (sizeof(T) == 8 && std::is_integral_v<T>)
    return static_cast<T>((0x100000001ull * (t + 3)) ^ (1ull << 63));
  return static_cast<T>(t * 3 + 1) / static_cast<T>(2);
}

// expect: fibers: a warp function is inside a switch
template <class T>
__global__ void shuffleAll(ShuffleCase c, T* out) {
  const int t = threadIdx.x;
  const T v = valueOf<T>(t);
  T r{};
  switch (c.form) {
    case Form::idx: r = __shfl_sync(0xffffffffu, v, c.arg, c.width); break;
    case Form::up: r = __shfl_up_sync(0xffffffffu, v, static_cast<unsigned>(c.arg), c.width); break;
    case Form::down: r = __shfl_down_sync(0xffffffffu, v, static_cast<unsigned>(c.arg), c.width); break;
    case Form::bfly: r = __shfl_xor_sync(0xffffffffu, v, c.arg, c.width); break;
  }
  out[blockIdx.x * blockDim.x + t] = r;
}

// The thread whose value a lane gets, as the programming guide says it.
int sourceOf(const ShuffleCase& c, int t) {
  const int lane = t % 32, warpStart = t - lane;
  const int group = lane / c.width * c.width;  // first lane of the lane's group
  int from = lane;
  switch (c.form) {
    case Form::idx: from = group + c.arg % c.width; break;
    case Form::up: from = lane - group >= c.arg ? lane - c.arg : lane; break;
    case Form::down: from = lane - group + c.arg < c.width ? lane + c.arg : lane; break;
    case Form::bfly: from = (lane ^ c.arg) < group + c.width ? lane ^ c.arg : lane; break;
  }
  return warpStart + from;
}

const ShuffleCase shuffleCases[] = {
    {Form::idx, 0, 32},  {Form::idx, 31, 32}, {Form::idx, 5, 8},   {Form::idx, 3, 4},   {Form::idx, 37, 16},
    {Form::up, 1, 32},   {Form::up, 16, 32},  {Form::up, 3, 8},    {Form::up, 1, 2},    {Form::down, 1, 32},
    {Form::down, 8, 32}, {Form::down, 2, 4},  {Form::down, 5, 16}, {Form::bfly, 1, 32}, {Form::bfly, 16, 32},
    {Form::bfly, 6, 8},  {Form::bfly, 12, 8}, {Form::bfly, 3, 1},
};

template <class T>
void checkShuffles(const char* type) {
  constexpr int threads = 64, blocks = 3;  // two warps a block
  for (const ShuffleCase& c : shuffleCases) {
    Device<T> out(blocks * threads);
    shuffleAll<T><<<blocks, threads>>>(c, out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const auto got = out.get();
    for (int i = 0; i < blocks * threads; ++i)
      ASSERT_EQ(got[i], valueOf<T>(sourceOf(c, i % threads)))
          << type << " form " << static_cast<int>(c.form) << " arg " << c.arg << " width " << c.width
          << " thread " << i;
  }
}

TEST(WarpFunctions, EveryShuffleWithItsWidthInEveryType) {
  checkShuffles<int>("int");
  checkShuffles<unsigned>("unsigned");
  checkShuffles<long long>("long long");
  checkShuffles<unsigned long long>("unsigned long long");
  checkShuffles<float>("float");
  checkShuffles<double>("double");
}

// Halves and bfloat16 pairs shuffle as the other types do.
// expect: thread loops
__global__ void shuffleHalves(__half* h, __nv_bfloat162* b) {
  const int t = threadIdx.x;
  h[t] = __shfl_xor_sync(0xffffffffu, __float2half(static_cast<float>(t)), 5, 16);
  b[t] =
      __shfl_down_sync(0xffffffffu, __floats2bfloat162_rn(static_cast<float>(t), static_cast<float>(-t)), 3);
}

TEST(WarpFunctions, HalvesAndTheirPairsShuffle) {
  Device<__half> h(64);
  Device<__nv_bfloat162> b(64);
  shuffleHalves<<<1, 64>>>(h.p, b.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto gh = h.get();
  const auto gb = b.get();
  for (int t = 0; t < 64; ++t) {
    const int down = t % 32 + 3 < 32 ? t + 3 : t;
    EXPECT_EQ(__half2float(gh[t]), static_cast<float>(t ^ 5)) << t;
    EXPECT_EQ(__low2float(gb[t]), static_cast<float>(down)) << t;
    EXPECT_EQ(__high2float(gb[t]), static_cast<float>(-down)) << t;
  }
}

// A kernel template: segments of Width lanes sum by butterflies, the
// shuffle's value of the template's type (a call resolved as each
// instantiation resolves it).
// expect: thread loops
template <int Width, class T>
__global__ void segmentSums(const T* in, T* out) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  T v = in[k];
  for (int offset = Width / 2; offset > 0; offset /= 2) v += __shfl_xor_sync(0xffffffffu, v, offset, Width);
  out[k] = v;
}

template <int Width, class T>
void checkSegmentSums() {
  constexpr int n = 128;
  std::vector<T> values(n);
  for (int i = 0; i < n; ++i) values[i] = static_cast<T>(i % 13 + 1);
  Device<T> in(n, values), out(n);
  segmentSums<Width, T><<<2, n / 2>>>(in.p, out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << Width;
  const auto got = out.get();
  for (int i = 0; i < n; ++i) {
    const int first = i / Width * Width;
    EXPECT_EQ(got[i], std::accumulate(values.begin() + first, values.begin() + first + Width, T{}))
        << "width " << Width << " thread " << i;
  }
}

TEST(WarpFunctions, KernelTemplatesShuffle) {
  checkSegmentSums<32, int>();
  checkSegmentSums<8, double>();
  checkSegmentSums<2, unsigned long long>();
}

// The most common shape: a warp's sum in a device function template, called
// from a kernel template, whose call is written out in it.
template <class T>
__device__ T warpSum(T v) {
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
  return v;
}
// expect: thread loops
template <int Scale, class T>
__global__ void scaledWarpSums(const T* in, T* out) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  const T sum = warpSum(in[k]);
  if (threadIdx.x % 32 == 0) out[k / 32] = sum * static_cast<T>(Scale);
}

// A call the kernel template cannot have written out (the function returns
// before its end) keeps it on fibers, and says so.
template <class T>
__device__ T warpSumUnlessFirst(T v, bool first) {
  if (first) return v;
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_xor_sync(0xffffffffu, v, offset);
  return v;
}
// expect: fibers: the device function warpSumUnlessFirst returns before its end
template <class T>
__global__ void sumsUnlessFirst(const T* in, T* out, bool first) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  out[k] = warpSumUnlessFirst(in[k], first);
}

template <class T>
void checkTemplateWarpSums() {
  constexpr int n = 192;
  std::vector<T> values(n);
  for (int i = 0; i < n; ++i) values[i] = static_cast<T>(i % 11 + 1);
  Device<T> in(n, values), sums(n / 32), all(n);
  scaledWarpSums<3, T><<<2, n / 2>>>(in.p, sums.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto got = sums.get();
  for (int w = 0; w < n / 32; ++w)
    EXPECT_EQ(got[w], 3 * std::accumulate(values.begin() + 32 * w, values.begin() + 32 * w + 32, T{})) << w;
  for (const bool first : {false, true}) {
    sumsUnlessFirst<T><<<2, n / 2>>>(in.p, all.p, first);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const auto each = all.get();
    for (int i = 0; i < n; ++i) {
      const int w = i / 32 * 32;
      EXPECT_EQ(each[i],
                first ? values[i] : std::accumulate(values.begin() + w, values.begin() + w + 32, T{}))
          << first << " " << i;
    }
  }
}

TEST(WarpFunctions, WarpSumsInDeviceFunctionTemplatesOfKernelTemplates) {
  checkTemplateWarpSums<int>();
  checkTemplateWarpSums<double>();
}

// Warp functions side by side in one statement, none in another's operands:
// all meet before the statement, which reads every result. One in
// another's operands keeps its kernel on fibers.
// expect: thread loops
__global__ void warpFunctionsSideBySide(const int* in, int* out) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int a = in[t];
  const int b = a * 3 + 1;
  const int x = __shfl_down_sync(0xffffffffu, a, 1) + __shfl_down_sync(0xffffffffu, b, 2);
  out[2 * t] = x * 1000 + __popc(__ballot_sync(0xffffffffu, a % 2 == 0)) - __shfl_xor_sync(0xffffffffu, a, 3);
}
// expect: fibers: it calls __shfl_xor_sync in the operands of __shfl_sync
__global__ void warpFunctionInAnothersOperands(const int* in, int* out) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  out[2 * t + 1] = __shfl_sync(0xffffffffu, in[t], __shfl_xor_sync(0xffffffffu, in[t], 1) & 31);
}

TEST(WarpFunctions, SeveralInOneStatement) {
  constexpr int blocks = 2, threads = 64, n = blocks * threads;
  std::vector<int> values(n);
  for (int i = 0; i < n; ++i) values[i] = (i * 37 + 11) % 97;
  Device<int> in(n, values), out(2 * n);
  warpFunctionsSideBySide<<<blocks, threads>>>(in.p, out.p);
  warpFunctionInAnothersOperands<<<blocks, threads>>>(in.p, out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto got = out.get();
  for (int i = 0; i < n; ++i) {
    const int lane = i % 32, warp = i - lane;
    auto b = [&](int k) { return values[k] * 3 + 1; };
    int evens = 0;
    for (int l = 0; l < 32; ++l) evens += values[warp + l] % 2 == 0;
    const int x = values[lane + 1 < 32 ? i + 1 : i] + b(lane + 2 < 32 ? i + 2 : i);
    EXPECT_EQ(got[2 * i], x * 1000 + evens - values[warp + (lane ^ 3)]) << i;
    EXPECT_EQ(got[2 * i + 1], values[warp + (values[warp + (lane ^ 1)] & 31)]) << i;
  }
}

// In a block of three dimensions a warp is 32 threads of consecutive linear
// index (x fastest); the block's group says where the thread is.
struct Where {
  unsigned warpFirst, rank;
  dim3 group, thread, dims;
};

// expect: thread loops
__global__ void whereInBlock(Where* out) {
  cg::thread_block block = cg::this_thread_block();
  const unsigned linear = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  Where w;
  w.warpFirst = __shfl_sync(0xffffffffu, linear, 0);
  w.rank = static_cast<unsigned>(block.thread_rank());
  w.group = block.group_index();
  w.thread = block.thread_index();
  w.dims = block.dim_threads();
  out[blockIdx.y * block.size() + linear] = w;
}

TEST(CooperativeGroups, WarpsOfABlockInThreeDimensions) {
  const dim3 threads(8, 3, 4);  // 96 threads: three warps
  Device<Where> out(2 * 96);
  whereInBlock<<<dim3(1, 2), threads>>>(out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto got = out.get();
  for (unsigned b = 0; b < 2; ++b)
    for (unsigned t = 0; t < 96; ++t) {
      const Where& w = got[b * 96 + t];
      EXPECT_EQ(w.warpFirst, t / 32 * 32) << t;
      EXPECT_EQ(w.rank, t) << t;
      EXPECT_EQ(w.group.x, 0u);
      EXPECT_EQ(w.group.y, b);
      EXPECT_EQ(w.thread.x + 8 * (w.thread.y + 3 * w.thread.z), t) << t;
      EXPECT_EQ(w.dims.x * 100 + w.dims.y * 10 + w.dims.z, 834u);
    }
}

// ---- Votes, matches and reductions over partial masks ----

struct Collected {
  unsigned ballot;
  int all, any, uni;
  unsigned matchAny, matchAll;
  int matchAllPred;
  unsigned sum, andBits, orBits, xorBits, umin, umax;
  int smin, smax;
};

// Lanes of `mask` take part; pred and values come from the case's tables.
// expect: thread loops
__global__ void collect(unsigned mask, const int* pred, const int* value, Collected* out) {
  const int t = threadIdx.x;
  const int lane = t % 32;
  if ((mask >> lane & 1) == 0) return;
  Collected c{};
  c.ballot = __ballot_sync(mask, pred[t]);
  c.all = __all_sync(mask, pred[t]);
  c.any = __any_sync(mask, pred[t]);
  c.uni = __uni_sync(mask, pred[t]);
  // Shifted as unsigned: a negative value shifted is undefined before C++20.
  c.matchAny =
      __match_any_sync(mask, static_cast<long long>(static_cast<unsigned long long>(value[t]) << 40));
  c.matchAll = __match_all_sync(mask, value[t], &c.matchAllPred);
  c.sum = __reduce_add_sync(mask, static_cast<unsigned>(value[t]));
  c.andBits = __reduce_and_sync(mask, static_cast<unsigned>(value[t]));
  c.orBits = __reduce_or_sync(mask, static_cast<unsigned>(value[t]));
  c.xorBits = __reduce_xor_sync(mask, static_cast<unsigned>(value[t]));
  c.umin = __reduce_min_sync(mask, static_cast<unsigned>(value[t]));
  c.umax = __reduce_max_sync(mask, static_cast<unsigned>(value[t]));
  c.smin = __reduce_min_sync(mask, value[t]);
  c.smax = __reduce_max_sync(mask, value[t]);
  if (blockIdx.x == 0) out[t] = c;  // every block collects; the first one's are checked
}

struct VoteCase {
  const char* name;
  unsigned mask;
  int threads;  // a last warp of fewer lanes leaves the mask's other lanes out
  bool (*pred)(int lane);
  int (*value)(int lane);
};

const VoteCase voteCases[] = {
    {"full warp, mixed", 0xffffffffu, 64, [](int l) { return l % 3 == 0; }, [](int l) { return l % 4 - 2; }},
    {"every other lane", 0x55555555u, 64, [](int l) { return l < 20; }, [](int l) { return l * 7; }},
    {"one lane", 0x00010000u, 32, [](int) { return true; }, [](int l) { return -l; }},
    {"upper half, all true", 0xffff0000u, 64, [](int) { return true; }, [](int) { return 9; }},
    {"low nibbles, none true", 0x0f0f0f0fu, 32, [](int) { return false; },
     [](int l) { return l & 1 ? -5 : 5; }},
    {"partial last warp", 0xffffffffu, 48, [](int l) { return l >= 8; }, [](int l) { return l; }},
};

TEST(WarpFunctions, VotesMatchesAndReductionsOverTheLanesOfTheMask) {
  for (const VoteCase& c : voteCases) {
    std::vector<int> pred(c.threads), value(c.threads);
    for (int t = 0; t < c.threads; ++t) {
      pred[t] = c.pred(t % 32);
      value[t] = c.value(t % 32);
    }
    Device<int> dPred(c.threads, pred), dValue(c.threads, value);
    Device<Collected> out(c.threads);
    collect<<<2, c.threads>>>(c.mask, dPred.p, dValue.p, out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
    const auto got = out.get();
    for (int warp = 0; warp * 32 < c.threads; ++warp) {
      const int lanes = std::min(32, c.threads - warp * 32);
      const unsigned present = c.mask & (lanes == 32 ? ~0u : (1u << lanes) - 1);
      Collected want{};
      want.andBits = ~0u;
      want.umin = ~0u;
      want.smin = INT32_MAX;
      want.smax = INT32_MIN;
      for (int l = 0; l < lanes; ++l)
        if (present >> l & 1) {
          const int v = value[warp * 32 + l];
          if (pred[warp * 32 + l]) want.ballot |= 1u << l;
          want.sum += static_cast<unsigned>(v);
          want.andBits &= static_cast<unsigned>(v);
          want.orBits |= static_cast<unsigned>(v);
          want.xorBits ^= static_cast<unsigned>(v);
          want.umin = std::min(want.umin, static_cast<unsigned>(v));
          want.umax = std::max(want.umax, static_cast<unsigned>(v));
          want.smin = std::min(want.smin, v);
          want.smax = std::max(want.smax, v);
        }
      for (int l = 0; l < lanes; ++l) {
        if ((present >> l & 1) == 0) continue;
        const Collected& g = got[warp * 32 + l];
        const std::string where =
            std::string(c.name) + ", warp " + std::to_string(warp) + " lane " + std::to_string(l);
        unsigned same = 0;
        for (int k = 0; k < lanes; ++k)
          if ((present >> k & 1) && value[warp * 32 + k] == value[warp * 32 + l]) same |= 1u << k;
        EXPECT_EQ(g.ballot, want.ballot) << where;
        EXPECT_EQ(g.all, want.ballot == present) << where;
        EXPECT_EQ(g.any, want.ballot != 0) << where;
        EXPECT_EQ(g.uni, want.ballot == 0 || want.ballot == present) << where;
        EXPECT_EQ(g.matchAny, same) << where;
        EXPECT_EQ(g.matchAll, same == present ? present : 0u) << where;
        EXPECT_EQ(g.matchAllPred, same == present) << where;
        EXPECT_EQ(g.sum, want.sum) << where;
        EXPECT_EQ(g.andBits, want.andBits) << where;
        EXPECT_EQ(g.orBits, want.orBits) << where;
        EXPECT_EQ(g.xorBits, want.xorBits) << where;
        EXPECT_EQ(g.umin, want.umin) << where;
        EXPECT_EQ(g.umax, want.umax) << where;
        EXPECT_EQ(g.smin, want.smin) << where;
        EXPECT_EQ(g.smax, want.smax) << where;
      }
    }
  }
}

// ---- Block reductions ----

constexpr int kBlock = 256;

// Each warp sums its values with shuffles, the first warp sums the warps'.
// expect: thread loops
__global__ void shuffleBlockSum(const int* in, long long* out) {
  __shared__ long long perWarp[kBlock / 32];
  const int t = threadIdx.x;
  long long v = in[blockIdx.x * blockDim.x + t];
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
  if (t % 32 == 0) perWarp[t / 32] = v;
  __syncthreads();
  if (t < 32) {
    v = t < kBlock / 32 ? perWarp[t] : 0;
    for (int offset = 16; offset > 0; offset /= 2) v += __shfl_xor_sync(0xffffffffu, v, offset);
    if (t == 0) out[blockIdx.x] = v;
  }
}

// The same through cooperative groups: tiles of 16 reduce, then the block.
// expect: thread loops
__global__ void tiledBlockSum(const int* in, long long* out, unsigned* ranks) {
  __shared__ long long perTile[kBlock / 16];
  cg::thread_block block = cg::this_thread_block();
  cg::thread_block_tile<16> tile = cg::tiled_partition<16>(block);
  const long long v = in[blockIdx.x * block.size() + block.thread_rank()];
  const long long sum = cg::reduce(tile, v, cg::plus<long long>());
  if (tile.thread_rank() == 0) perTile[tile.meta_group_rank()] = sum;
  ranks[blockIdx.x * block.size() + block.thread_rank()] = static_cast<unsigned>(
      tile.meta_group_rank() * 100 + tile.thread_rank() + 10000 * tile.meta_group_size());
  block.sync();
  if (block.thread_rank() < 32) {
    cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
    long long w = warp.thread_rank() < kBlock / 16 ? perTile[warp.thread_rank()] : 0;
    w = cg::reduce(warp, w, cg::plus<long long>());
    if (warp.thread_rank() == 0) out[blockIdx.x] = w;
  }
}

TEST(WarpFunctions, BlockSumsByShufflesAndByTiles) {
  constexpr int blocks = 40;
  std::vector<int> in(blocks * kBlock);
  for (int i = 0; i < blocks * kBlock; ++i) in[i] = (i * 7919) % 1000 - 300;
  Device<int> dIn(in.size(), in);
  Device<long long> byShuffles(blocks), byTiles(blocks);
  Device<unsigned> ranks(in.size());
  shuffleBlockSum<<<blocks, kBlock>>>(dIn.p, byShuffles.p);
  tiledBlockSum<<<blocks, kBlock>>>(dIn.p, byTiles.p, ranks.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto a = byShuffles.get(), b = byTiles.get();
  const auto r = ranks.get();
  for (int blk = 0; blk < blocks; ++blk) {
    const long long want = std::accumulate(in.begin() + blk * kBlock, in.begin() + (blk + 1) * kBlock, 0ll);
    EXPECT_EQ(a[blk], want) << blk;
    EXPECT_EQ(b[blk], want) << blk;
    for (int t = 0; t < kBlock; ++t)
      ASSERT_EQ(r[blk * kBlock + t], static_cast<unsigned>(t / 16 * 100 + t % 16 + 10000 * kBlock / 16)) << t;
  }
}

// Tiles of every size, static and dynamic: each thread gets its tile's
// reductions, ballot (relative to the tile) and the value of the tile's rank 0.
struct TileResult {
  int sum, least, most, ballot, first, dynamicRank, dynamicSize;
  unsigned ors;
};

// expect: fibers: it calls a function through a pointer
template <unsigned N>
__global__ void tileCollectives(TileResult* out) {
  cg::thread_block block = cg::this_thread_block();
  auto tile = cg::tiled_partition<N>(block);
  const int t = static_cast<int>(block.thread_rank());
  const int v = (t * 37) % 101 - 50;
  TileResult r;
  r.sum = cg::reduce(tile, v, cg::plus<int>());
  r.least = cg::reduce(tile, v, cg::less<int>());
  r.most = cg::reduce(tile, v, cg::greater<int>());
  r.ors = cg::reduce(tile, 1u << (t % 32), cg::bit_or<unsigned>());
  r.ballot = static_cast<int>(tile.ballot(v > 0));
  r.first = tile.shfl(v, 0);
  cg::thread_group dynamic = cg::tiled_partition(block, N);
  r.dynamicRank = static_cast<int>(dynamic.thread_rank());
  r.dynamicSize = static_cast<int>(dynamic.size());
  dynamic.sync();
  out[t] = r;
}

template <unsigned N>
void checkTiles() {
  constexpr int threads = 128;
  Device<TileResult> out(threads);
  tileCollectives<N><<<1, threads>>>(out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << N;
  const auto got = out.get();
  for (int t = 0; t < threads; ++t) {
    const int first = t / static_cast<int>(N) * static_cast<int>(N);
    int sum = 0, least = INT32_MAX, most = INT32_MIN, ballot = 0;
    unsigned ors = 0;
    for (int k = first; k < first + static_cast<int>(N); ++k) {
      const int v = (k * 37) % 101 - 50;
      sum += v;
      least = std::min(least, v);
      most = std::max(most, v);
      ors |= 1u << (k % 32);
      if (v > 0) ballot |= 1 << (k - first);
    }
    const TileResult& g = got[t];
    EXPECT_EQ(g.sum, sum) << N << " " << t;
    EXPECT_EQ(g.least, least) << N << " " << t;
    EXPECT_EQ(g.most, most) << N << " " << t;
    EXPECT_EQ(g.ors, ors) << N << " " << t;
    EXPECT_EQ(g.ballot, ballot) << N << " " << t;
    EXPECT_EQ(g.first, (first * 37) % 101 - 50) << N << " " << t;
    EXPECT_EQ(g.dynamicRank, t % static_cast<int>(N)) << N << " " << t;
    EXPECT_EQ(g.dynamicSize, static_cast<int>(N)) << N << " " << t;
  }
}

TEST(CooperativeGroups, TilesOfEverySize) {
  checkTiles<1>();
  checkTiles<2>();
  checkTiles<4>();
  checkTiles<8>();
  checkTiles<16>();
  checkTiles<32>();
}

// A tile's collectives one by one, in a kernel compiled into thread loops:
// each thread's results against the host's, the float sum in the order of
// the shuffles' halves (the fibers' order), so bit for bit.
struct MemberResult {
  int shfl, up, down, xr, any, all, pred;
  unsigned ballot, matchAny, matchAll, rank, meta;
  float sum;
};

// expect: thread loops
__global__ void tileMembers(const float* f, MemberResult* out) {
  cg::thread_block block = cg::this_thread_block();
  const cg::thread_block_tile<8> tile = cg::tiled_partition<8>(block);
  const int t = static_cast<int>(block.thread_rank());
  const int v = (t * 37) % 101 - 50;
  MemberResult r;
  r.shfl = tile.shfl(v, 3);
  r.up = tile.shfl_up(v, 2);
  r.down = tile.shfl_down(v, 1);
  r.xr = tile.shfl_xor(v, 5);
  r.any = tile.any(v > 40);
  r.all = tile.all(v > -40);
  r.ballot = tile.ballot(v > 0);
  r.matchAny = tile.match_any(v % 3);
  int pred = -1;
  r.matchAll = tile.match_all(t < 20 ? 0 : t % 2, pred);
  r.pred = pred;
  tile.sync();
  r.rank = static_cast<unsigned>(tile.thread_rank());
  r.meta = static_cast<unsigned>(tile.meta_group_rank());
  r.sum = cg::reduce(tile, f[t], cg::plus<float>());
  out[t] = r;
}

TEST(CooperativeGroups, ATilesCollectivesInThreadLoopsGiveTheFibersResults) {
  constexpr int threads = 64, n = 8;
  std::vector<float> f(threads);
  for (int t = 0; t < threads; ++t) f[t] = (t % 3 == 0 ? 3.0e7f : 1.25f) * (t % 2 ? -1.0f : 1.0f) + 0.1f * t;
  Device<float> dF(threads, f);
  Device<MemberResult> out(threads);
  tileMembers<<<1, threads>>>(dF.p, out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto got = out.get();
  auto value = [](int t) { return (t * 37) % 101 - 50; };
  bool order_shows = false;  // the data tells a sum in another order apart
  for (int first = 0; first < threads; first += n) {
    // The halves' order: at each step every lane adds the lane `offset` away.
    float halves[n], next[n];
    for (int l = 0; l < n; ++l) halves[l] = f[first + l];
    for (int offset = n / 2; offset > 0; offset /= 2) {
      for (int l = 0; l < n; ++l)
        next[l] = (l & offset) ? halves[l ^ offset] + halves[l] : halves[l] + halves[l ^ offset];
      for (int l = 0; l < n; ++l) halves[l] = next[l];
    }
    float in_order = 0;
    for (int l = 0; l < n; ++l) in_order += f[first + l];
    if (in_order != halves[0]) order_shows = true;
    for (int l = 0; l < n; ++l) {
      const int t = first + l;
      const MemberResult& g = got[t];
      unsigned any = 0, all = 1, ballot = 0, matchAny = 0;
      for (int k = 0; k < n; ++k) {
        if (value(first + k) > 40) any = 1;
        if (!(value(first + k) > -40)) all = 0;
        if (value(first + k) > 0) ballot |= 1u << k;
        if (value(first + k) % 3 == value(t) % 3) matchAny |= 1u << k;
      }
      auto matched = [](int k) { return k < 20 ? 0 : k % 2; };
      bool same = true;
      for (int k = first; k < first + n; ++k) same = same && matched(k) == matched(first);
      EXPECT_EQ(g.shfl, value(first + 3)) << t;
      EXPECT_EQ(g.up, value(l >= 2 ? t - 2 : t)) << t;
      EXPECT_EQ(g.down, value(l + 1 < n ? t + 1 : t)) << t;
      EXPECT_EQ(g.xr, value(first + (l ^ 5))) << t;
      EXPECT_EQ(g.any, static_cast<int>(any)) << t;
      EXPECT_EQ(g.all, static_cast<int>(all)) << t;
      EXPECT_EQ(g.ballot, ballot) << t;
      EXPECT_EQ(g.matchAny, matchAny) << t;
      EXPECT_EQ(g.matchAll, same ? 0xffu : 0u) << t;
      EXPECT_EQ(g.pred, same ? 1 : 0) << t;
      EXPECT_EQ(g.rank, static_cast<unsigned>(l)) << t;
      EXPECT_EQ(g.meta, static_cast<unsigned>(first / n)) << t;
      EXPECT_EQ(std::memcmp(&g.sum, &halves[l], sizeof(float)), 0) << t << ": " << g.sum << " " << halves[l];
    }
  }
  EXPECT_TRUE(order_shows);
}

// A tile's shuffles of values wider than a shuffle's 8 bytes, compiled
// into thread loops: each lane gets the whole value of the lane the
// programming guide names (its own where that lane is outside its group).
struct Wide24 {
  double a;
  long long b;
  int c;
};

// expect: thread loops
__global__ void wideTileShuffles(Form form, int arg, double2* pairs, Wide24* wides) {
  const cg::thread_block_tile<16> tile = cg::tiled_partition<16>(cg::this_thread_block());
  const int t = static_cast<int>(threadIdx.x);
  const double2 v = make_double2(t + 0.5, -t - 0.25);
  const Wide24 x{t * 1.5, t * 1000003LL, -t};
  if (form == Form::idx) {
    pairs[t] = tile.shfl(v, arg);
    wides[t] = tile.shfl(x, arg);
  } else if (form == Form::up) {
    pairs[t] = tile.shfl_up(v, static_cast<unsigned>(arg));
    wides[t] = tile.shfl_up(x, static_cast<unsigned>(arg));
  } else if (form == Form::down) {
    pairs[t] = tile.shfl_down(v, static_cast<unsigned>(arg));
    wides[t] = tile.shfl_down(x, static_cast<unsigned>(arg));
  } else {
    pairs[t] = tile.shfl_xor(v, static_cast<unsigned>(arg));
    wides[t] = tile.shfl_xor(x, static_cast<unsigned>(arg));
  }
}

TEST(CooperativeGroups, TileShufflesOfWideValuesInThreadLoops) {
  constexpr int threads = 48;  // the second warp lacks half its lanes
  const ShuffleCase cases[] = {{Form::idx, 5, 16},  {Form::idx, 21, 16}, {Form::up, 3, 16},
                               {Form::down, 6, 16}, {Form::bfly, 9, 16}, {Form::bfly, 1, 16}};
  for (const ShuffleCase& c : cases) {
    Device<double2> pairs(threads);
    Device<Wide24> wides(threads);
    wideTileShuffles<<<1, threads>>>(c.form, c.arg, pairs.p, wides.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const auto gotPairs = pairs.get();
    const auto gotWides = wides.get();
    for (int t = 0; t < threads; ++t) {
      const int from = sourceOf(c, t);
      SCOPED_TRACE(::testing::Message()
                   << "form " << static_cast<int>(c.form) << " arg " << c.arg << " thread " << t);
      EXPECT_EQ(gotPairs[t].x, from + 0.5);
      EXPECT_EQ(gotPairs[t].y, -from - 0.25);
      EXPECT_EQ(gotWides[t].a, from * 1.5);
      EXPECT_EQ(gotWides[t].b, from * 1000003LL);
      EXPECT_EQ(gotWides[t].c, -from);
    }
  }
}

// The block's sync in its three spellings, each a barrier of thread loops:
// every thread reads what others wrote before it.
// expect: thread loops
__global__ void blockSyncs(int* out) {
  __shared__ int s[64];
  cg::thread_block block = cg::this_thread_block();
  const unsigned t = static_cast<unsigned>(block.thread_rank());
  s[t] = static_cast<int>(t);
  block.sync();
  const int mirrored = s[63 - t];
  cg::sync(block);
  s[t] = mirrored * 2;
  cg::this_thread_block().sync();
  out[t] = s[(t + 1) % 64];
}

TEST(CooperativeGroups, TheBlocksSyncIsABarrier) {
  Device<int> out(64);
  blockSyncs<<<1, 64>>>(out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto got = out.get();
  for (int t = 0; t < 64; ++t) EXPECT_EQ(got[t], 2 * (63 - (t + 1) % 64)) << t;
}

// A condition and a shuffle's lane that read the thread's index through a
// function, around a declaration from the shuffle: each lane's own.
__device__ unsigned laneOf() { return threadIdx.x % 32; }

// expect: thread loops
__global__ void lanesByAFunction(int* out) {
  int v = -1;
  if (laneOf() < 8) {
    const int got =
        __shfl_sync(0x000000ffu, static_cast<int>(threadIdx.x), static_cast<int>((laneOf() + 1) % 8));
    v = got;
  }
  out[threadIdx.x] = v;
}

TEST(WarpFunctions, AConditionAndALaneFromAFunctionOfTheIndex) {
  Device<int> out(64);
  lanesByAFunction<<<1, 64>>>(out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto got = out.get();
  for (int t = 0; t < 64; ++t) EXPECT_EQ(got[t], t % 32 < 8 ? t / 32 * 32 + (t % 32 + 1) % 8 : -1) << t;
}

// Warp functions whose results decide ifs: each lane's condition reads its
// own result, the lanes a vote sends back return.
// expect: thread loops
__global__ void resultsDecideIfs(const int* in, int* out) {
  const int t = threadIdx.x;
  int v = in[blockIdx.x * blockDim.x + t];
  if (__any_sync(0xffffffffu, v < 0)) v = -v;
  if (__shfl_sync(0xffffffffu, v, 0) > 10)
    v += 1000;
  else
    v += 1;
  if (__ballot_sync(0xffffffffu, v % 3 == 0) >> (t % 32) & 1) return;
  out[blockIdx.x * blockDim.x + t] = v;
}

TEST(WarpFunctions, ResultsThatDecideIfs) {
  constexpr int blocks = 3, threads = 128;
  std::vector<int> in(blocks * threads);
  for (int i = 0; i < blocks * threads; ++i) in[i] = i / 32 % 2 ? (i * 13) % 97 : (i * 7919) % 1000 - 300;
  Device<int> dIn(in.size(), in), out(in.size());
  resultsDecideIfs<<<blocks, threads>>>(dIn.p, out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto got = out.get();
  for (int first = 0; first < blocks * threads; first += 32) {
    std::vector<int> v(in.begin() + first, in.begin() + first + 32);
    if (std::any_of(v.begin(), v.end(), [](int x) { return x < 0; }))
      for (int& x : v) x = -x;
    const int add = v[0] > 10 ? 1000 : 1;
    for (int& x : v) x += add;
    for (int l = 0; l < 32; ++l) EXPECT_EQ(got[first + l], v[l] % 3 == 0 ? 0 : v[l]) << first + l;
  }
}

// A coalesced group, with the CPU device's lanes running one at a time, is
// the calling lane; aggregated atomics through it still count right.
// expect: thread loops
__global__ void countPositives(const int* in, int* count) {
  const int v = in[blockIdx.x * blockDim.x + threadIdx.x];
  if (v > 0) {
    cg::coalesced_group active = cg::coalesced_threads();
    int base = 0;
    if (active.thread_rank() == 0) base = atomicAdd(count, static_cast<int>(active.size()));
    base = active.shfl(base, 0);
    (void)base;
  }
}

// A device function written for any group, handed the whole block (which
// converts to thread_group) and a tile of it cut at run time.
__device__ int groupSum(cg::thread_group g, int* scratch, int value) {
  const unsigned rank = static_cast<unsigned>(g.thread_rank());
  for (unsigned half = static_cast<unsigned>(g.size()) / 2; half > 0; half /= 2) {
    scratch[rank] = value;
    g.sync();  // every value of this round written
    if (rank < half) value += scratch[rank + half];
    g.sync();  // read before the next round writes
  }
  return value;
}

// expect: fibers: it calls cooperative_groups::thread_group::sync on a group that may be the whole block
__global__ void sumsOverGroups(const int* in, int* blockSums, int* tileSums) {
  __shared__ int scratch[256];
  cg::thread_block block = cg::this_thread_block();
  const unsigned t = static_cast<unsigned>(block.thread_rank());
  const int v = in[blockIdx.x * block.size() + t];
  const int total = groupSum(block, scratch, v);
  if (t == 0) blockSums[blockIdx.x] = total;
  block.sync();  // scratch is free again
  cg::thread_group tile = cg::tiled_partition(cg::thread_group(block), 16);
  const int part = groupSum(tile, scratch + t / 16 * 16, v);
  if (tile.thread_rank() == 0) tileSums[blockIdx.x * block.size() / 16 + t / 16] = part;
}

TEST(CooperativeGroups, ABlockIsAThreadGroupToFunctionsWrittenForAnyGroup) {
  constexpr int blocks = 3, threads = 256;
  std::vector<int> in(blocks * threads);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>(i % 7) - 3;
  Device<int> d_in(in.size(), in), block_sums(blocks), tile_sums(blocks * threads / 16);
  sumsOverGroups<<<dim3(blocks), dim3(16, threads / 16)>>>(d_in.p, block_sums.p, tile_sums.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto got_blocks = block_sums.get(), got_tiles = tile_sums.get();
  for (int b = 0; b < blocks; ++b) {
    int expected = 0;
    for (int t = 0; t < threads; ++t) expected += in[b * threads + t];
    EXPECT_EQ(got_blocks[b], expected) << "block " << b;
  }
  for (std::size_t k = 0; k < got_tiles.size(); ++k) {
    int expected = 0;
    for (int t = 0; t < 16; ++t) expected += in[k * 16 + t];
    EXPECT_EQ(got_tiles[k], expected) << "tile " << k;
  }
}

TEST(CooperativeGroups, CoalescedGroupsAggregateAtomics) {
  std::vector<int> in(8 * 64);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>(i % 5) - 2;
  Device<int> dIn(in.size(), in), count(1);
  countPositives<<<8, 64>>>(dIn.p, count.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(count.get()[0],
            static_cast<int>(std::count_if(in.begin(), in.end(), [](int v) { return v > 0; })));
}

// ---- Warp functions held as meetings of the lanes in thread loops ----

// Each warp sums its floats by a tree of shuffles down; lane 0 writes the
// warp's sum. The host adds in the same order, so the sums are equal bit
// for bit.
// expect: thread loops
__global__ void floatTreeSums(const float* in, float* out) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  float v = in[t];
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
  if (threadIdx.x % 32 == 0) out[t / 32] = v;
}

// The low half of each warp sums by shuffles of width 16 under a mask of
// its own lanes; the high half, which the if leaves out, negates its values.
// expect: thread loops
__global__ void lowHalfSums(const int* in, int* out) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  const int lane = threadIdx.x % 32;
  int v = in[t];
  if (lane < 16) {
    for (int offset = 8; offset > 0; offset /= 2) v += __shfl_down_sync(0x0000ffffu, v, offset, 16);
    v = __shfl_sync(0x0000ffffu, v, 0, 16) * 100 + v;
  } else {
    v = -v;
  }
  out[t] = v;
}

// The warps after the first one sum their values; the first warp then
// sums the warps' sums from shared memory.
// expect: thread loops
__global__ void warpOfSums(const int* in, int* out) {
  __shared__ int perWarp[32];
  const int t = threadIdx.x, lane = t % 32, warp = t / 32;
  int v = in[blockIdx.x * blockDim.x + t];
  if (warp != 0) {
    for (int offset = 1; offset < 32; offset *= 2) v += __shfl_xor_sync(0xffffffffu, v, offset);
    if (lane == 0) perWarp[warp] = v;
  }
  __syncthreads();
  if (warp == 0) {
    v = lane != 0 && lane < static_cast<int>(blockDim.x / 32) ? perWarp[lane] : 0;
    for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
    if (lane == 0) out[blockIdx.x] = v;
  }
}

struct PartialVotes {
  unsigned ballot;
  int any, all;
  int down, up, broadcast;
};

// Lanes 3, 7, 11... leave the votes; the mask names the others. In a block
// of 48 threads the last warp has 16 lanes: the shuffles that would read a
// lane past them read the caller's own value.
// expect: thread loops
__global__ void partialVotes(const int* pred, PartialVotes* out) {
  const int t = threadIdx.x, lane = t % 32;
  PartialVotes r{};
  const int p = pred[t];
  if (lane % 4 != 3) {
    r.ballot = __ballot_sync(0x77777777u, p);
    r.any = __any_sync(0x77777777u, p);
    r.all = __all_sync(0x77777777u, p);
  }
  r.down = __shfl_down_sync(0xffffffffu, t, 8);
  r.up = __shfl_up_sync(0xffffffffu, t, 3);
  r.broadcast = __shfl_sync(0xffffffffu, t * 2, 21, 32);
  if (blockIdx.x == 1) out[t] = r;  // both blocks vote; the second one's are checked
}

// An if the same for every thread keeps both of its warp functions.
// expect: thread loops
__global__ void shiftByParameter(int down, int* out) {
  int v = static_cast<int>(threadIdx.x) * 10;
  if (down != 0)
    v = __shfl_down_sync(0xffffffffu, v, 1);
  else
    v = __shfl_up_sync(0xffffffffu, v, 2);
  out[threadIdx.x] = v;
}

// cooperative groups' ranks and __activemask read the thread's index after
// a barrier too.
// expect: thread loops
__global__ void ranksAfterABarrier(unsigned* out) {
  __shared__ unsigned s[64];
  s[threadIdx.x] = threadIdx.x;
  __syncthreads();
  const unsigned rank = static_cast<unsigned>(cg::this_thread_block().thread_rank());
  out[threadIdx.x] =
      s[63 - threadIdx.x] + 1000 * rank + 100000 * (__activemask() == 1u << (threadIdx.x % 32));
}

TEST(WarpFunctions, ReductionsByShufflesAsTheHostAddsThem) {
  constexpr int blocks = 3, threads = 128, n = blocks * threads;
  std::vector<float> values(n);
  for (int i = 0; i < n; ++i) values[i] = 1.0f / static_cast<float>(i + 1) + static_cast<float>(i % 7) * 1e3f;
  Device<float> in(n, values), out(n / 32);
  floatTreeSums<<<blocks, threads>>>(in.p, out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto got = out.get();
  for (int w = 0; w < n / 32; ++w) {
    std::vector<float> v(values.begin() + w * 32, values.begin() + w * 32 + 32);
    for (int offset = 16; offset > 0; offset /= 2) {
      std::vector<float> next(v);
      for (int l = 0; l < 32; ++l) next[l] = v[l] + v[l + offset < 32 ? l + offset : l];
      v = next;
    }
    EXPECT_EQ(got[w], v[0]) << "warp " << w;
  }

  std::vector<int> ints(n);
  for (int i = 0; i < n; ++i) ints[i] = (i * 37) % 11 - 4;
  Device<int> inInts(n, ints), halves(n), sums(blocks);
  lowHalfSums<<<blocks, threads>>>(inInts.p, halves.p);
  warpOfSums<<<blocks, threads>>>(inInts.p, sums.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto gotHalves = halves.get(), gotSums = sums.get();
  for (int first = 0; first < n; first += 32) {
    std::vector<int> v(ints.begin() + first, ints.begin() + first + 16);
    for (int offset = 8; offset > 0; offset /= 2) {
      std::vector<int> next(v);
      for (int l = 0; l < 16; ++l) next[l] = v[l] + v[l + offset < 16 ? l + offset : l];
      v = next;
    }
    for (int l = 0; l < 32; ++l)
      EXPECT_EQ(gotHalves[first + l], l < 16 ? v[0] * 100 + v[l] : -ints[first + l]) << first + l;
  }
  for (int b = 0; b < blocks; ++b)
    EXPECT_EQ(gotSums[b],
              std::accumulate(ints.begin() + b * threads + 32, ints.begin() + (b + 1) * threads, 0))
        << "block " << b;
}

TEST(WarpFunctions, VotesAndShufflesOfPartialMasksAndWarps) {
  for (const int threads : {64, 48}) {
    std::vector<int> pred(threads);
    for (int t = 0; t < threads; ++t) pred[t] = t % 5 == 0 || t >= 40;
    Device<int> dPred(threads, pred);
    Device<PartialVotes> out(threads);
    partialVotes<<<2, threads>>>(dPred.p, out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << threads;
    const auto got = out.get();
    for (int t = 0; t < threads; ++t) {
      const int first = t / 32 * 32, lanes = std::min(32, threads - first), lane = t % 32;
      const unsigned present = 0x77777777u & (lanes == 32 ? ~0u : (1u << lanes) - 1);
      unsigned ballot = 0;
      for (int l = 0; l < lanes; ++l)
        if ((present >> l & 1) && pred[first + l]) ballot |= 1u << l;
      const std::string where = std::to_string(threads) + " threads, thread " + std::to_string(t);
      const PartialVotes& g = got[t];
      if (lane % 4 != 3) {
        EXPECT_EQ(g.ballot, ballot) << where;
        EXPECT_EQ(g.any, ballot != 0) << where;
        EXPECT_EQ(g.all, ballot == present) << where;
      }
      EXPECT_EQ(g.down, lane + 8 < lanes ? t + 8 : t) << where;
      EXPECT_EQ(g.up, lane >= 3 ? t - 3 : t) << where;
      EXPECT_EQ(g.broadcast, 21 < lanes ? (first + 21) * 2 : t * 2) << where;
    }
  }
}

TEST(WarpFunctions, AnIfTheSameForEveryThreadAroundTwoShuffles) {
  for (const int down : {1, 0}) {
    Device<int> out(64);
    shiftByParameter<<<1, 64>>>(down, out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const auto got = out.get();
    for (int t = 0; t < 64; ++t) {
      const int lane = t % 32, from = down ? (lane < 31 ? t + 1 : t) : (lane >= 2 ? t - 2 : t);
      EXPECT_EQ(got[t], from * 10) << "down " << down << " thread " << t;
    }
  }
}

TEST(CooperativeGroups, RanksAndTheActiveMaskAfterABarrier) {
  Device<unsigned> out(64);
  ranksAfterABarrier<<<1, 64>>>(out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto got = out.get();
  for (unsigned t = 0; t < 64; ++t) EXPECT_EQ(got[t], 63 - t + 1000 * t + 100000) << t;
}

// ---- Lanes that never come ----

// expect: thread loops
__global__ void lanesReturnEarly(int* out) {
  if (threadIdx.x % 32 >= 16) return;
  out[blockIdx.x * blockDim.x + threadIdx.x] = __shfl_sync(0xffffffffu, static_cast<int>(threadIdx.x), 0);
}
// expect: fibers: a barrier is under a condition that may differ between threads
__global__ void lanesAtTheBarrier(int* out) {
  if (threadIdx.x % 32 < 8) {
    __syncthreads();
    return;
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = __reduce_add_sync(0xffffffffu, 1u);
  __syncthreads();
}
// expect: thread loops
__global__ void laneOutsideItsMask(int* out) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = __ballot_sync(0x0000ffffu, 1);
}
// expect: fibers: warp functions are on both sides of an if whose condition may differ between threads
__global__ void lanesAtDifferentFunctions(int* out) {
  if (threadIdx.x % 2 == 0)
    out[blockIdx.x * blockDim.x + threadIdx.x] = __any_sync(0xffffffffu, 1);
  else
    out[blockIdx.x * blockDim.x + threadIdx.x] = static_cast<int>(__ballot_sync(0xffffffffu, 1));
}

// expect: thread loops
__global__ void lanesLeftOutByAnIf(int* out) {
  if (threadIdx.x % 32 < 16)
    out[blockIdx.x * blockDim.x + threadIdx.x] = __shfl_sync(0xffffffffu, static_cast<int>(threadIdx.x), 0);
  __syncthreads();
}
// expect: thread loops
__global__ void lanesLeftOutToTheEnd(int* out) {
  if (threadIdx.x >= 40) out[blockIdx.x * blockDim.x + threadIdx.x] = __any_sync(0xffffffffu, 1);
}
// expect: thread loops
__global__ void tileLanesLeftOut(int* out) {
  const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(cg::this_thread_block());
  if (warp.thread_rank() < 16)
    out[blockIdx.x * blockDim.x + threadIdx.x] = cg::reduce(warp, 1, cg::plus<int>());
}
// expect: fibers: it calls cooperative_groups::grid_group::sync, which waits for other threads
__global__ void gridSyncUncooperative(int* out) {
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
  cg::this_grid().sync();
}

struct MissingCase {
  const char* kernel;
  void (*launch)(int*);
  const char* says;
};

const MissingCase missingCases[] = {
    {"lanesReturnEarly", [](int* p) { lanesReturnEarly<<<4, 64>>>(p); }, "0xffff0000 returned"},
    {"lanesAtTheBarrier", [](int* p) { lanesAtTheBarrier<<<4, 64>>>(p); },
     "0x000000ff wait at __syncthreads"},
    {"laneOutsideItsMask", [](int* p) { laneOutsideItsMask<<<4, 64>>>(p); },
     "with mask 0x0000ffff, which leaves it out"},
    {"lanesAtDifferentFunctions", [](int* p) { lanesAtDifferentFunctions<<<4, 64>>>(p); },
     "with the same mask"},
    {"lanesLeftOutByAnIf", [](int* p) { lanesLeftOutByAnIf<<<4, 64>>>(p); },
     "lanes 0x0000ffff of warp 0 wait at __shfl_sync with mask 0xffffffff for lanes that never come: "
     "0xffff0000 wait at __syncthreads"},
    {"lanesLeftOutToTheEnd", [](int* p) { lanesLeftOutToTheEnd<<<4, 64>>>(p); },
     "lanes 0xffffff00 of warp 1 wait at __any_sync with mask 0xffffffff for lanes that never come: "
     "0x000000ff returned"},
    {"tileLanesLeftOut", [](int* p) { tileLanesLeftOut<<<4, 64>>>(p); },
     "lanes 0x0000ffff of warp 0 wait at __shfl_xor_sync with mask 0xffffffff for lanes that never come: "
     "0xffff0000 returned"},
    {"gridSyncUncooperative", [](int* p) { gridSyncUncooperative<<<4, 64>>>(p); },
     "this_grid().sync() in a kernel not launched cooperatively"},
};

TEST(WarpFunctions, LanesThatNeverComeFailTheKernelWithItsName) {
  for (const MissingCase& c : missingCases) {
    {
      Device<int> out(4 * 64);  // each block's threads their own
      testing::internal::CaptureStderr();
      c.launch(out.p);
      const cudaError_t e = cudaDeviceSynchronize();
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(e, cudaErrorIllegalInstruction) << c.kernel;
      EXPECT_NE(said.find(std::string("kernel ") + c.kernel + ", block ("), std::string::npos) << said;
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
      // Said once for the launch; the error is the last one.
      EXPECT_EQ(said.find("cpudevice:", 1), std::string::npos) << said;
      EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalInstruction);
      // An illegal instruction loses the context, as on a GPU: it stays.
      EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalInstruction);
    }
    // After a reset the device goes on.
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    Device<long long> sum(1);
    Device<int> ones(kBlock, std::vector<int>(kBlock, 1));
    shuffleBlockSum<<<1, kBlock>>>(ones.p, sum.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(sum.get()[0], kBlock);
  }
}

// ---- The grid of a cooperative launch ----

// Round after round, every block adds its slice and the last round's total
// into its partial sum, and the grid's first thread adds the partial sums:
// each round needs every block's work of the one before.
// expect: fibers: it calls cooperative_groups::grid_group::sync, which waits for other threads
__global__ void gridRounds(const unsigned* in, unsigned long long* partial, unsigned long long* totals,
                           int rounds, unsigned long long* shape) {
  __shared__ unsigned long long blockSum;
  cg::grid_group grid = cg::this_grid();
  cg::thread_block block = cg::this_thread_block();
  for (int r = 0; r < rounds; ++r) {
    if (block.thread_rank() == 0) blockSum = 0;
    block.sync();
    atomicAdd(&blockSum, in[grid.thread_rank()] + (r > 0 ? totals[r - 1] % 7 : 0));
    block.sync();
    if (block.thread_rank() == 0) partial[grid.block_rank()] = blockSum;
    grid.sync();
    if (grid.thread_rank() == 0) {
      unsigned long long sum = 0;
      for (unsigned long long b = 0; b < grid.num_blocks(); ++b) sum += partial[b];
      totals[r] = sum;
    }
    grid.sync();
  }
  if (grid.thread_rank() == grid.size() - 1) {
    shape[0] = grid.size();
    shape[1] = grid.num_blocks();
    shape[2] = grid.block_rank();
  }
}

// As many blocks as the device holds at once, the grid's greatest size.
TEST(CooperativeGroups, TheGridMeetsAtSyncUpToTheBlocksTheDeviceHolds) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer follows at most 8128 threads and fibers";
#endif
  constexpr int threads = 128, rounds = 4;
  int perMultiprocessor = 0, multiprocessors = 0;
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&perMultiprocessor, gridRounds, threads, 0),
            cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
  int cooperative = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&cooperative, cudaDevAttrCooperativeLaunch, 0), cudaSuccess);
  EXPECT_EQ(cooperative, 1);
  ASSERT_GT(perMultiprocessor, 0);
  const int blocks = perMultiprocessor * multiprocessors;
  std::vector<unsigned> values(static_cast<std::size_t>(blocks) * threads);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<unsigned>(i * 2654435761u % 1000);
  Device<unsigned> in(values.size(), values);
  Device<unsigned long long> partial(blocks), totals(rounds), shape(3);
  int roundsArg = rounds;
  void* args[] = {&in.p, &partial.p, &totals.p, &roundsArg, &shape.p};
  ASSERT_EQ(cudaLaunchCooperativeKernel((void*)gridRounds, dim3(blocks), dim3(threads), args), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  unsigned long long want = 0, sum = std::accumulate(values.begin(), values.end(), 0ull);
  const auto got = totals.get();
  for (int r = 0; r < rounds; ++r) {
    want = sum + (r > 0 ? want % 7 : 0) * values.size();
    EXPECT_EQ(got[r], want) << "round " << r;
  }
  const auto s = shape.get();
  EXPECT_EQ(s[0], values.size());
  EXPECT_EQ(s[1], static_cast<unsigned long long>(blocks));
  EXPECT_EQ(s[2], static_cast<unsigned long long>(blocks - 1));

  // One block more is refused, and nothing runs.
  Device<unsigned long long> untouched(rounds);
  void* more[] = {&in.p, &partial.p, &untouched.p, &roundsArg, &shape.p};
  EXPECT_EQ(cudaLaunchCooperativeKernel((void*)gridRounds, dim3(blocks + 1), dim3(threads), more),
            cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(untouched.get(), std::vector<unsigned long long>(rounds, 0));
}

// The same grid through cudaLaunchKernelEx with the cooperative attribute.
TEST(CooperativeGroups, TheCooperativeAttributeOfALaunchExMeetsTheGridAtSync) {
  constexpr int threads = 64, blocks = 6, rounds = 3;
  std::vector<unsigned> values(blocks * threads);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<unsigned>(i % 13);
  Device<unsigned> in(values.size(), values);
  Device<unsigned long long> partial(blocks), totals(rounds), shape(3);
  cudaLaunchAttribute cooperative{};
  cooperative.id = cudaLaunchAttributeCooperative;
  cooperative.val.cooperative = 1;
  cudaLaunchConfig_t config{};
  config.gridDim = dim3(blocks);
  config.blockDim = dim3(threads);
  config.attrs = &cooperative;
  config.numAttrs = 1;
  ASSERT_EQ(cudaLaunchKernelEx(&config, gridRounds, in.p, partial.p, totals.p, rounds, shape.p), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  unsigned long long want = 0, sum = std::accumulate(values.begin(), values.end(), 0ull);
  const auto got = totals.get();
  for (int r = 0; r < rounds; ++r) {
    want = sum + (r > 0 ? want % 7 : 0) * values.size();
    EXPECT_EQ(got[r], want) << "round " << r;
  }
}

// Without a cooperative launch the grid cannot sync; with one it can.
__global__ void gridValidity(int* out) {
  if (threadIdx.x == 0) out[blockIdx.x] = cg::this_grid().is_valid() ? 1 : 2;
}

TEST(CooperativeGroups, TheGridIsValidOnlyInACooperativeLaunch) {
  Device<int> out(2);
  gridValidity<<<2, 32>>>(out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out.get(), (std::vector<int>{2, 2}));
  void* args[] = {&out.p};
  ASSERT_EQ(cudaLaunchCooperativeKernel((void*)gridValidity, dim3(2), dim3(32), args), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(out.get(), (std::vector<int>{1, 1}));
}

// One block stops the kernel while the others wait at grid.sync(): the
// launch fails with the block's error instead of hanging, whether the block
// is the first to start or the last.
// expect: fibers: it calls cooperative_groups::grid_group::sync, which waits for other threads
__global__ void trapBeforeTheGridMeets(int* after, int trapping) {
  if (static_cast<int>(blockIdx.x) == trapping && threadIdx.x == 3) __trap();
  cg::this_grid().sync();
  after[blockIdx.x] = 1;
}

TEST(CooperativeGroups, ABlockThatStopsTheKernelStopsTheBlocksAtTheGridsMeeting) {
  constexpr int blocks = 5;
  for (int trapping : {0, blocks - 1}) {
    {
      Device<int> after(blocks);
      int* p = after.p;
      void* args[] = {&p, &trapping};
      ASSERT_EQ(cudaLaunchCooperativeKernel((void*)trapBeforeTheGridMeets, dim3(blocks), dim3(32), args),
                cudaSuccess);
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << "block " << trapping;
    }
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  }
}

// ---- The warp-synchronous idiom ----

// The last warp sums 64 values through volatile shared memory, relying on
// its lanes running in lock-step, in the forms older programs wrote it.
// Compound assignments to volatile elements are deprecated in C++20, but
// such programs use them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvolatile"

template <class T>
__device__ void warpReduce(volatile T* s, int t) {
  s[t] += s[t + 32];
  s[t] += s[t + 16];
  s[t] += s[t + 8];
  s[t] += s[t + 4];
  s[t] += s[t + 2];
  s[t] += s[t + 1];
}

// The reduction unrolled in a device function template.
// expect: fibers: the device function warpReduce waits for other threads
__global__ void lastWarpUnrolled(const unsigned* in, unsigned* out) {
  __shared__ unsigned s[64];
  const int t = threadIdx.x;
  s[t] = in[t];
  __syncthreads();
  if (t < 32) warpReduce(s, t);
  if (t == 0) *out = s[0];
}

// A loop, each step keeping the running sum in a register too.
// expect: fibers: it reads and writes the volatile v in one statement, whose lanes meet in lock-step
__global__ void lastWarpLoop(const unsigned* in, unsigned* out) {
  __shared__ unsigned s[64];
  const int t = threadIdx.x;
  unsigned sum = s[t] = in[t];
  __syncthreads();
  if (t < 32) {
    volatile unsigned* v = s;
    for (int offset = 32; offset > 0; offset /= 2) v[t] = sum = sum + v[t + offset];
  }
  if (t == 0) *out = s[0];
}

// Summing into the last element, only the lanes that still have partners
// take part: the others leave the warp at the branch.
// expect: fibers: it reads and writes the volatile v in one statement, whose lanes meet in lock-step
__global__ void lastWarpNarrowing(const unsigned* in, unsigned* out) {
  __shared__ unsigned s[64];
  const int t = threadIdx.x;
  s[t] = in[t];
  __syncthreads();
  volatile unsigned* v = s;
  for (int offset = 32; offset > 0; offset /= 2)
    if (t >= 64 - offset) v[t] = v[t] + v[t - offset];
  if (t == 63) *out = s[63];
}

#pragma GCC diagnostic pop

// As CUDA requires since Volta: __syncwarp between each read and write.
// expect: thread loops
__global__ void lastWarpSynced(const unsigned* in, unsigned* out) {
  __shared__ unsigned s[64];
  const int t = threadIdx.x;
  s[t] = in[t];
  __syncthreads();
  if (t < 32) {
    volatile unsigned* v = s;
    for (int offset = 32; offset > 0; offset /= 2) {
      const unsigned other = v[t + offset];
      __syncwarp();
      v[t] = v[t] + other;
      __syncwarp();
    }
  }
  if (t == 0) *out = s[0];
}

// Updating only its own volatile element, a thread needs no other lane:
// this kernel keeps its thread loops.
// expect: thread loops
__global__ void doubleInPlace(unsigned* data) {
  __shared__ unsigned s[64];
  volatile unsigned* v = s;
  v[threadIdx.x] = data[threadIdx.x];
  __syncthreads();
  v[threadIdx.x] = v[threadIdx.x] * 2;
  __syncthreads();
  data[threadIdx.x] = v[63 - threadIdx.x];
}

struct IdiomCase {
  const char* kernel;
  void (*launch)(const unsigned*, unsigned*);
};

const IdiomCase idiomCases[] = {
    {"lastWarpUnrolled", [](const unsigned* in, unsigned* out) { lastWarpUnrolled<<<1, 64>>>(in, out); }},
    {"lastWarpLoop", [](const unsigned* in, unsigned* out) { lastWarpLoop<<<1, 64>>>(in, out); }},
    {"lastWarpNarrowing", [](const unsigned* in, unsigned* out) { lastWarpNarrowing<<<1, 64>>>(in, out); }},
    {"lastWarpSynced", [](const unsigned* in, unsigned* out) { lastWarpSynced<<<1, 64>>>(in, out); }},
};

// Under every schedule the lanes of a warp run in lock-step through such
// statements, each step reading after every lane wrote the one before, and
// the idiom's sum comes out as on GPUs before Volta; under the reverse and
// random schedules lanes run apart (the last lanes' writes before the first
// lanes' reads) wherever the lock-step is missing.
TEST(WarpFunctions, TheWarpSynchronousIdiomHoldsInLockStepUnderEverySchedule) {
  std::vector<unsigned> values(64);
  for (unsigned i = 0; i < 64; ++i) values[i] = (i * i) % 97 + 1;
  const unsigned want = std::accumulate(values.begin(), values.end(), 0u);
  Device<unsigned> in(64, values);
  for (const IdiomCase& c : idiomCases) {
    Device<unsigned> out(1);
    c.launch(in.p, out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.kernel;
    EXPECT_EQ(out.get()[0], want) << c.kernel;
  }
  doubleInPlace<<<1, 64>>>(in.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto doubled = in.get();
  for (int t = 0; t < 64; ++t) EXPECT_EQ(doubled[t], 2 * values[63 - t]) << t;
}

// The block-wide votes over the threads still running: threads from
// `live` on have returned. Each block votes three times in a row, so that
// a count left over from one call would show in the next.
// expect: thread loops
__global__ void blockVotes(int live, int* out) {
  const int t = static_cast<int>(threadIdx.x);
  if (t >= live) return;
  const int thirds = __syncthreads_count(t % 3 == 0);
  const int all = __syncthreads_and(t < live);
  const int allButLast = __syncthreads_and(t < live - 1);
  const int any = __syncthreads_or(t == live / 2);
  const int none = __syncthreads_or(0);
  if (t == 0) {
    int* mine = out + 5 * blockIdx.x;
    mine[0] = thirds;
    mine[1] = all;
    mine[2] = allButLast;
    mine[3] = any;
    mine[4] = none;
  }
}

TEST(BlockVotes, CountAllAndAnyOverTheBlocksLiveThreads) {
  constexpr int blocks = 8;
  for (const int live : {100, 64, 1}) {
    SCOPED_TRACE(live);
    Device<int> out(5 * blocks);
    blockVotes<<<blocks, 100>>>(live, out.p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> got = out.get();
    const int thirds = (live + 2) / 3;
    for (int b = 0; b < blocks; ++b) {
      EXPECT_EQ(got[5 * b + 0], thirds) << b;
      EXPECT_EQ(got[5 * b + 1], 1) << b;
      EXPECT_EQ(got[5 * b + 2], 0) << b;
      EXPECT_EQ(got[5 * b + 3], 1) << b;
      EXPECT_EQ(got[5 * b + 4], 0) << b;
    }
  }
}

// A block's vote deciding an if, round after round of a loop over a
// parameter (every thread counts a round while any has work left), then a
// count of the threads done.
// expect: thread loops
__global__ void votesDecideRounds(const int* work, int rounds, int* out) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  int left = work[i];
  int done = 0;
  for (int r = 0; r < rounds; ++r)
    if (__syncthreads_or(left > 0)) {
      left -= 1;
      ++done;
    }
  out[i] = done * 1000 + __syncthreads_count(left <= 0);
}

TEST(BlockVotes, AVoteDecidesAnIfRoundAfterRound) {
  constexpr int blocks = 3, threads = 96, rounds = 8;
  std::vector<int> work(blocks * threads);
  for (int i = 0; i < blocks * threads; ++i) work[i] = i / threads == 1 ? i % 4 : (i * 7) % 13;
  Device<int> dWork(work.size(), work), out(work.size());
  votesDecideRounds<<<blocks, threads>>>(dWork.p, rounds, out.p);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const auto got = out.get();
  for (int b = 0; b < blocks; ++b) {
    const auto first = work.begin() + b * threads;
    const int done = std::min(rounds, *std::max_element(first, first + threads));
    const int finished =
        static_cast<int>(std::count_if(first, first + threads, [&](int w) { return w - done <= 0; }));
    for (int t = 0; t < threads; ++t)
      EXPECT_EQ(got[b * threads + t], done * 1000 + finished) << b << " " << t;
  }
}

}  // namespace

namespace {

// What each lane gets at each warp function of meetingsOfAWarp.
struct MeetingResults {
  int varying, broadcast, up, down, crossed, down16;
  unsigned ballot;
  int any, all, sum, least;
  unsigned most;
};

// Every warp function once, each lane with the mask of its half of the warp
// (`low` for lanes 0 to 15, `high` for the others); the lane `gone` returns
// first, and only the warp `only` (every warp when -1) meets. A whole warp
// with the full mask meets whole, in vectors; lanes missing, a partial mask
// or a partial last warp must take the lanes apart.
// expect: thread loops
__global__ void meetingsOfAWarp(const int* in, MeetingResults* out, unsigned low, unsigned high, int gone,
                                int only) {
  const int t = threadIdx.x, lane = t % 32, warp = t / 32;
  if (lane == gone) return;
  const unsigned mask = lane < 16 ? low | 0u : high | 0u;
  const int v = in[t];
  MeetingResults r{-1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, 0};
  if (only < 0 || warp == only) {
    r.varying = __shfl_sync(mask, v, (lane * 7 + 3) % 32);
    r.broadcast = __shfl_sync(mask, v, 2);
    r.up = __shfl_up_sync(mask, v, 5);
    r.down = __shfl_down_sync(mask, v, 3);
    r.crossed = __shfl_xor_sync(mask, v, 6);
    r.down16 = __shfl_down_sync(mask, v, 2, 16);
    r.ballot = __ballot_sync(mask, v & 1);
    r.any = __any_sync(mask, v > 40);
    r.all = __all_sync(mask, v != 0);
    __syncwarp(mask);
    r.sum = __reduce_add_sync(mask, v);
    r.least = __reduce_min_sync(mask, v);
    r.most = __reduce_max_sync(mask, static_cast<unsigned>(v));
  }
  out[t] = r;
}

}  // namespace

TEST(WarpFunctions, WholeWarpsAndWarpsTakenApartMeetAsTheHostWorksThemOut) {
  struct Case {
    const char* name;
    int threads;
    unsigned low, high;
    int gone, only;
    const char* fails;  // what the failure says, or null
  };
  const Case cases[] = {
      {"whole warps, the full mask", 96, ~0u, ~0u, -1, -1, nullptr},
      {"every lane comes, each half with its own mask", 64, 0x0000ffffu, 0xffff0000u, -1, -1, nullptr},
      // Every lane comes, but the second half meets with another mask.
      {"every lane comes, the full mask from one half", 64, ~0u, 0xffff0000u, -1, -1,
       "lanes 0x0000ffff of warp 0 wait at __shfl_sync with mask 0xffffffff for lanes that never come: "
       "0xffff0000 wait at another warp function or mask"},
      {"a partial last warp", 48, ~0u, ~0u, -1, -1, nullptr},
      {"a lane that returned, left out of the mask", 64, ~(1u << 5), ~(1u << 5), 5, -1, nullptr},
      {"a lane that returned, named in the mask", 64, ~0u, ~0u, 5, -1,
       "lanes 0xffffffdf of warp 0 wait at __shfl_sync with mask 0xffffffff for lanes that never come: "
       "0x00000020 returned"},
      {"a lane that returned in a partial last warp", 48, ~(1u << 20), ~(1u << 20), 20, -1, nullptr},
      {"one warp of three meets", 96, ~0u, ~0u, -1, 1, nullptr},
  };
  for (const Case& c : cases) {
    if (c.fails != nullptr) {
      {
        Device<int> in(c.threads);
        Device<MeetingResults> out(c.threads);
        testing::internal::CaptureStderr();
        meetingsOfAWarp<<<1, c.threads>>>(in.p, out.p, c.low, c.high, c.gone, c.only);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalInstruction) << c.name;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.fails), std::string::npos) << c.name << ": " << said;
      }
      ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
      continue;
    }
    std::vector<int> values(c.threads);
    // Odd, so never 0: a lane taken for one that came, with what its slot
    // held, changes the sum or the vote of all.
    for (int t = 0; t < c.threads; ++t) values[t] = ((t * 37) % 101 - 50) * 2 + 1;
    Device<int> in(c.threads, values);
    Device<MeetingResults> out(c.threads);
    meetingsOfAWarp<<<1, c.threads>>>(in.p, out.p, c.low, c.high, c.gone, c.only);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
    const auto got = out.get();
    for (int t = 0; t < c.threads; ++t) {
      const int lane = t % 32, first = t - lane, warp = t / 32;
      const std::string where = std::string(c.name) + ", thread " + std::to_string(t);
      if (lane == c.gone) continue;
      const MeetingResults& g = got[t];
      if (c.only >= 0 && warp != c.only) {
        EXPECT_EQ(g.sum, -1) << where;
        continue;
      }
      const unsigned mask = lane < 16 ? c.low : c.high;
      // The lanes of the meeting: those of the mask that exist and have not returned.
      auto in_group = [&](int l) {
        return l >= 0 && l < 32 && first + l < c.threads && (mask >> l & 1) && l != c.gone;
      };
      auto value = [&](int l) { return values[first + l]; };
      // A shuffle from a lane of the meeting reads its value; from another
      // one the result is undefined, and not checked.
      auto check_shuffle = [&](const char* what, int got_value, int from) {
        if (in_group(from)) EXPECT_EQ(got_value, value(from)) << what << ", " << where;
      };
      check_shuffle("varying", g.varying, (lane * 7 + 3) % 32);
      check_shuffle("broadcast", g.broadcast, 2);
      check_shuffle("up", g.up, lane >= 5 ? lane - 5 : lane);
      check_shuffle("down", g.down, lane + 3 < 32 ? lane + 3 : lane);
      check_shuffle("crossed", g.crossed, lane ^ 6);
      check_shuffle("down16", g.down16, lane % 16 + 2 < 16 ? lane + 2 : lane);
      unsigned ballot = 0;
      bool any = false, all = true;
      int sum = 0, least = INT32_MAX;
      unsigned most = 0;
      for (int l = 0; l < 32; ++l) {
        if (!in_group(l)) continue;
        if (value(l) & 1) ballot |= 1u << l;
        any = any || value(l) > 40;
        all = all && value(l) != 0;
        sum += value(l);
        least = std::min(least, value(l));
        most = std::max(most, static_cast<unsigned>(value(l)));
      }
      EXPECT_EQ(g.ballot, ballot) << where;
      EXPECT_EQ(g.any != 0, any) << where;
      EXPECT_EQ(g.all != 0, all) << where;
      EXPECT_EQ(g.sum, sum) << where;
      EXPECT_EQ(g.least, least) << where;
      EXPECT_EQ(g.most, most) << where;
    }
  }
}
