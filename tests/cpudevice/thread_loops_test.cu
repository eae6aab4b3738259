// Kernels with barriers, compiled into thread loops or run on fibers
// (cpudevice-translate -v says which; the CMake file checks it), against
// results worked out on the host. Each case runs under the schedule the
// environment gives; the CMake file runs them forward, reverse and random.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <vector>

namespace {

constexpr int kTile = 64;

// ---- Compiled into thread loops ----

// A uniform loop around two barriers; the running sum lives across both in
// a slot per thread, `base` and `i` are recomputed in each stretch.
// expect: thread loops
__global__ void rotateRounds(const int* in, int* out, int rounds) {
  __shared__ int tile[kTile];
  const int base = blockIdx.x * blockDim.x;
  const int i = threadIdx.x;
  int sum = 0;
  int value = in[base + i];
  for (int r = 0; r < rounds; ++r) {
    tile[i] = value;
    __syncthreads();  // the tile is complete before it is read
    value = tile[(i + 1) % blockDim.x];
    sum += value;
    __syncthreads();  // every read is done before the next round writes
  }
  out[base + i] = sum;
}

// A uniform if around a barrier, with an else branch; the count is one
// value for the block, computed once.
// expect: thread loops
__global__ void evenBlocksReverse(const int* in, int* out) {
  __shared__ int tile[kTile];
  const int n = blockDim.x;
  const int k = blockIdx.x * n + threadIdx.x;
  if (blockIdx.x % 2 == 0) {
    tile[threadIdx.x] = in[k];
    __syncthreads();  // the slice is in before it is read backwards
    out[k] = tile[n - 1 - threadIdx.x];
  } else {
    out[k] = -in[k];
  }
}

// A partial last block: threads past the end return before the barrier;
// thread 0 adds up what the others left.
// expect: thread loops
__global__ void blockSums(const int* in, int n, int* sums) {
  __shared__ int part[kTile];
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  part[threadIdx.x] = 0;
  if (k >= n) return;
  part[threadIdx.x] = in[k];
  __syncthreads();  // every live thread has written its part
  if (threadIdx.x == 0) {
    int s = 0;
    for (unsigned t = 0; t < blockDim.x; ++t) s += part[t];
    sums[blockIdx.x] = s;
  }
}

// A device function that reads threadIdx itself, called between barriers.
__device__ int lane() { return static_cast<int>(threadIdx.x + 100 * threadIdx.y); }

// expect: thread loops
__global__ void lanesThroughShared(int* out) {
  __shared__ int tile[8][8];
  tile[threadIdx.y][threadIdx.x] = lane();
  __syncthreads();  // every lane is in
  out[threadIdx.y * 8 + threadIdx.x] = tile[threadIdx.x][threadIdx.y] + lane();
}

// A 3-D block: each (x, y) column adds up its z entries after a barrier.
// expect: thread loops
__global__ void columnSums(int* out) {
  __shared__ int cube[4][4][4];
  const int x = threadIdx.x, y = threadIdx.y, z = threadIdx.z;
  cube[z][y][x] = x + 10 * y + 100 * z + 1000 * static_cast<int>(blockIdx.x);
  __syncthreads();  // the cube is complete
  if (z == 0) {
    int s = 0;
    for (int zz = 0; zz < 4; ++zz) s += cube[zz][y][x];
    out[blockIdx.x * 16 + y * 4 + x] = s;
  }
}

// ---- On fibers ----

// A barrier under a condition of threadIdx (true for every thread here,
// but the compiler cannot tell).
// expect: fibers: a barrier is under a condition that may differ between threads
__global__ void reverseUnderThreadCondition(const int* in, int* out) {
  __shared__ int tile[kTile];
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  tile[threadIdx.x] = in[k];
  if (threadIdx.x < 1000) __syncthreads();  // the slice is in
  out[k] = tile[blockDim.x - 1 - threadIdx.x];
}

// Index arithmetic in unsigned that wraps past INT_MAX from block 2048 on;
// the value converted to int must be the wrapped one in every block, as on
// a GPU, whether or not the block's indices fit in int (the sanitize build
// stops at a signed overflow, should the int form run where it does not).
constexpr unsigned kBlockStride = 1u << 20;
constexpr int kWrapThreads = 32;

// expect: thread loops
__global__ void wrappedIndices(int* out) {
  __shared__ int tile[kWrapThreads];
  const int tx = threadIdx.x;
  const int value = blockIdx.x * kBlockStride + tx;
  tile[tx] = value;
  __syncthreads();  // the block's values are in before they are read reversed
  out[blockIdx.x * kWrapThreads + tx] = tile[kWrapThreads - 1 - tx];
}

// An unsigned sum as it is as a subscript: block 4's 4 * 2^30 + tx wraps to
// tx, the element it reads and writes (the sanitize build stops at a signed
// overflow, should the int form run in that block); the other blocks leave
// memory alone.
constexpr unsigned kWrapSpan = 1u << 30;
constexpr unsigned kWrapBlock = 4;

// expect: thread loops
__global__ void wrappedSubscripts(const int* in, int* out) {
  __shared__ int tile[kWrapThreads];
  const int tx = threadIdx.x;
  if (blockIdx.x == kWrapBlock) tile[tx] = in[blockIdx.x * kWrapSpan + tx];
  __syncthreads();  // the block's values are in before they are read reversed
  if (blockIdx.x == kWrapBlock) out[blockIdx.x * kWrapSpan + tx] = tile[kWrapThreads - 1 - tx];
}

// A template: the block's size and the element type are parameters, the
// tree's step a counter of a uniform loop around a barrier.
// expect: thread loops
template <int Block, typename T>
__global__ void treeSums(const T* in, T* out, int n) {
  __shared__ T partial[Block];
  const int i = blockIdx.x * Block + threadIdx.x;
  partial[threadIdx.x] = i < n ? in[i] : T(0);
  __syncthreads();  // every element is in before the first step adds pairs
  for (int step = Block / 2; step > 0; step /= 2) {
    if (threadIdx.x < step) partial[threadIdx.x] += partial[threadIdx.x + step];
    __syncthreads();  // this step's sums are in before the next reads them
  }
  if (threadIdx.x == 0) out[blockIdx.x] = partial[0];
}

// A template whose running sum, of the parameter's type, lives across the
// barriers in a slot per thread.
// expect: thread loops
template <typename T>
__global__ void rotateSums(const T* in, T* out, int rounds) {
  __shared__ T ring[kTile];
  const int i = threadIdx.x;
  T sum = T(0);
  T value = in[blockIdx.x * kTile + i];
  for (int r = 0; r < rounds; ++r) {
    ring[i] = value;
    __syncthreads();  // the ring is complete before it is read
    value = ring[(i + 1) % kTile];
    sum += value;
    __syncthreads();  // every read is done before the next round writes
  }
  out[blockIdx.x * kTile + i] = sum;
}

// A barrier inside a device function: the call is written out in the
// kernel, whose thread loops then cover it.
__device__ void wait_for_block() { __syncthreads(); }

// expect: thread loops
__global__ void reverseThroughDeviceBarrier(const int* in, int* out) {
  __shared__ int tile[kTile];
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  tile[threadIdx.x] = in[k];
  wait_for_block();  // the slice is in
  out[k] = tile[blockDim.x - 1 - threadIdx.x];
}

// The same function called through a pointer, which could reach any
// function: the kernel stays on fibers.
// expect: fibers: it calls a function through a pointer
__global__ void reverseThroughPointerBarrier(const int* in, int* out) {
  __shared__ int tile[kTile];
  void (*wait)() = wait_for_block;
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  tile[threadIdx.x] = in[k];
  __syncthreads();  // the slice is in
  const int mine = tile[blockDim.x - 1 - threadIdx.x];
  wait();  // every value is read before the tile is written again
  tile[threadIdx.x] = mine;
  __syncthreads();  // the reversed slice is in
  out[k] = tile[threadIdx.x];
}

// A block's variable hiding another of its name, both living across
// barriers: the loops would declare them side by side.
// expect: fibers: the variable value hides another of its name across a barrier
__global__ void reverseWithAHiddenName(const int* in, int* out) {
  __shared__ int tile[kTile];
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  int value = in[k];
  tile[threadIdx.x] = value;
  __syncthreads();  // the slice is in
  {
    int value = tile[blockDim.x - 1 - threadIdx.x];
    __syncthreads();  // every value is read
    out[k] = value;
  }
  out[k] += value - in[k];  // the outer value, the thread's own
}

// Stretches that are one test of the thread's x against a bound the same
// for every thread, each setting its own bit: in the plain order only the
// threads that pass run (their count found from the test itself), in the
// other schedules and the checking mode every thread tests. The bound is
// taken as unsigned where threadIdx.x is compared with it.
// expect: thread loops
__global__ void boundedStretches(int* out, int e) {
  __shared__ int marks[kTile];
  const int t = threadIdx.x;
  const unsigned long long wide = threadIdx.x;
  const int cell = threadIdx.y * blockDim.x + threadIdx.x;
  marks[cell] = 0;
  __syncthreads();  // every mark is cleared
  if (threadIdx.x < static_cast<unsigned>(e)) marks[cell] += 1;
  __syncthreads();  // one bit at a time
  if (t < e) marks[cell] += 2;
  __syncthreads();
  if (t <= e) marks[cell] += 4;
  __syncthreads();
  if (e > t) marks[cell] += 8;
  __syncthreads();
  if (static_cast<unsigned>(e) >= threadIdx.x) marks[cell] += 16;
  __syncthreads();
  if (t == 0) marks[cell] += 32;
  __syncthreads();
  // A negative bound: its value no guide to the threads that pass.
  if (wide < static_cast<unsigned long long>(e)) marks[cell] += 1 << 16;
  __syncthreads();
  for (int k = 0; k < 3; ++k) {
    if (t < e - k) marks[cell] += 64;
    __syncthreads();  // the bound shrinks each round
  }
  int half = e / 2;
  while (half > 0) {
    if (t < half) marks[cell] += 256;
    __syncthreads();  // a bound kept once for the block, halved each round
    half /= 2;
  }
  out[blockIdx.x * blockDim.x * blockDim.y + cell] = marks[cell];
}

// ---- Host side ----

std::vector<int> ramp(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = 3 * i + 1;
  return v;
}

struct Buffers {
  int* in = nullptr;
  int* out = nullptr;
  int n;
  Buffers(const std::vector<int>& host, int out_count) : n(out_count) {
    EXPECT_EQ(cudaMalloc((void**)&in, host.size() * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(in, host.data(), host.size() * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMalloc((void**)&out, out_count * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMemset(out, 0, out_count * sizeof(int)), cudaSuccess);
  }
  ~Buffers() {
    cudaFree(in);
    cudaFree(out);
  }
  std::vector<int> result() const {
    std::vector<int> host(n);
    EXPECT_EQ(cudaMemcpy(host.data(), out, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
};

TEST(ThreadLoops, AUniformLoopAroundBarriersKeepsEachThreadsSum) {
  constexpr int blocks = 3, rounds = 5;
  const std::vector<int> in = ramp(blocks * kTile);
  Buffers b(in, blocks * kTile);
  rotateRounds<<<blocks, kTile>>>(b.in, b.out, rounds);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<int> out = b.result();
  for (int blk = 0; blk < blocks; ++blk)
    for (int i = 0; i < kTile; ++i) {
      int expected = 0;
      for (int r = 1; r <= rounds; ++r) expected += in[blk * kTile + (i + r) % kTile];
      ASSERT_EQ(out[blk * kTile + i], expected) << "block " << blk << " thread " << i;
    }
}

TEST(ThreadLoops, AStretchUnderATestOfTheThreadsXRunsTheThreadsThatPass) {
  struct Case {
    int x, y, e;
  };
  // No thread, some (not a multiple of a vector's width), all, more than
  // the block, a bound whose conversion to unsigned lets every thread pass,
  // two-dimensional blocks.
  const Case cases[] = {{32, 1, 0},  {32, 1, 13}, {32, 1, 31}, {32, 1, 32}, {32, 1, 100},
                        {32, 1, -1}, {20, 3, 7},  {16, 4, 16}, {9, 7, 3},   {1, 1, 0}};
  constexpr int blocks = 2;
  for (const Case& c : cases) {
    const int threads = c.x * c.y;
    Buffers b(std::vector<int>(1), blocks * threads);
    boundedStretches<<<blocks, dim3(c.x, c.y)>>>(b.out, c.e);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> out = b.result();
    for (int i = 0; i < blocks * threads; ++i) {
      const int t = i % threads % c.x;
      const unsigned u = static_cast<unsigned>(t), ue = static_cast<unsigned>(c.e);
      int expected =
          (u < ue) + 2 * (t < c.e) + 4 * (t <= c.e) + 8 * (c.e > t) + 16 * (ue >= u) + 32 * (t == 0);
      expected += (1 << 16) * (static_cast<unsigned long long>(t) < static_cast<unsigned long long>(c.e));
      for (int k = 0; k < 3; ++k) expected += 64 * (t < c.e - k);
      for (int half = c.e / 2; half > 0; half /= 2) expected += 256 * (t < half);
      ASSERT_EQ(out[i], expected) << "block " << c.x << " x " << c.y << ", bound " << c.e << ", element "
                                  << i;
    }
  }
}

TEST(ThreadLoops, AUniformIfAroundABarrierTakesBothBranches) {
  constexpr int blocks = 4;
  const std::vector<int> in = ramp(blocks * kTile);
  Buffers b(in, blocks * kTile);
  evenBlocksReverse<<<blocks, kTile>>>(b.in, b.out);
  const std::vector<int> out = b.result();
  for (int blk = 0; blk < blocks; ++blk)
    for (int i = 0; i < kTile; ++i) {
      const int k = blk * kTile + i;
      ASSERT_EQ(out[k], blk % 2 == 0 ? in[blk * kTile + kTile - 1 - i] : -in[k]) << k;
    }
}

TEST(ThreadLoops, ThreadsThatReturnEarlyInAPartialBlockSkipTheRest) {
  constexpr int n = 3 * kTile + 17, blocks = 4;
  const std::vector<int> in = ramp(n);
  Buffers b(in, blocks);
  blockSums<<<blocks, kTile>>>(b.in, n, b.out);
  const std::vector<int> out = b.result();
  for (int blk = 0; blk < blocks; ++blk) {
    int expected = 0;
    for (int k = blk * kTile; k < n && k < (blk + 1) * kTile; ++k) expected += in[k];
    EXPECT_EQ(out[blk], expected) << "block " << blk;
  }
}

TEST(ThreadLoops, ADeviceFunctionSeesTheThreadItRunsFor) {
  Buffers b({0}, 64);
  lanesThroughShared<<<1, dim3(8, 8)>>>(b.out);
  const std::vector<int> out = b.result();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(out[y * 8 + x], (y + 100 * x) + (x + 100 * y)) << x << "," << y;
}

TEST(ThreadLoops, IndexArithmeticThatWrapsGivesTheWrappedValue) {
  constexpr int blocks = 4096;
  Buffers b({0}, blocks * kWrapThreads);
  wrappedIndices<<<blocks, kWrapThreads>>>(b.out);
  const std::vector<int> out = b.result();
  for (int blk = 0; blk < blocks; ++blk)
    for (int t = 0; t < kWrapThreads; ++t) {
      const unsigned wrapped = static_cast<unsigned>(blk) * kBlockStride + (kWrapThreads - 1 - t);
      ASSERT_EQ(out[blk * kWrapThreads + t], static_cast<int>(wrapped)) << "block " << blk << " thread " << t;
    }
  const std::vector<int> in = ramp(kWrapThreads);
  Buffers s(in, kWrapThreads);
  wrappedSubscripts<<<kWrapBlock + 1, kWrapThreads>>>(s.in, s.out);
  const std::vector<int> reversed = s.result();
  for (int t = 0; t < kWrapThreads; ++t) ASSERT_EQ(reversed[t], in[kWrapThreads - 1 - t]) << "thread " << t;
}

TEST(ThreadLoops, ATemplateKernelRunsForEachInstantiation) {
  constexpr int n = 1000, blocks = (n + kTile - 1) / kTile;
  const std::vector<int> in = ramp(n);
  Buffers b(in, blocks);
  treeSums<kTile, int><<<blocks, kTile>>>(b.in, b.out, n);
  const std::vector<int> out = b.result();
  for (int blk = 0; blk < blocks; ++blk) {
    int expected = 0;
    for (int k = blk * kTile; k < n && k < (blk + 1) * kTile; ++k) expected += in[k];
    ASSERT_EQ(out[blk], expected) << "block " << blk;
  }
  std::vector<double> halves(100, 0.5);
  double *d_in = nullptr, *d_out = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d_in, halves.size() * sizeof(double)), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&d_out, sizeof(double)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(d_in, halves.data(), halves.size() * sizeof(double), cudaMemcpyHostToDevice),
            cudaSuccess);
  treeSums<128, double><<<1, 128>>>(d_in, d_out, 100);
  double sum = 0;
  ASSERT_EQ(cudaMemcpy(&sum, d_out, sizeof(double), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(sum, 50.0);
  cudaFree(d_in);
  cudaFree(d_out);
}

TEST(ThreadLoops, ATemplateKeepsAValueOfItsParametersTypeAcrossBarriers) {
  constexpr int blocks = 2, rounds = 3;
  const std::vector<int> in = ramp(blocks * kTile);
  Buffers b(in, blocks * kTile);
  rotateSums<int><<<blocks, kTile>>>(b.in, b.out, rounds);
  const std::vector<int> out = b.result();
  for (int blk = 0; blk < blocks; ++blk)
    for (int i = 0; i < kTile; ++i) {
      int expected = 0;
      for (int r = 1; r <= rounds; ++r) expected += in[blk * kTile + (i + r) % kTile];
      ASSERT_EQ(out[blk * kTile + i], expected) << "block " << blk << " thread " << i;
    }
}

TEST(ThreadLoops, AThreeDimensionalBlockRunsEveryThread) {
  constexpr int blocks = 2;
  Buffers b({0}, blocks * 16);
  columnSums<<<blocks, dim3(4, 4, 4)>>>(b.out);
  const std::vector<int> out = b.result();
  for (int blk = 0; blk < blocks; ++blk)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        ASSERT_EQ(out[blk * 16 + y * 4 + x], 4 * (x + 10 * y + 1000 * blk) + 100 * (0 + 1 + 2 + 3));
}

// The kernels the compiler leaves alone give the same results on fibers, as
// does the one whose barrier is in a device function, in thread loops.
struct FiberCase {
  const char* name;
  void (*kernel)(const int*, int*);
};

class OnFibers : public testing::TestWithParam<FiberCase> {};

TEST_P(OnFibers, ReversesEachBlock) {
  constexpr int blocks = 3;
  const std::vector<int> in = ramp(blocks * kTile);
  Buffers b(in, blocks * kTile);
  GetParam().kernel<<<blocks, kTile>>>(b.in, b.out);
  const std::vector<int> out = b.result();
  for (int k = 0; k < blocks * kTile; ++k)
    ASSERT_EQ(out[k], in[k / kTile * kTile + kTile - 1 - k % kTile]) << k;
}

INSTANTIATE_TEST_SUITE_P(Kernels, OnFibers,
                         testing::Values(FiberCase{"thread_condition", reverseUnderThreadCondition},
                                         FiberCase{"device_barrier", reverseThroughDeviceBarrier},
                                         FiberCase{"pointer_barrier", reverseThroughPointerBarrier},
                                         FiberCase{"hidden_name", reverseWithAHiddenName}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
