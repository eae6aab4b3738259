// Shared memory of every kind: dynamic (sized by the launch, declared in a
// kernel or at file scope), static in a kernel or a device function, and its
// limits; and a kernel that reaches outside its block's shared memory.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <numeric>
#include <vector>

#include "device_copies.h"

namespace {

// Dynamic shared memory declared at file scope: every kernel that names it
// gets its block's.
extern __shared__ int fileScopeDynamic[];

// Each block reverses its slice through as much shared memory as the launch gives.
__global__ void reverseThroughDynamic(const int* in, int* out) {
  extern __shared__ int slice[];
  const int t = threadIdx.x;
  const int base = blockIdx.x * blockDim.x;
  slice[t] = in[base + t];
  __syncthreads();  // the whole slice is in before it is read backwards
  out[base + t] = slice[blockDim.x - 1 - t];
}

__global__ void reverseThroughFileScopeDynamic(const int* in, int* out) {
  const int t = threadIdx.x;
  const int base = blockIdx.x * blockDim.x;
  fileScopeDynamic[t] = in[base + t];
  __syncthreads();  // the whole slice is in before it is read backwards
  out[base + t] = fileScopeDynamic[blockDim.x - 1 - t];
}

// A tree reduction in dynamic shared memory, a barrier in each round.
__global__ void sumThroughDynamic(const int* in, int* sums) {
  extern __shared__ int partial[];
  const unsigned t = threadIdx.x;
  partial[t] = in[blockIdx.x * blockDim.x + t];
  __syncthreads();  // every partial is in
  for (unsigned half = blockDim.x / 2; half > 0; half /= 2) {
    if (t < half) partial[t] += partial[t + half];
    __syncthreads();  // this round's sums are in before the next reads them
  }
  if (t == 0) sums[blockIdx.x] = partial[0];
}

using Reversal = void (*)(const int*, int*);

struct DynamicCase {
  const char* name;
  Reversal kernel;
};

TEST(SharedMemory, DynamicSharedMemorySizedByTheLaunchHoldsEachBlocksSlice) {
  const DynamicCase cases[] = {{"declared in the kernel", reverseThroughDynamic},
                               {"declared at file scope", reverseThroughFileScopeDynamic}};
  for (const DynamicCase& c : cases) {
    for (int threads : {1, 96, 1024}) {
      const int blocks = 33;
      std::vector<int> in(blocks * threads);
      std::iota(in.begin(), in.end(), 7);
      int* d_in = device_copy(in);
      int* d_out = device_copy(std::vector<int>(in.size(), -1));
      c.kernel<<<blocks, threads, threads * sizeof(int)>>>(d_in, d_out);
      ASSERT_EQ(cudaGetLastError(), cudaSuccess) << c.name;
      const auto out = host_copy(d_out, in.size());
      for (int b = 0; b < blocks; ++b)
        for (int t = 0; t < threads; ++t)
          ASSERT_EQ(out[b * threads + t], in[b * threads + threads - 1 - t]) << c.name << " " << threads;
      cudaFree(d_in);
      cudaFree(d_out);
    }
  }
}

TEST(SharedMemory, AReductionSumsEachBlockInDynamicSharedMemory) {
  const int blocks = 20, threads = 256;
  std::vector<int> in(blocks * threads);
  std::iota(in.begin(), in.end(), 0);
  int* d_in = device_copy(in);
  int* d_sums = device_copy(std::vector<int>(blocks, -1));
  sumThroughDynamic<<<blocks, threads, threads * sizeof(int)>>>(d_in, d_sums);
  const auto sums = host_copy(d_sums, blocks);
  for (int b = 0; b < blocks; ++b)
    EXPECT_EQ(sums[b], std::accumulate(in.begin() + b * threads, in.begin() + (b + 1) * threads, 0)) << b;
  cudaFree(d_in);
  cudaFree(d_sums);
}

// Static and dynamic shared memory side by side, every extern __shared__
// array at the same start whatever its type: fills both, then each thread
// checks its neighbours' values in both.
__global__ void staticBesideDynamic(int* wrong) {
  static __shared__ int fixed[64];
  extern __shared__ int asInts[];
  extern __shared__ unsigned char asBytes[];
  const int t = threadIdx.x;
  fixed[t] = 1000 + t;
  asInts[t] = -t;
  __syncthreads();  // both arrays are filled
  const int other = (t + 1) % 64;
  if (fixed[other] != 1000 + other || asInts[other] != -other) atomicAdd(wrong, 1);
  if (static_cast<void*>(asBytes) != static_cast<void*>(asInts)) atomicAdd(wrong, 1);
  if (reinterpret_cast<unsigned long long>(asInts) % 16 != 0) atomicAdd(wrong, 1);
}

TEST(SharedMemory, StaticAndDynamicSharedMemoryDoNotOverlapAndExternArraysAlias) {
  int* d_wrong = device_copy(std::vector<int>{0});
  staticBesideDynamic<<<50, 64, 64 * sizeof(int)>>>(d_wrong);
  EXPECT_EQ(host_copy(d_wrong, 1)[0], 0);
  cudaFree(d_wrong);
}

// One counter per block, declared in a device function: each thread of the
// block counts itself into it, on fibers, as the barriers are in the function.
__device__ int countBlockThreads() {
  __shared__ int count;
  if (threadIdx.x == 0) count = 0;
  __syncthreads();  // the counter is cleared before anyone counts
  atomicAdd(&count, 1);
  __syncthreads();  // everyone has counted
  return count;
}

__global__ void threadsPerBlock(int* counts) {
  const int seen = countBlockThreads();
  if (threadIdx.x == 0) counts[blockIdx.x] = seen;
}

TEST(SharedMemory, ASharedVariableOfADeviceFunctionIsOnePerBlock) {
  const int blocks = 64, threads = 160;
  int* d_counts = device_copy(std::vector<int>(blocks, -1));
  threadsPerBlock<<<blocks, threads>>>(d_counts);
  EXPECT_EQ(host_copy(d_counts, blocks), std::vector<int>(blocks, threads));
  cudaFree(d_counts);
}

// Writes the last int of the dynamic shared memory it is given, and reads it back.
__global__ void touchLastDynamicInt(int bytes, int* seen) {
  extern __shared__ int all[];
  all[bytes / sizeof(int) - 1] = 42;
  *seen = all[bytes / sizeof(int) - 1];
}

TEST(SharedMemory, DynamicSharedMemoryOverTheLimitFailsTheLaunchUntilTheKernelOptsIn) {
  int limit = 0, optin = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&limit, cudaDevAttrMaxSharedMemoryPerBlock, 0), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&optin, cudaDevAttrMaxSharedMemoryPerBlockOptin, 0), cudaSuccess);
  ASSERT_EQ(limit, 48 * 1024);
  ASSERT_GT(optin, limit);  // compute capability 8.0 by default
  int* d_seen = device_copy(std::vector<int>{0});

  touchLastDynamicInt<<<1, 1, limit + 16>>>(limit + 16, d_seen);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(host_copy(d_seen, 1)[0], 0) << "the refused launch ran";

  EXPECT_EQ(cudaFuncSetAttribute(touchLastDynamicInt, cudaFuncAttributeMaxDynamicSharedMemorySize, optin + 1),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  ASSERT_EQ(cudaFuncSetAttribute(touchLastDynamicInt, cudaFuncAttributeMaxDynamicSharedMemorySize, optin),
            cudaSuccess);
  touchLastDynamicInt<<<1, 1, optin>>>(optin, d_seen);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(host_copy(d_seen, 1)[0], 42);
  touchLastDynamicInt<<<1, 1, optin + 16>>>(optin + 16, d_seen);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  cudaFree(d_seen);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);  // forgets the kernel's raised limit
  touchLastDynamicInt<<<1, 1, limit + 16>>>(limit + 16, d_seen);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// A block writes `reach` ints past the end of its shared array (a negative
