// Kernels that call device functions with barriers: the translator writes
// each call out in the kernel, which is then compiled into thread loops
// (cpudevice-translate -v says so; the CMake file checks the markers).
// Results are checked against the host under the schedule the environment
// gives; the CMake file runs them forward, reverse and random.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "barrier_functions.cuh"

// A member function with barriers, virtual: which function a call reaches
// is known only when it runs.
struct Shifter {
  __device__ virtual int shift(int v);
};

namespace {

constexpr int kThreads = 128;  // a power of two, the trees below halve it

// ---- Device functions with barriers ----

// The block's sum in a tree of shared memory, returned at the end.
__device__ float blockSum(float v) {
  static __shared__ float partial[kMaxBlock];
  const unsigned t = threadIdx.x;
  partial[t] = v;
  __syncthreads();  // every value is in
  for (unsigned half = blockDim.x / 2; half > 0; half /= 2) {
    if (t < half) partial[t] += partial[t + half];
    __syncthreads();  // this round is done
  }
  const float total = partial[0];
  __syncthreads();  // read before a later call writes
  return total;
}

// A function calling one with barriers.
__device__ float blockMean(float v) { return blockSum(v) / blockDim.x; }

// A template, its shared array sized by a parameter.
template <class T, int N>
__device__ T blockTotal(T v) {
  __shared__ T cells[N];
  cells[threadIdx.x] = v;
  __syncthreads();  // every value is in
  T total = 0;
  for (int i = 0; i < static_cast<int>(blockDim.x); ++i) total += cells[i];
  __syncthreads();  // read before a later call writes
  return total;
}

// Parameters named as the caller's variables, passed crosswise.
__device__ int weighted(int weight, int value) {
  __shared__ int cells[kMaxBlock];
  cells[threadIdx.x] = weight * 1000 + value;
  __syncthreads();  // every pair is in
  const int next = cells[(threadIdx.x + 1) % blockDim.x];
  __syncthreads();  // read before a later call writes
  return next;
}

// No value: the block's values reversed in place.
__device__ void reverseInPlace(int* cells) {
  const int mine = cells[threadIdx.x];
  __syncthreads();  // every value is read
  cells[blockDim.x - 1 - threadIdx.x] = mine;
  __syncthreads();  // every value is written
}

// ---- Compiled into thread loops ----

// expect: thread loops
__global__ void sumsOfBlock(const float* in, float* sums, float* centred) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  const float v = in[k];
  const float sum = blockSum(v);
  const float squares = blockSum(v * v);  // the same shared array, declared once
  float mean = 0;
  mean = 0.5f * blockMean(v);  // a call inside an expression
  mean *= 2;
  centred[k] = v - mean;
  if (blockSum(1.0f) > 0) sums[k] = sum + squares * 1000;  // a call in an if's condition
}

// expect: thread loops
__global__ void totalsOfBlock(const int* in, int* out) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  out[k] = blockTotal<int, kMaxBlock>(in[k]) + blockMax(in[k]) * 100000;
}

// expect: thread loops
__global__ void crosswise(const int* in, int* out) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  const int value = in[k], weight = k % 7;
  out[k] = weighted(value, weight);  // the argument `value` goes to the parameter `weight`
}

// expect: thread loops
__global__ void reverseBlocks(const int* in, int* out) {
  __shared__ int cells[kMaxBlock];
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  cells[threadIdx.x] = in[k];
  reverseInPlace(cells);
  out[k] = cells[threadIdx.x];
}

// ---- Kernel templates ----

// The sum of a block of N threads in a tree of shared memory, its type and
// size the template's.
template <typename T, int N>
__device__ T treeSum(T v) {
  __shared__ T cells[N];
  cells[threadIdx.x] = v;
  __syncthreads();  // every value is in
  for (int half = N / 2; half > 0; half /= 2) {
    if (threadIdx.x < half) cells[threadIdx.x] += cells[threadIdx.x + half];
    __syncthreads();  // this round is done
  }
  const T total = cells[0];
  __syncthreads();  // read before a later call writes
  return total;
}

// The block's values weighted by place, summed through cells the caller
// gives; its type deduced from the arguments, its step calling another.
template <typename T>
__device__ T weightedSum(const T& v, T* cells) {
  cells[threadIdx.x] = v * static_cast<T>(threadIdx.x % 3);
  __syncthreads();  // every value is in
  T total = T(0);
  for (unsigned i = 0; i < blockDim.x; ++i) total += cells[i];
  __syncthreads();  // read before a later call writes
  return total;
}
template <typename T, int N>
__device__ T weightedTwice(T v) {
  __shared__ T cells[N];
  return weightedSum(v, cells) * 2;
}

