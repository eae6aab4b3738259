// Kernels whose loops around barriers run on values the same for every
// thread that the kernel changes (a stride halved in the body, a counter
// declared before its loop, a bound loaded from memory the kernel only
// reads), and exits from the stretches between barriers, against results
// worked out on the host. The translator keeps such a value once for the
// block (cpudevice-translate -v says which way each kernel runs; the CMake
// file checks it and runs the cases forward, reverse and random).
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <numeric>
#include <vector>

namespace {

constexpr int kThreads = 64;
constexpr int kBlocks = 5;
constexpr int kHeight = 16;  // a power of two: log2 of it is exact

// ---- Compiled into thread loops ----

// A tree reduction over a local the body halves after its barrier.
// expect: thread loops
__global__ void treeSumWhile(const int* in, int* out) {
  __shared__ int s[kThreads];
  const unsigned t = threadIdx.x;
  s[t] = in[blockIdx.x * blockDim.x + t];
  __syncthreads();  // every value is in
  unsigned half = blockDim.x / 2;
  while (half != 0) {
    if (t < half) s[t] += s[t + half];
    __syncthreads();  // this level is summed before the next reads it
    half /= 2;
  }
  if (t == 0) out[blockIdx.x] = s[0];
}

// The thread's index and the block's size declared together (the size, the
// same for every thread, bounds the tree's loop), as are the two cells a
// step adds.
// expect: thread loops
__global__ void treeSumDeclaredTogether(const int* in, int* out) {
  __shared__ int s[kThreads];
  const int t = threadIdx.x, n = blockDim.x;
  s[t] = in[blockIdx.x * n + t];
  __syncthreads();  // every value is in
  for (int half = n / 2; half > 0; half /= 2) {
    int *mine = s + t, *theirs = s + (t + half) % n;
    if (t < half) *mine += *theirs;
    __syncthreads();  // this level is summed before the next reads it
  }
  if (t == 0) out[blockIdx.x] = s[0];
}

// A bound computed by the mathematics library from a constant, with the
// counter declared before the loop and set by the loop's first expression:
// after log2(kHeight) doublings each thread holds the sum of kHeight values.
// expect: thread loops
__global__ void doublingSums(const int* in, int* out) {
  __shared__ int s[kThreads];
  const int t = threadIdx.x;
  int value = in[blockIdx.x * blockDim.x + t];
  int i;
  for (i = 1; i <= __log2f(kHeight); i++) {
    s[t] = value;
    __syncthreads();  // every value is in before the neighbour's is read
    value += s[(t + (1 << (i - 1))) % blockDim.x];
    __syncthreads();  // every read is done before the next round writes
  }
  out[blockIdx.x * blockDim.x + t] = value + 1000 * i;
}

// A work-efficient exclusive scan: the stride lives in a while over the up
// sweep (doubled after the thread's own step, before the barrier) and is
// declared before the for of the down sweep, whose header halves it.
// expect: thread loops
__global__ void scanStrideInWhile(const int* in, int* out) {
  __shared__ int s[kThreads];
  const int t = threadIdx.x;
  const int n = blockDim.x;
  s[t] = in[blockIdx.x * n + t];
  __syncthreads();  // every value is in
  int stride = 1;
  while (stride < n) {
    const int index = (t + 1) * stride * 2 - 1;
    if (index < n) s[index] += s[index - stride];
    stride *= 2;
    __syncthreads();  // this level is done before the next reads it
  }
  if (t == 0) s[n - 1] = 0;
  stride = n / 2;
  for (; stride > 0; stride /= 2) {
    __syncthreads();  // the level above is done
    const int index = (t + 1) * stride * 2 - 1;
    if (index < n) {
      const int left = s[index - stride];
      s[index - stride] = s[index];
      s[index] += left;
    }
  }
  __syncthreads();  // the scan is complete
  out[blockIdx.x * n + t] = s[t];
}

// The same scan with the stride declared before each for and changed in
// its body: after the thread's own step going up, first thing after the
// barrier coming down.
// expect: thread loops
__global__ void scanStrideBeforeFor(const int* in, int* out) {
  __shared__ int s[kThreads];
  const int t = threadIdx.x;
  const int n = blockDim.x;
  s[t] = in[blockIdx.x * n + t];
  int stride = 1;
  for (; stride < n;) {
    __syncthreads();  // the level below is done
    const int index = (t + 1) * stride * 2 - 1;
    if (index < n) s[index] += s[index - stride];
    stride *= 2;
  }
  __syncthreads();  // the up sweep is done
  if (t == 0) s[n - 1] = 0;
  for (stride = n; stride > 1;) {
    __syncthreads();  // the level above is done
    stride /= 2;
    const int index = (t + 1) * stride * 2 - 1;
    if (index < n) {
      const int left = s[index - stride];
      s[index - stride] = s[index];
      s[index] += left;
    }
  }
  __syncthreads();  // the scan is complete
  out[blockIdx.x * n + t] = s[t];
}

// A pyramid of time steps of a three-point stencil that leaves the loop
// after the last step's barrier, before the copy back that the other steps
// end with.
// expect: thread loops
__global__ void pyramidStencil(const int* in, int* out, int iterations) {
  __shared__ int prev[kThreads], next[kThreads];
  const int t = threadIdx.x;
  const int n = blockDim.x;
  prev[t] = in[blockIdx.x * n + t];
  __syncthreads();  // the first row is in
  for (int i = 0; i < iterations; i++) {
    const int left = t > 0 ? prev[t - 1] : 0, right = t + 1 < n ? prev[t + 1] : 0;
    next[t] = left + prev[t] + right;
    __syncthreads();  // the new row is complete
    if (i == iterations - 1) break;
    prev[t] = next[t];
    __syncthreads();  // the copy is done before the next step reads it
  }
  out[blockIdx.x * n + t] = next[t];
}

// A uniform continue that skips the odd rounds, barriers and all.
// expect: thread loops
__global__ void evenRounds(const int* in, int* out, int rounds) {
  __shared__ int tile[kThreads];
  const int t = threadIdx.x;
  int value = in[blockIdx.x * blockDim.x + t];
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 1) continue;
    tile[t] = value;
    __syncthreads();  // the tile is complete before it is read
    value += tile[(t + 1) % blockDim.x];
    __syncthreads();  // every read is done before the next round writes
  }
  out[blockIdx.x * blockDim.x + t] = value;
}

