// The CPU device's cuBLASLt through cublasLt.h: cublasLtMatmul over a table
// of type combinations, epilogues, transposes, orders, batches, C apart
// from D or the same, beta 0 over a C of NaN and both pointer modes,
// against a double-precision reference; the descriptors' attribute
// protocols; and the statuses of bad and unsupported operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <cublasLt.h>
#include <cuda_bf16.h>
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#include "typed_memory.h"

namespace {

using namespace typed_memory;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Small values of few bits, exact in every type.
double value(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return double(int((state >> 24) % 17) - 8) / 8.0;
}

// A matrix as stored: rows x cols in an order, a leading dimension with
// room to spare, a stride between batch members.
struct Shape {
  int rows, cols;
  bool rowOrder;
  int ld;
  int batch;
  std::int64_t stride;
  std::size_t at(int i, int j, int q) const {
    return std::size_t(q * stride) + (rowOrder ? std::size_t(i) * ld + j : std::size_t(j) * ld + i);
  }
  std::size_t elements() const {
    return std::size_t((batch - 1) * stride) + std::size_t(ld) * (rowOrder ? rows : cols);
  }
};
Shape shape(int rows, int cols, bool rowOrder, int batch, int pad) {
  const int ld = (rowOrder ? cols : rows) + pad;
  const std::int64_t one = std::int64_t(ld) * (rowOrder ? rows : cols);
  return {rows, cols, rowOrder, ld, batch, batch > 1 ? one + 3 : 0};
}

cublasLtMatrixLayout_t make_layout(cudaDataType t, const Shape& s) {
  cublasLtMatrixLayout_t l = nullptr;
  EXPECT_EQ(cublasLtMatrixLayoutCreate(&l, t, s.rows, s.cols, s.ld), CUBLAS_STATUS_SUCCESS);
  const int32_t order = s.rowOrder ? CUBLASLT_ORDER_ROW : CUBLASLT_ORDER_COL;
  EXPECT_EQ(cublasLtMatrixLayoutSetAttribute(l, CUBLASLT_MATRIX_LAYOUT_ORDER, &order, sizeof order),
            CUBLAS_STATUS_SUCCESS);
  const int32_t batch = s.batch;
  EXPECT_EQ(cublasLtMatrixLayoutSetAttribute(l, CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT, &batch, sizeof batch),
            CUBLAS_STATUS_SUCCESS);
  const int64_t stride = s.stride;
  EXPECT_EQ(cublasLtMatrixLayoutSetAttribute(l, CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET, &stride,
                                             sizeof stride),
            CUBLAS_STATUS_SUCCESS);
  return l;
}

double gelu(double x) { return 0.5 * x * (1 + std::tanh(0.7978845608028654 * (x + 0.044715 * x * x * x))); }
double gelu_derivative(double x) {
  const double u = 0.7978845608028654 * (x + 0.044715 * x * x * x);
  const double t = std::tanh(u);
  return 0.5 * (1 + t) + 0.5 * x * (1 - t * t) * 0.7978845608028654 * (1 + 3 * 0.044715 * x * x);
}

bool has_bias(cublasLtEpilogue_t e) {
  return e == CUBLASLT_EPILOGUE_BIAS || e == CUBLASLT_EPILOGUE_RELU_BIAS ||
         e == CUBLASLT_EPILOGUE_GELU_BIAS || e == CUBLASLT_EPILOGUE_GELU_AUX_BIAS;
}
bool has_bgrad(cublasLtEpilogue_t e) {
  return e == CUBLASLT_EPILOGUE_DGELU_BGRAD || e == CUBLASLT_EPILOGUE_BGRADA || e == CUBLASLT_EPILOGUE_BGRADB;
}
bool writes_aux(cublasLtEpilogue_t e) {
  return e == CUBLASLT_EPILOGUE_GELU_AUX || e == CUBLASLT_EPILOGUE_GELU_AUX_BIAS;
}
bool reads_aux(cublasLtEpilogue_t e) {
  return e == CUBLASLT_EPILOGUE_DGELU || e == CUBLASLT_EPILOGUE_DGELU_BGRAD;
}

const char* epilogue_name(cublasLtEpilogue_t e) {
  switch (e) {
    case CUBLASLT_EPILOGUE_DEFAULT: return "DEFAULT";
    case CUBLASLT_EPILOGUE_RELU: return "RELU";
    case CUBLASLT_EPILOGUE_BIAS: return "BIAS";
    case CUBLASLT_EPILOGUE_RELU_BIAS: return "RELU_BIAS";
    case CUBLASLT_EPILOGUE_GELU: return "GELU";
    case CUBLASLT_EPILOGUE_GELU_BIAS: return "GELU_BIAS";
    case CUBLASLT_EPILOGUE_GELU_AUX: return "GELU_AUX";
    case CUBLASLT_EPILOGUE_GELU_AUX_BIAS: return "GELU_AUX_BIAS";
    case CUBLASLT_EPILOGUE_DGELU: return "DGELU";
    case CUBLASLT_EPILOGUE_DGELU_BGRAD: return "DGELU_BGRAD";
    case CUBLASLT_EPILOGUE_BGRADA: return "BGRADA";
    case CUBLASLT_EPILOGUE_BGRADB: return "BGRADB";
    default: return "?";
  }
}

constexpr cublasLtEpilogue_t kEpilogues[] = {
    CUBLASLT_EPILOGUE_DEFAULT,     CUBLASLT_EPILOGUE_RELU,          CUBLASLT_EPILOGUE_BIAS,
    CUBLASLT_EPILOGUE_RELU_BIAS,   CUBLASLT_EPILOGUE_GELU,          CUBLASLT_EPILOGUE_GELU_BIAS,
    CUBLASLT_EPILOGUE_GELU_AUX,    CUBLASLT_EPILOGUE_GELU_AUX_BIAS, CUBLASLT_EPILOGUE_DGELU,
    CUBLASLT_EPILOGUE_DGELU_BGRAD, CUBLASLT_EPILOGUE_BGRADA,        CUBLASLT_EPILOGUE_BGRADB};

struct Types {
  cudaDataType ab, cd;
  cublasComputeType_t compute;
  cudaDataType scale;
};
constexpr Types kTypes[] = {
    {CUDA_R_32F, CUDA_R_32F, CUBLAS_COMPUTE_32F, CUDA_R_32F},
    {CUDA_R_64F, CUDA_R_64F, CUBLAS_COMPUTE_64F, CUDA_R_64F},
    {CUDA_R_16F, CUDA_R_16F, CUBLAS_COMPUTE_32F, CUDA_R_32F},
    {CUDA_R_16F, CUDA_R_32F, CUBLAS_COMPUTE_32F_FAST_16F, CUDA_R_32F},
    {CUDA_R_16BF, CUDA_R_16BF, CUBLAS_COMPUTE_32F, CUDA_R_32F},
    {CUDA_R_16BF, CUDA_R_32F, CUBLAS_COMPUTE_32F_FAST_16BF, CUDA_R_32F},
    {CUDA_R_32F, CUDA_R_32F, CUBLAS_COMPUTE_32F_FAST_TF32, CUDA_R_32F},
};

struct Case {
  Types types;
  cublasLtEpilogue_t epilogue = CUBLASLT_EPILOGUE_DEFAULT;
  int m = 6, n = 5, k = 4;
  cublasOperation_t ta = CUBLAS_OP_N, tb = CUBLAS_OP_N;
  bool rowOrder = false;
  int batch = 1;
  bool inPlace = false;
  double alpha = 1.5, beta = 0.5;
  bool devicePointers = false;
  int sideType = -1;  // bias and aux type, -1: D's
  std::string name() const {
    std::string s = std::string(type_name(types.ab)) + "->" + type_name(types.cd) + " " +
                    epilogue_name(epilogue) + " " + std::to_string(m) + "x" + std::to_string(n) + "x" +
                    std::to_string(k);
    if (ta != CUBLAS_OP_N) s += " A^T";
    if (tb != CUBLAS_OP_N) s += " B^T";
    if (rowOrder) s += " row-major";
    if (batch > 1) s += " batch " + std::to_string(batch);
    if (inPlace) s += " C==D";
    if (beta == 0) s += " beta 0, C NaN";
    if (devicePointers) s += " device scalars";
    if (sideType >= 0) s += std::string(" side ") + type_name(cudaDataType(sideType));
    return s;
  }
};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Types& t : kTypes)
    for (const cublasLtEpilogue_t e : kEpilogues) {
      Case c;
      c.types = t;
      c.epilogue = e;
      cases.push_back(c);
    }
  const Types f32 = kTypes[0], f64 = kTypes[1], bf16 = kTypes[4], f16 = kTypes[2];
  for (const Types& t : {f32, f64, bf16, f16})
    for (const cublasLtEpilogue_t e : {CUBLASLT_EPILOGUE_GELU_AUX_BIAS, CUBLASLT_EPILOGUE_DGELU_BGRAD,
                                       CUBLASLT_EPILOGUE_BGRADA, CUBLASLT_EPILOGUE_BGRADB}) {
      Case c;
      c.types = t;
      c.epilogue = e;
      c.m = 9, c.n = 7, c.k = 5;
      for (const auto& [ta, tb] : {std::pair{CUBLAS_OP_T, CUBLAS_OP_N}, std::pair{CUBLAS_OP_N, CUBLAS_OP_T},
                                   std::pair{CUBLAS_OP_T, CUBLAS_OP_T}}) {
        c.ta = ta, c.tb = tb;
        cases.push_back(c);
      }
      c.ta = CUBLAS_OP_T, c.tb = CUBLAS_OP_N;
      c.rowOrder = true;
      cases.push_back(c);
      c.rowOrder = false;
      c.batch = 3;
      cases.push_back(c);
      c.rowOrder = true;
      cases.push_back(c);
      c.rowOrder = false, c.batch = 1;
      c.inPlace = true;
      cases.push_back(c);
      c.inPlace = false;
      c.beta = 0;
      cases.push_back(c);
      c.inPlace = true;
      cases.push_back(c);
      c.inPlace = false, c.beta = 0.5;
      c.devicePointers = true;
      cases.push_back(c);
    }
  // Single-precision bias and auxiliary matrix beside 16-bit results.
  for (const Types& t : {bf16, f16})
    for (const cublasLtEpilogue_t e : {CUBLASLT_EPILOGUE_GELU_AUX_BIAS, CUBLASLT_EPILOGUE_DGELU_BGRAD}) {
      Case c;
      c.types = t;
      c.epilogue = e;
      c.sideType = CUDA_R_32F;
      cases.push_back(c);
    }
  // Larger than one tile of the epilogue, on several workers.
  for (const Types& t : {f32, bf16}) {
    Case c;
    c.types = t;
    c.epilogue = CUBLASLT_EPILOGUE_GELU_BIAS;
    c.m = 300, c.n = 400, c.k = 20;
    cases.push_back(c);
    c.epilogue = CUBLASLT_EPILOGUE_DGELU_BGRAD;
    c.rowOrder = true;
    cases.push_back(c);
  }
  // No product: k 0 and alpha 0 leave beta * C.
  Case none;
  none.types = f32;
  none.epilogue = CUBLASLT_EPILOGUE_BIAS;
  none.k = 0;
  cases.push_back(none);
  none.k = 4;
  none.alpha = 0;
  cases.push_back(none);
  return cases;
}

