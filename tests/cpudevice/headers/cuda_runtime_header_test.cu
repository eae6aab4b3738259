// <cuda_runtime.h> on its own: the declarations and constants programs rely on.
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <type_traits>

static_assert(std::is_same_v<decltype(cudaMalloc(static_cast<void**>(nullptr), size_t{})), cudaError_t>);
static_assert(
    std::is_same_v<decltype(cudaMemcpy(nullptr, nullptr, size_t{}, cudaMemcpyDefault)), cudaError_t>);
static_assert(std::is_same_v<decltype(cudaGetErrorString(cudaSuccess)), const char*>);
static_assert(
    std::is_same_v<decltype(cudaEventElapsedTime(static_cast<float*>(nullptr), cudaEvent_t{}, cudaEvent_t{})),
                   cudaError_t>);
static_assert(cudaSuccess == 0);
static_assert(cudaMemcpyHostToDevice == 1 && cudaMemcpyDeviceToHost == 2 && cudaMemcpyDefault == 4);
static_assert(cudaEventBlockingSync == 1 && cudaHostAllocDefault == 0);
static_assert(dim3().x == 1 && dim3(4).y == 1 && dim3(4, 5).z == 1);
static_assert(warpSize == 32);
static_assert(cudaFuncAttributeMaxDynamicSharedMemorySize == 8 &&
              cudaFuncAttributePreferredSharedMemoryCarveout == 9);
static_assert(cudaFuncCachePreferNone == 0 && cudaFuncCachePreferShared == 1 && cudaFuncCachePreferL1 == 2 &&
              cudaFuncCachePreferEqual == 3);
static_assert(cudaOccupancyDefault == 0 && cudaOccupancyDisableCachingOverride == 1);

__global__ void writeIndex(unsigned* out) { out[threadIdx.x] = blockIdx.x * blockDim.x + threadIdx.x; }

TEST(CudaRuntimeHeader, DeclaresWhatAProgramUses) {
  unsigned* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(unsigned)), cudaSuccess);
  writeIndex<<<dim3(1), dim3(4)>>>(d);
  unsigned h[4] = {};
  ASSERT_EQ(cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(h[3], 3u);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

// The C++ forms over the C calls: a typed pinned allocation with flags.
TEST(CudaRuntimeHeader, PinnedAllocationsTakeFlagsInTheirCppForm) {
  float* p = nullptr;
  ASSERT_EQ(cudaMallocHost(&p, 16 * sizeof(float), cudaHostAllocMapped), cudaSuccess);
  ASSERT_NE(p, nullptr);
  cudaPointerAttributes attributes;
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, p), cudaSuccess);
  EXPECT_EQ(attributes.type, cudaMemoryTypeHost);
  float* mapped = nullptr;
  EXPECT_EQ(cudaHostGetDevicePointer(&mapped, p, 0), cudaSuccess);
  EXPECT_EQ(mapped, p);
  EXPECT_EQ(cudaFreeHost(p), cudaSuccess);
  void* untyped = nullptr;
  EXPECT_EQ(cudaMallocHost(&untyped, 64, 0x40), cudaErrorInvalidValue);  // no such flag
  EXPECT_EQ(untyped, nullptr);
  cudaGetLastError();
}