// A switch on a parameter, with barriers in three of its cases, the last
// of which holds nothing else.
// expect: thread loops
__global__ void rotateBySwitch(const int* in, int* out, int mode) {
  __shared__ int tile[kThreads];
  const int t = threadIdx.x;
  const int n = blockDim.x;
  tile[t] = in[blockIdx.x * n + t];
  out[blockIdx.x * n + t] = -2;
  int shift = 0;
  switch (mode) {
    case 0:
      __syncthreads();  // the tile is complete
      out[blockIdx.x * n + t] = tile[(t + 1) % n];
      break;
    case 1:
    case 2:
      shift = mode;
      __syncthreads();  // the tile is complete
      out[blockIdx.x * n + t] = tile[(t + shift) % n] * 10;
      break;
    default: out[blockIdx.x * n + t] = -1; break;
    case 3: __syncthreads();  // a barrier alone in its case
  }
}

// A break and a continue each under two ifs on uniform conditions, one
// inside the other: the rounds from `stop` on are left, every third skipped.
// expect: thread loops
__global__ void nestedJumps(const int* in, int* out, int rounds, int stop) {
  __shared__ int tile[kThreads];
  const int t = threadIdx.x;
  int value = in[blockIdx.x * blockDim.x + t];
  for (int r = 0; r < rounds; ++r) {
    if (r > 0) {
      if (r == stop) break;
    }
    if (r > 1) {
      if (r % 3 == 2) continue;
    }
    tile[t] = value;
    __syncthreads();  // the tile is complete before it is read
    value += tile[(t + 1) % blockDim.x];
    __syncthreads();  // every read is done before the next round writes
  }
  out[blockIdx.x * blockDim.x + t] = value;
}

