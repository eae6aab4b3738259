// What the runtime tells of a kernel (cudaFuncGetAttributes), what a program
// may set on it, and the occupancy calculator, on the default device
// (compute capability 8.0: 2048 threads, 32 blocks and 164K of shared memory
// a multiprocessor, 1K of each block's kept by the system, shared memory
// allocated in steps of 128 bytes). The expected values are worked out by
// hand from those limits.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <vector>

namespace {

__global__ void plain(float* out) { out[threadIdx.x] = 1.0f; }
__global__ void optedIn(float* out) { out[threadIdx.x] = 2.0f; }

// 32 x 33 floats: 4224 bytes of static shared memory.
__global__ void tiled(float* out) {
  __shared__ float tile[32][33];
  tile[threadIdx.y][threadIdx.x] = 1.0f;
  __syncthreads();  // the tile is filled
  out[threadIdx.x] = tile[threadIdx.x][threadIdx.y];
}

// The same static shared memory, each block writing results of its own:
// for grids of many blocks.
__global__ void tiledPerBlock(float* out) {
  __shared__ float tile[32][33];
  tile[threadIdx.x % 32][threadIdx.x % 33] = 1.0f;
  __syncthreads();  // the tile is filled
  out[blockIdx.x * blockDim.x + threadIdx.x] = tile[threadIdx.x % 32][threadIdx.x % 33];
}

// 512 bytes in a device function, 16 in the kernel that calls it.
__device__ double scratchSum() {
  __shared__ double scratch[64];
  scratch[threadIdx.x % 64] = threadIdx.x;
  __syncthreads();  // every slot is written
  return scratch[(threadIdx.x + 1) % 64];
}
__global__ void throughDeviceFunction(double* out) {
  __shared__ double pair[2];
  pair[threadIdx.x % 2] = scratchSum();
  out[threadIdx.x] = pair[0];
}

template <int N>
__global__ void staged(float* out) {
  __shared__ float buffer[N];
  buffer[threadIdx.x % N] = 1.0f;
  __syncthreads();  // the buffer is filled
  out[threadIdx.x] = buffer[(threadIdx.x + 1) % N];
}

template <class T>
__global__ void typed(T* out) {
  __shared__ T buffer[64];
  buffer[threadIdx.x % 64] = out[threadIdx.x];
  __syncthreads();  // the buffer is filled
  out[threadIdx.x] = buffer[0];
}

__global__ void __launch_bounds__(128) atMost128(float* out) { out[threadIdx.x] = 3.0f; }
__global__ void __launch_bounds__(1024, 4) fourBlocksOf1024(float* out) { out[threadIdx.x] = 4.0f; }

}  // namespace

// Kernels in a namespace of their own, one of them overloaded.
namespace lab {
__global__ void inNamespace(float* out) {
  __shared__ float slots[100];
  slots[threadIdx.x % 100] = 1.0f;
  __syncthreads();  // every slot is written
  out[threadIdx.x] = slots[0];
}
__global__ void overloaded(float* out) { out[threadIdx.x] = 1.0f; }
__global__ void overloaded(double* out) { out[threadIdx.x] = 2.0; }
}  // namespace lab

namespace {

using FloatKernel = void (*)(float*);

class KernelAttributes : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    ASSERT_EQ(prop.major * 10 + prop.minor, 80) << "the expected values are an 8.0 device's";
    ASSERT_EQ(prop.reservedSharedMemPerBlock, 1024u);
  }
  void TearDown() override { cudaDeviceReset(); }  // forgets what a test set on its kernels
  cudaDeviceProp prop{};
};

struct AttributeCase {
  const char* name;
  const void* kernel;
  size_t shared;
  int max_threads;
  int registers;
};

