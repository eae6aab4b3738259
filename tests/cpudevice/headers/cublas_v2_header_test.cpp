// <cublas_v2.h> on its own, as a host-only program includes it: the handle
// interface with its types, and the half-precision types, which come with
// it as they do with the toolkit's.
#include <cublas_v2.h>

#include <gtest/gtest.h>

#include <type_traits>

static_assert(std::is_same_v<cublasDataType_t, cudaDataType>);
static_assert(std::is_same_v<cudaDataType_t, cudaDataType>);
static_assert(sizeof(__half) == 2 && sizeof(__nv_bfloat16) == 2);
static_assert(std::is_same_v<decltype(cublasSgemm(nullptr, CUBLAS_OP_N, CUBLAS_OP_N, 0, 0, 0, nullptr,
                                                  nullptr, 0, nullptr, 0, nullptr, nullptr, 0)),
                             cublasStatus_t>);

// The symbol is the C function's own, as the toolkit's headers name it.
extern "C" cublasStatus_t cublasGetVersion_v2(cublasHandle_t, int*);

TEST(CublasV2Header, DeclaresTheHandleInterfaceWithCLinkage) {
  cublasHandle_t handle = nullptr;
  ASSERT_EQ(cublasCreate(&handle), CUBLAS_STATUS_SUCCESS);
  int version = 0;
  EXPECT_EQ(cublasGetVersion_v2(handle, &version), CUBLAS_STATUS_SUCCESS);
  EXPECT_GT(version, 0);
  EXPECT_EQ(__half2float(__float2half(1.5f)), 1.5f);
  EXPECT_EQ(cublasDestroy(handle), CUBLAS_STATUS_SUCCESS);
}