// A local the same for every thread, changed under uniform ifs (one nested),
// bounds the loop of each round's hops.
// expect: thread loops
__global__ void hopsUnderUniformIfs(const int* in, int* out, int rounds) {
  __shared__ int tile[kThreads];
  const int t = threadIdx.x;
  int value = in[blockIdx.x * blockDim.x + t];
  int hops = 1;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) hops *= 2;
    if (r > 2) {
      if (r % 2 == 1) hops -= 1;
    }
    for (int h = 0; h < hops; ++h) {
      tile[t] = value;
      __syncthreads();  // the tile is complete before it is read
      value += tile[(t + 1) % blockDim.x];
      __syncthreads();  // every read is done before the next hop writes
    }
  }
  out[blockIdx.x * blockDim.x + t] = value;
}

// A continue under a condition of threadIdx after the loop body's last
// barrier: the thread skips only the rest of the last stretch.
// expect: thread loops
__global__ void skipEveryThird(const int* in, int* out, int rounds) {
  __shared__ int tile[kThreads];
  const int t = threadIdx.x;
  int value = in[blockIdx.x * blockDim.x + t];
  for (int r = 0; r < rounds; ++r) {
    tile[t] = value;
    __syncthreads();  // the tile is complete before it is read
    const int next = tile[(t + 1) % blockDim.x];
    __syncthreads();  // every read is done before the next round writes
    if ((t + r) % 3 == 0) continue;
    value += next;
  }
  out[blockIdx.x * blockDim.x + t] = value;
}

// A loop bound loaded at the block's index from memory the kernel only
// reads: the table is const and __restrict__, so that out cannot write it.
// expect: thread loops
__global__ void roundsFromTable(const int* __restrict__ rounds, const int* in, int* out) {
  __shared__ int tile[kThreads];
  const int t = threadIdx.x;
  const int n = rounds[blockIdx.x];
  int value = in[blockIdx.x * blockDim.x + t];
  for (int r = 0; r < n; ++r) {
    tile[t] = value;
    __syncthreads();  // the tile is complete before it is read
    value += tile[(t + 1) % blockDim.x];
    __syncthreads();  // every read is done before the next round writes
  }
  out[blockIdx.x * blockDim.x + t] = value;
}

// ---- On fibers ----

// The halving runs under a condition of threadIdx (true for every thread
// here, but the compiler cannot tell).
// expect: fibers: a barrier is under a condition that may differ between threads
__global__ void treeSumHalvedUnderThreadCondition(const int* in, int* out) {
  __shared__ int s[kThreads];
  const unsigned t = threadIdx.x;
  s[t] = in[blockIdx.x * blockDim.x + t];
  __syncthreads();  // every value is in
  unsigned half = blockDim.x / 2;
  while (half != 0) {
    if (t < half) s[t] += s[t + half];
    __syncthreads();  // this level is summed before the next reads it
    if (t < 1000) half /= 2;
  }
  if (t == 0) out[blockIdx.x] = s[0];
}

// The bound is loaded from memory of the type the kernel writes (out may
// point into rounds, which is not __restrict__).
// expect: fibers: a barrier is under a condition that may differ between threads
__global__ void roundsFromWrittenMemory(const int* rounds, const int* in, int* out) {
  __shared__ int tile[kThreads];
  const int t = threadIdx.x;
  const int n = rounds[blockIdx.x];
  int value = in[blockIdx.x * blockDim.x + t];
  for (int r = 0; r < n; ++r) {
    tile[t] = value;
    __syncthreads();  // the tile is complete before it is read
    value += tile[(t + 1) % blockDim.x];
    __syncthreads();  // every read is done before the next round writes
  }
  out[blockIdx.x * blockDim.x + t] = value;
}

// A break under a condition of threadIdx before a barrier of the loop
// (every thread takes it in the same round here, but the compiler cannot
// tell).
// expect: fibers: a break under a condition that may differ between threads leaves a loop around barriers
__global__ void breakUnderThreadCondition(const int* in, int* out, int rounds) {
  __shared__ int tile[kThreads];
  const int t = threadIdx.x;
  int value = in[blockIdx.x * blockDim.x + t];
  for (int r = 0; r < rounds; ++r) {
    tile[t] = value;
    __syncthreads();  // the tile is complete before it is read
    value += tile[(t + 1) % blockDim.x];
    if (t < 1000 && r == 2) break;
    __syncthreads();  // every read is done before the next round writes
  }
  out[blockIdx.x * blockDim.x + t] = value;
}

