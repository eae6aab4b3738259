// cuBLAS (legacy interface) on the CPU device. Device blocks are device
// memory of the runtime (cudaMalloc on the current device); the library also
// keeps its own table of them, so that a copy or a product handed a pointer
// it did not allocate, or a matrix running past the end of its block, fails
// with a status instead of touching that memory. SGEMM is OpenBLAS's.
#include <cublas.h>

#include <cblas.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include <cuda_runtime.h>

#include "cublas/cublas_common.h"
#include "executor/executor.h"
#include "gate/library.h"

namespace cpudevice::detail {
namespace {

struct CublasState {
  bool initialised = false;
  cublasStatus_t pending = CUBLAS_STATUS_SUCCESS;  // for cublasGetError
  std::map<std::uintptr_t, std::size_t> blocks;    // base -> bytes, from cublasAlloc
};
using Cublas = Library<CublasState>;

// Whether [p, p + bytes) lies inside one block from cublasAlloc.
bool inside_block(const CublasState& lib, const void* p, std::optional<std::uint64_t> bytes) {
  if (!bytes) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  auto it = lib.blocks.upper_bound(address);
  if (it == lib.blocks.begin()) return false;
  --it;
  const std::uint64_t offset = address - it->first;
  return offset < it->second && *bytes <= it->second - offset;
}

// Whether p points into a block from cublasAlloc (host sides must not).
bool in_any_block(const CublasState& lib, const void* p) { return inside_block(lib, p, 1); }

// Whether a copy may run: the legacy library is started, or a program of
// the handle interface (which needs no cublasInit) holds a handle.
bool copies_run(const CublasState& lib) { return lib.initialised || any_handle_alive(); }

// Whether a copy's device side is device memory: a block from cublasAlloc,
// or, for a program of the handle interface, any allocation of the current
// device (cudaMalloc). Legacy programs keep to the library's own blocks.
bool device_side(const CublasState& lib, const void* p, std::optional<std::uint64_t> bytes) {
  if (inside_block(lib, p, bytes)) return true;
  return bytes && any_handle_alive() && is_device_range(p, static_cast<std::size_t>(*bytes));
}

// The checks cublasSetMatrix and cublasGetMatrix share.
cublasStatus_t check_copy(const CublasState& lib, int rows, int cols, int elemSize, const void* host,
                          int ldHost, const void* device, int ldDevice) {
  if (!copies_run(lib)) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (rows < 0 || cols < 0 || elemSize <= 0) return CUBLAS_STATUS_INVALID_VALUE;
  const int least = rows > 1 ? rows : 1;
  if (ldHost < least || ldDevice < least) return CUBLAS_STATUS_INVALID_VALUE;
  if (rows == 0 || cols == 0) return CUBLAS_STATUS_SUCCESS;
  if (host == nullptr || device == nullptr) return CUBLAS_STATUS_INVALID_VALUE;
  if (!device_side(lib, device, span_bytes(rows, cols, ldDevice, elemSize)) || in_any_block(lib, host))
    return CUBLAS_STATUS_MAPPING_ERROR;
  return CUBLAS_STATUS_SUCCESS;
}

// The checks cublasSetVector and cublasGetVector share; increments are positive.
cublasStatus_t check_vector_copy(const CublasState& lib, int n, int elemSize, const void* host, int incHost,
                                 const void* device, int incDevice) {
  if (!copies_run(lib)) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (n < 0 || elemSize <= 0 || incHost <= 0 || incDevice <= 0) return CUBLAS_STATUS_INVALID_VALUE;
  if (n == 0) return CUBLAS_STATUS_SUCCESS;
  if (host == nullptr || device == nullptr) return CUBLAS_STATUS_INVALID_VALUE;
  if (!device_side(lib, device, vector_bytes(n, incDevice, elemSize)) || in_any_block(lib, host))
    return CUBLAS_STATUS_MAPPING_ERROR;
  return CUBLAS_STATUS_SUCCESS;
}

// Copies every incSrc-th element to every incDst-th place; checked before.
void copy_vector(int n, int elemSize, const void* src, int incSrc, void* dst, int incDst) {
  const auto* from = static_cast<const unsigned char*>(src);
  auto* to = static_cast<unsigned char*>(dst);
  const std::size_t size = std::size_t(elemSize);
  for (std::size_t i = 0; i < std::size_t(n); ++i)
    std::memcpy(to + i * std::size_t(incDst) * size, from + i * std::size_t(incSrc) * size, size);
}

// Copies column by column; the sizes have been checked.
void copy_matrix(int rows, int cols, int elemSize, const void* src, int ldSrc, void* dst, int ldDst) {
  const std::size_t columnBytes = std::size_t(rows) * std::size_t(elemSize);
  const auto* from = static_cast<const unsigned char*>(src);
  auto* to = static_cast<unsigned char*>(dst);
  for (int j = 0; j < cols; ++j)
    std::memcpy(to + std::size_t(j) * std::size_t(ldDst) * std::size_t(elemSize),
                from + std::size_t(j) * std::size_t(ldSrc) * std::size_t(elemSize), columnBytes);
}

// C = beta * C over an m x n column-major matrix; beta 0 writes exact zeros
// and reads nothing, as BLAS defines it.
void scale_matrix(int m, int n, float beta, float* C, int ldc) {
  for (int j = 0; j < n; ++j) {
    float* column = C + std::size_t(j) * std::size_t(ldc);
    if (beta == 0.0f)
      std::fill(column, column + m, 0.0f);
    else
      for (int i = 0; i < m; ++i) column[i] *= beta;
  }
}

std::optional<CBLAS_TRANSPOSE> transposition(char flag) {
  switch (flag) {
    case 'n':
    case 'N': return CblasNoTrans;
    case 't':
    case 'T': return CblasTrans;
    case 'c':
    case 'C': return CblasTrans;  // the conjugate of a real matrix is itself
  }
  return std::nullopt;
}

cublasStatus_t sgemm(const CublasState& lib, char transa, char transb, int m, int n, int k, float alpha,
                     const float* A, int lda, const float* B, int ldb, float beta, float* C, int ldc) {
  if (!lib.initialised) return CUBLAS_STATUS_NOT_INITIALIZED;
  const auto ta = transposition(transa), tb = transposition(transb);
  if (!ta || !tb || m < 0 || n < 0 || k < 0) return CUBLAS_STATUS_INVALID_VALUE;
  // Stored shapes: A is m x k, or k x m when transposed; B is k x n, or n x k.
  const int aRows = *ta == CblasNoTrans ? m : k, aCols = *ta == CblasNoTrans ? k : m;
  const int bRows = *tb == CblasNoTrans ? k : n, bCols = *tb == CblasNoTrans ? n : k;
  if (lda < (aRows > 1 ? aRows : 1) || ldb < (bRows > 1 ? bRows : 1) || ldc < (m > 1 ? m : 1))
    return CUBLAS_STATUS_INVALID_VALUE;
  if (m == 0 || n == 0) return CUBLAS_STATUS_SUCCESS;
  // A and B are read only when they contribute; C is always written.
  const bool readsOperands = k > 0 && alpha != 0.0f;
  if (C == nullptr || (readsOperands && (A == nullptr || B == nullptr))) return CUBLAS_STATUS_INVALID_VALUE;
  if (!inside_block(lib, C, span_bytes(m, n, ldc, 4))) return CUBLAS_STATUS_MAPPING_ERROR;
  if (readsOperands && (!inside_block(lib, A, span_bytes(aRows, aCols, lda, 4)) ||
                        !inside_block(lib, B, span_bytes(bRows, bCols, ldb, 4))))
    return CUBLAS_STATUS_MAPPING_ERROR;
  if (!readsOperands) {
    // C = beta * C, computed here: some of OpenBLAS's kernels read A and B
    // even when alpha is 0, and would fail on null operands or turn a NaN
    // in them into NaN results.
    scale_matrix(m, n, beta, C, ldc);
    return CUBLAS_STATUS_SUCCESS;
  }
  cblas_sgemm(CblasColMajor, *ta, *tb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
  return CUBLAS_STATUS_SUCCESS;
}

}  // namespace

}  // namespace cpudevice::detail

using namespace cpudevice::detail;

cublasStatus cublasInit(void) {
  return Cublas::call<Op::cublasInit>({}, [](CublasState& lib) {
    if (!lib.initialised) {
      if (!use_the_devices_threads()) return CUBLAS_STATUS_ALLOC_FAILED;
      lib.pending = CUBLAS_STATUS_SUCCESS;
    }
    lib.initialised = true;
    return CUBLAS_STATUS_SUCCESS;
  });
}

cublasStatus cublasShutdown(void) {
  return Cublas::call<Op::cublasShutdown>({}, [](CublasState& lib) {
    if (!lib.initialised) return CUBLAS_STATUS_NOT_INITIALIZED;
    lib.initialised = false;
    lib.pending = CUBLAS_STATUS_SUCCESS;
    return CUBLAS_STATUS_SUCCESS;
  });
}

cublasStatus cublasGetError(void) {
  return Cublas::call<Op::cublasGetError>({}, [](CublasState& lib) {
    if (!lib.initialised) return CUBLAS_STATUS_NOT_INITIALIZED;
    const cublasStatus_t s = lib.pending;
    lib.pending = CUBLAS_STATUS_SUCCESS;
    return s;
  });
}

cublasStatus cublasAlloc(int n, int elemSize, void** devicePtr) {
  return Cublas::call<Op::cublasAlloc>({{"n", n}, {"elemSize", elemSize}}, [&](CublasState& lib) {
    if (!lib.initialised) return CUBLAS_STATUS_NOT_INITIALIZED;
    if (n < 0 || elemSize <= 0 || devicePtr == nullptr) return CUBLAS_STATUS_INVALID_VALUE;
    const std::size_t bytes = std::size_t(n) * std::size_t(elemSize);  // both below 2^31
    if (bytes == 0) {
      *devicePtr = nullptr;
      return CUBLAS_STATUS_SUCCESS;
    }
    void* p = nullptr;
    if (cudaMalloc(&p, bytes) != cudaSuccess) return CUBLAS_STATUS_ALLOC_FAILED;
    lib.blocks[reinterpret_cast<std::uintptr_t>(p)] = bytes;
    *devicePtr = p;
    return CUBLAS_STATUS_SUCCESS;
  });
}

cublasStatus cublasFree(void* devicePtr) {
  return Cublas::call<Op::cublasFree>({{"devicePtr", devicePtr}}, [&](CublasState& lib) {
    if (!lib.initialised) return CUBLAS_STATUS_NOT_INITIALIZED;
    if (devicePtr == nullptr) return CUBLAS_STATUS_SUCCESS;
    const auto it = lib.blocks.find(reinterpret_cast<std::uintptr_t>(devicePtr));
    if (it == lib.blocks.end()) return CUBLAS_STATUS_INVALID_VALUE;
    if (cudaFree(devicePtr) != cudaSuccess) return CUBLAS_STATUS_INTERNAL_ERROR;
    lib.blocks.erase(it);
    return CUBLAS_STATUS_SUCCESS;
  });
}

cublasStatus cublasSetMatrix(int rows, int cols, int elemSize, const void* A, int lda, void* B, int ldb) {
  const gate::Args args = {
      {"rows", rows}, {"cols", cols}, {"elemSize", elemSize}, {"lda", lda}, {"ldb", ldb}};
  return Cublas::call<Op::cublasSetMatrix>(args, [&](CublasState& lib) {
    const cublasStatus_t s = check_copy(lib, rows, cols, elemSize, A, lda, B, ldb);
    if (s != CUBLAS_STATUS_SUCCESS || rows == 0 || cols == 0) return s;
    wait_for_current_device();  // kernels issued before may still use the block
    copy_matrix(rows, cols, elemSize, A, lda, B, ldb);
    return s;
  });
}

cublasStatus cublasGetMatrix(int rows, int cols, int elemSize, const void* A, int lda, void* B, int ldb) {
  const gate::Args args = {
      {"rows", rows}, {"cols", cols}, {"elemSize", elemSize}, {"lda", lda}, {"ldb", ldb}};
  return Cublas::call<Op::cublasGetMatrix>(args, [&](CublasState& lib) {
    const cublasStatus_t s = check_copy(lib, rows, cols, elemSize, B, ldb, A, lda);
    if (s != CUBLAS_STATUS_SUCCESS || rows == 0 || cols == 0) return s;
    wait_for_current_device();  // the block holds what earlier kernels wrote
    copy_matrix(rows, cols, elemSize, A, lda, B, ldb);
    // One transfer into host memory: the whole span of the host matrix.
    gate::corrupt_host_transfer(B, *span_bytes(rows, cols, ldb, elemSize));
    return s;
  });
}

cublasStatus_t cublasSetVector(int n, int elemSize, const void* x, int incx, void* y, int incy) {
  const gate::Args args = {{"n", n}, {"elemSize", elemSize}, {"incx", incx}, {"incy", incy}};
  return Cublas::call<Op::cublasSetVector>(args, [&](CublasState& lib) {
    const cublasStatus_t s = check_vector_copy(lib, n, elemSize, x, incx, y, incy);
    if (s != CUBLAS_STATUS_SUCCESS || n == 0) return s;
    wait_for_current_device();  // kernels issued before may still use the vector
    copy_vector(n, elemSize, x, incx, y, incy);
    return s;
  });
}

cublasStatus_t cublasGetVector(int n, int elemSize, const void* x, int incx, void* y, int incy) {
  const gate::Args args = {{"n", n}, {"elemSize", elemSize}, {"incx", incx}, {"incy", incy}};
  return Cublas::call<Op::cublasGetVector>(args, [&](CublasState& lib) {
    const cublasStatus_t s = check_vector_copy(lib, n, elemSize, y, incy, x, incx);
    if (s != CUBLAS_STATUS_SUCCESS || n == 0) return s;
    wait_for_current_device();  // the vector holds what earlier kernels wrote
    copy_vector(n, elemSize, x, incx, y, incy);
    // One transfer into host memory: the whole span of the host vector.
    gate::corrupt_host_transfer(y, *vector_bytes(n, incy, elemSize));
    return s;
  });
}

void cublasSgemm(char transa, char transb, int m, int n, int k, float alpha, const float* A, int lda,
                 const float* B, int ldb, float beta, float* C, int ldc) {
  const gate::Args args = {{"transa", transa}, {"transb", transb}, {"m", m},     {"n", n},
                           {"k", k},           {"lda", lda},       {"ldb", ldb}, {"ldc", ldc}};
  const cublasStatus_t s = Cublas::call<Op::cublasSgemm>(args, [&](CublasState& lib) {
    wait_for_current_device();  // the operands may come from earlier kernels
    return sgemm(lib, transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
  });
  // Failures, injected ones too, are kept for cublasGetError: the first one since it was last called.
  if (s != CUBLAS_STATUS_SUCCESS)
    Cublas::locked([s](CublasState& lib) {
      if (lib.pending == CUBLAS_STATUS_SUCCESS) lib.pending = s;
    });
}
