// cuBLAS's calls with their types named (cublasGemmEx, cublasGemmBatchedEx,
// cublasGemmStridedBatchedEx, cublasDotEx, cublasAxpyEx, cublasNrm2Ex,
// cublasScalEx): each type combination of cuBLAS's table against a
// double-precision reference, the single and double ones bit for bit
// against the plain calls, and the statuses of the others.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <cublas_v2.h>
#include <cuda_bf16.h>
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#include "typed_memory.h"

namespace {

using namespace typed_memory;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double value(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return double(int((state >> 24) % 15) - 7) / 4.0;
}

class CublasEx : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cublasCreate(&handle), CUBLAS_STATUS_SUCCESS); }
  void TearDown() override { EXPECT_EQ(cublasDestroy(handle), CUBLAS_STATUS_SUCCESS); }
  cublasHandle_t handle = nullptr;
};

struct GemmTypes {
  cudaDataType ab, c;
  cublasComputeType_t compute;
  cudaDataType scale;
};
constexpr GemmTypes kGemmTypes[] = {
    {CUDA_R_16F, CUDA_R_16F, CUBLAS_COMPUTE_16F, CUDA_R_16F},
    {CUDA_R_16F, CUDA_R_16F, CUBLAS_COMPUTE_16F_PEDANTIC, CUDA_R_16F},
    {CUDA_R_32F, CUDA_R_32F, CUBLAS_COMPUTE_32F, CUDA_R_32F},
    {CUDA_R_32F, CUDA_R_32F, CUBLAS_COMPUTE_32F_FAST_TF32, CUDA_R_32F},
    {CUDA_R_32F, CUDA_R_32F, CUBLAS_COMPUTE_32F_FAST_16F, CUDA_R_32F},
    {CUDA_R_32F, CUDA_R_32F, CUBLAS_COMPUTE_32F_FAST_16BF, CUDA_R_32F},
    {CUDA_R_16F, CUDA_R_16F, CUBLAS_COMPUTE_32F, CUDA_R_32F},
    {CUDA_R_16F, CUDA_R_32F, CUBLAS_COMPUTE_32F, CUDA_R_32F},
    {CUDA_R_16BF, CUDA_R_16BF, CUBLAS_COMPUTE_32F, CUDA_R_32F},
    {CUDA_R_16BF, CUDA_R_32F, CUBLAS_COMPUTE_32F_PEDANTIC, CUDA_R_32F},
    {CUDA_R_8I, CUDA_R_32F, CUBLAS_COMPUTE_32F, CUDA_R_32F},
    {CUDA_R_64F, CUDA_R_64F, CUBLAS_COMPUTE_64F, CUDA_R_64F},
    {CUDA_R_64F, CUDA_R_64F, CUBLAS_COMPUTE_64F_PEDANTIC, CUDA_R_64F},
    {CUDA_R_8I, CUDA_R_32I, CUBLAS_COMPUTE_32I, CUDA_R_32I},
    {CUDA_R_8I, CUDA_R_32I, CUBLAS_COMPUTE_32I_PEDANTIC, CUDA_R_32I},
};

enum class Call { one, strided, batched };

struct GemmCase {
  GemmTypes types;
  Call call = Call::one;
  cublasOperation_t ta = CUBLAS_OP_N, tb = CUBLAS_OP_N;
  double alpha = 2, beta = 3;
  bool devicePointers = false;
  std::string name() const {
    std::string s = std::string(type_name(types.ab)) + "->" + type_name(types.c) + " compute " +
                    std::to_string(int(types.compute));
    s += call == Call::one ? " GemmEx" : call == Call::strided ? " GemmStridedBatchedEx" : " GemmBatchedEx";
    if (ta != CUBLAS_OP_N) s += " A^T";
    if (tb != CUBLAS_OP_N) s += " B^T";
    if (beta == 0) s += " beta 0, C NaN";
    if (devicePointers) s += " device scalars";
    return s;
  }
};