// A continue under a condition of threadIdx before a barrier of the loop
// (every thread takes it in the same round here).
// expect: fibers: a continue under a condition that may differ between threads skips a barrier
__global__ void continueUnderThreadCondition(const int* in, int* out, int rounds) {
  __shared__ int tile[kThreads];
  const int t = threadIdx.x;
  int value = in[blockIdx.x * blockDim.x + t];
  for (int r = 0; r < rounds; ++r) {
    tile[t] = value;
    __syncthreads();  // the tile is complete before it is read
    if (t < 1000 && r == 1) continue;
    value += tile[(t + 1) % blockDim.x];
    __syncthreads();  // every read is done before the next round writes
  }
  out[blockIdx.x * blockDim.x + t] = value;
}

// A break under a condition of threadIdx that leaves a switch before a
// barrier of its case (every thread takes it here).
// expect: fibers: a break under a condition that may differ between threads leaves a switch around barriers
__global__ void breakFromSwitchUnderThreadCondition(const int* in, int* out, int mode) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  out[k] = in[k];
  switch (mode) {
    case 0:
      if (threadIdx.x < 1000) break;
      __syncthreads();  // never reached
      out[k] = 0;
      break;
  }
}

// ---- The host's side ----

std::vector<int> inputs(int count) {
  std::vector<int> in(count);
  for (int k = 0; k < count; ++k) in[k] = (k * 37 + 11) % 101 - 50;
  return in;
}

