// The operations probe's scenarios for cuBLASLt (see operation_probe.cu):
// each call, failed, leaves what it would have made or changed as it was.
#include "operation_probe.h"

#include <cublasLt.h>
#include <cuda_runtime.h>

namespace probe {
namespace {

// A 2 x 2 x 2 product over a device array holding 1, 2, ... 16: A and B
// at its start, D after them.
struct Product {
  cublasLtHandle_t h = nullptr;
  cublasLtMatmulDesc_t desc = nullptr;
  cublasLtMatrixLayout_t layout = nullptr;
  cublasLtMatmulPreference_t pref = nullptr;
  float* d = nullptr;
  const float one = 1, zero = 0;

  Product() {
    cublasLtCreate(&h);
    cublasLtMatmulDescCreate(&desc, CUBLAS_COMPUTE_32F, CUDA_R_32F);
    cublasLtMatrixLayoutCreate(&layout, CUDA_R_32F, 2, 2, 2);
    cublasLtMatmulPreferenceCreate(&pref);
    cudaMalloc(&d, 16 * sizeof(float));
    float values[16];
    for (int i = 0; i < 16; ++i) values[i] = float(i + 1);
    cudaMemcpy(d, values, sizeof values, cudaMemcpyHostToDevice);
  }
  bool whole() const {
    float values[16];
    cudaMemcpy(values, d, sizeof values, cudaMemcpyDeviceToHost);
    for (int i = 0; i < 16; ++i)
      if (values[i] != float(i + 1)) return false;
    return true;
  }
};

}  // namespace

Outcome fail_cublasLtCreate() {
  cublasLtHandle_t h = static_cast<cublasLtHandle_t>(sentinel);
  Outcome o{cublasLtCreate(&h), cudaGetLastError(), ""};
  unless(h == sentinel, o.effect, "wrote *lightHandle");
  return o;
}

Outcome fail_cublasLtDestroy() {
  cublasLtHandle_t h = nullptr;
  cublasLtCreate(&h);
  Outcome o{cublasLtDestroy(h), cudaGetLastError(), ""};
  unless(cublasLtDestroy(h) == CUBLAS_STATUS_SUCCESS, o.effect, "destroyed the handle");
  return o;
}

Outcome fail_cublasLtMatrixLayoutCreate() {
  cublasLtMatrixLayout_t l = static_cast<cublasLtMatrixLayout_t>(sentinel);
  Outcome o{cublasLtMatrixLayoutCreate(&l, CUDA_R_32F, 2, 2, 2), cudaGetLastError(), ""};
  unless(l == sentinel, o.effect, "wrote *matLayout");
  return o;
}

// A failed destroy leaves the descriptor to a second one (a destroyed one
// is refused).
Outcome fail_cublasLtMatrixLayoutDestroy() {
  cublasLtMatrixLayout_t l = nullptr;
  cublasLtMatrixLayoutCreate(&l, CUDA_R_32F, 2, 2, 2);
  Outcome o{cublasLtMatrixLayoutDestroy(l), cudaGetLastError(), ""};
  unless(cublasLtMatrixLayoutDestroy(l) == CUBLAS_STATUS_SUCCESS, o.effect, "destroyed the layout");
  return o;
}

Outcome fail_cublasLtMatrixLayoutSetAttribute() {
  Product p;
  const std::uint64_t rows = 9;
  Outcome o{cublasLtMatrixLayoutSetAttribute(p.layout, CUBLASLT_MATRIX_LAYOUT_ROWS, &rows, sizeof rows),
            cudaGetLastError(), ""};
  std::uint64_t now = 0;
  cublasLtMatrixLayoutGetAttribute(p.layout, CUBLASLT_MATRIX_LAYOUT_ROWS, &now, sizeof now, nullptr);
  unless(now == 2, o.effect, "changed the rows");
  return o;
}

Outcome fail_cublasLtMatrixLayoutGetAttribute() {
  Product p;
  std::uint64_t rows = 77;
  std::size_t written = 77;
  Outcome o{
      cublasLtMatrixLayoutGetAttribute(p.layout, CUBLASLT_MATRIX_LAYOUT_ROWS, &rows, sizeof rows, &written),
      cudaGetLastError(), ""};
  unless(rows == 77 && written == 77, o.effect, "wrote the value");
  return o;
}

Outcome fail_cublasLtMatmulDescCreate() {
  cublasLtMatmulDesc_t d = static_cast<cublasLtMatmulDesc_t>(sentinel);
  Outcome o{cublasLtMatmulDescCreate(&d, CUBLAS_COMPUTE_32F, CUDA_R_32F), cudaGetLastError(), ""};
  unless(d == sentinel, o.effect, "wrote *matmulDesc");
  return o;
}

Outcome fail_cublasLtMatmulDescDestroy() {
  cublasLtMatmulDesc_t d = nullptr;
  cublasLtMatmulDescCreate(&d, CUBLAS_COMPUTE_32F, CUDA_R_32F);
  Outcome o{cublasLtMatmulDescDestroy(d), cudaGetLastError(), ""};
  unless(cublasLtMatmulDescDestroy(d) == CUBLAS_STATUS_SUCCESS, o.effect, "destroyed the descriptor");
  return o;
}

Outcome fail_cublasLtMatmulDescSetAttribute() {
  Product p;
  const std::int32_t trans = CUBLAS_OP_T;
  Outcome o{cublasLtMatmulDescSetAttribute(p.desc, CUBLASLT_MATMUL_DESC_TRANSA, &trans, sizeof trans),
            cudaGetLastError(), ""};
  std::int32_t now = -1;
  cublasLtMatmulDescGetAttribute(p.desc, CUBLASLT_MATMUL_DESC_TRANSA, &now, sizeof now, nullptr);
  unless(now == CUBLAS_OP_N, o.effect, "changed TRANSA");
  return o;
}

Outcome fail_cublasLtMatmulDescGetAttribute() {
  Product p;
  std::int32_t trans = 77;
  Outcome o{
      cublasLtMatmulDescGetAttribute(p.desc, CUBLASLT_MATMUL_DESC_TRANSA, &trans, sizeof trans, nullptr),
      cudaGetLastError(), ""};
  unless(trans == 77, o.effect, "wrote the value");
  return o;
}

Outcome fail_cublasLtMatmulPreferenceCreate() {
  cublasLtMatmulPreference_t pref = static_cast<cublasLtMatmulPreference_t>(sentinel);
  Outcome o{cublasLtMatmulPreferenceCreate(&pref), cudaGetLastError(), ""};
  unless(pref == sentinel, o.effect, "wrote *pref");
  return o;
}

Outcome fail_cublasLtMatmulPreferenceDestroy() {
  cublasLtMatmulPreference_t pref = nullptr;
  cublasLtMatmulPreferenceCreate(&pref);
  const std::uint64_t bytes = 5;
  cublasLtMatmulPreferenceSetAttribute(pref, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES, &bytes, sizeof bytes);
  Outcome o{cublasLtMatmulPreferenceDestroy(pref), cudaGetLastError(), ""};
  std::uint64_t now = 0;
  cublasLtMatmulPreferenceGetAttribute(pref, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES, &now, sizeof now,
                                       nullptr);
  unless(now == 5, o.effect, "destroyed the preference");
  cublasLtMatmulPreferenceDestroy(pref);
  return o;
}

Outcome fail_cublasLtMatmulPreferenceSetAttribute() {
  Product p;
  const std::uint64_t bytes = 4096;
  Outcome o{cublasLtMatmulPreferenceSetAttribute(p.pref, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES, &bytes,
                                                 sizeof bytes),
            cudaGetLastError(), ""};
  std::uint64_t now = 1;
  cublasLtMatmulPreferenceGetAttribute(p.pref, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES, &now, sizeof now,
                                       nullptr);
  unless(now == 0, o.effect, "changed the workspace");
  return o;
}

Outcome fail_cublasLtMatmulPreferenceGetAttribute() {
  Product p;
  std::uint64_t bytes = 77;
  Outcome o{cublasLtMatmulPreferenceGetAttribute(p.pref, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES, &bytes,
                                                 sizeof bytes, nullptr),
            cudaGetLastError(), ""};
  unless(bytes == 77, o.effect, "wrote the value");
  return o;
}

Outcome fail_cublasLtMatmulAlgoGetHeuristic() {
  Product p;
  cublasLtMatmulHeuristicResult_t result{};
  result.state = CUBLAS_STATUS_INTERNAL_ERROR;
  int found = -7;
  Outcome o{cublasLtMatmulAlgoGetHeuristic(p.h, p.desc, p.layout, p.layout, p.layout, p.layout, p.pref, 1,
                                           &result, &found),
            cudaGetLastError(), ""};
  unless(found == -7 && result.state == CUBLAS_STATUS_INTERNAL_ERROR, o.effect, "wrote a result");
  return o;
}

Outcome fail_cublasLtMatmul() {
  Product p;
  Outcome o{cublasLtMatmul(p.h, p.desc, &p.one, p.d, p.layout, p.d + 4, p.layout, &p.zero, p.d + 8, p.layout,
                           p.d + 8, p.layout, nullptr, nullptr, 0, nullptr),
            cudaGetLastError(), ""};
  unless(p.whole(), o.effect, "computed");
  return o;
}

}  // namespace probe