// A kernel template calling templates with its own parameters (explicit and
// deduced), a function of a header and one without a template.
// expect: thread loops
template <typename T, int Block>
__global__ void templateSums(const T* in, T* out) {
  __shared__ T cells[Block];
  const int k = blockIdx.x * Block + threadIdx.x;
  const T v = in[k];
  const T sum = treeSum<T, Block>(v);
  T weighted = weightedSum(v, cells);
  weighted += weightedTwice<T, Block>(v) * 10;
  out[k] = sum + weighted * 1000 + static_cast<T>(blockMax(static_cast<int>(v)) * 1000000);
}

// A kernel template whose call does not depend on its parameters.
// expect: thread loops
template <int Scale>
__global__ void scaledSums(const float* in, float* out) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  out[k] = Scale * blockSum(in[k]);
}

// Each half of the block rotates its own shared array by one, through a
// pointer the threads choose by their index: a shared array's address is
// the block's, a pointer chosen between two is each thread's own.
__device__ void rotateByOne(int* cells, int width) {
  const int v = cells[threadIdx.x % width];
  __syncthreads();  // every value is read before any is overwritten
  cells[(threadIdx.x + 1) % width] = v;
  __syncthreads();  // every value is moved before the caller reads
}

// expect: thread loops
__global__ void rotateHalves(const int* in, int* out) {
  __shared__ int low[kMaxBlock / 2], high[kMaxBlock / 2];
  const int k = blockIdx.x * blockDim.x + threadIdx.x, width = blockDim.x / 2;
  int* const mine = static_cast<int>(threadIdx.x) < width ? low : high;
  mine[threadIdx.x % width] = in[k];
  rotateByOne(mine, width);
  out[k] = mine[threadIdx.x % width];
}

// ---- Left on fibers ----

// Recursion: the depth is the same for every thread, as the barrier needs.
__device__ int countDown(int v, int depth) {
  __syncthreads();
  int r = v;
  if (depth > 0) r = countDown(v, depth - 1) + 1;
  return r;
}

// expect: fibers: the device function countDown calls itself
__global__ void recursive(const int* in, int* out) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  out[k] = countDown(in[k], 3);
}

__device__ void waitForBlock() { __syncthreads(); }

// expect: fibers: it calls a function through a pointer
__global__ void throughPointer(const int* in, int* out) {
  __shared__ int cells[kMaxBlock];
  void (*wait)() = waitForBlock;
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  cells[threadIdx.x] = in[k];
  __syncthreads();  // every value is in
  const int next = cells[(threadIdx.x + 1) % blockDim.x];
  wait();  // read before it is written again
  cells[threadIdx.x] = next;
  __syncthreads();
  out[k] = cells[(threadIdx.x + 1) % blockDim.x];
}

// The value of the next thread of the block.
__device__ int shifted(int v) {
  __shared__ int cells[kMaxBlock];
  cells[threadIdx.x] = v;
  __syncthreads();  // every value is in
  const int next = cells[(threadIdx.x + 1) % blockDim.x];
  __syncthreads();  // read before a later call writes
  return next;
}

__device__ int shiftedUnlessEmpty(int v) {
  if (blockDim.x == 0) return 0;
  return shifted(v);
}

// expect: fibers: a call of shifted is an operand of && that may not be evaluated
__global__ void inLogicalAnd(const int* in, int* out) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  int next = 0;
  if (blockDim.x > 0 && (next = shifted(in[k])) != -1000) out[k] = next;
}

// expect: fibers: a call of shifted is an operand of ?: that may not be evaluated
__global__ void inConditional(const int* in, int* out) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  out[k] = blockDim.x > 0 ? shifted(in[k]) : 0;
}

// expect: fibers: the device function shiftedUnlessEmpty returns before its end
__global__ void earlyReturn(const int* in, int* out) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  out[k] = shiftedUnlessEmpty(in[k]);
}

// expect: fibers: it calls the virtual function Shifter::shift, which may wait at a barrier
__global__ void throughVirtual(const int* in, int* out) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  Shifter shifter;
  Shifter* any = &shifter;
  out[k] = any->shift(in[k]);
}

// expect: fibers: a call of blockSum is in the condition of a loop
__global__ void inLoopCondition(const float* in, float* out) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  float v = in[k];
  int rounds = 0;
  while (blockSum(v) < 1000.0f) {
    v *= 2;
    ++rounds;
  }
  out[k] = static_cast<float>(rounds);
}

}  // namespace

__device__ int Shifter::shift(int v) { return shifted(v); }