// Runs `launch` on device copies of `in` (and `table`, when given) and
// returns `out_count` values of its output.
template <class Launch>
std::vector<int> run(const std::vector<int>& in, int out_count, Launch launch,
                     const std::vector<int>& table = {}) {
  int *d_in = nullptr, *d_out = nullptr, *d_table = nullptr;
  EXPECT_EQ(cudaMalloc(&d_in, in.size() * sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&d_out, out_count * sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d_in, in.data(), in.size() * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  if (!table.empty()) {
    EXPECT_EQ(cudaMalloc(&d_table, table.size() * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(d_table, table.data(), table.size() * sizeof(int), cudaMemcpyHostToDevice),
              cudaSuccess);
  }
  launch(d_in, d_out, d_table);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<int> out(out_count);
  EXPECT_EQ(cudaMemcpy(out.data(), d_out, out_count * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(d_in);
  cudaFree(d_out);
  cudaFree(d_table);
  return out;
}

// The rounds of rotate-and-add that roundsFromTable and its fallback run:
// in round r (when `runs(r)`) each thread adds its right neighbour's value.
template <class Runs>
std::vector<int> rotate_and_add(const std::vector<int>& in, const std::vector<int>& rounds, Runs runs) {
  std::vector<int> value = in;
  for (int b = 0; b < kBlocks; ++b)
    for (int r = 0; r < rounds[b]; ++r) {
      if (!runs(r)) continue;
      std::vector<int> tile(value.begin() + b * kThreads, value.begin() + (b + 1) * kThreads);
      for (int t = 0; t < kThreads; ++t) value[b * kThreads + t] += tile[(t + 1) % kThreads];
    }
  return value;
}

std::vector<int> block_sums(const std::vector<int>& in) {
  std::vector<int> sums(kBlocks);
  for (int b = 0; b < kBlocks; ++b)
    sums[b] = std::accumulate(in.begin() + b * kThreads, in.begin() + (b + 1) * kThreads, 0);
  return sums;
}

using SumKernel = void (*)(const int*, int*);

struct SumCase {
  const char* name;
  SumKernel kernel;
};

class TreeSums : public testing::TestWithParam<SumCase> {};

TEST_P(TreeSums, AddUpEachBlock) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  const std::vector<int> out = run(in, kBlocks, [](int* d_in, int* d_out, int*) {
    GetParam().kernel<<<kBlocks, kThreads>>>(d_in, d_out);
  });
  EXPECT_EQ(out, block_sums(in));
}

INSTANTIATE_TEST_SUITE_P(Kernels, TreeSums,
                         testing::Values(SumCase{"HalvedInTheBody", treeSumWhile},
                                         SumCase{"BoundDeclaredWithTheThreadsIndex", treeSumDeclaredTogether},
                                         SumCase{"HalvedUnderAThreadCondition",
                                                 treeSumHalvedUnderThreadCondition}),
                         [](const testing::TestParamInfo<SumCase>& info) { return info.param.name; });

class Scans : public testing::TestWithParam<SumCase> {};

TEST_P(Scans, GiveEachBlocksExclusivePrefixSums) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  const std::vector<int> out = run(in, kBlocks * kThreads, [](int* d_in, int* d_out, int*) {
    GetParam().kernel<<<kBlocks, kThreads>>>(d_in, d_out);
  });
  std::vector<int> expected(in.size());
  for (int b = 0; b < kBlocks; ++b)
    std::exclusive_scan(in.begin() + b * kThreads, in.begin() + (b + 1) * kThreads,
                        expected.begin() + b * kThreads, 0);
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Scans,
                         testing::Values(SumCase{"StrideInAWhile", scanStrideInWhile},
                                         SumCase{"StrideDeclaredBeforeTheFor", scanStrideBeforeFor}),
                         [](const testing::TestParamInfo<SumCase>& info) { return info.param.name; });

TEST(UniformValues, ALoopBoundOfTheMathematicsLibraryRunsItsRounds) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  const std::vector<int> out = run(in, kBlocks * kThreads, [](int* d_in, int* d_out, int*) {
    doublingSums<<<kBlocks, kThreads>>>(d_in, d_out);
  });
  constexpr int rounds = 4;  // log2(kHeight)
  for (int b = 0; b < kBlocks; ++b)
    for (int t = 0; t < kThreads; ++t) {
      int expected = 0;
      for (int k = 0; k < (1 << rounds); ++k) expected += in[b * kThreads + (t + k) % kThreads];
      ASSERT_EQ(out[b * kThreads + t], expected + 1000 * (rounds + 1)) << "block " << b << " thread " << t;
    }
}

TEST(UniformValues, APyramidStencilLeavesAfterItsLastStep) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  for (const int iterations : {1, 3}) {
    const std::vector<int> out = run(in, kBlocks * kThreads, [&](int* d_in, int* d_out, int*) {
      pyramidStencil<<<kBlocks, kThreads>>>(d_in, d_out, iterations);
    });
    std::vector<int> row = in;
    for (int i = 0; i < iterations; ++i) {
      std::vector<int> next(row.size());
      for (int b = 0; b < kBlocks; ++b)
        for (int t = 0; t < kThreads; ++t) {
          const int k = b * kThreads + t;
          next[k] = (t > 0 ? row[k - 1] : 0) + row[k] + (t + 1 < kThreads ? row[k + 1] : 0);
        }
      row = next;
    }
    EXPECT_EQ(out, row) << iterations << " iterations";
  }
}

TEST(UniformValues, AUniformContinueSkipsWholeRounds) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  constexpr int rounds = 5;
  const std::vector<int> out = run(in, kBlocks * kThreads, [](int* d_in, int* d_out, int*) {
    evenRounds<<<kBlocks, kThreads>>>(d_in, d_out, rounds);
  });
  EXPECT_EQ(out, rotate_and_add(in, std::vector<int>(kBlocks, rounds), [](int r) { return r % 2 == 0; }));
}

TEST(UniformValues, JumpsUnderNestedUniformIfsLeaveOrSkipWholeRounds) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  constexpr int rounds = 9, stop = 7;
  const std::vector<int> out = run(in, kBlocks * kThreads, [](int* d_in, int* d_out, int*) {
    nestedJumps<<<kBlocks, kThreads>>>(d_in, d_out, rounds, stop);
  });
  EXPECT_EQ(out, rotate_and_add(in, std::vector<int>(kBlocks, rounds),
                                [](int r) { return r < stop && !(r > 1 && r % 3 == 2); }));
}

TEST(UniformValues, ALocalChangedUnderUniformIfsBoundsEachRoundsHops) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  constexpr int rounds = 5;
  const std::vector<int> out = run(in, kBlocks * kThreads, [](int* d_in, int* d_out, int*) {
    hopsUnderUniformIfs<<<kBlocks, kThreads>>>(d_in, d_out, rounds);
  });
  int total = 0;
  for (int r = 0, hops = 1; r < rounds; ++r) {
    if (r % 2 == 0) hops *= 2;
    if (r > 2 && r % 2 == 1) hops -= 1;
    total += hops;
  }
  EXPECT_EQ(out, rotate_and_add(in, std::vector<int>(kBlocks, total), [](int) { return true; }));
}

