// CUB's block and warp primitives (cub/block/*, cub/warp/*), compiled into
// the test's kernels as device code, against host references: one table of
// cases per family, over block shapes (1-D, 2-D, 3-D, warps the block fills
// partly), items per thread, the algorithms, partial tiles (num_valid) and
// logical warps. The CMake file runs it forward, reverse and random. The
// collectives wait at barriers the kernels do not show: each kernel that
// calls one runs on fibers, as its marker says (thread loops would run
// past them).
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cub/block/block_discontinuity.cuh>
#include <cub/block/block_exchange.cuh>
#include <cub/block/block_histogram.cuh>
#include <cub/block/block_load.cuh>
#include <cub/block/block_radix_sort.cuh>
#include <cub/block/block_reduce.cuh>
#include <cub/block/block_scan.cuh>
#include <cub/block/block_store.cuh>
#include <cub/warp/warp_reduce.cuh>
#include <cub/warp/warp_scan.cuh>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBlocks = 3;

// ---- Device memory ----

template <class T>
struct Device {
  T* ptr = nullptr;
  std::size_t n = 0;
  explicit Device(const std::vector<T>& host) : n(host.size()) {
    EXPECT_EQ(cudaMalloc(&ptr, n * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(ptr, host.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  explicit Device(std::size_t count, T fill = T{}) : Device(std::vector<T>(count, fill)) {}
  ~Device() { cudaFree(ptr); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  std::vector<T> read() const {
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<T> host(n);
    EXPECT_EQ(cudaMemcpy(host.data(), ptr, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
};

std::vector<int> random_ints(std::size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> pick(lo, hi);
  std::vector<int> v(n);
  for (int& x : v) x = pick(gen);
  return v;
}

std::vector<float> random_floats(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> pick(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = pick(gen) * (1 << (gen() % 12));  // magnitudes apart, so that order shows
  return v;
}

// The thread's rank in its block, x fastest.
__device__ int rank_in_block() {
  return static_cast<int>(threadIdx.x + threadIdx.y * blockDim.x + threadIdx.z * blockDim.x * blockDim.y);
}

// A program's own operator, not commutative: it keeps the first of its
// operands unless that is negative (the scans below see that order).
struct FirstUnlessNegative {
  __host__ __device__ int operator()(int a, int b) const { return a < 0 ? b : a; }
};

// ================================================================ BlockReduce

// What each block writes: the sum and largest of every item, and the sum and
// least of the first items of its first num_valid threads; the same sum by
// the primitive's own storage.
constexpr int kReduceResults = 5;

// expect: fibers: it calls a function through a pointer
template <int X, int Y, int Z, int Items, cub::BlockReduceAlgorithm Algorithm>
__global__ void blockReduce(const int* in, int* out, int num_valid) {
  using Reduce = cub::BlockReduce<int, X, Algorithm, Y, Z>;
  __shared__ typename Reduce::TempStorage temp;
  constexpr int kThreadsOf = X * Y * Z;
  const int t = rank_in_block();
  const int* tile = in + blockIdx.x * kThreadsOf * Items;
  int items[Items];
  for (int i = 0; i < Items; ++i) items[i] = tile[t * Items + i];
  const int sum = Reduce(temp).Sum(items);
  __syncthreads();
  const int largest = Reduce(temp).Reduce(items, cub::Max());
  __syncthreads();
  const int partial = Reduce(temp).Sum(items[0], num_valid);
  __syncthreads();
  const int least = Reduce(temp).Reduce(items[0], cub::Min(), num_valid);
  const int own = Reduce().Sum(items);
  if (t == 0) {
    int* o = out + blockIdx.x * kReduceResults;
    o[0] = sum;
    o[1] = largest;
    o[2] = partial;
    o[3] = least;
    o[4] = own;
  }
}

struct ReduceCase {
  std::string name;
  friend void PrintTo(const ReduceCase& c, std::ostream* os) { *os << c.name; }
  void (*launch)(const int*, int*, int);
  int threads, items, num_valid;
};

template <int X, int Y, int Z, int Items, cub::BlockReduceAlgorithm Algorithm>
void launch_reduce(const int* in, int* out, int num_valid) {
  blockReduce<X, Y, Z, Items, Algorithm><<<kBlocks, dim3(X, Y, Z)>>>(in, out, num_valid);
}

class BlockReduceCases : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(BlockReduceCases, GiveTheBlocksSumLargestAndPartialReductions) {
  const ReduceCase& c = GetParam();
  const int tile = c.threads * c.items;
  const std::vector<int> in = random_ints(kBlocks * tile, -1000, 1000, 7);
  Device<int> din(in), dout(kBlocks * kReduceResults);
  c.launch(din.ptr, dout.ptr, c.num_valid);
  const std::vector<int> out = dout.read();
  for (int b = 0; b < kBlocks; ++b) {
    const int* x = in.data() + b * tile;
    int sum = 0, largest = x[0], partial = 0, least = x[0];
    for (int i = 0; i < tile; ++i) sum += x[i], largest = std::max(largest, x[i]);
    for (int t = 0; t < c.num_valid; ++t) partial += x[t * c.items], least = std::min(least, x[t * c.items]);
    const int* o = out.data() + b * kReduceResults;
    EXPECT_EQ(o[0], sum) << "block " << b;
    EXPECT_EQ(o[1], largest) << "block " << b;
    EXPECT_EQ(o[2], partial) << "block " << b;
    EXPECT_EQ(o[3], least) << "block " << b;
    EXPECT_EQ(o[4], sum) << "block " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BlockReduceCases,
    ::testing::Values(
        ReduceCase{"warp_reductions_128x1", launch_reduce<128, 1, 1, 1, cub::BLOCK_REDUCE_WARP_REDUCTIONS>,
                   128, 1, 128},
        ReduceCase{"warp_reductions_256x4_valid_37",
                   launch_reduce<256, 1, 1, 4, cub::BLOCK_REDUCE_WARP_REDUCTIONS>, 256, 4, 37},
        ReduceCase{"warp_reductions_partial_warp_80x3_valid_65",
                   launch_reduce<80, 1, 1, 3, cub::BLOCK_REDUCE_WARP_REDUCTIONS>, 80, 3, 65},
        ReduceCase{"raking_96x2_valid_1", launch_reduce<96, 1, 1, 2, cub::BLOCK_REDUCE_RAKING>, 96, 2, 1},
        ReduceCase{"raking_commutative_only_64x5_valid_33",
                   launch_reduce<64, 1, 1, 5, cub::BLOCK_REDUCE_RAKING_COMMUTATIVE_ONLY>, 64, 5, 33},
        ReduceCase{"two_dimensional_16x8_valid_100",
                   launch_reduce<16, 8, 1, 2, cub::BLOCK_REDUCE_WARP_REDUCTIONS>, 128, 2, 100},
        ReduceCase{"three_dimensional_8x4x3_valid_96", launch_reduce<8, 4, 3, 1, cub::BLOCK_REDUCE_RAKING>,
                   96, 1, 96},
        ReduceCase{"a_single_thread", launch_reduce<1, 1, 1, 3, cub::BLOCK_REDUCE_WARP_REDUCTIONS>, 1, 3, 1}),
    [](const auto& info) { return info.param.name; });

// ================================================================ BlockScan

// Each item's outputs, in this order: the exclusive sum over the block's
// items, the inclusive sum, the exclusive largest seeded with kSeed, the
// inclusive scan by FirstUnlessNegative, the exclusive and inclusive sums of
// the threads' first items, and the exclusive sum of the items over the
// block's tiles, one after the other, by a running prefix callback.
constexpr int kScanKinds = 7;
constexpr int kSeed = -5000;
constexpr int kTiles = 3;

// The running total of earlier tiles, as CUB's examples keep it.
struct RunningPrefix {
  int total;
  __device__ int operator()(int block_aggregate) {
    const int before = total;
    total += block_aggregate;
    return before;
  }
};

// expect: fibers: it calls a function through a pointer
template <int X, int Y, int Z, int Items, cub::BlockScanAlgorithm Algorithm>
__global__ void blockScan(const int* in, int* out, int* aggregates) {
  using Scan = cub::BlockScan<int, X, Algorithm, Y, Z>;
  __shared__ typename Scan::TempStorage temp;
  constexpr int kThreadsOf = X * Y * Z, kTile = kThreadsOf * Items;
  const int t = rank_in_block();
  const int* tile = in + blockIdx.x * kTile * kTiles;
  int* o = out + blockIdx.x * kTile * kTiles * kScanKinds;
  int items[Items], result[Items];
  for (int i = 0; i < Items; ++i) items[i] = tile[t * Items + i];
  int aggregate = 0;
  Scan(temp).ExclusiveSum(items, result, aggregate);
  for (int i = 0; i < Items; ++i) o[0 * kTile + t * Items + i] = result[i];
  if (t == 0) aggregates[blockIdx.x] = aggregate;
  __syncthreads();
  Scan(temp).InclusiveSum(items, result);
  for (int i = 0; i < Items; ++i) o[1 * kTile + t * Items + i] = result[i];
  __syncthreads();
  Scan(temp).ExclusiveScan(items, result, kSeed, cub::Max());
  for (int i = 0; i < Items; ++i) o[2 * kTile + t * Items + i] = result[i];
  __syncthreads();
  Scan(temp).InclusiveScan(items, result, FirstUnlessNegative());
  for (int i = 0; i < Items; ++i) o[3 * kTile + t * Items + i] = result[i];
  __syncthreads();
  int one = 0;
  Scan(temp).ExclusiveSum(items[0], one);
  o[4 * kTile + t * Items] = one;
  __syncthreads();
  Scan().InclusiveSum(items[0], one);
  o[5 * kTile + t * Items] = one;
  RunningPrefix prefix{0};
  for (int k = 0; k < kTiles; ++k) {
    for (int i = 0; i < Items; ++i) items[i] = tile[k * kTile + t * Items + i];
    __syncthreads();
    Scan(temp).ExclusiveSum(items, result, prefix);
    for (int i = 0; i < Items; ++i) o[6 * kTile + k * kTile + t * Items + i] = result[i];
  }
}

struct ScanCase {
  std::string name;
  friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
  void (*launch)(const int*, int*, int*);
  int threads, items;
};

template <int X, int Y, int Z, int Items, cub::BlockScanAlgorithm Algorithm>
void launch_scan(const int* in, int* out, int* aggregates) {
  blockScan<X, Y, Z, Items, Algorithm><<<kBlocks, dim3(X, Y, Z)>>>(in, out, aggregates);
}

class BlockScanCases : public ::testing::TestWithParam<ScanCase> {};

TEST_P(BlockScanCases, GiveEachItemItsPrefixesAggregatesAndRunningPrefix) {
  const ScanCase& c = GetParam();
  const int tile = c.threads * c.items, per_block = tile * kTiles;
  const std::vector<int> in = random_ints(kBlocks * per_block, -100, 100, 11);
  Device<int> din(in), dout(kBlocks * per_block * kScanKinds), dagg(kBlocks);
  c.launch(din.ptr, dout.ptr, dagg.ptr);
  const std::vector<int> out = dout.read(), agg = dagg.read();
  for (int b = 0; b < kBlocks; ++b) {
    const int* x = in.data() + b * per_block;
    const int* o = out.data() + b * per_block * kScanKinds;
    int sum = 0, largest = kSeed, kept = 0, firsts = 0;
    for (int i = 0; i < tile; ++i) {
      SCOPED_TRACE("block " + std::to_string(b) + " item " + std::to_string(i));
      ASSERT_EQ(o[0 * tile + i], sum);
      ASSERT_EQ(o[2 * tile + i], largest);
      sum += x[i];
      largest = std::max(largest, x[i]);
      kept = i == 0 ? x[i] : FirstUnlessNegative{}(kept, x[i]);
      ASSERT_EQ(o[1 * tile + i], sum);
      ASSERT_EQ(o[3 * tile + i], kept);
      if (i % c.items == 0) {
        ASSERT_EQ(o[4 * tile + i], firsts);
        firsts += x[i];
        ASSERT_EQ(o[5 * tile + i], firsts);
      }
    }
    EXPECT_EQ(agg[b], sum) << "block " << b;
    int running = 0;
    for (int i = 0; i < per_block; ++i) {
      ASSERT_EQ(o[6 * tile + i], running) << "block " << b << " item " << i << " of the tiles";
      running += x[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BlockScanCases,
    ::testing::Values(
        ScanCase{"warp_scans_128x1", launch_scan<128, 1, 1, 1, cub::BLOCK_SCAN_WARP_SCANS>, 128, 1},
        ScanCase{"warp_scans_256x4", launch_scan<256, 1, 1, 4, cub::BLOCK_SCAN_WARP_SCANS>, 256, 4},
        ScanCase{"raking_partial_warp_72x3", launch_scan<72, 1, 1, 3, cub::BLOCK_SCAN_RAKING>, 72, 3},
        ScanCase{"raking_memoize_64x2", launch_scan<64, 1, 1, 2, cub::BLOCK_SCAN_RAKING_MEMOIZE>, 64, 2},
        ScanCase{"two_dimensional_32x4", launch_scan<32, 4, 1, 2, cub::BLOCK_SCAN_WARP_SCANS>, 128, 2},
        ScanCase{"three_dimensional_4x4x4", launch_scan<4, 4, 4, 3, cub::BLOCK_SCAN_RAKING>, 64, 3},
        ScanCase{"less_than_a_warp_20x2", launch_scan<20, 1, 1, 2, cub::BLOCK_SCAN_WARP_SCANS>, 20, 2}),
    [](const auto& info) { return info.param.name; });

// ================================================================ Floating-point order

// The shuffles' orders, on the host: a warp's tree (offsets 1, 2, 4...,
// each value taking the one above it) and Kogge-Stone's inclusive scan.
float warp_tree(std::vector<float> v) {
  for (std::size_t offset = 1; offset < 32; offset *= 2)
    for (std::size_t i = 0; i + offset < v.size(); i += 2 * offset) v[i] = v[i] + v[i + offset];
  return v[0];
}

std::vector<float> kogge_stone(std::vector<float> v) {
  for (std::size_t offset = 1; offset < v.size(); offset *= 2)
    for (std::size_t i = v.size() - 1; i >= offset; --i) v[i] = v[i - offset] + v[i];
  return v;
}

constexpr int kFloatThreads = 96;  // three warps

// expect: fibers: it calls cub::BlockReduce<float, 96>::Sum, which waits for other threads
__global__ void floatOrders(const float* in, float* block_sum, float* array_sum, float* inclusive,
                            float* warp_sum) {
  using Reduce = cub::BlockReduce<float, kFloatThreads>;
  using Scan = cub::BlockScan<float, kFloatThreads, cub::BLOCK_SCAN_WARP_SCANS>;
  using Warp = cub::WarpReduce<float>;
  __shared__ typename Reduce::TempStorage reduce_temp;
  __shared__ typename Scan::TempStorage scan_temp;
  __shared__ typename Warp::TempStorage warp_temp[kFloatThreads / 32];
  const int t = threadIdx.x;
  const float x = in[t];
  float items[4];
  for (int i = 0; i < 4; ++i) items[i] = in[kFloatThreads + t * 4 + i];
  const float s = Reduce(reduce_temp).Sum(x);
  __syncthreads();
  const float a = Reduce(reduce_temp).Sum(items);
  if (t == 0) *block_sum = s, *array_sum = a;
  Scan(scan_temp).InclusiveSum(x, inclusive[t]);
  const float w = Warp(warp_temp[t / 32]).Sum(x);
  if (t % 32 == 0) warp_sum[t / 32] = w;
}

TEST(CubFloatingPoint, SumsAndScansCombineInTheOrderOfCubsShuffles) {
  const std::vector<float> in = random_floats(kFloatThreads * 5, 3);
  Device<float> din(in), dsum(1), darray(1), dincl(kFloatThreads), dwarp(kFloatThreads / 32);
  floatOrders<<<1, kFloatThreads>>>(din.ptr, dsum.ptr, darray.ptr, dincl.ptr, dwarp.ptr);
  const float sum = dsum.read()[0], array = darray.read()[0];
  const std::vector<float> incl = dincl.read(), warps = dwarp.read();
  // The block: each warp's tree, then the warps' totals in order.
  float expected = 0, expected_array = 0;
  std::vector<float> partials(kFloatThreads);
  for (int t = 0; t < kFloatThreads; ++t) {
    // A thread's four items in a binary tree, as cub::ThreadReduce adds them.
    const float* p = &in[kFloatThreads + t * 4];
    partials[t] = (p[0] + p[1]) + (p[2] + p[3]);
  }
  std::vector<float> prefix_of_warp(kFloatThreads / 32);
  float running = 0;
  for (int w = 0; w < kFloatThreads / 32; ++w) {
    const std::vector<float> lanes(in.begin() + w * 32, in.begin() + (w + 1) * 32);
    const float total = warp_tree(lanes);
    EXPECT_EQ(warps[w], total) << "warp " << w;
    expected = w == 0 ? total : expected + total;
    const float array_total = warp_tree({partials.begin() + w * 32, partials.begin() + (w + 1) * 32});
    expected_array = w == 0 ? array_total : expected_array + array_total;
    const std::vector<float> scanned = kogge_stone(lanes);
    for (int l = 0; l < 32; ++l)
      EXPECT_EQ(incl[w * 32 + l], w == 0 ? scanned[l] : running + scanned[l]) << "thread " << w * 32 + l;
    running = w == 0 ? scanned[31] : running + scanned[31];
  }
  EXPECT_EQ(sum, expected);
  EXPECT_EQ(array, expected_array);
}

// ================================================================ WarpReduce and WarpScan

// Per lane, in this order: the logical warp's sum, its sum over the first
// `valid` lanes, its largest, the sum of the lane's segment (heads where
// the flags say), inclusive sum, exclusive sum, the warp's aggregate, the
// exclusive largest seeded with kSeed, the inclusive scan by
// FirstUnlessNegative, and the last lane's value broadcast.
constexpr int kWarpKinds = 10;

template <int Width>
__global__ void warpPrimitives(const int* in, const int* heads, int* out, int valid) {
  using Reduce = cub::WarpReduce<int, Width>;
  using Scan = cub::WarpScan<int, Width>;
  constexpr int kWarpsOf = 64 / Width > 0 ? 64 / Width : 1;
  __shared__ typename Reduce::TempStorage reduce_temp[kWarpsOf];
  __shared__ typename Scan::TempStorage scan_temp[kWarpsOf];
  const int t = threadIdx.x, n = blockDim.x;
  const int warp = t / Width;
  const int x = in[t];
  int* o = out + t;
  const int sum = Reduce(reduce_temp[warp]).Sum(x);
  const int partial = Reduce(reduce_temp[warp]).Sum(x, valid);
  const int largest = Reduce(reduce_temp[warp]).Reduce(x, cub::Max());
  const int segment = Reduce(reduce_temp[warp]).HeadSegmentedSum(x, heads[t]);
  int inclusive, exclusive, aggregate, seeded, kept;
  Scan(scan_temp[warp]).InclusiveSum(x, inclusive);
  Scan(scan_temp[warp]).ExclusiveSum(x, exclusive, aggregate);
  Scan(scan_temp[warp]).ExclusiveScan(x, seeded, kSeed, cub::Max());
  Scan(scan_temp[warp]).InclusiveScan(x, kept, FirstUnlessNegative());
  const int last = Scan(scan_temp[warp]).Broadcast(x, Width - 1);
  const int results[kWarpKinds] = {sum,       partial,   largest, segment, inclusive,
                                   exclusive, aggregate, seeded,  kept,    last};
  for (int k = 0; k < kWarpKinds; ++k) o[k * n] = results[k];
}

struct WarpCase {
  std::string name;
  friend void PrintTo(const WarpCase& c, std::ostream* os) { *os << c.name; }
  void (*launch)(const int*, const int*, int*, int, int);
  int width, threads, valid;
};

template <int Width>
void launch_warp(const int* in, const int* heads, int* out, int valid, int threads) {
  warpPrimitives<Width><<<1, threads>>>(in, heads, out, valid);
}

class WarpCases : public ::testing::TestWithParam<WarpCase> {};

TEST_P(WarpCases, ReduceScanAndBroadcastWithinEachLogicalWarp) {
  const WarpCase& c = GetParam();
  const int n = c.threads;
  const std::vector<int> in = random_ints(n, -50, 50, 5), heads = random_ints(n, 0, 3, 9);
  Device<int> din(in), dheads(heads), dout(n * kWarpKinds);
  c.launch(din.ptr, dheads.ptr, dout.ptr, c.valid, n);
  const std::vector<int> out = dout.read();
  for (int base = 0; base < n; base += c.width) {
    const int* x = &in[base];
    int sum = 0, partial = 0, largest = x[0];
    for (int l = 0; l < c.width; ++l) {
      sum += x[l], largest = std::max(largest, x[l]);
      if (l < c.valid) partial += x[l];
    }
    SCOPED_TRACE("logical warp at " + std::to_string(base));
    EXPECT_EQ(out[0 * n + base], sum);
    EXPECT_EQ(out[1 * n + base], partial);
    EXPECT_EQ(out[2 * n + base], largest);
    int running = 0, seeded = kSeed, kept = 0;
    for (int l = 0; l < c.width; ++l) {
      const int at = base + l;
      if (l == 0 || heads[at] != 0) {  // any flag that is not 0 starts a segment
        int segment = x[l];
        for (int m = l + 1; m < c.width && heads[base + m] == 0; ++m) segment += x[m];
        EXPECT_EQ(out[3 * n + at], segment) << "segment at lane " << l;
      }
      EXPECT_EQ(out[5 * n + at], running) << "lane " << l;
      EXPECT_EQ(out[7 * n + at], seeded) << "lane " << l;
      running += x[l];
      seeded = std::max(seeded, x[l]);
      kept = l == 0 ? x[l] : FirstUnlessNegative{}(kept, x[l]);
      EXPECT_EQ(out[4 * n + at], running) << "lane " << l;
      EXPECT_EQ(out[6 * n + at], sum) << "lane " << l;
      EXPECT_EQ(out[8 * n + at], kept) << "lane " << l;
      EXPECT_EQ(out[9 * n + at], x[c.width - 1]) << "lane " << l;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, WarpCases,
                         ::testing::Values(WarpCase{"full_warps", launch_warp<32>, 32, 64, 32},
                                           WarpCase{"full_warps_valid_19", launch_warp<32>, 32, 64, 19},
                                           WarpCase{"logical_16_valid_7", launch_warp<16>, 16, 64, 7},
                                           WarpCase{"logical_8_valid_8", launch_warp<8>, 8, 64, 8},
                                           WarpCase{"logical_4_valid_1", launch_warp<4>, 4, 64, 1},
                                           WarpCase{"logical_2", launch_warp<2>, 2, 64, 2},
                                           WarpCase{"one_logical_warp_of_24", launch_warp<24>, 24, 24, 10}),
                         [](const auto& info) { return info.param.name; });

// ================================================================ BlockLoad, BlockStore, BlockExchange

constexpr int kMoveThreads = 64;  // two warps
constexpr int kMoveItems = 3;
constexpr int kMoveTile = kMoveThreads * kMoveItems;

// Loads the tile (its first `valid` items, the rest -1), stores it back as
// loaded (the first `valid`), and writes what each thread held in order.
// expect: fibers: it calls a function through a pointer
template <cub::BlockLoadAlgorithm Load, cub::BlockStoreAlgorithm Store>
__global__ void loadAndStore(const int* in, int* stored, int* held, int valid) {
  using Loader = cub::BlockLoad<int, kMoveThreads, kMoveItems, Load>;
  using Storer = cub::BlockStore<int, kMoveThreads, kMoveItems, Store>;
  __shared__ typename Loader::TempStorage load_temp;
  __shared__ typename Storer::TempStorage store_temp;
  int items[kMoveItems];
  Loader(load_temp).Load(in, items, valid, -1);
  for (int i = 0; i < kMoveItems; ++i) held[threadIdx.x * kMoveItems + i] = items[i];
  __syncthreads();
  Storer(store_temp).Store(stored, items, valid);
}

struct MoveCase {
  std::string name;
  friend void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
  void (*launch)(const int*, int*, int*, int);
  bool striped;
  int valid;
};

template <cub::BlockLoadAlgorithm Load, cub::BlockStoreAlgorithm Store>
void launch_move(const int* in, int* stored, int* held, int valid) {
  loadAndStore<Load, Store><<<1, kMoveThreads>>>(in, stored, held, valid);
}

class LoadStoreCases : public ::testing::TestWithParam<MoveCase> {};

TEST_P(LoadStoreCases, LoadTheirArrangementAndStoreItBack) {
  const MoveCase& c = GetParam();
  std::vector<int> in(kMoveTile);
  for (int i = 0; i < kMoveTile; ++i) in[i] = 1000 + i;
  Device<int> din(in), dstored(kMoveTile, -7), dheld(kMoveTile);
  c.launch(din.ptr, dstored.ptr, dheld.ptr, c.valid);
  const std::vector<int> stored = dstored.read(), held = dheld.read();
  for (int t = 0; t < kMoveThreads; ++t)
    for (int i = 0; i < kMoveItems; ++i) {
      const int place = c.striped ? i * kMoveThreads + t : t * kMoveItems + i;
      ASSERT_EQ(held[t * kMoveItems + i], place < c.valid ? in[place] : -1)
          << "thread " << t << " item " << i;
    }
  for (int i = 0; i < kMoveTile; ++i) ASSERT_EQ(stored[i], i < c.valid ? in[i] : -7) << "item " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, LoadStoreCases,
    ::testing::Values(
        MoveCase{"direct", launch_move<cub::BLOCK_LOAD_DIRECT, cub::BLOCK_STORE_DIRECT>, false, kMoveTile},
        MoveCase{"direct_partial", launch_move<cub::BLOCK_LOAD_DIRECT, cub::BLOCK_STORE_DIRECT>, false, 100},
        MoveCase{"striped_partial", launch_move<cub::BLOCK_LOAD_STRIPED, cub::BLOCK_STORE_STRIPED>, true, 77},
        MoveCase{"vectorize", launch_move<cub::BLOCK_LOAD_VECTORIZE, cub::BLOCK_STORE_VECTORIZE>, false,
                 kMoveTile},
        MoveCase{"transpose_partial", launch_move<cub::BLOCK_LOAD_TRANSPOSE, cub::BLOCK_STORE_TRANSPOSE>,
                 false, 130},
        MoveCase{"warp_transpose",
                 launch_move<cub::BLOCK_LOAD_WARP_TRANSPOSE, cub::BLOCK_STORE_WARP_TRANSPOSE>, false,
                 kMoveTile},
        MoveCase{"warp_transpose_timesliced_partial",
                 launch_move<cub::BLOCK_LOAD_WARP_TRANSPOSE_TIMESLICED,
                             cub::BLOCK_STORE_WARP_TRANSPOSE_TIMESLICED>,
                 false, 1}),
    [](const auto& info) { return info.param.name; });

// The direct functions: each thread loads its warp-striped items (past
// `valid`, -1), stores them back warp-striped, and again blocked and
// striped after the tile, guarded alike.
__global__ void directMoves(const int* in, int* stored, int* held, int valid) {
  const int t = threadIdx.x;
  int items[kMoveItems];
  cub::LoadDirectWarpStriped(t, in, items, valid, -1);
  for (int i = 0; i < kMoveItems; ++i) held[t * kMoveItems + i] = items[i];
  cub::StoreDirectWarpStriped(t, stored, items, valid);
  int blocked[kMoveItems], striped[kMoveItems];
  cub::LoadDirectBlocked(t, in, blocked);
  cub::StoreDirectBlocked(t, stored + kMoveTile, blocked, valid);
  cub::LoadDirectStriped<kMoveThreads>(t, in, striped);
  cub::StoreDirectStriped<kMoveThreads>(t, stored + 2 * kMoveTile, striped, valid);
}

TEST(BlockLoadAndStore, DirectFunctionsMoveWarpStripedBlockedAndStripedItems) {
  constexpr int valid = 150;
  std::vector<int> in(kMoveTile);
  for (int i = 0; i < kMoveTile; ++i) in[i] = 1000 + i;
  Device<int> din(in), dstored(3 * kMoveTile, -7), dheld(kMoveTile);
  directMoves<<<1, kMoveThreads>>>(din.ptr, dstored.ptr, dheld.ptr, valid);
  const std::vector<int> stored = dstored.read(), held = dheld.read();
  for (int t = 0; t < kMoveThreads; ++t)
    for (int i = 0; i < kMoveItems; ++i) {
      const int place = t / 32 * 32 * kMoveItems + i * 32 + t % 32;
      ASSERT_EQ(held[t * kMoveItems + i], place < valid ? in[place] : -1) << "thread " << t << " item " << i;
    }
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < kMoveTile; ++i)
      ASSERT_EQ(stored[k * kMoveTile + i], i < valid ? in[i] : -7) << "store " << k << " item " << i;
}

// Each thread starts with the blocked items of the tile 0, 1, 2...; the
// outputs are what each thread holds after each exchange, in this order:
// blocked to striped, striped to blocked (of the striped tile), blocked to
// warp-striped, warp-striped to blocked, scattered to blocked by reversed
// ranks, scattered to striped by the same ranks.
constexpr int kExchanges = 6;

template <bool TimeSlicing>
__global__ void exchanges(int* out) {
  using Exchange = cub::BlockExchange<int, kMoveThreads, kMoveItems, TimeSlicing>;
  __shared__ typename Exchange::TempStorage temp;
  const int t = threadIdx.x;
  int items[kMoveItems], moved[kMoveItems], ranks[kMoveItems];
  for (int i = 0; i < kMoveItems; ++i) items[i] = t * kMoveItems + i;
  auto write = [&](int kind, const int(&v)[kMoveItems]) {
    for (int i = 0; i < kMoveItems; ++i) out[kind * kMoveTile + t * kMoveItems + i] = v[i];
  };
  Exchange(temp).BlockedToStriped(items, moved);
  write(0, moved);
  Exchange(temp).StripedToBlocked(moved);
  write(1, moved);
  Exchange(temp).BlockedToWarpStriped(items, moved);
  write(2, moved);
  Exchange(temp).WarpStripedToBlocked(moved);
  write(3, moved);
  for (int i = 0; i < kMoveItems; ++i) ranks[i] = kMoveTile - 1 - items[i];
  Exchange(temp).ScatterToBlocked(items, moved, ranks);
  write(4, moved);
  Exchange().ScatterToStriped(items, moved, ranks);
  write(5, moved);
}

TEST(BlockExchange, MovesItemsBetweenBlockedStripedAndWarpStripedArrangements) {
  for (bool slicing : {false, true}) {
    SCOPED_TRACE(slicing ? "with warp time slicing" : "without warp time slicing");
    Device<int> dout(kMoveTile * kExchanges);
    if (slicing) {
      exchanges<true><<<1, kMoveThreads>>>(dout.ptr);
    } else {
      exchanges<false><<<1, kMoveThreads>>>(dout.ptr);
    }
    const std::vector<int> out = dout.read();
    for (int t = 0; t < kMoveThreads; ++t)
      for (int i = 0; i < kMoveItems; ++i) {
        const int at = t * kMoveItems + i;
        const int warp = t / 32, lane = t % 32;
        ASSERT_EQ(out[0 * kMoveTile + at], i * kMoveThreads + t) << at;
        ASSERT_EQ(out[1 * kMoveTile + at], at) << at;
        ASSERT_EQ(out[2 * kMoveTile + at], warp * 32 * kMoveItems + i * 32 + lane) << at;
        ASSERT_EQ(out[3 * kMoveTile + at], at) << at;
        ASSERT_EQ(out[4 * kMoveTile + at], kMoveTile - 1 - at) << at;
        ASSERT_EQ(out[5 * kMoveTile + at], kMoveTile - 1 - (i * kMoveThreads + t)) << at;
      }
  }
}

// ================================================================ BlockRadixSort

// The key's bits in radix order, -0.0 as +0.0, on the host.
template <class K>
std::uint64_t radix_order(K key) {
  using Bits = std::conditional_t<sizeof(K) == 4, std::uint32_t, std::uint64_t>;
  Bits b;
  std::memcpy(&b, &key, sizeof b);
  const Bits high = Bits(1) << (sizeof(Bits) * 8 - 1);
  if constexpr (std::is_floating_point_v<K>) {
    if (b == high) b = 0;
    b = (b & high) ? Bits(~b) : Bits(b ^ high);
  } else if constexpr (std::is_signed_v<K>) {
    b ^= high;
  }
  return b;
}

constexpr int kSortThreads = 64;
constexpr int kSortItems = 4;
constexpr int kSortTile = kSortThreads * kSortItems;

// Sorts the tile by the bits [begin, end) with the pairs' values, ascending
// or descending, into blocked or striped items.
template <class K>
__global__ void radixSort(const K* keys_in, K* keys_out, int* values_out, bool descending, bool striped,
                          int begin, int end) {
  using Sort = cub::BlockRadixSort<K, kSortThreads, kSortItems, int>;
  using SortKeys = cub::BlockRadixSort<K, kSortThreads, kSortItems>;
  __shared__ typename Sort::TempStorage temp;
  __shared__ typename SortKeys::TempStorage keys_temp;
  const int t = threadIdx.x;
  K keys[kSortItems], alone[kSortItems];
  int values[kSortItems];
  for (int i = 0; i < kSortItems; ++i) {
    keys[i] = alone[i] = keys_in[t * kSortItems + i];
    values[i] = t * kSortItems + i;
  }
  if (descending && striped) {
    Sort(temp).SortDescendingBlockedToStriped(keys, values, begin, end);
    SortKeys(keys_temp).SortDescendingBlockedToStriped(alone, begin, end);
  } else if (descending) {
    Sort(temp).SortDescending(keys, values, begin, end);
    SortKeys(keys_temp).SortDescending(alone, begin, end);
  } else if (striped) {
    Sort(temp).SortBlockedToStriped(keys, values, begin, end);
    SortKeys(keys_temp).SortBlockedToStriped(alone, begin, end);
  } else {
    Sort(temp).Sort(keys, values, begin, end);
    SortKeys(keys_temp).Sort(alone, begin, end);
  }
  for (int i = 0; i < kSortItems; ++i) {
    const int at = striped ? i * kSortThreads + t : t * kSortItems + i;
    keys_out[at] = keys[i];
    values_out[at] = values[i];
    keys_out[kSortTile + at] = alone[i];
  }
}

struct SortCase {
  std::string name;
  friend void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }
  bool floats, descending, striped;
  int begin, end;
};

template <class K>
void check_sort(const SortCase& c, const std::vector<K>& keys) {
  Device<K> din(keys), dout(2 * kSortTile);
  Device<int> dvalues(kSortTile);
  radixSort<K><<<1, kSortThreads>>>(din.ptr, dout.ptr, dvalues.ptr, c.descending, c.striped, c.begin, c.end);
  const std::vector<K> out = dout.read();
  const std::vector<int> values = dvalues.read();
  const int bits = static_cast<int>(sizeof(K) * 8);
  auto digits = [&](K k) {
    const std::uint64_t b = radix_order(k) >> c.begin;
    return c.end - c.begin >= 64 ? b : b & ((std::uint64_t(1) << (c.end - c.begin)) - 1);
  };
  std::vector<int> order(kSortTile);
  for (int i = 0; i < kSortTile; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return c.descending ? digits(keys[a]) > digits(keys[b]) : digits(keys[a]) < digits(keys[b]);
  });
  ASSERT_LE(c.end, bits);
  for (int i = 0; i < kSortTile; ++i) {
    SCOPED_TRACE("place " + std::to_string(i));
    ASSERT_EQ(values[i], order[i]);
    ASSERT_EQ(std::memcmp(&out[i], &keys[order[i]], sizeof(K)), 0);
    ASSERT_EQ(std::memcmp(&out[kSortTile + i], &keys[order[i]], sizeof(K)), 0);
  }
}

class RadixSortCases : public ::testing::TestWithParam<SortCase> {};

TEST_P(RadixSortCases, SortKeysAndPairsStablyByTheirBits) {
  const SortCase& c = GetParam();
  if (c.floats) {
    std::vector<float> keys = random_floats(kSortTile, 17);
    for (int i = 0; i < kSortTile; i += 9) keys[i] = keys[i + 1];  // equal keys keep their order
    keys[3] = -0.0f, keys[4] = 0.0f, keys[5] = -0.0f;
    keys[6] = std::numeric_limits<float>::infinity(), keys[7] = -std::numeric_limits<float>::infinity();
    check_sort(c, keys);
  } else {
    check_sort(c, random_ints(kSortTile, -300, 300, 23));
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, RadixSortCases,
                         ::testing::Values(SortCase{"ints", false, false, false, 0, 32},
                                           SortCase{"ints_descending", false, true, false, 0, 32},
                                           SortCase{"ints_to_striped", false, false, true, 0, 32},
                                           SortCase{"ints_descending_to_striped", false, true, true, 0, 32},
                                           SortCase{"ints_bits_3_to_11", false, false, false, 3, 11},
                                           SortCase{"floats", true, false, false, 0, 32},
                                           SortCase{"floats_descending", true, true, false, 0, 32},
                                           SortCase{"floats_to_striped", true, false, true, 0, 32}),
                         [](const auto& info) { return info.param.name; });

// ================================================================ BlockHistogram and BlockDiscontinuity

constexpr int kBins = 24;

// expect: fibers: it calls a function through a pointer
template <cub::BlockHistogramAlgorithm Algorithm>
__global__ void histogram(const unsigned char* in, unsigned* out) {
  using Histogram = cub::BlockHistogram<unsigned char, 16, 5, kBins, Algorithm, 4>;
  __shared__ typename Histogram::TempStorage temp;
  __shared__ unsigned bins[kBins];
  const int t = rank_in_block();
  unsigned char items[5];
  for (int i = 0; i < 5; ++i) items[i] = in[(blockIdx.x * 64 + t) * 5 + i];
  Histogram(temp).Histogram(items, bins);
  __syncthreads();
  Histogram(temp).Composite(items, bins);  // counted twice
  __syncthreads();
  for (int b = t; b < kBins; b += 64) out[blockIdx.x * kBins + b] = bins[b];
}

TEST(BlockHistogram, CountsTheBlocksItemsIntoItsBinsWithEitherAlgorithm) {
  const std::vector<int> ints = random_ints(kBlocks * 64 * 5, 0, kBins - 1, 31);
  const std::vector<unsigned char> in(ints.begin(), ints.end());
  for (bool atomic : {false, true}) {
    SCOPED_TRACE(atomic ? "atomic" : "sort");
    Device<unsigned char> din(in);
    Device<unsigned> dout(kBlocks * kBins);
    if (atomic) {
      histogram<cub::BLOCK_HISTO_ATOMIC><<<kBlocks, dim3(16, 4)>>>(din.ptr, dout.ptr);
    } else {
      histogram<cub::BLOCK_HISTO_SORT><<<kBlocks, dim3(16, 4)>>>(din.ptr, dout.ptr);
    }
    const std::vector<unsigned> out = dout.read();
    for (int b = 0; b < kBlocks; ++b) {
      std::vector<unsigned> expected(kBins);
      for (int i = 0; i < 64 * 5; ++i) expected[in[b * 64 * 5 + i]] += 2;
      for (int bin = 0; bin < kBins; ++bin) EXPECT_EQ(out[b * kBins + bin], expected[bin]) << b << " " << bin;
    }
  }
}

constexpr int kFlagThreads = 48;  // a partial second warp
constexpr int kFlagItems = 3;
constexpr int kFlagTile = kFlagThreads * kFlagItems;

// Different when b and a differ, or every tenth item by index.
struct DiffersOrTenth {
  __host__ __device__ bool operator()(int a, int b, int b_index) const { return a != b || b_index % 10 == 0; }
};

// Per item, in this order: heads, heads after a predecessor equal to the
// first item, tails, tails before a successor equal to the last item, and
// heads and tails by index.
constexpr int kFlagKinds = 6;

// expect: fibers: it calls cub::BlockDiscontinuity<int, 48>::FlagHeads, which waits for other threads
__global__ void discontinuities(const int* in, int* out) {
  using Flags = cub::BlockDiscontinuity<int, kFlagThreads>;
  __shared__ typename Flags::TempStorage temp;
  const int t = threadIdx.x;
  int items[kFlagItems], f[kFlagKinds][kFlagItems];
  for (int i = 0; i < kFlagItems; ++i) items[i] = in[t * kFlagItems + i];
  Flags(temp).FlagHeads(f[0], items, cub::Inequality());
  __syncthreads();
  Flags(temp).FlagHeads(f[1], items, cub::Inequality(), in[0]);
  __syncthreads();
  Flags(temp).FlagTails(f[2], items, cub::Inequality());
  __syncthreads();
  Flags().FlagTails(f[3], items, cub::Inequality(), in[kFlagTile - 1]);
  __syncthreads();
  Flags(temp).FlagHeadsAndTails(f[4], f[5], items, DiffersOrTenth());
  for (int k = 0; k < kFlagKinds; ++k)
    for (int i = 0; i < kFlagItems; ++i) out[k * kFlagTile + t * kFlagItems + i] = f[k][i];
}

TEST(BlockDiscontinuity, FlagsTheHeadsAndTailsOfRunsAcrossThreads) {
  const std::vector<int> in = random_ints(kFlagTile, 0, 2, 41);
  Device<int> din(in), dout(kFlagTile * kFlagKinds);
  discontinuities<<<1, kFlagThreads>>>(din.ptr, dout.ptr);
  const std::vector<int> out = dout.read();
  const DiffersOrTenth by_index;
  for (int i = 0; i < kFlagTile; ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    const bool first = i == 0, last = i == kFlagTile - 1;
    EXPECT_EQ(out[0 * kFlagTile + i], first || in[i - 1] != in[i]);
    EXPECT_EQ(out[1 * kFlagTile + i], first ? 0 : in[i - 1] != in[i]);
    EXPECT_EQ(out[2 * kFlagTile + i], last || in[i] != in[i + 1]);
    EXPECT_EQ(out[3 * kFlagTile + i], last ? 0 : in[i] != in[i + 1]);
    EXPECT_EQ(out[4 * kFlagTile + i], first || by_index(in[i - 1], in[i], i));
    EXPECT_EQ(out[5 * kFlagTile + i], last || by_index(in[i], in[i + 1], i + 1));
  }
}

}  // namespace