namespace {

// ---- Host side ----

template <class T>
struct Buffers {
  T* in = nullptr;
  T* out = nullptr;
  T* extra = nullptr;
  std::size_t n;
  explicit Buffers(const std::vector<T>& host) : n(host.size()) {
    EXPECT_EQ(cudaMalloc((void**)&in, n * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(in, host.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMalloc((void**)&out, n * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMalloc((void**)&extra, n * sizeof(T)), cudaSuccess);
  }
  ~Buffers() {
    cudaFree(in);
    cudaFree(out);
    cudaFree(extra);
  }
  std::vector<T> read(const T* from) const {
    std::vector<T> host(n);
    EXPECT_EQ(cudaMemcpy(host.data(), from, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    return host;
  }
};

constexpr int kBlocks = 3;

// Small integers, so that float sums are exact in any order.
std::vector<int> values(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = (i * 37 + 11) % 19 - 9;
  return v;
}

TEST(BarrierFunctions, ABlockSumCalledTwiceAndInExpressionsGivesEachThreadTheTotals) {
  const std::vector<int> ints = values(kBlocks * kThreads);
  const std::vector<float> in(ints.begin(), ints.end());
  Buffers<float> b(in);
  sumsOfBlock<<<kBlocks, kThreads>>>(b.in, b.out, b.extra);
  const std::vector<float> sums = b.read(b.out), centred = b.read(b.extra);
  for (int blk = 0; blk < kBlocks; ++blk) {
    float sum = 0, squares = 0;
    for (int t = 0; t < kThreads; ++t) {
      sum += in[blk * kThreads + t];
      squares += in[blk * kThreads + t] * in[blk * kThreads + t];
    }
    for (int t = 0; t < kThreads; ++t) {
      const int k = blk * kThreads + t;
      ASSERT_EQ(sums[k], sum + squares * 1000) << k;
      ASSERT_EQ(centred[k], in[k] - sum / kThreads) << k;
    }
  }
}

TEST(BarrierFunctions, ATemplateAndAFunctionOfAHeaderGiveTheBlocksTotalAndLargest) {
  const std::vector<int> in = values(kBlocks * kThreads);
  Buffers<int> b(in);
  totalsOfBlock<<<kBlocks, kThreads>>>(b.in, b.out);
  const std::vector<int> out = b.read(b.out);
  for (int blk = 0; blk < kBlocks; ++blk) {
    const auto first = in.begin() + blk * kThreads;
    const int total = std::accumulate(first, first + kThreads, 0);
    const int largest = *std::max_element(first, first + kThreads);
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(out[blk * kThreads + t], total + largest * 100000) << t;
  }
}

TEST(BarrierFunctions, ArgumentsNamedAsTheParametersGoWhereTheCallSends) {
  const std::vector<int> in = values(kBlocks * kThreads);
  Buffers<int> b(in);
  crosswise<<<kBlocks, kThreads>>>(b.in, b.out);
  const std::vector<int> out = b.read(b.out);
  for (int k = 0; k < kBlocks * kThreads; ++k) {
    const int next = k / kThreads * kThreads + (k + 1) % kThreads;
    ASSERT_EQ(out[k], in[next] * 1000 + next % 7) << k;
  }
}

TEST(BarrierFunctions, AVoidFunctionReversesTheBlockInPlace) {
  const std::vector<int> in = values(kBlocks * kThreads);
  Buffers<int> b(in);
  reverseBlocks<<<kBlocks, kThreads>>>(b.in, b.out);
  const std::vector<int> out = b.read(b.out);
  for (int k = 0; k < kBlocks * kThreads; ++k)
    ASSERT_EQ(out[k], in[k / kThreads * kThreads + kThreads - 1 - k % kThreads]) << k;
}

// What templateSums gives thread k of blocks of `block` threads.
template <typename T>
T templateSumsExpected(const std::vector<T>& in, int k, int block) {
  const int first = k / block * block;
  T sum = 0, weighted = 0;
  int largest = static_cast<int>(in[first]);
  for (int t = 0; t < block; ++t) {
    sum += in[first + t];
    weighted += in[first + t] * static_cast<T>(t % 3);
    largest = std::max(largest, static_cast<int>(in[first + t]));
  }
  return sum + (weighted + weighted * 2 * 10) * 1000 + static_cast<T>(largest * 1000000);
}

TEST(BarrierFunctions, KernelTemplatesWriteOutCallsOfTemplatesWithTheirParameters) {
  const std::vector<int> ints = values(kBlocks * kThreads);
  {
    Buffers<int> b(ints);
    templateSums<int, kThreads><<<kBlocks, kThreads>>>(b.in, b.out);
    const std::vector<int> out = b.read(b.out);
    for (int k = 0; k < kBlocks * kThreads; ++k)
      ASSERT_EQ(out[k], templateSumsExpected(ints, k, kThreads)) << k;
  }
  {
    constexpr int block = 64;  // another size: the trees' shared arrays are the instantiation's
    const std::vector<double> in(ints.begin(), ints.end());
    Buffers<double> b(in);
    templateSums<double, block><<<kBlocks * kThreads / block, block>>>(b.in, b.out);
    const std::vector<double> out = b.read(b.out);
    for (int k = 0; k < kBlocks * kThreads; ++k) ASSERT_EQ(out[k], templateSumsExpected(in, k, block)) << k;
  }
  {
    const std::vector<float> in(ints.begin(), ints.end());
    Buffers<float> b(in);
    scaledSums<3><<<kBlocks, kThreads>>>(b.in, b.out);
    const std::vector<float> out = b.read(b.out);
    for (int k = 0; k < kBlocks * kThreads; ++k) {
      const auto first = in.begin() + k / kThreads * kThreads;
      ASSERT_EQ(out[k], 3 * std::accumulate(first, first + kThreads, 0.0f)) << k;
    }
  }
}

TEST(BarrierFunctions, KernelsOfAHeaderWriteOutTheirCallsThere) {
  const std::vector<int> in = values(kBlocks * kThreads);
  Buffers<int> b(in);
  largestOfBlock<<<kBlocks, kThreads>>>(b.in, b.out);
  const std::vector<int> out = b.read(b.out);
  for (int k = 0; k < kBlocks * kThreads; ++k) {
    const auto first = in.begin() + k / kThreads * kThreads;
    ASSERT_EQ(out[k], *std::max_element(first, first + kThreads) * 1000 + k % kThreads) << k;
  }
  scaledLargest<kThreads, 7><<<kBlocks, kThreads>>>(b.in, b.extra);
  const std::vector<int> scaled = b.read(b.extra);
  for (int blk = 0; blk < kBlocks; ++blk) {
    const auto first = in.begin() + blk * kThreads;
    ASSERT_EQ(scaled[blk], *std::max_element(first, first + kThreads) * 7) << blk;
  }
}

TEST(BarrierFunctions, APointerToASharedArrayChosenByEachThreadStaysItsOwn) {
  const std::vector<int> in = values(kBlocks * kThreads);
  Buffers<int> b(in);
  rotateHalves<<<kBlocks, kThreads>>>(b.in, b.out);
  const std::vector<int> out = b.read(b.out);
  constexpr int width = kThreads / 2;
  for (int k = 0; k < kBlocks * kThreads; ++k) {
    const int half = k / width * width;
    ASSERT_EQ(out[k], in[half + (k % width + width - 1) % width]) << k;
  }
}

// What stays on fibers gives CUDA's results there.
TEST(BarrierFunctions, CallsLeftOnFibersGiveTheSameResults) {
  const std::vector<int> in = values(kBlocks * kThreads);
  {
    Buffers<int> b(in);
    recursive<<<kBlocks, kThreads>>>(b.in, b.out);
    const std::vector<int> out = b.read(b.out);
    for (int k = 0; k < kBlocks * kThreads; ++k) ASSERT_EQ(out[k], in[k] + 3) << k;
  }
  {
    Buffers<int> b(in);
    throughPointer<<<kBlocks, kThreads>>>(b.in, b.out);
    const std::vector<int> out = b.read(b.out);
    for (int k = 0; k < kBlocks * kThreads; ++k)
      ASSERT_EQ(out[k], in[k / kThreads * kThreads + (k + 2) % kThreads]) << k;
  }
  {
    const std::vector<float> ones(kBlocks * kThreads, 1.0f);
    Buffers<float> b(ones);
    inLoopCondition<<<kBlocks, kThreads>>>(b.in, b.out);
    const std::vector<float> out = b.read(b.out);
    for (int k = 0; k < kBlocks * kThreads; ++k) ASSERT_EQ(out[k], 3.0f) << k;  // 128, 256, 512, 1024
  }
}

// Calls that stay calls, each in a kernel on fibers: every thread gets the
// value of the next one.
struct ShiftCase {
  const char* name;
  void (*kernel)(const int*, int*);
};

class CallsKept : public testing::TestWithParam<ShiftCase> {};

TEST_P(CallsKept, GiveEachThreadTheNextOnesValue) {
  const std::vector<int> in = values(kBlocks * kThreads);
  Buffers<int> b(in);
  GetParam().kernel<<<kBlocks, kThreads>>>(b.in, b.out);
  const std::vector<int> out = b.read(b.out);
  for (int k = 0; k < kBlocks * kThreads; ++k)
    ASSERT_EQ(out[k], in[k / kThreads * kThreads + (k + 1) % kThreads]) << k;
}

INSTANTIATE_TEST_SUITE_P(OnFibers, CallsKept,
                         testing::Values(ShiftCase{"logical_and", inLogicalAnd},
                                         ShiftCase{"conditional", inConditional},
                                         ShiftCase{"early_return", earlyReturn},
                                         ShiftCase{"virtual", throughVirtual}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
