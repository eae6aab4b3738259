// cuBLASLt on the CPU device: D = epilogue(alpha * op(A) * op(B) + beta * C)
// with its operands described by matrix layouts, computed by OpenBLAS.
//
// Handles come from cublasLtCreate and belong to the device current then; a
// null or destroyed handle gives CUBLAS_STATUS_NOT_INITIALIZED. The work of
// cublasLtMatmul follows the work issued before it on its stream and is done
// when the call returns. Operands, bias, auxiliary matrix and (in device
// pointer mode) alpha and beta are device memory of the handle's device (or
// page-locked host memory); one that is not gives
// CUBLAS_STATUS_EXECUTION_FAILED, where a GPU's kernel would fault, and
// nothing is computed. Bad sizes, leading dimensions, attribute sizes and
// enumerators give CUBLAS_STATUS_INVALID_VALUE; a combination of types,
// orders, pointer modes or epilogues this library lacks gives
// CUBLAS_STATUS_NOT_SUPPORTED (from cublasLtMatmul and from
// cublasLtMatmulAlgoGetHeuristic alike).
//
// Types: A and B of one type, C and D of one type, with
//   CUBLAS_COMPUTE_32F (and _32F_PEDANTIC, _32F_FAST_16F, _32F_FAST_16BF,
//   _32F_FAST_TF32, all computed in single precision), scale type
//   CUDA_R_32F: A/B CUDA_R_32F with C/D CUDA_R_32F; A/B CUDA_R_16F with C/D
//   CUDA_R_16F or CUDA_R_32F; A/B CUDA_R_16BF with C/D CUDA_R_16BF or
//   CUDA_R_32F;
//   CUBLAS_COMPUTE_64F (and _64F_PEDANTIC), scale type CUDA_R_64F: all
//   CUDA_R_64F.
// Orders CUBLASLT_ORDER_COL and CUBLASLT_ORDER_ROW, C and D in the same
// order; strided batches (BATCH_COUNT equal in every layout); pointer modes
// HOST and DEVICE. Epilogues DEFAULT, RELU, BIAS, RELU_BIAS, GELU,
// GELU_BIAS, GELU_AUX, GELU_AUX_BIAS, DGELU, DGELU_BGRAD, BGRADA and
// BGRADB; the ReLU bit-mask epilogues (RELU_AUX, RELU_AUX_BIAS, DRELU,
// DRELU_BGRAD) give CUBLAS_STATUS_NOT_SUPPORTED. GELU is the tanh form
// 0.5 x (1 + tanh(sqrt(2/pi) (x + 0.044715 x^3))). Bias, bias gradient and
// auxiliary matrix are of D's type, or CUDA_R_32F with a 32F compute type.
// The auxiliary matrix is laid out as D, with its own leading dimension.
// Nothing is ever read of C when beta is 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cuda_runtime_api.h>
#include <library_types.h>

#include <cpudevice/c_linkage.h>
#include <cpudevice/cublas_types.h>
#include <cpudevice/library_status.h>
// C++17 and later read the settings before main; C and earlier C++ at the first call.
#if defined(__cplusplus) && __cplusplus >= 201703L
#include <cpudevice/startup.h>
#endif

struct cublasLtContext;
typedef struct cublasLtContext* cublasLtHandle_t;

// The descriptors: memory the library fills; their sizes are cuBLASLt's.
typedef struct {
  uint64_t data[8];
} cublasLtMatrixLayoutOpaque_t;
typedef cublasLtMatrixLayoutOpaque_t* cublasLtMatrixLayout_t;

typedef struct {
  uint64_t data[8];
} cublasLtMatmulAlgo_t;

typedef struct {
  uint64_t data[32];
} cublasLtMatmulDescOpaque_t;
typedef cublasLtMatmulDescOpaque_t* cublasLtMatmulDesc_t;

typedef struct {
  uint64_t data[8];
} cublasLtMatmulPreferenceOpaque_t;
typedef cublasLtMatmulPreferenceOpaque_t* cublasLtMatmulPreference_t;

// Values are cuBLASLt's.
typedef enum CPUDEVICE_INT_ENUM {
  CUBLASLT_POINTER_MODE_HOST = CUBLAS_POINTER_MODE_HOST,
  CUBLASLT_POINTER_MODE_DEVICE = CUBLAS_POINTER_MODE_DEVICE,
  CUBLASLT_POINTER_MODE_DEVICE_VECTOR = 2,
  CUBLASLT_POINTER_MODE_ALPHA_DEVICE_VECTOR_BETA_ZERO = 3,
  CUBLASLT_POINTER_MODE_ALPHA_DEVICE_VECTOR_BETA_HOST = 4,
} cublasLtPointerMode_t;

