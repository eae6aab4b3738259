// <cublas.h> on its own, as a host-only program includes it.
#include <cublas.h>

#include <gtest/gtest.h>

#include <type_traits>

// Checks return types and the success value while compiling, where decltype evaluates none of the
// calls and null or zero arguments do no harm, then really calls cublasInit and cublasShutdown in
// that order.
static_assert(std::is_same_v<decltype(cublasInit()), cublasStatus>);
static_assert(std::is_same_v<decltype(cublasAlloc(0, 0, static_cast<void**>(nullptr))), cublasStatus>);
static_assert(std::is_same_v<
              decltype(cublasSgemm('n', 'n', 0, 0, 0, 0.f, nullptr, 0, nullptr, 0, 0.f, nullptr, 0)), void>);
static_assert(CUBLAS_STATUS_SUCCESS == 0);

TEST(CublasHeader, DeclaresTheLegacyInterface) {
  EXPECT_EQ(cublasInit(), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasShutdown(), CUBLAS_STATUS_SUCCESS);
}