TEST_F(KernelAttributes, TellEachKernelsStaticSharedMemoryLaunchBoundsAndRegisters) {
  const AttributeCase cases[] = {
      {"plain", reinterpret_cast<const void*>(plain), 0, 1024, 32},
      {"tiled", reinterpret_cast<const void*>(tiled), 4224, 1024, 32},
      {"through a device function", reinterpret_cast<const void*>(throughDeviceFunction), 528, 1024, 32},
      {"staged<256>", reinterpret_cast<const void*>(staged<256>), 1024, 1024, 32},
      {"staged<2048>", reinterpret_cast<const void*>(staged<2048>), 8192, 1024, 32},
      {"typed<double>", reinterpret_cast<const void*>(typed<double>), 512, 1024, 32},
      {"typed<float2>", reinterpret_cast<const void*>(typed<float2>), 512, 1024, 32},
      {"in a namespace", reinterpret_cast<const void*>(lab::inNamespace), 400, 1024, 32},
      {"at most 128", reinterpret_cast<const void*>(atMost128), 0, 128, 32},
      // Four blocks of 1024 threads in 64K registers: 16 a thread.
      {"four blocks of 1024", reinterpret_cast<const void*>(fourBlocksOf1024), 0, 1024, 16},
  };
  for (const AttributeCase& c : cases) {
    cudaFuncAttributes a{};
    a.reserved[0] = -7;
    ASSERT_EQ(cudaFuncGetAttributes(&a, c.kernel), cudaSuccess) << c.name;
    EXPECT_EQ(a.sharedSizeBytes, c.shared) << c.name;
    EXPECT_EQ(a.maxThreadsPerBlock, c.max_threads) << c.name;
    EXPECT_EQ(a.numRegs, c.registers) << c.name;
    EXPECT_EQ(a.maxDynamicSharedSizeBytes, static_cast<int>(48 * 1024 - c.shared)) << c.name;
    EXPECT_EQ(a.ptxVersion, 80) << c.name;
    EXPECT_EQ(a.binaryVersion, 80) << c.name;
    EXPECT_EQ(a.preferredShmemCarveout, -1) << c.name;
    EXPECT_EQ(a.constSizeBytes + a.localSizeBytes, 0u) << c.name;
    EXPECT_EQ(a.reserved[0], 0) << c.name;
  }
  // Each of an overloaded kernel's forms is a kernel of its own.
  cudaFuncAttributes a{};
  EXPECT_EQ(cudaFuncGetAttributes(&a, static_cast<void (*)(double*)>(lab::overloaded)), cudaSuccess);
  EXPECT_EQ(a.maxThreadsPerBlock, 1024);
  EXPECT_EQ(a.sharedSizeBytes, 0u);
}

TEST_F(KernelAttributes, StaticSharedMemoryLowersTheDynamicLimitOfLaunchesAndOfTheOptIn) {
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 1024 * sizeof(float)), cudaSuccess);
  const int limit = 48 * 1024 - 4224;
  tiled<<<1, dim3(32, 32), limit + 1>>>(d);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  tiled<<<1, dim3(32, 32), limit>>>(d);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);

  const int optin = static_cast<int>(prop.sharedMemPerBlockOptin);
  EXPECT_EQ(cudaFuncSetAttribute(tiled, cudaFuncAttributeMaxDynamicSharedMemorySize, optin - 4224 + 1),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  ASSERT_EQ(cudaFuncSetAttribute(tiled, cudaFuncAttributeMaxDynamicSharedMemorySize, optin - 4224),
            cudaSuccess);
  ASSERT_EQ(cudaFuncSetAttribute(tiled, cudaFuncAttributePreferredSharedMemoryCarveout, 50), cudaSuccess);
  cudaFuncAttributes a{};
  ASSERT_EQ(cudaFuncGetAttributes(&a, tiled), cudaSuccess);
  EXPECT_EQ(a.maxDynamicSharedSizeBytes, optin - 4224);
  EXPECT_EQ(a.preferredShmemCarveout, 50);
  tiled<<<1, dim3(32, 32), optin - 4224>>>(d);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  cudaFree(d);
}

