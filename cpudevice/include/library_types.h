/* The element and compute types the CUDA libraries name (cudaDataType),
   as cublasGemmEx takes them. Values are the toolkit's. A C header; in
   C++17 and later it brings the half-precision types (cuda_fp16.h and
   cuda_bf16.h) with it, as the toolkit's does in C++. */
#pragma once

#include <cpudevice/c_linkage.h>

#if defined(__cplusplus) && __cplusplus >= 201703L
#include <cuda_bf16.h>
#include <cuda_fp16.h>
#endif

typedef enum cudaDataType_t CPUDEVICE_INT_ENUM {
  CUDA_R_32F = 0,
  CUDA_R_64F = 1,
  CUDA_R_16F = 2,
  CUDA_R_8I = 3,
  CUDA_C_32F = 4,
  CUDA_C_64F = 5,
  CUDA_C_16F = 6,
  CUDA_C_8I = 7,
  CUDA_R_8U = 8,
  CUDA_C_8U = 9,
  CUDA_R_32I = 10,
  CUDA_C_32I = 11,
  CUDA_R_32U = 12,
  CUDA_C_32U = 13,
  CUDA_R_16BF = 14,
  CUDA_C_16BF = 15,
} cudaDataType;
typedef cudaDataType cudaDataType_t;