typedef enum CPUDEVICE_INT_ENUM {
  CUBLASLT_ORDER_COL = 0,  // element (i, j) at i + j * ld
  CUBLASLT_ORDER_ROW = 1,  // element (i, j) at i * ld + j
  CUBLASLT_ORDER_COL32 = 2,
  CUBLASLT_ORDER_COL4_4R2_8C = 3,
  CUBLASLT_ORDER_COL32_2R_4R4 = 4,
} cublasLtOrder_t;

// Each attribute's value has one size: the type named beside it.
typedef enum CPUDEVICE_INT_ENUM {
  CUBLASLT_MATRIX_LAYOUT_TYPE = 0,                  // uint32_t (cudaDataType)
  CUBLASLT_MATRIX_LAYOUT_ORDER = 1,                 // int32_t, default CUBLASLT_ORDER_COL
  CUBLASLT_MATRIX_LAYOUT_ROWS = 2,                  // uint64_t
  CUBLASLT_MATRIX_LAYOUT_COLS = 3,                  // uint64_t
  CUBLASLT_MATRIX_LAYOUT_LD = 4,                    // int64_t
  CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT = 5,           // int32_t, default 1
  CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET = 6,  // int64_t, elements, default 0
  CUBLASLT_MATRIX_LAYOUT_PLANE_OFFSET = 7,          // int64_t, default 0 (only 0)
  CUBLASLT_MATRIX_LAYOUT_BATCH_MODE = 8,            // uint32_t, default 0 (strided; only it)
} cublasLtMatrixLayoutAttribute_t;

typedef enum CPUDEVICE_INT_ENUM {
  CUBLASLT_MATMUL_DESC_COMPUTE_TYPE = 0,                // int32_t (cublasComputeType_t)
  CUBLASLT_MATMUL_DESC_SCALE_TYPE = 1,                  // int32_t (cudaDataType)
  CUBLASLT_MATMUL_DESC_POINTER_MODE = 2,                // int32_t, default HOST
  CUBLASLT_MATMUL_DESC_TRANSA = 3,                      // int32_t (cublasOperation_t)
  CUBLASLT_MATMUL_DESC_TRANSB = 4,                      // int32_t
  CUBLASLT_MATMUL_DESC_TRANSC = 5,                      // int32_t, only CUBLAS_OP_N
  CUBLASLT_MATMUL_DESC_FILL_MODE = 6,                   // int32_t, only CUBLAS_FILL_MODE_FULL
  CUBLASLT_MATMUL_DESC_EPILOGUE = 7,                    // uint32_t, default DEFAULT
  CUBLASLT_MATMUL_DESC_BIAS_POINTER = 8,                // void*
  CUBLASLT_MATMUL_DESC_BIAS_BATCH_STRIDE = 10,          // int64_t, elements
  CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_POINTER = 11,       // void*
  CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_LD = 12,            // int64_t, a multiple of 8, at least D's rows
  CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_BATCH_STRIDE = 13,  // int64_t, elements
  CUBLASLT_MATMUL_DESC_ALPHA_VECTOR_BATCH_STRIDE = 14,  // int64_t
  CUBLASLT_MATMUL_DESC_SM_COUNT_TARGET = 15,            // int32_t, kept and ignored
  CUBLASLT_MATMUL_DESC_A_SCALE_POINTER = 17,            // void*; the scaling attributes (8-bit types)
  CUBLASLT_MATMUL_DESC_B_SCALE_POINTER = 18,            // are kept, and a matmul given one that is
  CUBLASLT_MATMUL_DESC_C_SCALE_POINTER = 19,            // not null or 0 gives
  CUBLASLT_MATMUL_DESC_D_SCALE_POINTER = 20,            // CUBLAS_STATUS_NOT_SUPPORTED
  CUBLASLT_MATMUL_DESC_AMAX_D_POINTER = 21,
  CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_DATA_TYPE = 22,  // int32_t (cudaDataType), default -1: D's type
  CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_SCALE_POINTER = 23,
  CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_AMAX_POINTER = 24,
  CUBLASLT_MATMUL_DESC_FAST_ACCUM = 25,      // int8_t, kept and ignored
  CUBLASLT_MATMUL_DESC_BIAS_DATA_TYPE = 26,  // int32_t (cudaDataType), default -1: D's type
  CUBLASLT_MATMUL_DESC_A_SCALE_MODE = 31,    // int32_t
  CUBLASLT_MATMUL_DESC_B_SCALE_MODE = 32,
  CUBLASLT_MATMUL_DESC_C_SCALE_MODE = 33,
  CUBLASLT_MATMUL_DESC_D_SCALE_MODE = 34,
  CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_SCALE_MODE = 35,
  CUBLASLT_MATMUL_DESC_D_OUT_SCALE_POINTER = 36,
  CUBLASLT_MATMUL_DESC_D_OUT_SCALE_MODE = 37,
} cublasLtMatmulDescAttributes_t;