// A block of more threads than the kernel's __launch_bounds__ asks for more
// resources than a GPU's compiler gave the kernel: the launch fails, once,
// however it is made, and the device works on.
TEST_F(KernelAttributes, ALaunchOfMoreThreadsThanTheLaunchBoundsFailsWithTooManyResources) {
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 1024 * sizeof(float)), cudaSuccess);
  struct Case {
    const char* name;
    FloatKernel kernel;
    dim3 block;
    cudaError_t expected;
  };
  const Case cases[] = {
      {"at the bound", atMost128, dim3(128), cudaSuccess},
      {"one past it", atMost128, dim3(129), cudaErrorLaunchOutOfResources},
      {"past it in two dimensions", atMost128, dim3(16, 9), cudaErrorLaunchOutOfResources},
      {"a bound of the device's own size", fourBlocksOf1024, dim3(1024), cudaSuccess},
      {"no bound", plain, dim3(1024), cudaSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.kernel<<<1, c.block>>>(d);
    EXPECT_EQ(cudaGetLastError(), c.expected);
    void* args[] = {&d};
    EXPECT_EQ(cudaLaunchKernel(reinterpret_cast<const void*>(c.kernel), dim3(1), c.block, args, 0, nullptr),
              c.expected);
    EXPECT_EQ(cudaGetLastError(), c.expected);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  }
  std::vector<float> host(129, 0.0f);
  ASSERT_EQ(cudaMemset(d, 0, 1024 * sizeof(float)), cudaSuccess);
  atMost128<<<1, 128>>>(d);
  ASSERT_EQ(cudaMemcpy(host.data(), d, host.size() * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(host[127], 3.0f);
  EXPECT_EQ(host[128], 0.0f);
  cudaFree(d);
}

struct OccupancyCase {
  const char* name;
  const void* kernel;
  int block_size;
  size_t dynamic;
  int blocks;
};

TEST_F(KernelAttributes, ActiveBlocksAreTheLeastThatThreadsBlocksAndSharedMemoryAllow) {
  const void* const p = reinterpret_cast<const void*>(plain);
  const void* const t = reinterpret_cast<const void*>(tiled);
  const OccupancyCase cases[] = {
      {"one warp: 32 blocks at most", p, 32, 0, 32},
      {"3 warps: 64 / 3 by threads", p, 96, 0, 21},
      {"4 warps", p, 128, 0, 16},
      {"a partial warp takes a whole one", p, 100, 0, 16},
      {"32 warps", p, 1024, 0, 2},
      {"48K + 1K a block: 164K / 49K", p, 128, 48 * 1024, 3},
      {"over the kernel's dynamic limit", p, 128, 48 * 1024 + 1, 0},
      {"more threads than a block may have", p, 1025, 0, 0},
      // 4224 + 10000 + 1024 = 15248, taken as 15360: 10 blocks, where 15248 would give 11.
      {"shared memory in steps of 128 bytes", t, 32, 10000, 10},
      {"static and reserved fill 164K exactly 32 times", t, 32, 0, 32},
      {"static shared memory within the 48K", t, 128, 48 * 1024 - 4224, 3},
      {"static shared memory beyond the 48K", t, 128, 48 * 1024 - 4224 + 1, 0},
      {"its launch bounds' size", reinterpret_cast<const void*>(atMost128), 128, 0, 16},
      {"beyond its launch bounds", reinterpret_cast<const void*>(atMost128), 160, 0, 0},
      {"16 registers a thread", reinterpret_cast<const void*>(fourBlocksOf1024), 1024, 0, 2},
  };
  for (const OccupancyCase& c : cases) {
    int blocks = -1, with_flags = -1;
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, c.kernel, c.block_size, c.dynamic),
              cudaSuccess)
        << c.name;
    EXPECT_EQ(blocks, c.blocks) << c.name;
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
                  &with_flags, c.kernel, c.block_size, c.dynamic, cudaOccupancyDisableCachingOverride),
              cudaSuccess)
        << c.name;
    EXPECT_EQ(with_flags, c.blocks) << c.name;
  }
}

// A cooperative grid, every block of which must be resident at once, is
// held to the occupancy calculator's answer for its kernel: static shared
// memory, the system's share and the allocation steps counted.
TEST_F(KernelAttributes, ACooperativeGridIsHeldToItsKernelsOccupancy) {
  const void* const k = reinterpret_cast<const void*>(tiledPerBlock);
  int per_multiprocessor = 0;
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_multiprocessor, k, 32, 10000), cudaSuccess);
  EXPECT_EQ(per_multiprocessor, 10);  // 4224 + 10000 + 1024 taken as 15360: 10 in 164K
  const int blocks = per_multiprocessor * prop.multiProcessorCount;
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, static_cast<std::size_t>(blocks + 1) * 32 * sizeof(float)), cudaSuccess);
  void* args[] = {&d};
  EXPECT_EQ(cudaLaunchCooperativeKernel(k, dim3(blocks + 1), dim3(32), args, 10000, nullptr),
            cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaLaunchCooperativeKernel(k, dim3(blocks), dim3(32), args, 10000, nullptr), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  // Past its launch bounds a block asks for too many resources, whatever the grid.
  EXPECT_EQ(cudaLaunchCooperativeKernel(reinterpret_cast<const void*>(atMost128), dim3(1), dim3(129), args, 0,
                                        nullptr),
            cudaErrorLaunchOutOfResources);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchOutOfResources);
  cudaFree(d);
}

