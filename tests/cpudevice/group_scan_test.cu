// cooperative_groups::inclusive_scan and exclusive_scan over tiles of every
// width and over a coalesced group, with the groups' operators, an operator
// of the program's own that does not commute, a lambda, and values wider
// than a shuffle's 8 bytes, against a fold on the host. The kernels are
// compiled into thread loops where their markers say so; run under every
// schedule (CMakeLists.txt).
#include <gtest/gtest.h>

#include <cooperative_groups.h>
#include <cooperative_groups/scan.h>
#include <cuda_runtime.h>

#include <functional>
#include <string>
#include <vector>

namespace cg = cooperative_groups;

namespace {

constexpr int kBlocks = 3;
constexpr int kThreads = 80;  // the last warp of each block lacks 16 lanes
constexpr int kCount = kBlocks * kThreads;

// The later of two values unless it is zero: associative, not commutative,
// so an operand order swapped anywhere shows.
struct LastNonZero {
  __host__ __device__ unsigned operator()(unsigned a, unsigned b) const { return b != 0 ? b : a; }
};

// Each thread's scans of its tile of N.
template <unsigned N, class Op>
__device__ void scanTile(const unsigned* in, unsigned* incl, unsigned* excl, Op op) {
  const cg::thread_block_tile<N> tile = cg::tiled_partition<N>(cg::this_thread_block());
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  incl[i] = cg::inclusive_scan(tile, in[i], op);
  excl[i] = cg::exclusive_scan(tile, in[i], op);
}

// expect: thread loops
__global__ void scanPlusDefault(const unsigned* in, unsigned* incl, unsigned* excl) {
  const cg::thread_block_tile<32> tile = cg::tiled_partition<32>(cg::this_thread_block());
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  incl[i] = cg::inclusive_scan(tile, in[i]);
  excl[i] = cg::exclusive_scan(tile, in[i]);
}
// expect: thread loops
__global__ void scanPlus16(const unsigned* in, unsigned* incl, unsigned* excl) {
  scanTile<16>(in, incl, excl, cg::plus<unsigned>());
}
// expect: thread loops
__global__ void scanLess32(const unsigned* in, unsigned* incl, unsigned* excl) {
  scanTile<32>(in, incl, excl, cg::less<unsigned>());
}
// expect: thread loops
__global__ void scanGreater8(const unsigned* in, unsigned* incl, unsigned* excl) {
  scanTile<8>(in, incl, excl, cg::greater<unsigned>());
}
// expect: thread loops
__global__ void scanAnd4(const unsigned* in, unsigned* incl, unsigned* excl) {
  scanTile<4>(in, incl, excl, cg::bit_and<unsigned>());
}
// expect: thread loops
__global__ void scanOr32(const unsigned* in, unsigned* incl, unsigned* excl) {
  scanTile<32>(in, incl, excl, cg::bit_or<unsigned>());
}
// expect: thread loops
__global__ void scanXor2(const unsigned* in, unsigned* incl, unsigned* excl) {
  scanTile<2>(in, incl, excl, cg::bit_xor<unsigned>());
}
// expect: thread loops
__global__ void scanOne(const unsigned* in, unsigned* incl, unsigned* excl) {
  scanTile<1>(in, incl, excl, cg::plus<unsigned>());
}
// expect: thread loops
__global__ void scanLastNonZero32(const unsigned* in, unsigned* incl, unsigned* excl) {
  scanTile<32>(in, incl, excl, LastNonZero());
}
// expect: fibers: the parameter op has a type without a name
__global__ void scanLambda16(const unsigned* in, unsigned* incl, unsigned* excl) {
  scanTile<16>(in, incl, excl, [](unsigned a, unsigned b) { return a * b; });
}
// On this device a coalesced group is the calling lane.
// expect: fibers: it calls cooperative_groups::inclusive_scan over a coalesced group
__global__ void scanCoalesced(const unsigned* in, unsigned* incl, unsigned* excl) {
  const cg::coalesced_group group = cg::coalesced_threads();
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  incl[i] = cg::inclusive_scan(group, in[i], cg::plus<unsigned>());
  excl[i] = cg::exclusive_scan(group, in[i], cg::plus<unsigned>());
}

struct ScanCase {
  const char* kernel;
  void (*launch)(const unsigned*, unsigned*, unsigned*);
  std::function<unsigned(unsigned, unsigned)> op;
  unsigned group;  // the threads of a group: a tile's width, 1 for the coalesced group
};

template <auto Kernel>
void launch(const unsigned* in, unsigned* incl, unsigned* excl) {
  Kernel<<<kBlocks, kThreads>>>(in, incl, excl);
}

const ScanCase scanCases[] = {
    {"scanPlusDefault", launch<scanPlusDefault>, std::plus<unsigned>(), 32},
    {"scanPlus16", launch<scanPlus16>, std::plus<unsigned>(), 16},
    {"scanLess32", launch<scanLess32>, [](unsigned a, unsigned b) { return std::min(a, b); }, 32},
    {"scanGreater8", launch<scanGreater8>, [](unsigned a, unsigned b) { return std::max(a, b); }, 8},
    {"scanAnd4", launch<scanAnd4>, std::bit_and<unsigned>(), 4},
    {"scanOr32", launch<scanOr32>, std::bit_or<unsigned>(), 32},
    {"scanXor2", launch<scanXor2>, std::bit_xor<unsigned>(), 2},
    {"scanOne", launch<scanOne>, std::plus<unsigned>(), 1},
    {"scanLastNonZero32", launch<scanLastNonZero32>, LastNonZero(), 32},
    {"scanLambda16", launch<scanLambda16>, std::multiplies<unsigned>(), 16},
    {"scanCoalesced", launch<scanCoalesced>, std::plus<unsigned>(), 1},
};

// Values whose bits, sums and products tell threads apart, some zero.
unsigned valueOf(int i) { return i % 7 == 3 ? 0u : (static_cast<unsigned>(i) * 2654435761u) >> (i % 5); }

std::vector<unsigned> fetch(const unsigned* p) {
  std::vector<unsigned> v(kCount);
  EXPECT_EQ(cudaMemcpy(v.data(), p, kCount * sizeof(unsigned), cudaMemcpyDeviceToHost), cudaSuccess);
  return v;
}

TEST(GroupScans, EachGroupAndOperatorFoldsTheRanksBelow) {
  std::vector<unsigned> values(kCount);
  for (int i = 0; i < kCount; ++i) values[i] = valueOf(i);
  unsigned *in = nullptr, *incl = nullptr, *excl = nullptr;
  ASSERT_EQ(cudaMalloc(&in, kCount * sizeof(unsigned)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&incl, kCount * sizeof(unsigned)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&excl, kCount * sizeof(unsigned)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(in, values.data(), kCount * sizeof(unsigned), cudaMemcpyHostToDevice), cudaSuccess);
  for (const ScanCase& c : scanCases) {
    SCOPED_TRACE(c.kernel);
    c.launch(in, incl, excl);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned> gotIncl = fetch(incl), gotExcl = fetch(excl);
    for (int i = 0; i < kCount; ++i) {
      const int t = i % kThreads, rank = t % static_cast<int>(c.group);
      unsigned fold = values[i - rank], below = 0;  // rank 0's exclusive scan: a value-initialised T
      for (int r = 1; r <= rank; ++r) {
        below = fold;
        fold = c.op(fold, values[i - rank + r]);
      }
      if (rank == 0) below = 0;
      ASSERT_EQ(gotIncl[i], fold) << "inclusive, thread " << i;
      ASSERT_EQ(gotExcl[i], below) << "exclusive, thread " << i;
    }
  }
  cudaFree(in);
  cudaFree(incl);
  cudaFree(excl);
}

// Values wider than a shuffle's 8 bytes scan piece by piece, each member
// with an operator of its own.
struct Wide {
  unsigned sum;
  unsigned last;
  double product;
};
struct CombineWide {
  __host__ __device__ Wide operator()(const Wide& a, const Wide& b) const {
    return {a.sum + b.sum, b.last != 0 ? b.last : a.last, a.product * b.product};
  }
};

// expect: fibers: it calls cooperative_groups::inclusive_scan on values of more than 8 bytes or not trivial
__global__ void scanWide(const unsigned* in, Wide* incl, Wide* excl) {
  const cg::thread_block_tile<16> tile = cg::tiled_partition<16>(cg::this_thread_block());
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  const Wide mine{in[i], in[i], 1.0 + (in[i] & 3)};
  incl[i] = cg::inclusive_scan(tile, mine, CombineWide());
  excl[i] = cg::exclusive_scan(tile, mine, CombineWide());
}

TEST(GroupScans, ValuesWiderThanEightBytesScanWhole) {
  std::vector<unsigned> values(kCount);
  for (int i = 0; i < kCount; ++i) values[i] = valueOf(i);
  unsigned* in = nullptr;
  Wide *incl = nullptr, *excl = nullptr;
  ASSERT_EQ(cudaMalloc(&in, kCount * sizeof(unsigned)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&incl, kCount * sizeof(Wide)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&excl, kCount * sizeof(Wide)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(in, values.data(), kCount * sizeof(unsigned), cudaMemcpyHostToDevice), cudaSuccess);
  scanWide<<<kBlocks, kThreads>>>(in, incl, excl);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<Wide> gotIncl(kCount), gotExcl(kCount);
  ASSERT_EQ(cudaMemcpy(gotIncl.data(), incl, kCount * sizeof(Wide), cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(gotExcl.data(), excl, kCount * sizeof(Wide), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int i = 0; i < kCount; ++i) {
    const int rank = i % kThreads % 16;
    Wide fold{values[i - rank], values[i - rank], 1.0 + (values[i - rank] & 3)}, below{0, 0, 0.0};
    for (int r = 1; r <= rank; ++r) {
      below = fold;
      const unsigned v = values[i - rank + r];
      fold = CombineWide()(fold, Wide{v, v, 1.0 + (v & 3)});
    }
    if (rank == 0) below = Wide{0, 0, 0.0};
    ASSERT_EQ(gotIncl[i].sum, fold.sum) << i;
    ASSERT_EQ(gotIncl[i].last, fold.last) << i;
    ASSERT_EQ(gotIncl[i].product, fold.product) << i;
    ASSERT_EQ(gotExcl[i].sum, below.sum) << i;
    ASSERT_EQ(gotExcl[i].last, below.last) << i;
    ASSERT_EQ(gotExcl[i].product, below.product) << i;
  }
  cudaFree(in);
  cudaFree(incl);
  cudaFree(excl);
}

}  // namespace
