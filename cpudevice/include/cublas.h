// cuBLAS (legacy interface) on the CPU device.
//
// The library keeps one state for the process: cublasInit starts it,
// cublasShutdown ends it, and every other call made outside that span fails
// with CUBLAS_STATUS_NOT_INITIALIZED. Device blocks come from cublasAlloc;
// copies (cpudevice/cublas_copies.h) check that their device side lies
// inside such a block. Matrices are column-major; a leading dimension is the
// distance between columns, in elements, and is never smaller than the row
// count (nor than 1).
#pragma once

// As with cuBLAS, a program uses one interface: this one or cublas_v2.h's.
#ifdef CPUDEVICE_CUBLAS_V2_H
#error "cublas.h and cublas_v2.h cannot both be included: the legacy and the handle interface share names"
#endif
#define CPUDEVICE_CUBLAS_LEGACY_H

#include <cpudevice/c_linkage.h>
#include <cpudevice/cublas_copies.h>
#include <cpudevice/library_status.h>
// C++17 and later read the settings before main; C and earlier C++ at the first call.
#if defined(__cplusplus) && __cplusplus >= 201703L
#include <cpudevice/startup.h>
#endif

typedef cublasStatus_t cublasStatus;  // the legacy interface's name for the status

CPUDEVICE_BEGIN_C_API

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

// C = alpha * op(A) * op(B) + beta * C on device matrices, op(X) being X
// for transa/transb 'n' or 'N' and its transpose for 't', 'T', 'c' or 'C'.
// op(A) is m x k, op(B) is k x n, C is m x n. With beta = 0, C is only
// written. Failures are left for cublasGetError.
void cublasSgemm(char transa, char transb, int m, int n, int k, float alpha, const float* A, int lda,
                 const float* B, int ldb, float beta, float* C, int ldc);

CPUDEVICE_END_C_API
