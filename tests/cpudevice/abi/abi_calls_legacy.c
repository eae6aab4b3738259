/* The legacy cuBLAS interface from host code with no kernels of its own,
   compiled by gcc or g++ against either header set: a program includes
   cublas.h or cublas_v2.h, never both, so this one is apart from
   abi_calls.c. Prints "ok" when every check holds. Valid C99 and C++11. */
#include <stdio.h>

#include <cublas.h>

static int failures = 0;

static void expect_equal(long long got, long long expected, const char* what) {
  if (got != expected) {
    printf("failed: %s (got %lld)\n", what, got);
    ++failures;
  }
}
#define EXPECT_EQ(expr, expected) expect_equal((long long)(expr), (long long)(expected), #expr " == " #expected)

int main(void) {
  EXPECT_EQ(cublasInit(), CUBLAS_STATUS_SUCCESS);
  const float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  float c[4] = {0, 0, 0, 0};
  void *da = NULL, *db = NULL, *dc = NULL;
  EXPECT_EQ(cublasAlloc(4, sizeof(float), &da), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasAlloc(4, sizeof(float), &db), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasAlloc(4, sizeof(float), &dc), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasSetMatrix(2, 2, sizeof(float), a, 2, da, 2), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasSetVector(4, sizeof(float), b, 1, db, 1), CUBLAS_STATUS_SUCCESS);
  /* C = A^T B, column-major. */
  cublasSgemm('t', 'n', 2, 2, 2, 1.0f, (const float*)da, 2, (const float*)db, 2, 0.0f, (float*)dc, 2);
  EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasGetMatrix(2, 2, sizeof(float), dc, 2, c, 2), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(c[0], 17);
  EXPECT_EQ(c[1], 39);
  EXPECT_EQ(c[2], 23);
  EXPECT_EQ(c[3], 53);
  /* A routine without a status leaves its failure for cublasGetError. */
  cublasSgemm('x', 'n', 2, 2, 2, 1.0f, (const float*)da, 2, (const float*)db, 2, 0.0f, (float*)dc, 2);
  EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasFree(da), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasFree(db), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasFree(dc), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasShutdown(), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasAlloc(4, sizeof(float), &da), CUBLAS_STATUS_NOT_INITIALIZED);
  if (failures == 0) printf("ok\n");
  return failures == 0 ? 0 : 1;
}
