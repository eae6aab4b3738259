// cuBLAS (legacy interface) on the CPU device.
//
// The library keeps one state for the process: cublasInit starts it,
// cublasShutdown ends it, and every other call made outside that span fails
// with CUBLAS_STATUS_NOT_INITIALIZED. Device blocks come from cublasAlloc;
// copies check that their device side lies inside such a block. Matrices are
// column-major; a leading dimension is the distance between columns, in
// elements, and is never smaller than the row count (nor than 1).
#pragma once

#include <cpudevice/library_status.h>
#include <cpudevice/startup.h>

typedef cublasStatus_t cublasStatus;  // the legacy interface's name for the status

// Starts the library on the current device. Calling it again while the
// library runs does nothing.
cublasStatus cublasInit(void);

// Ends the library. Device blocks still allocated stay valid device memory.
cublasStatus cublasShutdown(void);

// Returns the first error left by a routine that returns no status
// (cublasSgemm) since the last call, and clears it.
cublasStatus cublasGetError(void);

// Stores in *devicePtr a device block of n elements of elemSize bytes each
// (a null pointer for n = 0).
cublasStatus cublasAlloc(int n, int elemSize, void** devicePtr);

// Releases a block from cublasAlloc; a null pointer is ignored.
cublasStatus cublasFree(void* devicePtr);

// Copies a rows x cols matrix of elemSize-byte elements from the host
// matrix A (leading dimension lda) into the device matrix B (ldb).
cublasStatus cublasSetMatrix(int rows, int cols, int elemSize, const void* A, int lda, void* B, int ldb);

// Copies a rows x cols matrix from the device matrix A (lda) into the host
// matrix B (ldb); returns once the host copy is complete.
cublasStatus cublasGetMatrix(int rows, int cols, int elemSize, const void* A, int lda, void* B, int ldb);

// C = alpha * op(A) * op(B) + beta * C on device matrices, op(X) being X
// for transa/transb 'n' or 'N' and its transpose for 't', 'T', 'c' or 'C'.
// op(A) is m x k, op(B) is k x n, C is m x n. With beta = 0, C is only
// written. Failures are left for cublasGetError.
void cublasSgemm(char transa, char transb, int m, int n, int k, float alpha, const float* A, int lda,
                 const float* B, int ldb, float beta, float* C, int ldc);