// What each computes, with x = alpha * op(A) * op(B) + beta * C at (i, j):
typedef enum CPUDEVICE_INT_ENUM {
  CUBLASLT_EPILOGUE_DEFAULT = 1,  // D = x
  CUBLASLT_EPILOGUE_RELU = 2,     // D = max(x, 0)
  CUBLASLT_EPILOGUE_RELU_AUX = (CUBLASLT_EPILOGUE_RELU | 128),
  CUBLASLT_EPILOGUE_BIAS = 4,  // D = x + bias[i]
  CUBLASLT_EPILOGUE_RELU_BIAS = (CUBLASLT_EPILOGUE_RELU | CUBLASLT_EPILOGUE_BIAS),
  CUBLASLT_EPILOGUE_RELU_AUX_BIAS = (CUBLASLT_EPILOGUE_RELU_AUX | CUBLASLT_EPILOGUE_BIAS),
  CUBLASLT_EPILOGUE_DRELU = 8 | 128,
  CUBLASLT_EPILOGUE_DRELU_BGRAD = CUBLASLT_EPILOGUE_DRELU | 16,
  CUBLASLT_EPILOGUE_GELU = 32,                                                      // D = gelu(x)
  CUBLASLT_EPILOGUE_GELU_AUX = (CUBLASLT_EPILOGUE_GELU | 128),                      // aux = x, D = gelu(x)
  CUBLASLT_EPILOGUE_GELU_BIAS = (CUBLASLT_EPILOGUE_GELU | CUBLASLT_EPILOGUE_BIAS),  // D = gelu(x + bias[i])
  CUBLASLT_EPILOGUE_GELU_AUX_BIAS =
      (CUBLASLT_EPILOGUE_GELU_AUX | CUBLASLT_EPILOGUE_BIAS),     // aux = x + bias[i]
  CUBLASLT_EPILOGUE_DGELU = 64 | 128,                            // D = x * gelu'(aux)
  CUBLASLT_EPILOGUE_DGELU_BGRAD = CUBLASLT_EPILOGUE_DGELU | 16,  // and bias[i] = sum over j of D
  CUBLASLT_EPILOGUE_BGRADA = 256,                                // D = x, bias[i] = sum over p of op(A)(i, p)
  CUBLASLT_EPILOGUE_BGRADB = 512,                                // D = x, bias[j] = sum over p of op(B)(p, j)
} cublasLtEpilogue_t;

typedef enum CPUDEVICE_INT_ENUM {
  CUBLASLT_SEARCH_BEST_FIT = 0,
  CUBLASLT_SEARCH_LIMITED_BY_ALGO_ID = 1,
} cublasLtMatmulSearch_t;

typedef enum CPUDEVICE_INT_ENUM {
  CUBLASLT_REDUCTION_SCHEME_NONE = 0,
  CUBLASLT_REDUCTION_SCHEME_INPLACE = 1,
  CUBLASLT_REDUCTION_SCHEME_COMPUTE_TYPE = 2,
  CUBLASLT_REDUCTION_SCHEME_OUTPUT_TYPE = 4,
  CUBLASLT_REDUCTION_SCHEME_MASK = 0x7,
} cublasLtReductionScheme_t;

// Kept and reported; no algorithm here needs a workspace.
typedef enum CPUDEVICE_INT_ENUM {
  CUBLASLT_MATMUL_PREF_SEARCH_MODE = 0,            // uint32_t
  CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES = 1,    // uint64_t, default 0
  CUBLASLT_MATMUL_PREF_REDUCTION_SCHEME_MASK = 3,  // uint32_t
  CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_A_BYTES = 5,  // uint32_t
  CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_B_BYTES = 6,  // uint32_t
  CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_C_BYTES = 7,  // uint32_t
  CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_D_BYTES = 8,  // uint32_t
  CUBLASLT_MATMUL_PREF_MAX_WAVES_COUNT = 9,        // float
  CUBLASLT_MATMUL_PREF_IMPL_MASK = 12,             // uint64_t
} cublasLtMatmulPreferenceAttributes_t;

typedef struct {
  cublasLtMatmulAlgo_t algo;
  size_t workspaceSize;  // always 0 here
  cublasStatus_t state;
  float wavesCount;
  int reserved[4];
} cublasLtMatmulHeuristicResult_t;

CPUDEVICE_BEGIN_C_API

