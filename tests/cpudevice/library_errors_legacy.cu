// cuBLAS (the legacy interface) and cuRAND once a kernel has lost the
// device's context: the calls that work on the device fail with their
// library's status, those that keep to the host still work, and after
// cudaDeviceReset the libraries work again. The handle interface is in
// library_errors_v2.cu (a program includes one cuBLAS interface or the other).
#include <gtest/gtest.h>

#include <cublas.h>
#include <cuda_runtime.h>
#include <curand.h>

#include <vector>

namespace {

__global__ void storeThroughLegacy(int* p) { *p = 1; }

constexpr int kN = 4;

// C = A * B of kN x kN matrices of ones, through cublasAlloc's blocks: each element kN.
void expect_sgemm_works() {
  float *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(cublasAlloc(kN * kN, sizeof(float), (void**)&a), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasAlloc(kN * kN, sizeof(float), (void**)&b), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasAlloc(kN * kN, sizeof(float), (void**)&c), CUBLAS_STATUS_SUCCESS);
  const std::vector<float> ones(kN * kN, 1.0f);
  ASSERT_EQ(cublasSetMatrix(kN, kN, sizeof(float), ones.data(), kN, a, kN), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasSetMatrix(kN, kN, sizeof(float), ones.data(), kN, b, kN), CUBLAS_STATUS_SUCCESS);
  cublasSgemm('n', 'n', kN, kN, kN, 1.0f, a, kN, b, kN, 0.0f, c, kN);
  EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
  std::vector<float> product(kN * kN);
  ASSERT_EQ(cublasGetMatrix(kN, kN, sizeof(float), c, kN, product.data(), kN), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(product, std::vector<float>(kN * kN, float(kN)));
  EXPECT_EQ(cublasFree(a), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasFree(b), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasFree(c), CUBLAS_STATUS_SUCCESS);
}

void expect_uniform_works(curandGenerator_t g) {
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, 64 * sizeof(float)), cudaSuccess);
  EXPECT_EQ(curandGenerateUniform(g, d, 64), CURAND_STATUS_SUCCESS);
  std::vector<float> host(64, -1.0f);
  ASSERT_EQ(cudaMemcpy(host.data(), d, host.size() * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  for (float x : host) EXPECT_TRUE(x > 0.0f && x <= 1.0f) << x;
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST(LibrariesInALostContext, LegacyCublasAndCurandFailUntilTheDeviceIsReset) {
  ASSERT_EQ(cublasInit(), CUBLAS_STATUS_SUCCESS);
  curandGenerator_t g = nullptr;
  ASSERT_EQ(curandCreateGenerator(&g, CURAND_RNG_PSEUDO_DEFAULT), CURAND_STATUS_SUCCESS);
  expect_sgemm_works();
  expect_uniform_works(g);

  // Memory taken before the fault, for the calls below.
  float* block = nullptr;
  ASSERT_EQ(cublasAlloc(kN * kN, sizeof(float), (void**)&block), CUBLAS_STATUS_SUCCESS);
  float* numbers = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&numbers, 64 * sizeof(float)), cudaSuccess);
  storeThroughLegacy<<<1, 1>>>(nullptr);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);

  cublasSgemm('n', 'n', kN, kN, kN, 1.0f, block, kN, block, kN, 0.0f, block, kN);
  EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_EXECUTION_FAILED);
  EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);  // reported once, as any failure
  const std::vector<float> host(kN * kN, 2.0f);
  EXPECT_EQ(cublasSetMatrix(kN, kN, sizeof(float), host.data(), kN, block, kN), CUBLAS_STATUS_MAPPING_ERROR);
  EXPECT_EQ(cublasSetVector(kN, sizeof(float), host.data(), 1, block, 1), CUBLAS_STATUS_MAPPING_ERROR);
  void* more = nullptr;
  EXPECT_EQ(cublasAlloc(kN, sizeof(float), &more), CUBLAS_STATUS_ALLOC_FAILED);
  EXPECT_EQ(more, nullptr);
  EXPECT_EQ(cublasFree(block), CUBLAS_STATUS_INTERNAL_ERROR);
  EXPECT_EQ(curandGenerateUniform(g, numbers, 64), CURAND_STATUS_LAUNCH_FAILURE);
  EXPECT_EQ(curandGenerateNormal(g, numbers, 64, 0.0f, 1.0f), CURAND_STATUS_LAUNCH_FAILURE);
  curandGenerator_t another = nullptr;
  EXPECT_EQ(curandCreateGenerator(&another, CURAND_RNG_PSEUDO_PHILOX4_32_10),
            CURAND_STATUS_INITIALIZATION_FAILED);
  EXPECT_EQ(another, nullptr);
  // What keeps to the host still works.
  EXPECT_EQ(curandSetPseudoRandomGeneratorSeed(g, 7), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(curandDestroyGenerator(g), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(cublasShutdown(), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasInit(), CUBLAS_STATUS_NOT_INITIALIZED);

  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cublasInit(), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(curandCreateGenerator(&g, CURAND_RNG_PSEUDO_DEFAULT), CURAND_STATUS_SUCCESS);
  expect_sgemm_works();
  expect_uniform_works(g);
  EXPECT_EQ(curandDestroyGenerator(g), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(cublasShutdown(), CUBLAS_STATUS_SUCCESS);
}

}  // namespace