TEST_F(KernelAttributes, TheOptInRaisesWhatAKernelMayAskForAndSoItsOccupancy) {
  int blocks = -1;
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, optedIn, 128, 100 * 1024), cudaSuccess);
  EXPECT_EQ(blocks, 0);
  ASSERT_EQ(cudaFuncSetAttribute(optedIn, cudaFuncAttributeMaxDynamicSharedMemorySize, 100 * 1024),
            cudaSuccess);
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, optedIn, 128, 100 * 1024), cudaSuccess);
  EXPECT_EQ(blocks, 1);
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, optedIn, 128, 80 * 1024), cudaSuccess);
  EXPECT_EQ(blocks, 2);  // 2 x 81K of 164K
  size_t available = 0;
  ASSERT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&available, optedIn, 1, 128), cudaSuccess);
  EXPECT_EQ(available, 100u * 1024);  // the multiprocessor has more, the kernel may not ask for it
  ASSERT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&available, optedIn, 2, 128), cudaSuccess);
  EXPECT_EQ(available, 164u * 1024 / 2 - 1024);
}

struct AvailableCase {
  const char* name;
  const void* kernel;
  int blocks;
  int block_size;
  size_t available;
};

TEST_F(KernelAttributes, AvailableDynamicSharedMemoryIsEachBlocksShareLessWhatIsNotDynamic) {
  const void* const p = reinterpret_cast<const void*>(plain);
  const void* const t = reinterpret_cast<const void*>(tiled);
  const AvailableCase cases[] = {
      {"half of 164K is over the 48K a launch may ask for", p, 2, 256, 48 * 1024},
      {"a quarter, less the reserved 1K", p, 4, 128, 41 * 1024 - 1024},
      // 167936 / 5 = 33587, down to 33536 in steps of 128, less 4224 and 1024.
      {"a fifth in whole steps, less static and reserved", t, 5, 64, 28288},
      {"three blocks of 1024 threads never fit", p, 3, 1024, 0},
      {"33 blocks never fit", p, 33, 32, 0},
  };
  for (const AvailableCase& c : cases) {
    size_t available = 7;
    ASSERT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&available, c.kernel, c.blocks, c.block_size),
              cudaSuccess)
        << c.name;
    EXPECT_EQ(available, c.available) << c.name;
    if (c.available == 0) continue;
    // As much fits the blocks asked for; 128 bytes more, not.
    int blocks = 0;
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, c.kernel, c.block_size, c.available),
              cudaSuccess);
    EXPECT_GE(blocks, c.blocks) << c.name;
  }
}

size_t sixtyFourBytesAThread(int blockSize) { return static_cast<size_t>(blockSize) * 64; }
size_t sixtyKiloBytes(int) { return 60 * 1024; }

// The bytes of a block of each size, as an object holding the bytes a thread.
struct BytesAThread {
  size_t bytes;
  size_t operator()(int blockSize) const { return static_cast<size_t>(blockSize) * bytes; }
};

TEST_F(KernelAttributes, PotentialBlockSizeIsTheLargestThatKeepsTheMostThreadsBusy) {
  const int sms = prop.multiProcessorCount;
  struct Case {
    const char* name;
    FloatKernel kernel;
    size_t dynamic;
    int limit;
    int block_size;
    int grid;
  };
  const Case cases[] = {
      {"two blocks of 1024 fill a multiprocessor", plain, 0, 0, 1024, 2 * sms},
      {"with 48K each as well", plain, 48 * 1024, 0, 1024, 2 * sms},
      // 100: 16 blocks, 1600 threads; 96: 21, 2016; 64: 32 blocks, 2048, all there are.
      {"at most 100 threads", plain, 0, 100, 64, 32 * sms},
      {"its launch bounds", atMost128, 0, 0, 128, 16 * sms},
      {"a limit beyond the device's", plain, 0, 4096, 1024, 2 * sms},
  };
  for (const Case& c : cases) {
    int grid = -1, block = -1;
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&grid, &block, c.kernel, c.dynamic, c.limit), cudaSuccess)
        << c.name;
    EXPECT_EQ(block, c.block_size) << c.name;
    EXPECT_EQ(grid, c.grid) << c.name;
  }
  // 64 bytes a thread: nothing above 768 threads may be launched (48K);
  // 672 threads keep 3 x 672 = 2016 busy, and 512 (4 blocks of 33K) all 2048.
  int grid = -1, block = -1;
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMem(&grid, &block, plain, sixtyFourBytesAThread),
            cudaSuccess);
  EXPECT_EQ(block, 512);
  EXPECT_EQ(grid, 4 * sms);
  // The same through an object that holds the bytes a thread, with flags.
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(&grid, &block, plain, BytesAThread{64}, 0,
                                                                    cudaOccupancyDefault),
            cudaSuccess);
  EXPECT_EQ(block, 512);
  EXPECT_EQ(grid, 4 * sms);
  // 60K whatever the size: no block may be launched with it.
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMem(&grid, &block, plain, sixtyKiloBytes),
            cudaSuccess);
  EXPECT_EQ(block, 0);
  EXPECT_EQ(grid, 0);
}