TEST(UniformValues, ASwitchOnAParameterTakesItsCase) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  for (const int mode : {0, 1, 2, 3, 7}) {
    const std::vector<int> out = run(in, kBlocks * kThreads, [&](int* d_in, int* d_out, int*) {
      rotateBySwitch<<<kBlocks, kThreads>>>(d_in, d_out, mode);
    });
    std::vector<int> expected(in.size());
    for (int b = 0; b < kBlocks; ++b)
      for (int t = 0; t < kThreads; ++t) {
        const int k = b * kThreads + t;
        if (mode == 0)
          expected[k] = in[b * kThreads + (t + 1) % kThreads];
        else if (mode <= 2)
          expected[k] = in[b * kThreads + (t + mode) % kThreads] * 10;
        else if (mode == 3)
          expected[k] = -2;
        else
          expected[k] = -1;
      }
    EXPECT_EQ(out, expected) << "mode " << mode;
  }
}

TEST(UniformValues, AThreadsContinueAfterTheLastBarrierSkipsItsOwnRest) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  constexpr int rounds = 4;
  const std::vector<int> out = run(in, kBlocks * kThreads, [](int* d_in, int* d_out, int*) {
    skipEveryThird<<<kBlocks, kThreads>>>(d_in, d_out, rounds);
  });
  std::vector<int> value = in;
  for (int b = 0; b < kBlocks; ++b)
    for (int r = 0; r < rounds; ++r) {
      std::vector<int> tile(value.begin() + b * kThreads, value.begin() + (b + 1) * kThreads);
      for (int t = 0; t < kThreads; ++t)
        if ((t + r) % 3 != 0) value[b * kThreads + t] += tile[(t + 1) % kThreads];
    }
  EXPECT_EQ(out, value);
}

using TableKernel = void (*)(const int*, const int*, int*);

struct TableCase {
  const char* name;
  TableKernel kernel;
};

class RoundsFromATable : public testing::TestWithParam<TableCase> {};

TEST_P(RoundsFromATable, RunEachBlocksOwnCount) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  const std::vector<int> rounds = {0, 1, 4, 2, 3};
  const std::vector<int> out = run(
      in, kBlocks * kThreads,
      [](int* d_in, int* d_out, int* d_table) {
        GetParam().kernel<<<kBlocks, kThreads>>>(d_table, d_in, d_out);
      },
      rounds);
  EXPECT_EQ(out, rotate_and_add(in, rounds, [](int) { return true; }));
}

INSTANTIATE_TEST_SUITE_P(Kernels, RoundsFromATable,
                         testing::Values(TableCase{"ReadOnly", roundsFromTable},
                                         TableCase{"OfAWrittenType", roundsFromWrittenMemory}),
                         [](const testing::TestParamInfo<TableCase>& info) { return info.param.name; });

TEST(UniformValues, ABreakUnderAThreadConditionRunsOnFibers) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  constexpr int rounds = 5;
  const std::vector<int> out = run(in, kBlocks * kThreads, [](int* d_in, int* d_out, int*) {
    breakUnderThreadCondition<<<kBlocks, kThreads>>>(d_in, d_out, rounds);
  });
  EXPECT_EQ(out, rotate_and_add(in, std::vector<int>(kBlocks, 3), [](int) { return true; }));
}

TEST(UniformValues, ABreakFromASwitchUnderAThreadConditionRunsOnFibers) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  const std::vector<int> out = run(in, kBlocks * kThreads, [](int* d_in, int* d_out, int*) {
    breakFromSwitchUnderThreadCondition<<<kBlocks, kThreads>>>(d_in, d_out, 0);
  });
  EXPECT_EQ(out, in);
}

TEST(UniformValues, AContinueUnderAThreadConditionRunsOnFibers) {
  const std::vector<int> in = inputs(kBlocks * kThreads);
  constexpr int rounds = 4;
  const std::vector<int> out = run(in, kBlocks * kThreads, [](int* d_in, int* d_out, int*) {
    continueUnderThreadCondition<<<kBlocks, kThreads>>>(d_in, d_out, rounds);
  });
  EXPECT_EQ(out, rotate_and_add(in, std::vector<int>(kBlocks, rounds), [](int r) { return r != 1; }));
}

}  // namespace