// reach: before its start), reads the value back and reports the block's
// width it sees; with a barrier, so that it runs as thread loops. (Compiled
// so, the kernel is the whole block: a write to shared memory that nothing
// reads before the block ends may be left out, hence volatile.)
__global__ void writePastSharedArray(int reach, int* seen) {
  __shared__ int small[32];
  const int t = threadIdx.x;
  small[t] = t;
  __syncthreads();  // the array is filled
  if (t == 0) {
    volatile int* const reached = small + (reach < 0 ? reach : 32 + reach - 1);
    *reached = -1;
    // Every block reaches; the first says what it saw (one writer of seen).
    if (blockIdx.x == 0) {
      seen[0] = *reached;
      seen[1] = static_cast<int>(blockDim.x);
    }
  }
}

// The same without a barrier: the kernel runs as a plain loop. (Through a
// pointer, as above: an index past an array's bound is what the sanitize
// build's bounds check stops at, before the guard can.)
__global__ void writePastSharedArrayWithoutBarrier(int reach, int* seen) {
  __shared__ int small[32];
  volatile int* const reached = small + (reach < 0 ? reach : 32 + reach - 1);
  *reached = -1;
  if (blockIdx.x == 0 && threadIdx.x == 0) {  // one writer of seen
    seen[0] = *reached;
    seen[1] = static_cast<int>(blockDim.x);
  }
}

struct Reach {
  int ints;
  bool faults;
};

TEST(SharedMemory, AKernelReachingPastItsSharedMemoryFailsWithAnIllegalAddressAndLeavesTheDeviceUsable) {
  using Kernel = void (*)(int, int*);
  const Kernel kernels[] = {writePastSharedArray, writePastSharedArrayWithoutBarrier};
  // Past the end of the block's shared memory faults, up to 1 MiB beyond it;
  // before the start of an array lies more shared memory, which the kernel
  // may spoil but nothing of the device's own.
  const Reach reaches[] = {{1, true}, {1000, true}, {(1 << 18) - 1, true}, {-4, false}, {-1000, false}};
  for (Kernel kernel : kernels) {
    for (const Reach r : reaches) {
      int* d_seen = device_copy(std::vector<int>{0, 0});
      kernel<<<8, 32>>>(r.ints, d_seen);
      // The launch itself succeeds; a kernel that faults may have done so by
      // the next call, which then reports it, as on a GPU.
      const cudaError_t launched = cudaGetLastError();
      EXPECT_TRUE(launched == cudaSuccess || (r.faults && launched == cudaErrorIllegalAddress)) << launched;
      if (r.faults) {
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << r.ints;
        EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
      } else {
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << r.ints;
        EXPECT_EQ(host_copy(d_seen, 2), (std::vector<int>{-1, 32})) << r.ints;
        cudaFree(d_seen);
      }
      // A correct launch afterwards runs as usual.
      std::vector<int> in(4 * 64);
      std::iota(in.begin(), in.end(), 0);
      int* d_in = device_copy(in);
      int* d_out = device_copy(std::vector<int>(in.size(), -1));
      reverseThroughDynamic<<<4, 64, 64 * sizeof(int)>>>(d_in, d_out);
      EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      const auto out = host_copy(d_out, in.size());
      EXPECT_EQ(out[0], 63) << r.ints;
      EXPECT_EQ(out[64], 127) << r.ints;
      cudaFree(d_in);
      cudaFree(d_out);
    }
  }
}

}  // namespace
