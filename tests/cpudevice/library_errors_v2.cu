// cuBLAS's handle interface once a kernel has lost the device's context
// (see library_errors_legacy.cu).
#include <gtest/gtest.h>

#include <cublas_v2.h>
#include <cuda_runtime.h>

#include <vector>

namespace {

__global__ void storeThroughV2(int* p) { *p = 1; }

constexpr int kN = 8;

// y = 2 x + y on vectors of ones: each element 3.
void expect_saxpy_works(cublasHandle_t h) {
  float *x = nullptr, *y = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&x, kN * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&y, kN * sizeof(float)), cudaSuccess);
  const std::vector<float> ones(kN, 1.0f);
  ASSERT_EQ(cublasSetVector(kN, sizeof(float), ones.data(), 1, x, 1), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasSetVector(kN, sizeof(float), ones.data(), 1, y, 1), CUBLAS_STATUS_SUCCESS);
  const float two = 2.0f;
  EXPECT_EQ(cublasSaxpy(h, kN, &two, x, 1, y, 1), CUBLAS_STATUS_SUCCESS);
  std::vector<float> result(kN);
  ASSERT_EQ(cublasGetVector(kN, sizeof(float), y, 1, result.data(), 1), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(result, std::vector<float>(kN, 3.0f));
  EXPECT_EQ(cudaFree(x), cudaSuccess);
  EXPECT_EQ(cudaFree(y), cudaSuccess);
}

TEST(LibrariesInALostContext, HandleCublasFailsUntilTheDeviceIsReset) {
  cublasHandle_t h = nullptr;
  ASSERT_EQ(cublasCreate(&h), CUBLAS_STATUS_SUCCESS);
  expect_saxpy_works(h);

  float* v = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&v, kN * kN * sizeof(float)), cudaSuccess);
  storeThroughV2<<<1, 1>>>(nullptr);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);

  const float one = 1.0f;
  float result = 0.0f;
  EXPECT_EQ(cublasSaxpy(h, kN, &one, v, 1, v, 1), CUBLAS_STATUS_EXECUTION_FAILED);
  EXPECT_EQ(cublasSgemm(h, CUBLAS_OP_N, CUBLAS_OP_N, kN, kN, kN, &one, v, kN, v, kN, &one, v, kN),
            CUBLAS_STATUS_EXECUTION_FAILED);
  EXPECT_EQ(cublasSdot(h, kN, v, 1, v, 1, &result), CUBLAS_STATUS_EXECUTION_FAILED);
  const std::vector<float> host(kN, 1.0f);
  EXPECT_EQ(cublasSetVector(kN, sizeof(float), host.data(), 1, v, 1), CUBLAS_STATUS_MAPPING_ERROR);
  cublasHandle_t another = nullptr;
  EXPECT_EQ(cublasCreate(&another), CUBLAS_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(another, nullptr);
  // The handle's own settings keep to the host.
  EXPECT_EQ(cublasSetPointerMode(h, CUBLAS_POINTER_MODE_HOST), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasSetStream(h, 0), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasDestroy(h), CUBLAS_STATUS_SUCCESS);

  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cublasCreate(&h), CUBLAS_STATUS_SUCCESS);
  expect_saxpy_works(h);
  EXPECT_EQ(cublasDestroy(h), CUBLAS_STATUS_SUCCESS);
}

}  // namespace
