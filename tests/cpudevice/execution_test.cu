// How kernels run on the CPU device: barriers, shared memory, early returns,
// atomics, index variables and argument conversion (null pointer constants
// included).
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <numeric>
#include <vector>

#include "device_copies.h"

namespace {

constexpr int kBlock = 256;

// Each block reverses its slice through shared memory, three times over,
// so that every barrier matters.
__global__ void reverseInBlocks(const int* in, int* out) {
  __shared__ int tile[kBlock];
  const int t = threadIdx.x;
  const int base = blockIdx.x * blockDim.x;
  int v = in[base + t];
  for (int round = 0; round < 3; ++round) {
    tile[t] = v;
    __syncthreads();  // all of tile written before any thread reads it
    v = tile[blockDim.x - 1 - t];
    __syncthreads();  // all reads done before the next round overwrites tile
  }
  out[base + t] = v;
}

TEST(Execution, BarriersOrderSharedMemoryInEveryBlock) {
  const int blocks = 512;
  std::vector<int> in(blocks * kBlock);
  std::iota(in.begin(), in.end(), 0);
  int* d_in = device_copy(in);
  int* d_out = device_copy(std::vector<int>(in.size(), -1));
  reverseInBlocks<<<blocks, kBlock>>>(d_in, d_out);
  const auto out = host_copy(d_out, in.size());
  for (int b = 0; b < blocks; ++b)
    for (int t = 0; t < kBlock; ++t)
      ASSERT_EQ(out[b * kBlock + t], b * kBlock + kBlock - 1 - t) << b << " " << t;
  cudaFree(d_in);
  cudaFree(d_out);
}

// Threads below `first` return at once; the others meet at two barriers and
// sum their values through shared memory. Every thread that stays counts
// itself once, so a re-run thread would show in `runs`.
__global__ void earlyReturn(int first, int* runs, int* sums) {
  __shared__ int values[kBlock];
  const int t = threadIdx.x;
  atomicAdd(&runs[blockIdx.x * kBlock + t], 1);
  if (t < first) return;  // these threads take no part in the barriers
  values[t] = t;
  __syncthreads();  // every remaining thread has written its value
  if (t == first) {
    int s = 0;
    for (int i = first; i < kBlock; ++i) s += values[i];
    sums[blockIdx.x] = s;
  }
  __syncthreads();  // the sum is read before the block ends
}

TEST(Execution, ThreadsThatReturnBeforeABarrierTakeNoPartAndRunOnce) {
  for (int first : {0, 1, 100, 255, 256}) {
    const int blocks = 40;
    int* runs = device_copy(std::vector<int>(blocks * kBlock, 0));
    int* sums = device_copy(std::vector<int>(blocks, -1));
    earlyReturn<<<blocks, kBlock>>>(first, runs, sums);
    const auto r = host_copy(runs, blocks * kBlock);
    const auto s = host_copy(sums, blocks);
    int expected = 0;
    for (int i = first; i < kBlock; ++i) expected += i;
    for (int v : r) ASSERT_EQ(v, 1) << "first " << first;
    for (int v : s) ASSERT_EQ(v, first == kBlock ? -1 : expected) << "first " << first;
    cudaFree(runs);
    cudaFree(sums);
  }
}

__global__ void countEverything(unsigned* count, float* fsum, double* dsum, int* isum) {
  atomicAdd(count, 1u);
  atomicAdd(fsum, 1.0f);
  atomicAdd(dsum, 0.5);
  atomicAdd(isum, -1);
}

TEST(Execution, AtomicAddUnderContentionLosesNothing) {
  unsigned* count = device_copy(std::vector<unsigned>{0});
  float* fsum = device_copy(std::vector<float>{0});
  double* dsum = device_copy(std::vector<double>{0});
  int* isum = device_copy(std::vector<int>{0});
  countEverything<<<4096, 256>>>(count, fsum, dsum, isum);
  EXPECT_EQ(host_copy(count, 1)[0], 4096u * 256);
  EXPECT_EQ(host_copy(fsum, 1)[0], 4096.0f * 256);  // every partial sum is exact
  EXPECT_EQ(host_copy(dsum, 1)[0], 4096.0 * 128);
  EXPECT_EQ(host_copy(isum, 1)[0], -4096 * 256);
}

// Writes each thread's global linear index from all the index variables.
__global__ void writeIndices(unsigned* out) {
  const unsigned bx = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned tx = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  const unsigned threads = blockDim.x * blockDim.y * blockDim.z;
  out[bx * threads + tx] = bx * threads + tx;
}

TEST(Execution, EveryThreadOfAThreeDimensionalGridRunsOnceWithItsIndices) {
  const dim3 grid(3, 4, 5), block(8, 4, 2);
  const unsigned n = 3 * 4 * 5 * 8 * 4 * 2;
  unsigned* d = device_copy(std::vector<unsigned>(n, 0xffffffffu));
  writeIndices<<<grid, block>>>(d);
  const auto out = host_copy(d, n);
  for (unsigned i = 0; i < n; ++i) ASSERT_EQ(out[i], i);
}

__global__ void convert(int i, float f, double d, char c, long long* out) {
  out[0] = i;
  out[1] = static_cast<long long>(f * 4);
  out[2] = static_cast<long long>(d * 4);
  out[3] = c;
}

// Index arithmetic in unsigned in a kernel without barriers, which wraps
// past INT_MAX from block 2048 on, with blocks of one row or two: converted to int it must be the wrapped
// value in every block, as on a GPU, whether or not the block's indices fit in int (the sanitize build stops
// at a signed overflow, should the int form run where it does not).
constexpr unsigned kPlainStride = 1u << 20;
constexpr int kPlainThreads = 32;

__global__ void plainWrappedIndices(int* out) {
  const int value = blockIdx.x * kPlainStride + threadIdx.y * blockDim.x + threadIdx.x;
  out[(blockIdx.x * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x] = value;
}

TEST(Execution, IndexArithmeticThatWrapsInAKernelWithoutBarriersGivesTheWrappedValue) {
  struct Case {
    int blocks;
    dim3 block;
  };
  for (const Case c : {Case{4096, dim3(kPlainThreads)}, Case{4096, dim3(kPlainThreads / 2, 2)}}) {
    const int threads = static_cast<int>(c.block.x * c.block.y);
    int* d_out = device_copy(std::vector<int>(static_cast<std::size_t>(c.blocks) * threads, -1));
    plainWrappedIndices<<<c.blocks, c.block>>>(d_out);
    const auto out = host_copy(d_out, static_cast<std::size_t>(c.blocks) * threads);
    for (int blk = 0; blk < c.blocks; ++blk)
      for (int t = 0; t < threads; ++t) {
        const unsigned wrapped = static_cast<unsigned>(blk) * kPlainStride + static_cast<unsigned>(t);
        ASSERT_EQ(out[static_cast<std::size_t>(blk) * threads + t], static_cast<int>(wrapped))
            << c.block.y << "-row blocks, block " << blk << " thread " << t;
      }
    cudaFree(d_out);
  }
}

TEST(Execution, ArgumentsAreConvertedToTheParameterTypes) {
  long long* d = device_copy(std::vector<long long>(4, 0));
  int wide = 65 + 256;  // not a constant: its conversion to char is no warning of the compiler's
  convert<<<1, 1>>>(2.75, 3, 1.25f, wide, d);  // double->int, int->float, float->double, int->char
  const auto out = host_copy(d, 4);
  EXPECT_EQ(out, (std::vector<long long>{2, 12, 5, 65}));
}

// Writes whether `p` is null: 1 for a null pointer, 0 otherwise.
__global__ void isNull(const float* p, int n, int* out) { out[n] = p == nullptr; }

template <class T>
__global__ void isNullFrom(const float* p, T n, int* out) {
  out[n] = p == nullptr;
}

template <class T>
void launchIsNullOf(int n, int* out) {
  isNullFrom<T><<<1, 1>>>(NULL, static_cast<T>(n), out);
}

// A null pointer constant, NULL or 0 (an integer, not a pointer), initialises
// a pointer parameter as in a call: the kernel sees a null pointer. Each form
// of launch converts it so: a kernel named, one through a pointer, one the
// arguments choose, one in a template.
TEST(Execution, ANullPointerConstantArgumentPassesANullPointer) {
  constexpr int forms = 6;
  int* d = device_copy(std::vector<int>(forms, -1));
  void (*kernel)(const float*, int, int*) = isNull;
  isNull<<<1, 1>>>(NULL, 0, d);
  isNull<<<1, 1>>>(0, 1, d);
  kernel<<<1, 1>>>(NULL, 2, d);
  isNullFrom<<<1, 1>>>(NULL, 3, d);
  isNullFrom<<<1, 1>>>(0, 4u, d);
  launchIsNullOf<long>(5, d);
  EXPECT_EQ(host_copy(d, forms), std::vector<int>(forms, 1));
  cudaFree(d);
}

__global__ void viaPointer(int* out, int value) { out[threadIdx.x] = value; }

TEST(Execution, AKernelLaunchedThroughAPointerVariableUsesTheValueAtLaunch) {
  int* d = device_copy(std::vector<int>(2, 0));
  void (*kernel)(int*, int) = viaPointer;
  kernel<<<1, 2>>>(d, 7);
  kernel = nullptr;  // the launch already holds the kernel
  EXPECT_EQ(host_copy(d, 2), (std::vector<int>{7, 7}));
}

// The kernel an expression gives is evaluated once per launch, as CUDA
// evaluates a call's function once.
TEST(Execution, AKernelGivenByAnExpressionIsEvaluatedOnce) {
  int* d = device_copy(std::vector<int>(2, 0));
  int evaluations = 0;
  auto kernelOf = [&evaluations]() -> void (*)(int*, int) {
    ++evaluations;
    return viaPointer;
  };
  kernelOf()<<<1, 2>>>(d, 3);
  cudaDeviceSynchronize();
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(host_copy(d, 2), (std::vector<int>{3, 3}));
  cudaFree(d);
}

}  // namespace

namespace scales {
struct Factor {
  int value;
};
}  // namespace scales

namespace {

struct Offset {
  int value;
};

__global__ void scaleAndShift(scales::Factor f, Offset o, int* out) {
  out[threadIdx.x] = f.value * 10 + o.value;
}

// Names that the launch's own namespace spells as the kernel's parameter
// types do, for other classes: the launch still passes the kernel's.
namespace nearer {
namespace scales {
struct Factor {
  double unused;
};
}  // namespace scales
struct Offset {
  double unused;
};

void launchScaleAndShift(int* out) { scaleAndShift<<<1, 2>>>(::scales::Factor{4}, ::Offset{2}, out); }
}  // namespace nearer

TEST(Execution, AParameterTypeWhoseNameTheLaunchsNamespaceReusesIsTheKernels) {
  int* d = device_copy(std::vector<int>(2, 0));
  nearer::launchScaleAndShift(d);
  EXPECT_EQ(host_copy(d, 2), (std::vector<int>{42, 42}));
  cudaFree(d);
}

}  // namespace