cublasStatus_t cublasLtCreate(cublasLtHandle_t* lightHandle);
cublasStatus_t cublasLtDestroy(cublasLtHandle_t lightHandle);
const char* cublasLtGetStatusName(cublasStatus_t status);
const char* cublasLtGetStatusString(cublasStatus_t status);
size_t cublasLtGetVersion(void);        // CUBLAS_VERSION
size_t cublasLtGetCudartVersion(void);  // the runtime's cudaRuntimeGetVersion

// Descriptors. One destroyed, or not made by its create call, gives
// CUBLAS_STATUS_INVALID_VALUE from every call that names it (a null one
// given to a destroy call is ignored). A set-attribute call takes a value of exactly its
// attribute's size (CUBLAS_STATUS_INVALID_VALUE otherwise, or for a null
// buf). A get-attribute call with sizeInBytes 0 stores the size it needs in
// *sizeWritten; otherwise sizeInBytes must be that size, and *sizeWritten
// (when not null) receives it.
cublasStatus_t cublasLtMatrixLayoutCreate(cublasLtMatrixLayout_t* matLayout, cudaDataType type, uint64_t rows,
                                          uint64_t cols, int64_t ld);
cublasStatus_t cublasLtMatrixLayoutDestroy(cublasLtMatrixLayout_t matLayout);
cublasStatus_t cublasLtMatrixLayoutSetAttribute(cublasLtMatrixLayout_t matLayout,
                                                cublasLtMatrixLayoutAttribute_t attr, const void* buf,
                                                size_t sizeInBytes);
cublasStatus_t cublasLtMatrixLayoutGetAttribute(cublasLtMatrixLayout_t matLayout,
                                                cublasLtMatrixLayoutAttribute_t attr, void* buf,
                                                size_t sizeInBytes, size_t* sizeWritten);

cublasStatus_t cublasLtMatmulDescCreate(cublasLtMatmulDesc_t* matmulDesc, cublasComputeType_t computeType,
                                        cudaDataType_t scaleType);
cublasStatus_t cublasLtMatmulDescDestroy(cublasLtMatmulDesc_t matmulDesc);
cublasStatus_t cublasLtMatmulDescSetAttribute(cublasLtMatmulDesc_t matmulDesc,
                                              cublasLtMatmulDescAttributes_t attr, const void* buf,
                                              size_t sizeInBytes);
cublasStatus_t cublasLtMatmulDescGetAttribute(cublasLtMatmulDesc_t matmulDesc,
                                              cublasLtMatmulDescAttributes_t attr, void* buf,
                                              size_t sizeInBytes, size_t* sizeWritten);

cublasStatus_t cublasLtMatmulPreferenceCreate(cublasLtMatmulPreference_t* pref);
cublasStatus_t cublasLtMatmulPreferenceDestroy(cublasLtMatmulPreference_t pref);
cublasStatus_t cublasLtMatmulPreferenceSetAttribute(cublasLtMatmulPreference_t pref,
                                                    cublasLtMatmulPreferenceAttributes_t attr,
                                                    const void* buf, size_t sizeInBytes);
cublasStatus_t cublasLtMatmulPreferenceGetAttribute(cublasLtMatmulPreference_t pref,
                                                    cublasLtMatmulPreferenceAttributes_t attr, void* buf,
                                                    size_t sizeInBytes, size_t* sizeWritten);

// One algorithm for every operation cublasLtMatmul computes
// (CUBLAS_STATUS_NOT_SUPPORTED for one it does not); requestedAlgoCount
// must be positive.
cublasStatus_t cublasLtMatmulAlgoGetHeuristic(cublasLtHandle_t lightHandle,
                                              cublasLtMatmulDesc_t operationDesc,
                                              cublasLtMatrixLayout_t Adesc, cublasLtMatrixLayout_t Bdesc,
                                              cublasLtMatrixLayout_t Cdesc, cublasLtMatrixLayout_t Ddesc,
                                              cublasLtMatmulPreference_t preference, int requestedAlgoCount,
                                              cublasLtMatmulHeuristicResult_t heuristicResultsArray[],
                                              int* returnAlgoCount);

// D = epilogue(alpha * op(A) * op(B) + beta * C); op(A) is m x k, op(B)
// k x n, C and D m x n (as their layouts say), C and D the same memory or
// apart. algo may be null; the workspace is not used.
cublasStatus_t cublasLtMatmul(cublasLtHandle_t lightHandle, cublasLtMatmulDesc_t computeDesc,
                              const void* alpha, const void* A, cublasLtMatrixLayout_t Adesc, const void* B,
                              cublasLtMatrixLayout_t Bdesc, const void* beta, const void* C,
                              cublasLtMatrixLayout_t Cdesc, void* D, cublasLtMatrixLayout_t Ddesc,
                              const cublasLtMatmulAlgo_t* algo, void* workspace, size_t workspaceSizeInBytes,
                              cudaStream_t stream);

CPUDEVICE_END_C_API
