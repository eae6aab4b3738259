// cuBLAS's calls with 64-bit sizes: each passes its values to the 32-bit
// call when they fit in an int, and refuses them otherwise.
#include <cublas_v2.h>

#include <cstdint>
#include <initializer_list>
#include <limits>

namespace {

// The calls below share one path: gather the 64-bit sizes that will be narrowed, test them here,
// return CUBLAS_STATUS_NOT_SUPPORTED if one fails, else cast them and hand back the 32-bit call's
// own status. No state is kept between calls. The test must come before the casts, because
// static_cast gives no sign that it lost the upper bits. Both ends of the int range are accepted:
// 2147483647 and -2147483648 pass, 2147483648 does not. Only range is judged, so a zero or
// negative size still reaches the 32-bit call, which decides what to make of it.
bool fit_int(std::initializer_list<int64_t> values) {
  // Each value is tested on its own and the first misfit ends the loop. Sums and products are not
  // looked at, so two sizes can both pass even when multiplied together they exceed an int. In the
  // comparison the int limits are widened to 64 bits, so nothing is lost there.
  for (const int64_t v : values)
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  // Reached when no value fell outside the range, which also holds for an empty list.
  return true;
}

}  // namespace

cublasStatus_t cublasSaxpy_v2_64(cublasHandle_t handle, int64_t n, const float* alpha, const float* x,
                                 int64_t incx, float* y, int64_t incy) {
  // The list has to name each value that is cast below. One left out would still compile, and n =
  // 4294967297 (2^32 + 1) would typically narrow to 1, so the call would process a single element
  // and could still report success. On refusal the handle is not used and y is left as it was.
  if (!fit_int({n, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  // alpha goes on as a pointer and is not read here, since under cuBLAS's pointer mode it may
  // refer to host or device memory. The wrapper works the same in both modes because it leaves
  // that choice to the handle.
  return cublasSaxpy_v2(handle, static_cast<int>(n), alpha, x, static_cast<int>(incx), y,
                        static_cast<int>(incy));
}

cublasStatus_t cublasSdot_v2_64(cublasHandle_t handle, int64_t n, const float* x, int64_t incx,
                                const float* y, int64_t incy, float* result) {
  // A negative increment such as -1 fits in an int and passes, which matters because BLAS uses
  // negative steps to walk a vector backwards. The check must therefore keep its lower bound at
  // the int minimum and not at zero.
  if (!fit_int({n, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  // result is written, if at all, by the 32-bit call. After a refusal above it keeps its old
  // content, so a caller has to look at the status before reading it.
  return cublasSdot_v2(handle, static_cast<int>(n), x, static_cast<int>(incx), y, static_cast<int>(incy),
                       result);
}

cublasStatus_t cublasSnrm2_v2_64(cublasHandle_t handle, int64_t n, const float* x, int64_t incx,
                                 float* result) {
  // With one vector there is one increment, so two values are enough. The list follows the integer
  // parameters of the particular call and can't be copied blindly from a two-vector call.
  if (!fit_int({n, incx})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasSnrm2_v2(handle, static_cast<int>(n), x, static_cast<int>(incx), result);
}

cublasStatus_t cublasSscal_v2_64(cublasHandle_t handle, int64_t n, const float* alpha, float* x,
                                 int64_t incx) {
  if (!fit_int({n, incx})) return CUBLAS_STATUS_NOT_SUPPORTED;
  // x is both input and output here, scaled in place. A refused call has not touched it, so the
  // caller may split the vector into pieces that fit and scale each of them without applying alpha
  // twice.
  return cublasSscal_v2(handle, static_cast<int>(n), alpha, x, static_cast<int>(incx));
}

cublasStatus_t cublasSasum_v2_64(cublasHandle_t handle, int64_t n, const float* x, int64_t incx,
                                 float* result) {
  if (!fit_int({n, incx})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasSasum_v2(handle, static_cast<int>(n), x, static_cast<int>(incx), result);
}

cublasStatus_t cublasScopy_v2_64(cublasHandle_t handle, int64_t n, const float* x, int64_t incx, float* y,
                                 int64_t incy) {
  if (!fit_int({n, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  // The source x comes before the destination y, as in the 32-bit call. Only x is const, so the
  // compiler would reject the two pointers if they were exchanged, but it would not notice incx
  // and incy trading places, since both are plain ints after the cast.
  return cublasScopy_v2(handle, static_cast<int>(n), x, static_cast<int>(incx), y, static_cast<int>(incy));
}

cublasStatus_t cublasSswap_v2_64(cublasHandle_t handle, int64_t n, float* x, int64_t incx, float* y,
                                 int64_t incy) {
  if (!fit_int({n, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  // Both vectors are written, so neither pointer is const and the compiler can't catch a mix-up of
  // x and y. Each increment has to stay next to its own vector.
  return cublasSswap_v2(handle, static_cast<int>(n), x, static_cast<int>(incx), y, static_cast<int>(incy));
}

cublasStatus_t cublasSgemv_v2_64(cublasHandle_t handle, cublasOperation_t trans, int64_t m, int64_t n,
                                 const float* alpha, const float* A, int64_t lda, const float* x,
                                 int64_t incx, const float* beta, float* y, int64_t incy) {
  // m, n and lda are tested separately, so a matrix of more elements than an int can count still
  // goes through: m = n = lda = 50000 makes 2,500,000,000 elements, yet each number fits. Whether
  // lda is large enough for m is not examined here.
  if (!fit_int({m, n, lda, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasSgemv_v2(handle, trans, static_cast<int>(m), static_cast<int>(n), alpha, A,
                        static_cast<int>(lda), x, static_cast<int>(incx), beta, y, static_cast<int>(incy));
}

cublasStatus_t cublasSger_v2_64(cublasHandle_t handle, int64_t m, int64_t n, const float* alpha,
                                const float* x, int64_t incx, const float* y, int64_t incy, float* A,
                                int64_t lda) {
  if (!fit_int({m, n, incx, incy, lda})) return CUBLAS_STATUS_NOT_SUPPORTED;
  // The matrix is the output and comes last with its lda, unlike in the matrix-vector call, where
  // A and lda stand before the vectors. The casts follow this call's own order, because swapped
  // ints would compile without complaint.
  return cublasSger_v2(handle, static_cast<int>(m), static_cast<int>(n), alpha, x, static_cast<int>(incx), y,
                       static_cast<int>(incy), A, static_cast<int>(lda));
}

cublasStatus_t cublasSgemm_v2_64(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                                 int64_t m, int64_t n, int64_t k, const float* alpha, const float* A,
                                 int64_t lda, const float* B, int64_t ldb, const float* beta, float* C,
                                 int64_t ldc) {
  // All three dimensions and all three leading dimensions are narrowed, so six values are tested.
  // k, the inner dimension shared by the two factors, appears in no size of C, but it is cast like
  // the rest and needs the same test.
  if (!fit_int({m, n, k, lda, ldb, ldc})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasSgemm_v2(handle, transa, transb, static_cast<int>(m), static_cast<int>(n), static_cast<int>(k),
                        alpha, A, static_cast<int>(lda), B, static_cast<int>(ldb), beta, C,
                        static_cast<int>(ldc));
}

cublasStatus_t cublasSgemmStridedBatched_64(cublasHandle_t handle, cublasOperation_t transa,
                                            cublasOperation_t transb, int64_t m, int64_t n, int64_t k,
                                            const float* alpha, const float* A, int64_t lda,
                                            long long int strideA, const float* B, int64_t ldb,
                                            long long int strideB, const float* beta, float* C, int64_t ldc,
                                            long long int strideC, int64_t batchCount) {
  // The three strides are missing from this list on purpose: the 32-bit call takes them as long
  // long int too, so they are never narrowed. Adding them would refuse valid work, for example
  // 50000 x 50000 matrices laid out 2,500,000,000 elements apart.
  if (!fit_int({m, n, k, lda, ldb, ldc, batchCount})) return CUBLAS_STATUS_NOT_SUPPORTED;
  // The strides go through uncast, and a static_cast<int> on one would cut off large values that
  // nothing above has tested. batchCount, in contrast, is an int in this call and is both tested
  // and cast.
  return cublasSgemmStridedBatched(handle, transa, transb, static_cast<int>(m), static_cast<int>(n),
                                   static_cast<int>(k), alpha, A, static_cast<int>(lda), strideA, B,
                                   static_cast<int>(ldb), strideB, beta, C, static_cast<int>(ldc), strideC,
                                   static_cast<int>(batchCount));
}

cublasStatus_t cublasSgemmBatched_64(cublasHandle_t handle, cublasOperation_t transa,
                                     cublasOperation_t transb, int64_t m, int64_t n, int64_t k,
                                     const float* alpha, const float* const* Aarray, int64_t lda,
                                     const float* const* Barray, int64_t ldb, const float* beta,
                                     float* const* Carray, int64_t ldc, int64_t batchCount) {
  // Here the matrices are found through arrays of pointers, so there are no strides at all.
  // batchCount says how many pointers each array holds; the arrays themselves are not read or
  // checked by this wrapper.
  if (!fit_int({m, n, k, lda, ldb, ldc, batchCount})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasSgemmBatched(handle, transa, transb, static_cast<int>(m), static_cast<int>(n),
                            static_cast<int>(k), alpha, Aarray, static_cast<int>(lda), Barray,
                            static_cast<int>(ldb), beta, Carray, static_cast<int>(ldc),
                            static_cast<int>(batchCount));
}

cublasStatus_t cublasStrsm_v2_64(cublasHandle_t handle, cublasSideMode_t side, cublasFillMode_t uplo,
                                 cublasOperation_t trans, cublasDiagType_t diag, int64_t m, int64_t n,
                                 const float* alpha, const float* A, int64_t lda, float* B, int64_t ldb) {
  // Only B's dimensions are given. A is square, and its order is m or n depending on side, so
  // testing m and n covers A as well without looking at side.
  if (!fit_int({m, n, lda, ldb})) return CUBLAS_STATUS_NOT_SUPPORTED;
  // B holds the right-hand sides on entry and receives the solution, so a successful call
  // overwrites it. side, uplo, trans and diag are enums and need no range test.
  return cublasStrsm_v2(handle, side, uplo, trans, diag, static_cast<int>(m), static_cast<int>(n), alpha, A,
                        static_cast<int>(lda), B, static_cast<int>(ldb));
}

cublasStatus_t cublasDaxpy_v2_64(cublasHandle_t handle, int64_t n, const double* alpha, const double* x,
                                 int64_t incx, double* y, int64_t incy) {
  // Sizes count elements, not bytes, so the limit is the same for double as for float: n =
  // 2147483647 passes in both, though the double vector takes twice the memory.
  if (!fit_int({n, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDaxpy_v2(handle, static_cast<int>(n), alpha, x, static_cast<int>(incx), y,
                        static_cast<int>(incy));
}

cublasStatus_t cublasDdot_v2_64(cublasHandle_t handle, int64_t n, const double* x, int64_t incx,
                                const double* y, int64_t incy, double* result) {
  if (!fit_int({n, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDdot_v2(handle, static_cast<int>(n), x, static_cast<int>(incx), y, static_cast<int>(incy),
                       result);
}

cublasStatus_t cublasDnrm2_v2_64(cublasHandle_t handle, int64_t n, const double* x, int64_t incx,
                                 double* result) {
  if (!fit_int({n, incx})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDnrm2_v2(handle, static_cast<int>(n), x, static_cast<int>(incx), result);
}

cublasStatus_t cublasDscal_v2_64(cublasHandle_t handle, int64_t n, const double* alpha, double* x,
                                 int64_t incx) {
  if (!fit_int({n, incx})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDscal_v2(handle, static_cast<int>(n), alpha, x, static_cast<int>(incx));
}

cublasStatus_t cublasDasum_v2_64(cublasHandle_t handle, int64_t n, const double* x, int64_t incx,
                                 double* result) {
  if (!fit_int({n, incx})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDasum_v2(handle, static_cast<int>(n), x, static_cast<int>(incx), result);
}

cublasStatus_t cublasDcopy_v2_64(cublasHandle_t handle, int64_t n, const double* x, int64_t incx, double* y,
                                 int64_t incy) {
  if (!fit_int({n, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDcopy_v2(handle, static_cast<int>(n), x, static_cast<int>(incx), y, static_cast<int>(incy));
}

cublasStatus_t cublasDswap_v2_64(cublasHandle_t handle, int64_t n, double* x, int64_t incx, double* y,
                                 int64_t incy) {
  if (!fit_int({n, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDswap_v2(handle, static_cast<int>(n), x, static_cast<int>(incx), y, static_cast<int>(incy));
}

cublasStatus_t cublasDgemv_v2_64(cublasHandle_t handle, cublasOperation_t trans, int64_t m, int64_t n,
                                 const double* alpha, const double* A, int64_t lda, const double* x,
                                 int64_t incx, const double* beta, double* y, int64_t incy) {
  // Which of m and n is the length of x depends on trans. Both are tested whatever trans says, so
  // the check needs no case for a transposed matrix.
  if (!fit_int({m, n, lda, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDgemv_v2(handle, trans, static_cast<int>(m), static_cast<int>(n), alpha, A,
                        static_cast<int>(lda), x, static_cast<int>(incx), beta, y, static_cast<int>(incy));
}

cublasStatus_t cublasDger_v2_64(cublasHandle_t handle, int64_t m, int64_t n, const double* alpha,
                                const double* x, int64_t incx, const double* y, int64_t incy, double* A,
                                int64_t lda) {
  if (!fit_int({m, n, incx, incy, lda})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDger_v2(handle, static_cast<int>(m), static_cast<int>(n), alpha, x, static_cast<int>(incx), y,
                       static_cast<int>(incy), A, static_cast<int>(lda));
}

cublasStatus_t cublasDgemm_v2_64(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                                 int64_t m, int64_t n, int64_t k, const double* alpha, const double* A,
                                 int64_t lda, const double* B, int64_t ldb, const double* beta, double* C,
                                 int64_t ldc) {
  if (!fit_int({m, n, k, lda, ldb, ldc})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDgemm_v2(handle, transa, transb, static_cast<int>(m), static_cast<int>(n), static_cast<int>(k),
                        alpha, A, static_cast<int>(lda), B, static_cast<int>(ldb), beta, C,
                        static_cast<int>(ldc));
}

cublasStatus_t cublasDgemmStridedBatched_64(cublasHandle_t handle, cublasOperation_t transa,
                                            cublasOperation_t transb, int64_t m, int64_t n, int64_t k,
                                            const double* alpha, const double* A, int64_t lda,
                                            long long int strideA, const double* B, int64_t ldb,
                                            long long int strideB, const double* beta, double* C, int64_t ldc,
                                            long long int strideC, int64_t batchCount) {
  // As in the float version, the strides are left out because they stay 64-bit all the way.
  if (!fit_int({m, n, k, lda, ldb, ldc, batchCount})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDgemmStridedBatched(handle, transa, transb, static_cast<int>(m), static_cast<int>(n),
                                   static_cast<int>(k), alpha, A, static_cast<int>(lda), strideA, B,
                                   static_cast<int>(ldb), strideB, beta, C, static_cast<int>(ldc), strideC,
                                   static_cast<int>(batchCount));
}

cublasStatus_t cublasDgemmBatched_64(cublasHandle_t handle, cublasOperation_t transa,
                                     cublasOperation_t transb, int64_t m, int64_t n, int64_t k,
                                     const double* alpha, const double* const* Aarray, int64_t lda,
                                     const double* const* Barray, int64_t ldb, const double* beta,
                                     double* const* Carray, int64_t ldc, int64_t batchCount) {
  if (!fit_int({m, n, k, lda, ldb, ldc, batchCount})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDgemmBatched(handle, transa, transb, static_cast<int>(m), static_cast<int>(n),
                            static_cast<int>(k), alpha, Aarray, static_cast<int>(lda), Barray,
                            static_cast<int>(ldb), beta, Carray, static_cast<int>(ldc),
                            static_cast<int>(batchCount));
}

cublasStatus_t cublasDtrsm_v2_64(cublasHandle_t handle, cublasSideMode_t side, cublasFillMode_t uplo,
                                 cublasOperation_t trans, cublasDiagType_t diag, int64_t m, int64_t n,
                                 const double* alpha, const double* A, int64_t lda, double* B, int64_t ldb) {
  if (!fit_int({m, n, lda, ldb})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDtrsm_v2(handle, side, uplo, trans, diag, static_cast<int>(m), static_cast<int>(n), alpha, A,
                        static_cast<int>(lda), B, static_cast<int>(ldb));
}

cublasStatus_t cublasGemmEx_64(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                               int64_t m, int64_t n, int64_t k, const void* alpha, const void* A,
                               cudaDataType Atype, int64_t lda, const void* B, cudaDataType Btype,
                               int64_t ldb, const void* beta, void* C, cudaDataType Ctype, int64_t ldc,
                               cublasComputeType_t computeType, cublasGemmAlgo_t algo) {
  // The matrices are untyped pointers here, with the element type given by Atype, Btype and Ctype.
  // The leading dimensions still count elements of those types, so the test does not depend on how
  // wide an element is.
  if (!fit_int({m, n, k, lda, ldb, ldc})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasGemmEx(handle, transa, transb, static_cast<int>(m), static_cast<int>(n), static_cast<int>(k),
                      alpha, A, Atype, static_cast<int>(lda), B, Btype, static_cast<int>(ldb), beta, C, Ctype,
                      static_cast<int>(ldc), computeType, algo);
}

cublasStatus_t cublasGemmStridedBatchedEx_64(cublasHandle_t handle, cublasOperation_t transa,
                                             cublasOperation_t transb, int64_t m, int64_t n, int64_t k,
                                             const void* alpha, const void* A, cudaDataType Atype,
                                             int64_t lda, long long int strideA, const void* B,
                                             cudaDataType Btype, int64_t ldb, long long int strideB,
                                             const void* beta, void* C, cudaDataType Ctype, int64_t ldc,
                                             long long int strideC, int64_t batchCount,
                                             cublasComputeType_t computeType, cublasGemmAlgo_t algo) {
  // Strides again remain long long int and are not tested, while batchCount is narrowed and
  // therefore is.
  if (!fit_int({m, n, k, lda, ldb, ldc, batchCount})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasGemmStridedBatchedEx(
      handle, transa, transb, static_cast<int>(m), static_cast<int>(n), static_cast<int>(k), alpha, A, Atype,
      static_cast<int>(lda), strideA, B, Btype, static_cast<int>(ldb), strideB, beta, C, Ctype,
      static_cast<int>(ldc), strideC, static_cast<int>(batchCount), computeType, algo);
}

cublasStatus_t cublasGemmBatchedEx_64(cublasHandle_t handle, cublasOperation_t transa,
                                      cublasOperation_t transb, int64_t m, int64_t n, int64_t k,
                                      const void* alpha, const void* const Aarray[], cudaDataType Atype,
                                      int64_t lda, const void* const Barray[], cudaDataType Btype,
                                      int64_t ldb, const void* beta, void* const Carray[], cudaDataType Ctype,
                                      int64_t ldc, int64_t batchCount, cublasComputeType_t computeType,
                                      cublasGemmAlgo_t algo) {
  if (!fit_int({m, n, k, lda, ldb, ldc, batchCount})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasGemmBatchedEx(handle, transa, transb, static_cast<int>(m), static_cast<int>(n),
                             static_cast<int>(k), alpha, Aarray, Atype, static_cast<int>(lda), Barray, Btype,
                             static_cast<int>(ldb), beta, Carray, Ctype, static_cast<int>(ldc),
                             static_cast<int>(batchCount), computeType, algo);
}

cublasStatus_t cublasDotEx_64(cublasHandle_t handle, int64_t n, const void* x, cudaDataType xType,
                              int64_t incx, const void* y, cudaDataType yType, int64_t incy, void* result,
                              cudaDataType resultType, cudaDataType executionType) {
  // The type arguments are enums handed on unchanged; only the length and the two increments are
  // narrowed.
  if (!fit_int({n, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasDotEx(handle, static_cast<int>(n), x, xType, static_cast<int>(incx), y, yType,
                     static_cast<int>(incy), result, resultType, executionType);
}

cublasStatus_t cublasAxpyEx_64(cublasHandle_t handle, int64_t n, const void* alpha, cudaDataType alphaType,
                               const void* x, cudaDataType xType, int64_t incx, void* y, cudaDataType yType,
                               int64_t incy, cudaDataType executiontype) {
  if (!fit_int({n, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasAxpyEx(handle, static_cast<int>(n), alpha, alphaType, x, xType, static_cast<int>(incx), y,
                      yType, static_cast<int>(incy), executiontype);
}

cublasStatus_t cublasNrm2Ex_64(cublasHandle_t handle, int64_t n, const void* x, cudaDataType xType,
                               int64_t incx, void* result, cudaDataType resultType,
                               cudaDataType executionType) {
  if (!fit_int({n, incx})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasNrm2Ex(handle, static_cast<int>(n), x, xType, static_cast<int>(incx), result, resultType,
                      executionType);
}

cublasStatus_t cublasScalEx_64(cublasHandle_t handle, int64_t n, const void* alpha, cudaDataType alphaType,
                               void* x, cudaDataType xType, int64_t incx, cudaDataType executionType) {
  if (!fit_int({n, incx})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasScalEx(handle, static_cast<int>(n), alpha, alphaType, x, xType, static_cast<int>(incx),
                      executionType);
}

cublasStatus_t cublasSetMatrix_64(int64_t rows, int64_t cols, int64_t elemSize, const void* A, int64_t lda,
                                  void* B, int64_t ldb) {
  // These copy calls take no handle. elemSize is a byte count, narrowed like the others and so
  // tested too. The total in bytes is not: 40000 x 40000 elements of 4 bytes pass, although they
  // come to 6,400,000,000 bytes.
  if (!fit_int({rows, cols, elemSize, lda, ldb})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasSetMatrix(static_cast<int>(rows), static_cast<int>(cols), static_cast<int>(elemSize), A,
                         static_cast<int>(lda), B, static_cast<int>(ldb));
}

cublasStatus_t cublasGetMatrix_64(int64_t rows, int64_t cols, int64_t elemSize, const void* A, int64_t lda,
                                  void* B, int64_t ldb) {
  if (!fit_int({rows, cols, elemSize, lda, ldb})) return CUBLAS_STATUS_NOT_SUPPORTED;
  // The argument list matches the Set call exactly, but the direction is reversed: A is now the
  // device source and B the host destination. Calling the wrong one of the two would compile,
  // since both take untyped pointers.
  return cublasGetMatrix(static_cast<int>(rows), static_cast<int>(cols), static_cast<int>(elemSize), A,
                         static_cast<int>(lda), B, static_cast<int>(ldb));
}

cublasStatus_t cublasSetVector_64(int64_t n, int64_t elemSize, const void* x, int64_t incx, void* y,
                                  int64_t incy) {
  // elemSize is in bytes, while incx and incy count elements, so a step of 2 with 8-byte elements
  // moves 16 bytes. All four numbers are tested as given, without multiplying them.
  if (!fit_int({n, elemSize, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasSetVector(static_cast<int>(n), static_cast<int>(elemSize), x, static_cast<int>(incx), y,
                         static_cast<int>(incy));
}

cublasStatus_t cublasGetVector_64(int64_t n, int64_t elemSize, const void* x, int64_t incx, void* y,
                                  int64_t incy) {
  if (!fit_int({n, elemSize, incx, incy})) return CUBLAS_STATUS_NOT_SUPPORTED;
  return cublasGetVector(static_cast<int>(n), static_cast<int>(elemSize), x, static_cast<int>(incx), y,
                         static_cast<int>(incy));
}