void run_gemm(cublasHandle_t handle, const GemmCase& c) {
  SCOPED_TRACE(c.name());
  constexpr int m = 5, n = 4, k = 6, batch = 3;
  const bool ta = c.ta != CUBLAS_OP_N, tb = c.tb != CUBLAS_OP_N;
  const int aRows = ta ? k : m, aCols = ta ? m : k, bRows = tb ? n : k, bCols = tb ? k : n;
  const int lda = aRows + 1, ldb = bRows + 2, ldc = m + 1;
  const long long strideA = lda * aCols + 3, strideB = ldb * bCols + 1, strideC = ldc * n + 2;
  const int members = c.call == Call::one ? 1 : batch;
  const bool integers = c.types.c == CUDA_R_32I;
  std::uint32_t state = 99;
  Typed A(c.types.ab, strideA * members), B(c.types.ab, strideB * members), C(c.types.c, strideC * members);
  for (std::size_t i = 0; i < A.size(); ++i)
    A.set(i, integers || c.types.ab == CUDA_R_8I ? int(value(state) * 16) : value(state));
  for (std::size_t i = 0; i < B.size(); ++i)
    B.set(i, integers || c.types.ab == CUDA_R_8I ? int(value(state) * 16) : value(state));
  for (std::size_t i = 0; i < C.size(); ++i)
    C.set(i, c.beta == 0 ? kNaN : (integers ? int(value(state) * 4) : value(state)));
  DeviceBuffer dA(A), dB(B), dC(C);
  Typed scalars(c.types.scale, 2);
  scalars.set(0, c.alpha);
  scalars.set(1, c.beta);
  DeviceBuffer dScalars(scalars);
  ASSERT_EQ(
      cublasSetPointerMode(handle, c.devicePointers ? CUBLAS_POINTER_MODE_DEVICE : CUBLAS_POINTER_MODE_HOST),
      CUBLAS_STATUS_SUCCESS);
  const unsigned char* base =
      c.devicePointers ? static_cast<const unsigned char*>(dScalars.p) : scalars.bytes.data();
  const void* alpha = base;
  const void* beta = base + type_size(c.types.scale);
  const auto at = [&](void* p, long long stride, int q, cudaDataType t) {
    return static_cast<void*>(static_cast<unsigned char*>(p) + std::size_t(stride) * q * type_size(t));
  };
  cublasStatus_t status;
  if (c.call == Call::one) {
    status = cublasGemmEx(handle, c.ta, c.tb, m, n, k, alpha, dA.p, c.types.ab, lda, dB.p, c.types.ab, ldb,
                          beta, dC.p, c.types.c, ldc, c.types.compute, CUBLAS_GEMM_DEFAULT);
  } else if (c.call == Call::strided) {
    status = cublasGemmStridedBatchedEx(handle, c.ta, c.tb, m, n, k, alpha, dA.p, c.types.ab, lda, strideA,
                                        dB.p, c.types.ab, ldb, strideB, beta, dC.p, c.types.c, ldc, strideC,
                                        batch, c.types.compute, CUBLAS_GEMM_DEFAULT);
  } else {
    std::vector<const void*> as, bs;
    std::vector<void*> cs;
    for (int q = 0; q < batch; ++q) {
      as.push_back(at(dA.p, strideA, q, c.types.ab));
      bs.push_back(at(dB.p, strideB, q, c.types.ab));
      cs.push_back(at(dC.p, strideC, q, c.types.c));
    }
    void* arrays;
    ASSERT_EQ(cudaMalloc(&arrays, 3 * batch * sizeof(void*)), cudaSuccess);
    auto** dAs = static_cast<const void**>(arrays);
    const void** dBs = dAs + batch;
    void** dCs = static_cast<void**>(arrays) + 2 * batch;
    ASSERT_EQ(cudaMemcpy(dAs, as.data(), batch * sizeof(void*), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(dBs, bs.data(), batch * sizeof(void*), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(dCs, cs.data(), batch * sizeof(void*), cudaMemcpyHostToDevice), cudaSuccess);
    status = cublasGemmBatchedEx(handle, c.ta, c.tb, m, n, k, alpha, dAs, c.types.ab, lda, dBs, c.types.ab,
                                 ldb, beta, dCs, c.types.c, ldc, batch, c.types.compute, CUBLAS_GEMM_DEFAULT);
    cudaFree(arrays);
  }
  ASSERT_EQ(status, CUBLAS_STATUS_SUCCESS);
  cublasSetPointerMode(handle, CUBLAS_POINTER_MODE_HOST);
  const Typed got = dC.read(c.types.c);
  int wrong = 0;
  for (int q = 0; q < members; ++q)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) {
        double want = 0, magnitude = 1;
        for (int p = 0; p < k; ++p) {
          const double a = A.get(q * strideA + (ta ? i * lda + p : p * lda + i));
          const double b = B.get(q * strideB + (tb ? p * ldb + j : j * ldb + p));
          want += a * b;
          magnitude += std::fabs(a * b);
        }
        want *= c.alpha;
        magnitude *= std::fabs(c.alpha);
        const std::size_t ci = q * strideC + j * ldc + i;
        if (c.beta != 0) want += c.beta * C.get(ci);
        const double computeEps =
            c.types.ab == CUDA_R_64F                                                                  ? 1e-15
            : c.types.compute == CUBLAS_COMPUTE_16F || c.types.compute == CUBLAS_COMPUTE_16F_PEDANTIC ? 1e-3
                                                                                                      : 1e-6;
        const double tolerance =
            integers ? 0 : 2 * type_epsilon(c.types.c) * std::fabs(want) + computeEps * magnitude;
        if (!(std::fabs(got.get(ci) - want) <= tolerance) && wrong++ < 5)
          ADD_FAILURE() << "C(" << i << ", " << j << ") of member " << q << ": " << got.get(ci) << ", want "
                        << want;
      }
  // Nothing else of C is written.
  for (std::size_t i = 0; i < C.size(); ++i) {
    const std::size_t inMember = i % std::size_t(strideC);
    const bool element = i / std::size_t(strideC) < std::size_t(members) && inMember < std::size_t(ldc * n) &&
                         int(inMember % ldc) < m;
    if (!element && !(got.get(i) == C.get(i) || (std::isnan(got.get(i)) && std::isnan(C.get(i)))) &&
        wrong++ < 5)
      ADD_FAILURE() << "C's element " << i << " outside the product written";
  }
}

TEST_F(CublasEx, GemmOfEveryTypeCombinationMatchesTheReference) {
  for (const GemmTypes& t : kGemmTypes)
    for (const Call call : {Call::one, Call::strided, Call::batched}) {
      GemmCase c;
      c.types = t;
      c.call = call;
      run_gemm(handle, c);
      c.ta = CUBLAS_OP_T;
      run_gemm(handle, c);
      c.tb = CUBLAS_OP_T;
      c.ta = CUBLAS_OP_N;
      run_gemm(handle, c);
      c.beta = 0;
      run_gemm(handle, c);
      c.beta = 3;
      c.devicePointers = true;
      run_gemm(handle, c);
    }
}

// Where the operation is cublasSgemm's or cublasDgemm's, the bits are too.
TEST_F(CublasEx, SingleAndDoubleProductsHaveThePlainCallsBits) {
  constexpr int m = 37, n = 29, k = 41;
  std::uint32_t state = 5;
  std::vector<float> a(m * k), b(k * n), c(m * n);
  for (float& x : a) x = float(value(state)) / 3;
  for (float& x : b) x = float(value(state)) / 7;
  for (float& x : c) x = float(value(state)) / 5;
  std::vector<double> ad(a.begin(), a.end()), bd(b.begin(), b.end()), cd(c.begin(), c.end());
  float *fa, *fb, *fc, *fc2;
  double *da, *db, *dc, *dc2;
  cudaMalloc(&fa, a.size() * 4), cudaMalloc(&fb, b.size() * 4), cudaMalloc(&fc, c.size() * 4),
      cudaMalloc(&fc2, c.size() * 4);
  cudaMalloc(&da, a.size() * 8), cudaMalloc(&db, b.size() * 8), cudaMalloc(&dc, c.size() * 8),
      cudaMalloc(&dc2, c.size() * 8);
  cudaMemcpy(fa, a.data(), a.size() * 4, cudaMemcpyHostToDevice);
  cudaMemcpy(fb, b.data(), b.size() * 4, cudaMemcpyHostToDevice);
  cudaMemcpy(fc, c.data(), c.size() * 4, cudaMemcpyHostToDevice);
  cudaMemcpy(fc2, c.data(), c.size() * 4, cudaMemcpyHostToDevice);
  cudaMemcpy(da, ad.data(), ad.size() * 8, cudaMemcpyHostToDevice);
  cudaMemcpy(db, bd.data(), bd.size() * 8, cudaMemcpyHostToDevice);
  cudaMemcpy(dc, cd.data(), cd.size() * 8, cudaMemcpyHostToDevice);
  cudaMemcpy(dc2, cd.data(), cd.size() * 8, cudaMemcpyHostToDevice);
  const float fAlpha = 1.25f, fBeta = -0.5f;
  const double dAlpha = 1.25, dBeta = -0.5;
  ASSERT_EQ(cublasSgemm(handle, CUBLAS_OP_N, CUBLAS_OP_N, m, n, k, &fAlpha, fa, m, fb, k, &fBeta, fc, m),
            CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasGemmEx(handle, CUBLAS_OP_N, CUBLAS_OP_N, m, n, k, &fAlpha, fa, CUDA_R_32F, m, fb,
                         CUDA_R_32F, k, &fBeta, fc2, CUDA_R_32F, m, CUBLAS_COMPUTE_32F, CUBLAS_GEMM_DEFAULT),
            CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasDgemm(handle, CUBLAS_OP_N, CUBLAS_OP_N, m, n, k, &dAlpha, da, m, db, k, &dBeta, dc, m),
            CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasGemmStridedBatchedEx(handle, CUBLAS_OP_N, CUBLAS_OP_N, m, n, k, &dAlpha, da, CUDA_R_64F, m,
                                       0, db, CUDA_R_64F, k, 0, &dBeta, dc2, CUDA_R_64F, m, 0, 1,
                                       CUBLAS_COMPUTE_64F, CUBLAS_GEMM_DEFAULT),
            CUBLAS_STATUS_SUCCESS);
  std::vector<float> f1(c.size()), f2(c.size());
  std::vector<double> d1(c.size()), d2(c.size());
  cudaMemcpy(f1.data(), fc, c.size() * 4, cudaMemcpyDeviceToHost);
  cudaMemcpy(f2.data(), fc2, c.size() * 4, cudaMemcpyDeviceToHost);
  cudaMemcpy(d1.data(), dc, c.size() * 8, cudaMemcpyDeviceToHost);
  cudaMemcpy(d2.data(), dc2, c.size() * 8, cudaMemcpyDeviceToHost);
  EXPECT_EQ(std::memcmp(f1.data(), f2.data(), c.size() * 4), 0);
  EXPECT_EQ(std::memcmp(d1.data(), d2.data(), c.size() * 8), 0);
  for (void* p : std::initializer_list<void*>{fa, fb, fc, fc2, da, db, dc, dc2}) cudaFree(p);
}

// The level 1 calls of each type: 16-bit ones against the reference, single
// and double ones with the plain calls' bits.
TEST_F(CublasEx, LevelOneCallsOfEveryType) {
  constexpr int n = 23;
  for (const cudaDataType t : {CUDA_R_16F, CUDA_R_16BF, CUDA_R_32F, CUDA_R_64F}) {
    for (const int inc : {1, 2, -3}) {
      SCOPED_TRACE(std::string(type_name(t)) + " inc " + std::to_string(inc));
      const cudaDataType exec = t == CUDA_R_64F ? CUDA_R_64F : CUDA_R_32F;
      const std::size_t span = std::size_t(n - 1) * std::size_t(std::abs(inc)) + 1;
      const int incy = inc < 0 ? 1 : inc;  // a negative x walked against a positive y
      std::uint32_t state = 17;
      Typed x(t, span), y(t, span);
      for (std::size_t i = 0; i < span; ++i) x.set(i, value(state)), y.set(i, value(state));
      DeviceBuffer dx(x), dy(y);
      const auto element = [&](int i) {
        return inc >= 0 ? std::size_t(i) * inc : std::size_t(n - 1 - i) * -inc;
      };
      const auto yElement = [&](int i) { return std::size_t(i) * incy; };
      const double tol = 4 * type_epsilon(t) * n + 1e-6;
      Typed alpha(exec, 1);
      alpha.set(0, 1.5);
      // dot
      Typed result(t, 1);
      ASSERT_EQ(cublasDotEx(handle, n, dx.p, t, inc, dy.p, t, incy, result.bytes.data(), t, exec),
                CUBLAS_STATUS_SUCCESS);
      double want = 0;
      for (int i = 0; i < n; ++i) want += x.get(element(i)) * y.get(yElement(i));
      EXPECT_NEAR(result.get(0), want, tol * (1 + std::fabs(want)));
      // nrm2 (a positive increment only: otherwise 0)
      double squares = 0;
      for (int i = 0; i < n; ++i) squares += x.get(element(i)) * x.get(element(i));
      ASSERT_EQ(cublasNrm2Ex(handle, n, dx.p, t, inc, result.bytes.data(), t, exec), CUBLAS_STATUS_SUCCESS);
      EXPECT_NEAR(result.get(0), inc > 0 ? std::sqrt(squares) : 0.0, tol * (1 + std::sqrt(squares)));
      // axpy: y = alpha x + y
      ASSERT_EQ(cublasAxpyEx(handle, n, alpha.bytes.data(), exec, dx.p, t, inc, dy.p, t, incy, exec),
                CUBLAS_STATUS_SUCCESS);
      Typed gotY = dy.read(t);
      for (int i = 0; i < n; ++i) {
        const double w = 1.5 * x.get(element(i)) + y.get(yElement(i));
        EXPECT_NEAR(gotY.get(yElement(i)), w, 2 * type_epsilon(t) * (1 + std::fabs(w))) << "axpy " << i;
      }
      // scal: x = alpha x
      ASSERT_EQ(cublasScalEx(handle, n, alpha.bytes.data(), exec, dx.p, t, inc, exec), CUBLAS_STATUS_SUCCESS);
      Typed gotX = dx.read(t);
      for (int i = 0; i < n; ++i) {
        const double w = inc > 0 ? 1.5 * x.get(element(i)) : x.get(element(i));  // scal ignores incx <= 0
        EXPECT_NEAR(gotX.get(element(i)), w, 2 * type_epsilon(t) * (1 + std::fabs(w))) << "scal " << i;
      }
      if (t == CUDA_R_32F || t == CUDA_R_64F) {
        // The plain calls on the original vectors give the same bits.
        DeviceBuffer px(x), py(y);
        Typed plain(t, 1), ex(t, 1);
        if (t == CUDA_R_32F) {
          const float a = 1.5f;
          cublasSdot(handle, n, static_cast<float*>(px.p), inc, static_cast<float*>(py.p), incy,
                     reinterpret_cast<float*>(plain.bytes.data()));
          cublasDotEx(handle, n, px.p, t, inc, py.p, t, incy, ex.bytes.data(), t, exec);
          EXPECT_EQ(std::memcmp(plain.bytes.data(), ex.bytes.data(), 4), 0) << "dot";
          cublasSnrm2(handle, n, static_cast<float*>(px.p), inc,
                      reinterpret_cast<float*>(plain.bytes.data()));
          cublasNrm2Ex(handle, n, px.p, t, inc, ex.bytes.data(), t, exec);
          EXPECT_EQ(std::memcmp(plain.bytes.data(), ex.bytes.data(), 4), 0) << "nrm2";
          DeviceBuffer qy(y);
          cublasSaxpy(handle, n, &a, static_cast<float*>(px.p), inc, static_cast<float*>(py.p), incy);
          cublasAxpyEx(handle, n, &a, exec, px.p, t, inc, qy.p, t, incy, exec);
          EXPECT_EQ(std::memcmp(py.read(t).bytes.data(), qy.read(t).bytes.data(), py.bytes), 0) << "axpy";
        } else {
          const double a = 1.5;
          cublasDdot(handle, n, static_cast<double*>(px.p), inc, static_cast<double*>(py.p), incy,
                     reinterpret_cast<double*>(plain.bytes.data()));
          cublasDotEx(handle, n, px.p, t, inc, py.p, t, incy, ex.bytes.data(), t, exec);
          EXPECT_EQ(std::memcmp(plain.bytes.data(), ex.bytes.data(), 8), 0) << "dot";
          DeviceBuffer qx(x);
          cublasDscal(handle, n, &a, static_cast<double*>(px.p), inc);
          cublasScalEx(handle, n, &a, exec, qx.p, t, inc, exec);
          EXPECT_EQ(std::memcmp(px.read(t).bytes.data(), qx.read(t).bytes.data(), px.bytes), 0) << "scal";
        }
      }
    }
  }
}

TEST_F(CublasEx, StatusesOfOtherTypesAndBadOperands) {
  float* f;
  ASSERT_EQ(cudaMalloc(&f, 64 * sizeof(float)), cudaSuccess);
  const float one = 1;
  float host[16] = {};
  const auto N = CUBLAS_OP_N;
  const auto algo = CUBLAS_GEMM_DEFAULT;
  struct Case {
    const char* what;
    cublasStatus_t status;
    std::function<cublasStatus_t()> call;
  };
  const Case cases[] = {
      {"A and B of two types", CUBLAS_STATUS_NOT_SUPPORTED,
       [&] {
         return cublasGemmEx(handle, N, N, 2, 2, 2, &one, f, CUDA_R_16F, 2, f, CUDA_R_32F, 2, &one, f + 8,
                             CUDA_R_32F, 2, CUBLAS_COMPUTE_32F, algo);
       }},
      {"half into bfloat16", CUBLAS_STATUS_NOT_SUPPORTED,
       [&] {
         return cublasGemmEx(handle, N, N, 2, 2, 2, &one, f, CUDA_R_16F, 2, f, CUDA_R_16F, 2, &one, f + 8,
                             CUDA_R_16BF, 2, CUBLAS_COMPUTE_32F, algo);
       }},
      {"bfloat16 with half compute", CUBLAS_STATUS_NOT_SUPPORTED,
       [&] {
         return cublasGemmEx(handle, N, N, 2, 2, 2, &one, f, CUDA_R_16BF, 2, f, CUDA_R_16BF, 2, &one, f + 8,
                             CUDA_R_16BF, 2, CUBLAS_COMPUTE_16F, algo);
       }},
      {"8-bit into 8-bit", CUBLAS_STATUS_NOT_SUPPORTED,
       [&] {
         return cublasGemmEx(handle, N, N, 2, 2, 2, &one, f, CUDA_R_8I, 2, f, CUDA_R_8I, 2, &one, f + 8,
                             CUDA_R_8I, 2, CUBLAS_COMPUTE_32I, algo);
       }},
      {"complex", CUBLAS_STATUS_NOT_SUPPORTED,
       [&] {
         return cublasGemmStridedBatchedEx(handle, N, N, 2, 2, 2, &one, f, CUDA_C_32F, 2, 0, f, CUDA_C_32F, 2,
                                           0, &one, f + 8, CUDA_C_32F, 2, 0, 1, CUBLAS_COMPUTE_32F, algo);
       }},
      {"fast compute with half operands", CUBLAS_STATUS_NOT_SUPPORTED,
       [&] {
         return cublasGemmBatchedEx(handle, N, N, 2, 2, 2, &one, nullptr, CUDA_R_16F, 2, nullptr, CUDA_R_16F,
                                    2, &one, nullptr, CUDA_R_16F, 2, 1, CUBLAS_COMPUTE_32F_FAST_16F, algo);
       }},
      {"ldc below m", CUBLAS_STATUS_INVALID_VALUE,
       [&] {
         return cublasGemmEx(handle, N, N, 2, 2, 2, &one, f, CUDA_R_16F, 2, f, CUDA_R_16F, 2, &one, f + 8,
                             CUDA_R_16F, 1, CUBLAS_COMPUTE_32F, algo);
       }},
      {"negative batch", CUBLAS_STATUS_INVALID_VALUE,
       [&] {
         return cublasGemmStridedBatchedEx(handle, N, N, 2, 2, 2, &one, f, CUDA_R_16F, 2, 4, f, CUDA_R_16F, 2,
                                           4, &one, f + 8, CUDA_R_16F, 2, 4, -1, CUBLAS_COMPUTE_32F, algo);
       }},
      {"half A in host memory", CUBLAS_STATUS_EXECUTION_FAILED,
       [&] {
         return cublasGemmEx(handle, N, N, 2, 2, 2, &one, host, CUDA_R_16F, 2, f, CUDA_R_16F, 2, &one, f + 8,
                             CUDA_R_16F, 2, CUBLAS_COMPUTE_32F, algo);
       }},
      {"strided member past the allocation", CUBLAS_STATUS_EXECUTION_FAILED,
       [&] {
         return cublasGemmStridedBatchedEx(handle, N, N, 2, 2, 2, &one, f, CUDA_R_16BF, 2, 200, f,
                                           CUDA_R_16BF, 2, 0, &one, f + 8, CUDA_R_32F, 2, 0, 2,
                                           CUBLAS_COMPUTE_32F, algo);
       }},
      {"pointer array in host memory", CUBLAS_STATUS_EXECUTION_FAILED,
       [&] {
         void* arrays[1] = {f};
         return cublasGemmBatchedEx(handle, N, N, 2, 2, 2, &one, arrays, CUDA_R_16F, 2, arrays, CUDA_R_16F, 2,
                                    &one, arrays, CUDA_R_32F, 2, 1, CUBLAS_COMPUTE_32F, algo);
       }},
      {"dot of two types", CUBLAS_STATUS_NOT_SUPPORTED,
       [&] {
         return cublasDotEx(handle, 2, f, CUDA_R_16F, 1, f, CUDA_R_32F, 1, host, CUDA_R_16F, CUDA_R_32F);
       }},
      {"dot executed in half", CUBLAS_STATUS_NOT_SUPPORTED,
       [&] {
         return cublasDotEx(handle, 2, f, CUDA_R_16F, 1, f, CUDA_R_16F, 1, host, CUDA_R_16F, CUDA_R_16F);
       }},
      {"axpy with a double alpha for floats", CUBLAS_STATUS_NOT_SUPPORTED,
       [&] {
         return cublasAxpyEx(handle, 2, &one, CUDA_R_64F, f, CUDA_R_32F, 1, f + 8, CUDA_R_32F, 1, CUDA_R_32F);
       }},
      {"nrm2 of integers", CUBLAS_STATUS_NOT_SUPPORTED,
       [&] { return cublasNrm2Ex(handle, 2, f, CUDA_R_8I, 1, host, CUDA_R_8I, CUDA_R_32F); }},
      {"scal of half x in host memory", CUBLAS_STATUS_EXECUTION_FAILED,
       [&] { return cublasScalEx(handle, 2, &one, CUDA_R_32F, host, CUDA_R_16F, 1, CUDA_R_32F); }},
      {"dot of bfloat16 past the allocation", CUBLAS_STATUS_EXECUTION_FAILED,
       [&] {
         return cublasDotEx(handle, 200, f, CUDA_R_16BF, 1, f, CUDA_R_16BF, 1, host, CUDA_R_16BF, CUDA_R_32F);
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.status) << c.what;
  cudaFree(f);
}

// The 64-bit forms are their 32-bit calls, and refuse what int cannot hold.
TEST_F(CublasEx, SixtyFourBitFormsAreTheirThirtyTwoBitCalls) {
  const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float* f;
  ASSERT_EQ(cudaMalloc(&f, 64 * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(f, values, sizeof values, cudaMemcpyHostToDevice), cudaSuccess);
  float dot = 0, dot64 = 0, norm = 0, norm64 = 0;
  ASSERT_EQ(cublasDotEx(handle, 4, f, CUDA_R_32F, 1, f + 4, CUDA_R_32F, 1, &dot, CUDA_R_32F, CUDA_R_32F),
            CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasDotEx_64(handle, 4, f, CUDA_R_32F, 1, f + 4, CUDA_R_32F, 1, &dot64, CUDA_R_32F, CUDA_R_32F),
            CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(dot, 70.0f);
  EXPECT_EQ(dot64, dot);
  ASSERT_EQ(cublasNrm2Ex(handle, 8, f, CUDA_R_32F, 1, &norm, CUDA_R_32F, CUDA_R_32F), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasNrm2Ex_64(handle, 8, f, CUDA_R_32F, 1, &norm64, CUDA_R_32F, CUDA_R_32F),
            CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(norm64, norm);
  const float two = 2, one = 1, zero = 0;
  ASSERT_EQ(cublasScalEx_64(handle, 2, &two, CUDA_R_32F, f, CUDA_R_32F, 1, CUDA_R_32F),
            CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasAxpyEx_64(handle, 2, &two, CUDA_R_32F, f, CUDA_R_32F, 1, f + 2, CUDA_R_32F, 1, CUDA_R_32F),
            CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasGemmStridedBatchedEx_64(handle, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &one, f, CUDA_R_32F, 2,
                                          0, f, CUDA_R_32F, 2, 0, &zero, f + 8, CUDA_R_32F, 2, 4, 2,
                                          CUBLAS_COMPUTE_32F, CUBLAS_GEMM_DEFAULT),
            CUBLAS_STATUS_SUCCESS);
  float got[16];
  ASSERT_EQ(cudaMemcpy(got, f, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  // x = [2 4], then y = 2 x + [3 4] = [7 12]; A = [2 7; 4 12] column-major, C = A A in both members.
  const float want[16] = {2, 4, 7, 12, 5, 6, 7, 8, 32, 56, 98, 172, 32, 56, 98, 172};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], want[i]) << i;
  const int64_t big = int64_t(1) << 31;
  EXPECT_EQ(cublasDotEx_64(handle, big, f, CUDA_R_32F, 1, f, CUDA_R_32F, 1, &dot, CUDA_R_32F, CUDA_R_32F),
            CUBLAS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(cublasGemmBatchedEx_64(handle, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &one, nullptr, CUDA_R_32F, 2,
                                   nullptr, CUDA_R_32F, 2, &zero, nullptr, CUDA_R_32F, 2, big,
                                   CUBLAS_COMPUTE_32F, CUBLAS_GEMM_DEFAULT),
            CUBLAS_STATUS_NOT_SUPPORTED);
  cudaFree(f);
}

}  // namespace