TEST_F(KernelAttributes, CacheAndCarveoutPreferencesAreAcceptedWithinTheirRange) {
  EXPECT_EQ(cudaFuncSetCacheConfig(plain, cudaFuncCachePreferShared), cudaSuccess);
  EXPECT_EQ(cudaFuncSetCacheConfig(plain, cudaFuncCachePreferEqual), cudaSuccess);
  EXPECT_EQ(cudaFuncSetCacheConfig(plain, static_cast<cudaFuncCache>(4)), cudaErrorInvalidValue);
  for (int carveout : {-1, 0, 100})
    EXPECT_EQ(cudaFuncSetAttribute(plain, cudaFuncAttributePreferredSharedMemoryCarveout, carveout),
              cudaSuccess)
        << carveout;
  for (int carveout : {-2, 101})
    EXPECT_EQ(cudaFuncSetAttribute(plain, cudaFuncAttributePreferredSharedMemoryCarveout, carveout),
              cudaErrorInvalidValue)
        << carveout;
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(KernelAttributes, BadArgumentsFailWithTheRuntimesErrorsAndAreRecorded) {
  const void* const none = nullptr;
  cudaFuncAttributes a{};
  int n = 0, grid = 0, block = 0;
  size_t bytes = 0;
  FloatKernel null_kernel = nullptr;
  struct Case {
    const char* name;
    cudaError_t returned;
    cudaError_t expected;
  };
  const Case cases[] = {
      {"attributes into null", cudaFuncGetAttributes(nullptr, plain), cudaErrorInvalidValue},
      {"attributes of no kernel", cudaFuncGetAttributes(&a, none), cudaErrorInvalidDeviceFunction},
      {"set attribute of no kernel",
       cudaFuncSetAttribute(none, cudaFuncAttributeMaxDynamicSharedMemorySize, 0),
       cudaErrorInvalidDeviceFunction},
      {"cache preference of no kernel", cudaFuncSetCacheConfig(none, cudaFuncCachePreferL1),
       cudaErrorInvalidDeviceFunction},
      {"active blocks of no kernel", cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, none, 128, 0),
       cudaErrorInvalidDeviceFunction},
      {"active blocks into null", cudaOccupancyMaxActiveBlocksPerMultiprocessor(nullptr, plain, 128, 0),
       cudaErrorInvalidValue},
      {"block size 0", cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, plain, 0, 0), cudaErrorInvalidValue},
      {"negative block size", cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, plain, -32, 0),
       cudaErrorInvalidValue},
      {"unknown flags", cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&n, plain, 128, 0, 2),
       cudaErrorInvalidValue},
      {"potential size of no kernel", cudaOccupancyMaxPotentialBlockSize(&grid, &block, null_kernel),
       cudaErrorInvalidValue},
      {"potential size into null", cudaOccupancyMaxPotentialBlockSize(nullptr, &block, plain),
       cudaErrorInvalidValue},
      {"negative size limit", cudaOccupancyMaxPotentialBlockSize(&grid, &block, plain, 0, -1),
       cudaErrorInvalidValue},
      {"available memory of no kernel", cudaOccupancyAvailableDynamicSMemPerBlock(&bytes, none, 1, 128),
       cudaErrorInvalidDeviceFunction},
      {"available memory into null", cudaOccupancyAvailableDynamicSMemPerBlock(nullptr, plain, 1, 128),
       cudaErrorInvalidValue},
      {"available memory for 0 blocks", cudaOccupancyAvailableDynamicSMemPerBlock(&bytes, plain, 0, 128),
       cudaErrorInvalidValue},
      {"available memory for blocks of 0", cudaOccupancyAvailableDynamicSMemPerBlock(&bytes, plain, 1, 0),
       cudaErrorInvalidValue},
  };
  for (const Case& c : cases) EXPECT_EQ(c.returned, c.expected) << c.name;
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);  // the last one's
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
