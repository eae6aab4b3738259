// The copies between host and device that both cuBLAS interfaces offer
// (cublas.h and cublas_v2.h declare them through this header). A copy runs
// while the legacy library is started (cublasInit) or a handle from
// cublasCreate lives. Its device side lies inside a block from cublasAlloc,
// or, while a handle lives, inside any allocation of the current device
// (cudaMalloc); otherwise it fails with CUBLAS_STATUS_MAPPING_ERROR.
#pragma once

#include <stdint.h>

#include <cpudevice/c_linkage.h>
#include <cpudevice/library_status.h>

CPUDEVICE_BEGIN_C_API

// Copies a rows x cols matrix of elemSize-byte elements from the host
// matrix A (leading dimension lda) into the device matrix B (ldb).
cublasStatus_t cublasSetMatrix(int rows, int cols, int elemSize, const void* A, int lda, void* B, int ldb);

// Copies a rows x cols matrix from the device matrix A (lda) into the host
// matrix B (ldb); returns once the host copy is complete.
cublasStatus_t cublasGetMatrix(int rows, int cols, int elemSize, const void* A, int lda, void* B, int ldb);

// Copies n elements of elemSize bytes, every incx-th of the host vector x,
// to every incy-th place of the device vector y. Increments are positive.
cublasStatus_t cublasSetVector(int n, int elemSize, const void* x, int incx, void* y, int incy);

// Copies n elements from the device vector x (every incx-th) to the host
// vector y (every incy-th); returns once the host copy is complete.
cublasStatus_t cublasGetVector(int n, int elemSize, const void* x, int incx, void* y, int incy);

// The same with 64-bit sizes, each its 32-bit copy; a value beyond int's
// range gives CUBLAS_STATUS_NOT_SUPPORTED.
cublasStatus_t cublasSetMatrix_64(int64_t rows, int64_t cols, int64_t elemSize, const void* A, int64_t lda,
                                  void* B, int64_t ldb);
cublasStatus_t cublasGetMatrix_64(int64_t rows, int64_t cols, int64_t elemSize, const void* A, int64_t lda,
                                  void* B, int64_t ldb);
cublasStatus_t cublasSetVector_64(int64_t n, int64_t elemSize, const void* x, int64_t incx, void* y,
                                  int64_t incy);
cublasStatus_t cublasGetVector_64(int64_t n, int64_t elemSize, const void* x, int64_t incx, void* y,
                                  int64_t incy);

CPUDEVICE_END_C_API
