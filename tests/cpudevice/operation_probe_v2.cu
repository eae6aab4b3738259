// The operations probe's scenarios for cuBLAS's handle interface (see
// operation_probe.cu). Each compute call works on a device array holding
// 1, 2, ... 16 and would change some of it; a failed call leaves it whole.
#include "operation_probe.h"

#include <cublas_v2.h>
#include <cuda_runtime.h>

namespace probe {
namespace {

// A handle and a device array of 16 elements, d[i] = i + 1.
template <class T>
struct Bench {
  static constexpr int size = 16;
  cublasHandle_t h = nullptr;
  T* d = nullptr;
  const T one = 1, two = 2, zero = 0;

  Bench() {
    cublasCreate(&h);
    cudaMalloc(&d, size * sizeof(T));
    T values[size];
    for (int i = 0; i < size; ++i) values[i] = T(i + 1);
    cudaMemcpy(d, values, sizeof values, cudaMemcpyHostToDevice);
  }

  bool whole() const {
    T values[size];
    cudaMemcpy(values, d, sizeof values, cudaMemcpyDeviceToHost);
    for (int i = 0; i < size; ++i)
      if (values[i] != T(i + 1)) return false;
    return true;
  }
};

// A call that changes the array; the outcome says whether a failed one did.
template <class T, class Call>
Outcome changes(Call call) {
  Bench<T> b;
  Outcome o{call(b), cudaGetLastError(), ""};
  unless(b.whole(), o.effect, "computed");
  return o;
}

// A call that writes a result to host memory.
template <class T, class R, class Call>
Outcome writes_result(Call call) {
  Bench<T> b;
  R result = R(-7);
  Outcome o{call(b, &result), cudaGetLastError(), ""};
  unless(result == R(-7), o.effect, "wrote *result");
  return o;
}

template <class T>
using Axpy = cublasStatus_t (*)(cublasHandle_t, int, const T*, const T*, int, T*, int);
template <class T>
Outcome axpy(Axpy<T> f) {
  return changes<T>([&](Bench<T>& b) { return f(b.h, 4, &b.two, b.d, 1, b.d + 8, 1); });
}

template <class T>
using Dot = cublasStatus_t (*)(cublasHandle_t, int, const T*, int, const T*, int, T*);
template <class T>
Outcome dot(Dot<T> f) {
  return writes_result<T, T>([&](Bench<T>& b, T* r) { return f(b.h, 4, b.d, 1, b.d + 4, 1, r); });
}

template <class T, class R>
using Reduction = cublasStatus_t (*)(cublasHandle_t, int, const T*, int, R*);
template <class T, class R>
Outcome reduction(Reduction<T, R> f) {
  return writes_result<T, R>([&](Bench<T>& b, R* r) { return f(b.h, 4, b.d, 1, r); });
}

template <class T>
using Scal = cublasStatus_t (*)(cublasHandle_t, int, const T*, T*, int);
template <class T>
Outcome scal(Scal<T> f) {
  return changes<T>([&](Bench<T>& b) { return f(b.h, 4, &b.two, b.d, 1); });
}

template <class T, class X>
using Pair = cublasStatus_t (*)(cublasHandle_t, int, X*, int, T*, int);
template <class T, class X>
Outcome pair(Pair<T, X> f) {
  return changes<T>([&](Bench<T>& b) { return f(b.h, 4, b.d, 1, b.d + 8, 1); });
}

template <class T>
using Gemv = cublasStatus_t (*)(cublasHandle_t, cublasOperation_t, int, int, const T*, const T*, int,
                                const T*, int, const T*, T*, int);
template <class T>
Outcome gemv(Gemv<T> f) {
  return changes<T>([&](Bench<T>& b) {
    return f(b.h, CUBLAS_OP_N, 2, 2, &b.two, b.d, 2, b.d + 4, 1, &b.zero, b.d + 8, 1);
  });
}

template <class T>
using Ger = cublasStatus_t (*)(cublasHandle_t, int, int, const T*, const T*, int, const T*, int, T*, int);
template <class T>
Outcome ger(Ger<T> f) {
  return changes<T>([&](Bench<T>& b) { return f(b.h, 2, 2, &b.two, b.d, 1, b.d + 2, 1, b.d + 8, 2); });
}

template <class T>
using Gemm = cublasStatus_t (*)(cublasHandle_t, cublasOperation_t, cublasOperation_t, int, int, int, const T*,
                                const T*, int, const T*, int, const T*, T*, int);
template <class T>
Outcome gemm(Gemm<T> f) {
  return changes<T>([&](Bench<T>& b) {
    return f(b.h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &b.one, b.d, 2, b.d + 4, 2, &b.zero, b.d + 8, 2);
  });
}

template <class T>
using Strided = cublasStatus_t (*)(cublasHandle_t, cublasOperation_t, cublasOperation_t, int, int, int,
                                   const T*, const T*, int, long long, const T*, int, long long, const T*, T*,
                                   int, long long, int);
template <class T>
Outcome strided(Strided<T> f) {
  return changes<T>([&](Bench<T>& b) {
    return f(b.h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &b.one, b.d, 2, 0, b.d + 4, 2, 0, &b.zero, b.d + 8, 2, 4,
             2);
  });
}

template <class T>
using Batched = cublasStatus_t (*)(cublasHandle_t, cublasOperation_t, cublasOperation_t, int, int, int,
                                   const T*, const T* const[], int, const T* const[], int, const T*,
                                   T* const[], int, int);
template <class T>
Outcome batched(Batched<T> f) {
  return changes<T>([&](Bench<T>& b) {
    T* const pointers[3] = {b.d, b.d + 4, b.d + 8};  // A, B and C of one product
    T** arrays = nullptr;
    cudaMalloc(&arrays, sizeof pointers);
    cudaMemcpy(arrays, pointers, sizeof pointers, cudaMemcpyHostToDevice);
    return f(b.h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &b.one, arrays, 2, arrays + 1, 2, &b.zero, arrays + 2, 2,
             1);
  });
}

template <class T>
using Trsm = cublasStatus_t (*)(cublasHandle_t, cublasSideMode_t, cublasFillMode_t, cublasOperation_t,
                                cublasDiagType_t, int, int, const T*, const T*, int, T*, int);
template <class T>
Outcome trsm(Trsm<T> f) {
  return changes<T>([&](Bench<T>& b) {
    return f(b.h, CUBLAS_SIDE_LEFT, CUBLAS_FILL_MODE_LOWER, CUBLAS_OP_N, CUBLAS_DIAG_NON_UNIT, 2, 2, &b.two,
             b.d, 2, b.d + 8, 2);
  });
}

}  // namespace

// The handle.

Outcome fail_cublasCreate_v2() {
  cublasHandle_t h = static_cast<cublasHandle_t>(sentinel);
  Outcome o{cublasCreate(&h), cudaGetLastError(), ""};
  unless(h == sentinel, o.effect, "wrote *handle");
  return o;
}

Outcome fail_cublasDestroy_v2() {
  cublasHandle_t h = nullptr;
  cublasCreate(&h);
  Outcome o{cublasDestroy(h), cudaGetLastError(), ""};
  unless(cublasDestroy(h) == CUBLAS_STATUS_SUCCESS, o.effect, "destroyed the handle");
  return o;
}

Outcome fail_cublasGetVersion_v2() {
  cublasHandle_t h = nullptr;
  cublasCreate(&h);
  int version = -7;
  Outcome o{cublasGetVersion(h, &version), cudaGetLastError(), ""};
  unless(version == -7, o.effect, "wrote *version");
  return o;
}

Outcome fail_cublasSetStream_v2() {
  cublasHandle_t h = nullptr;
  cublasCreate(&h);
  Outcome o{cublasSetStream(h, static_cast<cudaStream_t>(sentinel)), cudaGetLastError(), ""};
  cudaStream_t now = static_cast<cudaStream_t>(sentinel);
  cublasGetStream(h, &now);
  unless(now == nullptr, o.effect, "changed the stream");
  return o;
}

Outcome fail_cublasGetStream_v2() {
  cublasHandle_t h = nullptr;
  cublasCreate(&h);
  cudaStream_t now = static_cast<cudaStream_t>(sentinel);
  Outcome o{cublasGetStream(h, &now), cudaGetLastError(), ""};
  unless(now == sentinel, o.effect, "wrote *streamId");
  return o;
}

Outcome fail_cublasSetPointerMode_v2() {
  cublasHandle_t h = nullptr;
  cublasCreate(&h);
  Outcome o{cublasSetPointerMode(h, CUBLAS_POINTER_MODE_DEVICE), cudaGetLastError(), ""};
  cublasPointerMode_t now = CUBLAS_POINTER_MODE_DEVICE;
  cublasGetPointerMode(h, &now);
  unless(now == CUBLAS_POINTER_MODE_HOST, o.effect, "changed the pointer mode");
  return o;
}

Outcome fail_cublasGetPointerMode_v2() {
  cublasHandle_t h = nullptr;
  cublasCreate(&h);
  cublasPointerMode_t now = CUBLAS_POINTER_MODE_DEVICE;
  Outcome o{cublasGetPointerMode(h, &now), cudaGetLastError(), ""};
  unless(now == CUBLAS_POINTER_MODE_DEVICE, o.effect, "wrote *mode");
  return o;
}

Outcome fail_cublasSetMathMode() {
  cublasHandle_t h = nullptr;
  cublasCreate(&h);
  Outcome o{cublasSetMathMode(h, CUBLAS_PEDANTIC_MATH), cudaGetLastError(), ""};
  cublasMath_t now = CUBLAS_PEDANTIC_MATH;
  cublasGetMathMode(h, &now);
  unless(now == CUBLAS_DEFAULT_MATH, o.effect, "changed the math mode");
  return o;
}

Outcome fail_cublasGetMathMode() {
  cublasHandle_t h = nullptr;
  cublasCreate(&h);
  cublasMath_t now = CUBLAS_PEDANTIC_MATH;
  Outcome o{cublasGetMathMode(h, &now), cudaGetLastError(), ""};
  unless(now == CUBLAS_PEDANTIC_MATH, o.effect, "wrote *mode");
  return o;
}

Outcome fail_cublasSetVector() {
  return changes<float>([](Bench<float>& b) {
    const float seven[2] = {7, 7};
    return cublasSetVector(2, sizeof(float), seven, 1, b.d, 2);
  });
}

Outcome fail_cublasGetVector() {
  return writes_result<float, float>(
      [](Bench<float>& b, float* r) { return cublasGetVector(1, sizeof(float), b.d, 1, r, 1); });
}

// Levels 1 to 3.

Outcome fail_cublasSaxpy_v2() { return axpy<float>(cublasSaxpy); }
Outcome fail_cublasDaxpy_v2() { return axpy<double>(cublasDaxpy); }
Outcome fail_cublasSdot_v2() { return dot<float>(cublasSdot); }
Outcome fail_cublasDdot_v2() { return dot<double>(cublasDdot); }
Outcome fail_cublasSnrm2_v2() { return reduction<float, float>(cublasSnrm2); }
Outcome fail_cublasDnrm2_v2() { return reduction<double, double>(cublasDnrm2); }
Outcome fail_cublasSscal_v2() { return scal<float>(cublasSscal); }
Outcome fail_cublasDscal_v2() { return scal<double>(cublasDscal); }
Outcome fail_cublasSasum_v2() { return reduction<float, float>(cublasSasum); }
Outcome fail_cublasDasum_v2() { return reduction<double, double>(cublasDasum); }
Outcome fail_cublasIsamax_v2() { return reduction<float, int>(cublasIsamax); }
Outcome fail_cublasIdamax_v2() { return reduction<double, int>(cublasIdamax); }
Outcome fail_cublasIsamin_v2() { return reduction<float, int>(cublasIsamin); }
Outcome fail_cublasIdamin_v2() { return reduction<double, int>(cublasIdamin); }
Outcome fail_cublasScopy_v2() { return pair<float, const float>(cublasScopy); }
Outcome fail_cublasDcopy_v2() { return pair<double, const double>(cublasDcopy); }
Outcome fail_cublasSswap_v2() { return pair<float, float>(cublasSswap); }
Outcome fail_cublasDswap_v2() { return pair<double, double>(cublasDswap); }
Outcome fail_cublasSgemv_v2() { return gemv<float>(cublasSgemv); }
Outcome fail_cublasDgemv_v2() { return gemv<double>(cublasDgemv); }
Outcome fail_cublasSger_v2() { return ger<float>(cublasSger); }
Outcome fail_cublasDger_v2() { return ger<double>(cublasDger); }
Outcome fail_cublasSgemm_v2() { return gemm<float>(cublasSgemm); }
Outcome fail_cublasDgemm_v2() { return gemm<double>(cublasDgemm); }
Outcome fail_cublasSgemmStridedBatched() { return strided<float>(cublasSgemmStridedBatched); }
Outcome fail_cublasDgemmStridedBatched() { return strided<double>(cublasDgemmStridedBatched); }
Outcome fail_cublasSgemmBatched() { return batched<float>(cublasSgemmBatched); }
Outcome fail_cublasDgemmBatched() { return batched<double>(cublasDgemmBatched); }
Outcome fail_cublasStrsm_v2() { return trsm<float>(cublasStrsm); }
Outcome fail_cublasDtrsm_v2() { return trsm<double>(cublasDtrsm); }

Outcome fail_cublasGemmEx() {
  return changes<float>([](Bench<float>& b) {
    return cublasGemmEx(b.h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &b.one, b.d, CUDA_R_32F, 2, b.d + 4,
                        CUDA_R_32F, 2, &b.zero, b.d + 8, CUDA_R_32F, 2, CUBLAS_COMPUTE_32F,
                        CUBLAS_GEMM_DEFAULT);
  });
}

Outcome fail_cublasGemmStridedBatchedEx() {
  return changes<float>([](Bench<float>& b) {
    return cublasGemmStridedBatchedEx(b.h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &b.one, b.d, CUDA_R_32F, 2, 0,
                                      b.d + 4, CUDA_R_32F, 2, 0, &b.zero, b.d + 8, CUDA_R_32F, 2, 4, 2,
                                      CUBLAS_COMPUTE_32F, CUBLAS_GEMM_DEFAULT);
  });
}

Outcome fail_cublasGemmBatchedEx() {
  return changes<float>([](Bench<float>& b) {
    void* const pointers[3] = {b.d, b.d + 4, b.d + 8};  // A, B and C of one product
    void** arrays = nullptr;
    cudaMalloc(&arrays, sizeof pointers);
    cudaMemcpy(arrays, pointers, sizeof pointers, cudaMemcpyHostToDevice);
    return cublasGemmBatchedEx(b.h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &b.one, arrays, CUDA_R_32F, 2,
                               arrays + 1, CUDA_R_32F, 2, &b.zero, arrays + 2, CUDA_R_32F, 2, 1,
                               CUBLAS_COMPUTE_32F, CUBLAS_GEMM_DEFAULT);
  });
}

Outcome fail_cublasDotEx() {
  return writes_result<float, float>([](Bench<float>& b, float* r) {
    return cublasDotEx(b.h, 4, b.d, CUDA_R_32F, 1, b.d + 4, CUDA_R_32F, 1, r, CUDA_R_32F, CUDA_R_32F);
  });
}

Outcome fail_cublasAxpyEx() {
  return changes<float>([](Bench<float>& b) {
    return cublasAxpyEx(b.h, 4, &b.two, CUDA_R_32F, b.d, CUDA_R_32F, 1, b.d + 8, CUDA_R_32F, 1, CUDA_R_32F);
  });
}

Outcome fail_cublasNrm2Ex() {
  return writes_result<float, float>([](Bench<float>& b, float* r) {
    return cublasNrm2Ex(b.h, 4, b.d, CUDA_R_32F, 1, r, CUDA_R_32F, CUDA_R_32F);
  });
}

Outcome fail_cublasScalEx() {
  return changes<float>([](Bench<float>& b) {
    return cublasScalEx(b.h, 4, &b.two, CUDA_R_32F, b.d, CUDA_R_32F, 1, CUDA_R_32F);
  });
}

}  // namespace probe