class CublasLt : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cublasLtCreate(&handle), CUBLAS_STATUS_SUCCESS); }
  void TearDown() override { EXPECT_EQ(cublasLtDestroy(handle), CUBLAS_STATUS_SUCCESS); }
  cublasLtHandle_t handle = nullptr;
};

void set_desc(cublasLtMatmulDesc_t d, cublasLtMatmulDescAttributes_t attr, const void* v, std::size_t size) {
  EXPECT_EQ(cublasLtMatmulDescSetAttribute(d, attr, v, size), CUBLAS_STATUS_SUCCESS);
}

void run_case(cublasLtHandle_t handle, const Case& c) {
  SCOPED_TRACE(c.name());
  const cudaDataType ab = c.types.ab, cd = c.types.cd;
  const cudaDataType side = c.sideType >= 0 ? cudaDataType(c.sideType) : cd;
  const bool ta = c.ta != CUBLAS_OP_N, tb = c.tb != CUBLAS_OP_N;
  const Shape sa = shape(ta ? c.k : c.m, ta ? c.m : c.k, c.rowOrder, c.batch, 2);
  const Shape sb = shape(tb ? c.n : c.k, tb ? c.k : c.n, c.rowOrder, c.batch, 1);
  const Shape sd = shape(c.m, c.n, c.rowOrder, c.batch, 3);
  const Shape sc = c.inPlace ? sd : shape(c.m, c.n, c.rowOrder, c.batch, 1);
  const int auxLd = ((c.rowOrder ? c.n : c.m) + 7) / 8 * 8 + 8;
  const Shape saux{c.m, c.n, c.rowOrder, auxLd, c.batch, std::int64_t(auxLd) * (c.rowOrder ? c.m : c.n) + 8};
  const int biasLength = c.epilogue == CUBLASLT_EPILOGUE_BGRADB ? c.n : c.m;
  const std::int64_t biasStride = c.batch > 1 ? biasLength + 5 : 0;

  std::uint32_t state = 12345;
  Typed A(ab, sa.elements()), B(ab, sb.elements()), C(cd, sc.elements()), D(cd, sd.elements());
  Typed bias(side, std::size_t((c.batch - 1) * biasStride + biasLength)), aux(side, saux.elements());
  for (std::size_t i = 0; i < A.size(); ++i) A.set(i, value(state));
  for (std::size_t i = 0; i < B.size(); ++i) B.set(i, value(state));
  for (std::size_t i = 0; i < C.size(); ++i) C.set(i, c.beta == 0 ? kNaN : value(state));
  for (std::size_t i = 0; i < D.size(); ++i) D.set(i, kNaN);
  for (std::size_t i = 0; i < bias.size(); ++i) bias.set(i, has_bgrad(c.epilogue) ? kNaN : value(state));
  for (std::size_t i = 0; i < aux.size(); ++i) aux.set(i, reads_aux(c.epilogue) ? value(state) * 2 : kNaN);
  if (c.inPlace) D = C;

  DeviceBuffer dA(A), dB(B), dC(C), dD(D), dBias(bias), dAux(aux);
  void* dOut = c.inPlace ? dC.p : dD.p;

  cublasLtMatmulDesc_t desc = nullptr;
  ASSERT_EQ(cublasLtMatmulDescCreate(&desc, c.types.compute, c.types.scale), CUBLAS_STATUS_SUCCESS);
  const int32_t opA = c.ta, opB = c.tb;
  set_desc(desc, CUBLASLT_MATMUL_DESC_TRANSA, &opA, sizeof opA);
  set_desc(desc, CUBLASLT_MATMUL_DESC_TRANSB, &opB, sizeof opB);
  const uint32_t epilogue = c.epilogue;
  set_desc(desc, CUBLASLT_MATMUL_DESC_EPILOGUE, &epilogue, sizeof epilogue);
  set_desc(desc, CUBLASLT_MATMUL_DESC_BIAS_POINTER, &dBias.p, sizeof dBias.p);
  set_desc(desc, CUBLASLT_MATMUL_DESC_BIAS_BATCH_STRIDE, &biasStride, sizeof biasStride);
  set_desc(desc, CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_POINTER, &dAux.p, sizeof dAux.p);
  const int64_t auxLd64 = auxLd, auxStride = saux.stride;
  set_desc(desc, CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_LD, &auxLd64, sizeof auxLd64);
  set_desc(desc, CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_BATCH_STRIDE, &auxStride, sizeof auxStride);
  if (c.sideType >= 0) {
    const int32_t t = c.sideType;
    set_desc(desc, CUBLASLT_MATMUL_DESC_BIAS_DATA_TYPE, &t, sizeof t);
    set_desc(desc, CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_DATA_TYPE, &t, sizeof t);
  }
  const int32_t mode = c.devicePointers ? CUBLASLT_POINTER_MODE_DEVICE : CUBLASLT_POINTER_MODE_HOST;
  set_desc(desc, CUBLASLT_MATMUL_DESC_POINTER_MODE, &mode, sizeof mode);

  // Scalars of the scale type, on the host or the device.
  Typed scalars(c.types.scale, 2);
  scalars.set(0, c.alpha);
  scalars.set(1, c.beta);
  DeviceBuffer dScalars(scalars);
  const unsigned char* hostScalars = scalars.bytes.data();
  const void* alpha = c.devicePointers ? dScalars.p : static_cast<const void*>(hostScalars);
  const void* beta = c.devicePointers
                         ? static_cast<const unsigned char*>(dScalars.p) + type_size(c.types.scale)
                         : static_cast<const void*>(hostScalars + type_size(c.types.scale));

  cublasLtMatrixLayout_t la = make_layout(ab, sa), lb = make_layout(ab, sb), lc = make_layout(cd, sc),
                         ld = make_layout(cd, sd);
  cublasLtMatmulPreference_t pref = nullptr;
  ASSERT_EQ(cublasLtMatmulPreferenceCreate(&pref), CUBLAS_STATUS_SUCCESS);
  const uint64_t workspaceBytes = 1 << 20;
  ASSERT_EQ(cublasLtMatmulPreferenceSetAttribute(pref, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES,
                                                 &workspaceBytes, sizeof workspaceBytes),
            CUBLAS_STATUS_SUCCESS);
  cublasLtMatmulHeuristicResult_t result{};
  int found = 0;
  ASSERT_EQ(cublasLtMatmulAlgoGetHeuristic(handle, desc, la, lb, lc, ld, pref, 1, &result, &found),
            CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(result.state, CUBLAS_STATUS_SUCCESS);
  EXPECT_LE(result.workspaceSize, workspaceBytes);

  ASSERT_EQ(cublasLtMatmul(handle, desc, alpha, dA.p, la, dB.p, lb, beta, dC.p, lc, dOut, ld, &result.algo,
                           nullptr, 0, nullptr),
            CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);

  Typed gotD(cd, sd.elements()), gotBias(side, bias.size()), gotAux(side, aux.size());
  (c.inPlace ? dC : dD).read(gotD);
  dBias.read(gotBias);
  dAux.read(gotAux);

  // The reference, in double precision from the values as stored.
  const bool doubles = ab == CUDA_R_64F;
  const double computeEps = doubles ? 1e-14 : 2e-6;
  const auto opa = [&](int i, int p, int q) { return A.get(ta ? sa.at(p, i, q) : sa.at(i, p, q)); };
  const auto opb = [&](int p, int j, int q) { return B.get(tb ? sb.at(j, p, q) : sb.at(p, j, q)); };
  const auto near = [&](double got, double want, double scale, cudaDataType t) {
    return std::fabs(got - want) <= 2 * type_epsilon(t) * std::fabs(want) + computeEps * scale + 1e-300;
  };
  const cublasLtEpilogue_t e = c.epilogue;
  int wrong = 0;
  for (int q = 0; q < c.batch; ++q) {
    std::vector<double> outputs(std::size_t(c.m) * c.n);
    for (int i = 0; i < c.m; ++i)
      for (int j = 0; j < c.n; ++j) {
        double x = 0, magnitude = 0;
        for (int p = 0; p < c.k; ++p) {
          x += opa(i, p, q) * opb(p, j, q);
          magnitude += std::fabs(opa(i, p, q) * opb(p, j, q));
        }
        x *= c.alpha;
        magnitude = magnitude * std::fabs(c.alpha) + 1;
        if (c.beta != 0) x += c.beta * C.get(sc.at(i, j, q));
        if (has_bias(e)) x += bias.get(std::size_t(q * biasStride + i));
        const double pre = x;
        if (e == CUBLASLT_EPILOGUE_DGELU || e == CUBLASLT_EPILOGUE_DGELU_BGRAD) {
          x *= gelu_derivative(aux.get(saux.at(i, j, q)));
          magnitude *= 2;
        }
        if (e == CUBLASLT_EPILOGUE_GELU || e == CUBLASLT_EPILOGUE_GELU_BIAS ||
            e == CUBLASLT_EPILOGUE_GELU_AUX || e == CUBLASLT_EPILOGUE_GELU_AUX_BIAS)
          x = gelu(x);
        if (e == CUBLASLT_EPILOGUE_RELU || e == CUBLASLT_EPILOGUE_RELU_BIAS) x = std::max(x, 0.0);
        outputs[std::size_t(i) * c.n + j] = x;
        const double got = gotD.get(sd.at(i, j, q));
        if (!near(got, x, magnitude, cd) && wrong++ < 5)
          ADD_FAILURE() << "D(" << i << ", " << j << ") of member " << q << ": " << got << ", want " << x;
        if (writes_aux(e)) {
          const double gotAuxValue = gotAux.get(saux.at(i, j, q));
          if (!near(gotAuxValue, pre, magnitude, side) && wrong++ < 5)
            ADD_FAILURE() << "aux(" << i << ", " << j << ") of member " << q << ": " << gotAuxValue
                          << ", want " << pre;
        }
      }
    if (has_bgrad(e)) {
      for (int x = 0; x < biasLength; ++x) {
        double want = 0, magnitude = 1;
        if (e == CUBLASLT_EPILOGUE_DGELU_BGRAD)
          for (int j = 0; j < c.n; ++j) {
            want += outputs[std::size_t(x) * c.n + j];
            magnitude += std::fabs(outputs[std::size_t(x) * c.n + j]) * 4;
          }
        else
          for (int p = 0; p < c.k; ++p) {
            const double v = e == CUBLASLT_EPILOGUE_BGRADA ? opa(x, p, q) : opb(p, x, q);
            want += v;
            magnitude += std::fabs(v);
          }
        const double got = gotBias.get(std::size_t(q * biasStride + x));
        if (!near(got, want, magnitude * (cd == CUDA_R_32F || cd == CUDA_R_64F ? 1 : 1e3), side) &&
            wrong++ < 5)
          ADD_FAILURE() << "bias gradient " << x << " of member " << q << ": " << got << ", want " << want;
      }
    }
  }
  // Nothing is written beyond D's elements (its padding keeps its NaN).
  if (!c.inPlace) {
    std::vector<bool> element(gotD.size());
    for (int q = 0; q < c.batch; ++q)
      for (int r = 0; r < c.m; ++r)
        for (int s = 0; s < c.n; ++s) element[sd.at(r, s, q)] = true;
    for (std::size_t i = 0; i < gotD.size(); ++i)
      if (!element[i] && !std::isnan(gotD.get(i)) && wrong++ < 5)
        ADD_FAILURE() << "D's padding " << i << " written";
  }
  cublasLtMatmulPreferenceDestroy(pref);
  for (cublasLtMatrixLayout_t l : {la, lb, lc, ld}) cublasLtMatrixLayoutDestroy(l);
  cublasLtMatmulDescDestroy(desc);
}

TEST_F(CublasLt, MatmulMatchesTheReferenceOverTheTable) {
  for (const Case& c : all_cases()) run_case(handle, c);
}

// The attribute protocols: exact sizes, the size asked with sizeInBytes 0,
// sizeWritten optional, values read back as set.
TEST_F(CublasLt, AttributesKeepTheirSizesAndValues) {
  cublasLtMatrixLayout_t l = nullptr;
  ASSERT_EQ(cublasLtMatrixLayoutCreate(&l, CUDA_R_16BF, 7, 9, 11), CUBLAS_STATUS_SUCCESS);
  struct LayoutCase {
    cublasLtMatrixLayoutAttribute_t attr;
    std::size_t size;
    std::uint64_t initial;
  };
  const LayoutCase layoutCases[] = {{CUBLASLT_MATRIX_LAYOUT_TYPE, 4, CUDA_R_16BF},
                                    {CUBLASLT_MATRIX_LAYOUT_ORDER, 4, CUBLASLT_ORDER_COL},
                                    {CUBLASLT_MATRIX_LAYOUT_ROWS, 8, 7},
                                    {CUBLASLT_MATRIX_LAYOUT_COLS, 8, 9},
                                    {CUBLASLT_MATRIX_LAYOUT_LD, 8, 11},
                                    {CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT, 4, 1},
                                    {CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET, 8, 0}};
  for (const LayoutCase& t : layoutCases) {
    SCOPED_TRACE(int(t.attr));
    std::size_t written = 0;
    EXPECT_EQ(cublasLtMatrixLayoutGetAttribute(l, t.attr, nullptr, 0, &written), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(written, t.size);
    EXPECT_EQ(cublasLtMatrixLayoutGetAttribute(l, t.attr, nullptr, 0, nullptr), CUBLAS_STATUS_INVALID_VALUE);
    std::uint64_t v = 0;
    EXPECT_EQ(cublasLtMatrixLayoutGetAttribute(l, t.attr, &v, t.size + 1, &written),
              CUBLAS_STATUS_INVALID_VALUE);
    EXPECT_EQ(cublasLtMatrixLayoutGetAttribute(l, t.attr, nullptr, t.size, &written),
              CUBLAS_STATUS_INVALID_VALUE);
    written = 0;
    EXPECT_EQ(cublasLtMatrixLayoutGetAttribute(l, t.attr, &v, t.size, &written), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(written, t.size);
    EXPECT_EQ(v, t.initial);
    EXPECT_EQ(cublasLtMatrixLayoutGetAttribute(l, t.attr, &v, t.size, nullptr), CUBLAS_STATUS_SUCCESS);
    const std::uint64_t changed = 1;
    EXPECT_EQ(cublasLtMatrixLayoutSetAttribute(l, t.attr, &changed, t.size + 4), CUBLAS_STATUS_INVALID_VALUE);
    EXPECT_EQ(cublasLtMatrixLayoutSetAttribute(l, t.attr, nullptr, t.size), CUBLAS_STATUS_INVALID_VALUE);
    EXPECT_EQ(cublasLtMatrixLayoutSetAttribute(l, t.attr, &changed, t.size), CUBLAS_STATUS_SUCCESS);
    v = 0;
    EXPECT_EQ(cublasLtMatrixLayoutGetAttribute(l, t.attr, &v, t.size, nullptr), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(v, 1u);
  }
  EXPECT_EQ(cublasLtMatrixLayoutSetAttribute(l, cublasLtMatrixLayoutAttribute_t(99), &l, sizeof l),
            CUBLAS_STATUS_INVALID_VALUE);
  cublasLtMatrixLayoutDestroy(l);

  cublasLtMatmulDesc_t d = nullptr;
  ASSERT_EQ(cublasLtMatmulDescCreate(&d, CUBLAS_COMPUTE_32F, CUDA_R_32F), CUBLAS_STATUS_SUCCESS);
  struct DescCase {
    cublasLtMatmulDescAttributes_t attr;
    std::size_t size;
    std::int64_t initial;
  };
  const DescCase descCases[] = {{CUBLASLT_MATMUL_DESC_COMPUTE_TYPE, 4, CUBLAS_COMPUTE_32F},
                                {CUBLASLT_MATMUL_DESC_SCALE_TYPE, 4, CUDA_R_32F},
                                {CUBLASLT_MATMUL_DESC_POINTER_MODE, 4, CUBLASLT_POINTER_MODE_HOST},
                                {CUBLASLT_MATMUL_DESC_TRANSA, 4, CUBLAS_OP_N},
                                {CUBLASLT_MATMUL_DESC_TRANSB, 4, CUBLAS_OP_N},
                                {CUBLASLT_MATMUL_DESC_EPILOGUE, 4, CUBLASLT_EPILOGUE_DEFAULT},
                                {CUBLASLT_MATMUL_DESC_BIAS_POINTER, sizeof(void*), 0},
                                {CUBLASLT_MATMUL_DESC_BIAS_DATA_TYPE, 4, -1},
                                {CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_POINTER, sizeof(void*), 0},
                                {CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_LD, 8, 0},
                                {CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_DATA_TYPE, 4, -1}};
  for (const DescCase& t : descCases) {
    SCOPED_TRACE(int(t.attr));
    std::size_t written = 0;
    EXPECT_EQ(cublasLtMatmulDescGetAttribute(d, t.attr, nullptr, 0, &written), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(written, t.size);
    std::int64_t v = 0;
    EXPECT_EQ(cublasLtMatmulDescGetAttribute(d, t.attr, &v, t.size, &written), CUBLAS_STATUS_SUCCESS);
    if (t.size == 4) v = std::int32_t(v);  // the low half, sign and all
    EXPECT_EQ(v, t.initial);
    EXPECT_EQ(cublasLtMatmulDescSetAttribute(d, t.attr, &v, t.size * 2), CUBLAS_STATUS_INVALID_VALUE);
    const std::int64_t changed = 2;
    EXPECT_EQ(cublasLtMatmulDescSetAttribute(d, t.attr, &changed, t.size), CUBLAS_STATUS_SUCCESS);
    v = 0;
    EXPECT_EQ(cublasLtMatmulDescGetAttribute(d, t.attr, &v, t.size, nullptr), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(v, 2);
  }
  cublasLtMatmulDescDestroy(d);

  cublasLtMatmulPreference_t p = nullptr;
  ASSERT_EQ(cublasLtMatmulPreferenceCreate(&p), CUBLAS_STATUS_SUCCESS);
  std::uint64_t bytes = 12345;
  EXPECT_EQ(cublasLtMatmulPreferenceSetAttribute(p, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES, &bytes, 4),
            CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasLtMatmulPreferenceSetAttribute(p, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES, &bytes, 8),
            CUBLAS_STATUS_SUCCESS);
  bytes = 0;
  std::size_t written = 0;
  EXPECT_EQ(
      cublasLtMatmulPreferenceGetAttribute(p, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES, &bytes, 8, &written),
      CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(bytes, 12345u);
  EXPECT_EQ(written, 8u);
  cublasLtMatmulPreferenceDestroy(p);
}

// A destroyed descriptor is refused, not read.
TEST_F(CublasLt, DestroyedDescriptorsAreRefused) {
  cublasLtMatrixLayout_t l = nullptr;
  ASSERT_EQ(cublasLtMatrixLayoutCreate(&l, CUDA_R_32F, 2, 2, 2), CUBLAS_STATUS_SUCCESS);
  cublasLtMatmulDesc_t d = nullptr;
  ASSERT_EQ(cublasLtMatmulDescCreate(&d, CUBLAS_COMPUTE_32F, CUDA_R_32F), CUBLAS_STATUS_SUCCESS);
  cublasLtMatmulPreference_t p = nullptr;
  ASSERT_EQ(cublasLtMatmulPreferenceCreate(&p), CUBLAS_STATUS_SUCCESS);
  float* m = nullptr;
  ASSERT_EQ(cudaMalloc(&m, 16 * sizeof(float)), cudaSuccess);
  const float one = 1;
  ASSERT_EQ(
      cublasLtMatmul(handle, d, &one, m, l, m + 4, l, &one, m + 8, l, m + 8, l, nullptr, nullptr, 0, nullptr),
      CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasLtMatrixLayoutDestroy(l), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasLtMatmulDescDestroy(d), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasLtMatmulPreferenceDestroy(p), CUBLAS_STATUS_SUCCESS);
  std::uint64_t rows = 0;
  EXPECT_EQ(cublasLtMatrixLayoutGetAttribute(l, CUBLASLT_MATRIX_LAYOUT_ROWS, &rows, sizeof rows, nullptr),
            CUBLAS_STATUS_INVALID_VALUE);
  std::int32_t trans = 0;
  EXPECT_EQ(cublasLtMatmulDescSetAttribute(d, CUBLASLT_MATMUL_DESC_TRANSA, &trans, sizeof trans),
            CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(
      cublasLtMatmul(handle, d, &one, m, l, m + 4, l, &one, m + 8, l, m + 8, l, nullptr, nullptr, 0, nullptr),
      CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasLtMatrixLayoutDestroy(l), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasLtMatmulDescDestroy(d), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasLtMatmulPreferenceDestroy(p), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasLtMatrixLayoutDestroy(nullptr), CUBLAS_STATUS_SUCCESS);
  cudaFree(m);
}

// The work follows the stream's earlier work: a copy queued on the stream
// before the product gives its operand.
TEST_F(CublasLt, MatmulFollowsItsStream) {
  cudaStream_t stream;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  const int n = 64;
  std::vector<float> ones(n * n, 1.0f), out(n * n, 0.0f);
  float *dA, *dB, *dD;
  ASSERT_EQ(cudaMalloc(&dA, n * n * 4), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dB, n * n * 4), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dD, n * n * 4), cudaSuccess);
  ASSERT_EQ(cudaMemset(dA, 0, n * n * 4), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(dB, ones.data(), n * n * 4, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(dA, ones.data(), n * n * 4, cudaMemcpyHostToDevice, stream), cudaSuccess);
  cublasLtMatmulDesc_t desc;
  ASSERT_EQ(cublasLtMatmulDescCreate(&desc, CUBLAS_COMPUTE_32F, CUDA_R_32F), CUBLAS_STATUS_SUCCESS);
  cublasLtMatrixLayout_t l;
  ASSERT_EQ(cublasLtMatrixLayoutCreate(&l, CUDA_R_32F, n, n, n), CUBLAS_STATUS_SUCCESS);
  const float alpha = 1, beta = 0;
  ASSERT_EQ(
      cublasLtMatmul(handle, desc, &alpha, dA, l, dB, l, &beta, dD, l, dD, l, nullptr, nullptr, 0, stream),
      CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(out.data(), dD, n * n * 4, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out[0], float(n));
  EXPECT_EQ(out[n * n - 1], float(n));
  cublasLtMatrixLayoutDestroy(l);
  cublasLtMatmulDescDestroy(desc);
  cudaFree(dA);
  cudaFree(dB);
  cudaFree(dD);
  cudaStreamDestroy(stream);
}

// Bad operations and those this library lacks, each against a good one
// changed in one respect.
TEST_F(CublasLt, StatusesOfBadAndUnsupportedOperations) {
  const int m = 8, n = 8, k = 8;
  float* buffers;
  ASSERT_EQ(cudaMalloc(&buffers, 4 * 64 * 4 + 64 * 4), cudaSuccess);
  float *dA = buffers, *dB = buffers + 64, *dC = buffers + 128, *dD = buffers + 192, *dBias = buffers + 256;
  const float one = 1, zero = 0;
  float host[64] = {};

  struct Setup {
    cublasLtMatmulDesc_t desc;
    cublasLtMatrixLayout_t a, b, c, d;
  };
  const auto good = [&](Setup& s) {
    cublasLtMatmulDescCreate(&s.desc, CUBLAS_COMPUTE_32F, CUDA_R_32F);
    cublasLtMatrixLayoutCreate(&s.a, CUDA_R_32F, m, k, m);
    cublasLtMatrixLayoutCreate(&s.b, CUDA_R_32F, k, n, k);
    cublasLtMatrixLayoutCreate(&s.c, CUDA_R_32F, m, n, m);
    cublasLtMatrixLayoutCreate(&s.d, CUDA_R_32F, m, n, m);
  };
  const auto attr32 = [](cublasLtMatmulDesc_t d, cublasLtMatmulDescAttributes_t a, int32_t v) {
    cublasLtMatmulDescSetAttribute(d, a, &v, sizeof v);
  };
  const auto layout32 = [](cublasLtMatrixLayout_t l, cublasLtMatrixLayoutAttribute_t a, int32_t v) {
    cublasLtMatrixLayoutSetAttribute(l, a, &v, sizeof v);
  };
  const auto layout64 = [](cublasLtMatrixLayout_t l, cublasLtMatrixLayoutAttribute_t a, int64_t v) {
    cublasLtMatrixLayoutSetAttribute(l, a, &v, sizeof v);
  };
  struct StatusCase {
    const char* name;
    cublasStatus_t want;
    std::function<void(Setup&)> change;
    const void* A = nullptr;  // the operand A, when not dA
    cublasLtHandle_t handleOverride = nullptr;
  };
  cublasLtHandle_t dead;
  ASSERT_EQ(cublasLtCreate(&dead), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasLtDestroy(dead), CUBLAS_STATUS_SUCCESS);
  const StatusCase cases[] = {
      {"good", CUBLAS_STATUS_SUCCESS, [](Setup&) {}},
      {"destroyed handle", CUBLAS_STATUS_NOT_INITIALIZED, [](Setup&) {}, nullptr, dead},
      {"A's rows not m", CUBLAS_STATUS_INVALID_VALUE,
       [&](Setup& s) {
         cublasLtMatrixLayoutDestroy(s.a), cublasLtMatrixLayoutCreate(&s.a, CUDA_R_32F, m - 1, k, m);
       }},
      {"ld below rows", CUBLAS_STATUS_INVALID_VALUE,
       [&](Setup& s) { layout64(s.b, CUBLASLT_MATRIX_LAYOUT_LD, k - 1); }},
      {"unknown transposition", CUBLAS_STATUS_INVALID_VALUE,
       [&](Setup& s) { attr32(s.desc, CUBLASLT_MATMUL_DESC_TRANSA, 7); }},
      {"unknown epilogue", CUBLAS_STATUS_INVALID_VALUE,
       [&](Setup& s) { attr32(s.desc, CUBLASLT_MATMUL_DESC_EPILOGUE, 3); }},
      {"bias epilogue without bias", CUBLAS_STATUS_INVALID_VALUE,
       [&](Setup& s) { attr32(s.desc, CUBLASLT_MATMUL_DESC_EPILOGUE, CUBLASLT_EPILOGUE_BIAS); }},
      {"aux epilogue with aux ld below m", CUBLAS_STATUS_INVALID_VALUE,
       [&](Setup& s) {
         attr32(s.desc, CUBLASLT_MATMUL_DESC_EPILOGUE, CUBLASLT_EPILOGUE_GELU_AUX);
         void* aux = dC;
         cublasLtMatmulDescSetAttribute(s.desc, CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_POINTER, &aux, sizeof aux);
       }},
      {"batch counts apart", CUBLAS_STATUS_INVALID_VALUE,
       [&](Setup& s) { layout32(s.a, CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT, 2); }},
      {"C in place with another ld", CUBLAS_STATUS_INVALID_VALUE,
       [&](Setup& s) {
         cublasLtMatrixLayoutDestroy(s.c), cublasLtMatrixLayoutCreate(&s.c, CUDA_R_32F, m, n, m + 1);
       }},
      {"half A with single B", CUBLAS_STATUS_NOT_SUPPORTED,
       [&](Setup& s) { layout32(s.a, CUBLASLT_MATRIX_LAYOUT_TYPE, CUDA_R_16F); }},
      {"single operands into bf16 D", CUBLAS_STATUS_NOT_SUPPORTED,
       [&](Setup& s) {
         layout32(s.c, CUBLASLT_MATRIX_LAYOUT_TYPE, CUDA_R_16BF);
         layout32(s.d, CUBLASLT_MATRIX_LAYOUT_TYPE, CUDA_R_16BF);
       }},
      {"16-bit compute", CUBLAS_STATUS_NOT_SUPPORTED,
       [&](Setup& s) { attr32(s.desc, CUBLASLT_MATMUL_DESC_COMPUTE_TYPE, CUBLAS_COMPUTE_16F); }},
      {"double scale with single compute", CUBLAS_STATUS_NOT_SUPPORTED,
       [&](Setup& s) { attr32(s.desc, CUBLASLT_MATMUL_DESC_SCALE_TYPE, CUDA_R_64F); }},
      {"integer operands", CUBLAS_STATUS_NOT_SUPPORTED,
       [&](Setup& s) {
         layout32(s.a, CUBLASLT_MATRIX_LAYOUT_TYPE, CUDA_R_8I);
         layout32(s.b, CUBLASLT_MATRIX_LAYOUT_TYPE, CUDA_R_8I);
       }},
      {"COL32 order", CUBLAS_STATUS_NOT_SUPPORTED,
       [&](Setup& s) { layout32(s.a, CUBLASLT_MATRIX_LAYOUT_ORDER, CUBLASLT_ORDER_COL32); }},
      {"C and D in other orders", CUBLAS_STATUS_NOT_SUPPORTED,
       [&](Setup& s) { layout32(s.c, CUBLASLT_MATRIX_LAYOUT_ORDER, CUBLASLT_ORDER_ROW); }},
      {"ReLU bit mask", CUBLAS_STATUS_NOT_SUPPORTED,
       [&](Setup& s) { attr32(s.desc, CUBLASLT_MATMUL_DESC_EPILOGUE, CUBLASLT_EPILOGUE_RELU_AUX); }},
      {"alpha vector", CUBLAS_STATUS_NOT_SUPPORTED,
       [&](Setup& s) {
         attr32(s.desc, CUBLASLT_MATMUL_DESC_POINTER_MODE, CUBLASLT_POINTER_MODE_DEVICE_VECTOR);
       }},
      {"A in host memory", CUBLAS_STATUS_EXECUTION_FAILED, [](Setup&) {}, host},
      {"bias past its allocation", CUBLAS_STATUS_EXECUTION_FAILED,
       [&](Setup& s) {
         attr32(s.desc, CUBLASLT_MATMUL_DESC_EPILOGUE, CUBLASLT_EPILOGUE_BIAS);
         void* bias = dBias + 60;
         cublasLtMatmulDescSetAttribute(s.desc, CUBLASLT_MATMUL_DESC_BIAS_POINTER, &bias, sizeof bias);
       }},
  };
  for (const StatusCase& t : cases) {
    SCOPED_TRACE(t.name);
    Setup s{};
    good(s);
    t.change(s);
    const bool inPlace = std::string(t.name) == "C in place with another ld";
    cublasLtHandle_t h = t.handleOverride != nullptr ? t.handleOverride : handle;
    EXPECT_EQ(cublasLtMatmul(h, s.desc, &one, t.A != nullptr ? t.A : dA, s.a, dB, s.b, &zero,
                             inPlace ? dD : dC, s.c, dD, s.d, nullptr, nullptr, 0, nullptr),
              t.want);
    // The heuristic judges the same descriptors alike (it reads no pointer).
    if (t.want == CUBLAS_STATUS_NOT_SUPPORTED || t.want == CUBLAS_STATUS_SUCCESS) {
      cublasLtMatmulPreference_t pref;
      cublasLtMatmulPreferenceCreate(&pref);
      cublasLtMatmulHeuristicResult_t r{};
      int found = 0;
      EXPECT_EQ(cublasLtMatmulAlgoGetHeuristic(h, s.desc, s.a, s.b, s.c, s.d, pref, 1, &r, &found), t.want);
      EXPECT_EQ(cublasLtMatmulAlgoGetHeuristic(h, s.desc, s.a, s.b, s.c, s.d, pref, 0, &r, &found),
                CUBLAS_STATUS_INVALID_VALUE);
      cublasLtMatmulPreferenceDestroy(pref);
    }
    for (cublasLtMatrixLayout_t l : {s.a, s.b, s.c, s.d}) cublasLtMatrixLayoutDestroy(l);
    cublasLtMatmulDescDestroy(s.desc);
  }
  cudaFree(buffers);
}

TEST_F(CublasLt, VersionAndTexts) {
  EXPECT_EQ(cublasLtGetVersion(), size_t(CUBLAS_VERSION));
  int runtime = 0;
  ASSERT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
  EXPECT_EQ(cublasLtGetCudartVersion(), size_t(runtime));
  EXPECT_STREQ(cublasLtGetStatusName(CUBLAS_STATUS_NOT_SUPPORTED), "CUBLAS_STATUS_NOT_SUPPORTED");
  EXPECT_STRNE(cublasLtGetStatusString(CUBLAS_STATUS_INVALID_VALUE), "");
}

}  // namespace
