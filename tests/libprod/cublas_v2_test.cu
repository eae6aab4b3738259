// The CPU device's cuBLAS handle interface through cublas_v2.h: every
// routine in single and double precision against a double-precision
// reference, over tables of sizes, increments (negative and 0 where BLAS
// takes them), transposes, leading dimensions and scalars, in both pointer
// modes; memory a routine must not read holds NaN, memory it must not
// write is compared exactly; and the statuses of every call.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <cublas_v2.h>
#include <cuda_runtime.h>

#include "gate_opener.h"

namespace {

template <class T>
constexpr T kNaN = std::numeric_limits<T>::quiet_NaN();

template <class T>
constexpr double kEpsilon = std::numeric_limits<T>::epsilon();

constexpr cublasPointerMode_t kModes[] = {CUBLAS_POINTER_MODE_HOST, CUBLAS_POINTER_MODE_DEVICE};

const char* mode_name(cublasPointerMode_t mode) {
  return mode == CUBLAS_POINTER_MODE_HOST ? "host" : "device";
}

// The routines of one precision.
template <class T>
struct Api;
template <>
struct Api<float> {
  static constexpr auto axpy = &cublasSaxpy;
  static constexpr auto dot = &cublasSdot;
  static constexpr auto nrm2 = &cublasSnrm2;
  static constexpr auto scal = &cublasSscal;
  static constexpr auto asum = &cublasSasum;
  static constexpr auto iamax = &cublasIsamax;
  static constexpr auto iamin = &cublasIsamin;
  static constexpr auto copy = &cublasScopy;
  static constexpr auto swap = &cublasSswap;
  static constexpr auto gemv = &cublasSgemv;
  static constexpr auto ger = &cublasSger;
  static constexpr auto gemm = &cublasSgemm;
  static constexpr auto gemmStrided = &cublasSgemmStridedBatched;
  static constexpr auto gemmBatched = &cublasSgemmBatched;
  static constexpr auto trsm = &cublasStrsm;
};
template <>
struct Api<double> {
  static constexpr auto axpy = &cublasDaxpy;
  static constexpr auto dot = &cublasDdot;
  static constexpr auto nrm2 = &cublasDnrm2;
  static constexpr auto scal = &cublasDscal;
  static constexpr auto asum = &cublasDasum;
  static constexpr auto iamax = &cublasIdamax;
  static constexpr auto iamin = &cublasIdamin;
  static constexpr auto copy = &cublasDcopy;
  static constexpr auto swap = &cublasDswap;
  static constexpr auto gemv = &cublasDgemv;
  static constexpr auto ger = &cublasDger;
  static constexpr auto gemm = &cublasDgemm;
  static constexpr auto gemmStrided = &cublasDgemmStridedBatched;
  static constexpr auto gemmBatched = &cublasDgemmBatched;
  static constexpr auto trsm = &cublasDtrsm;
};

// Small numbers from a fixed sequence, exact in either precision.
double next_value(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<double>(static_cast<int>(state >> 24) - 128) / 16.0;
}

class CublasV2 : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_EQ(cublasCreate(&handle), CUBLAS_STATUS_SUCCESS); }
  void TearDown() override {
    for (void* p : allocations_) EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cublasDestroy(handle), CUBLAS_STATUS_SUCCESS);
  }

  // Device memory holding `host`, freed after the test.
  template <class T>
  T* upload(const std::vector<T>& host) {
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, std::max<std::size_t>(1, host.size()) * sizeof(T)), cudaSuccess);
    allocations_.push_back(p);
    EXPECT_EQ(cudaMemcpy(p, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    return static_cast<T*>(p);
  }

  template <class T>
  std::vector<T> download(const T* d, std::size_t count) {
    std::vector<T> host(count);
    EXPECT_EQ(cudaMemcpy(host.data(), d, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }

  // A scalar where the pointer mode wants it.
  template <class T>
  const T* scalar(T value, cublasPointerMode_t mode) {
    return result_place(value, mode);
  }

  // A place for a result where the pointer mode wants it, holding `start`.
  template <class T>
  T* result_place(T start, cublasPointerMode_t mode) {
    if (mode == CUBLAS_POINTER_MODE_DEVICE) return upload(std::vector<T>{start});
    host_slots_.emplace_back();
    std::memcpy(host_slots_.back().bytes, &start, sizeof(T));
    return reinterpret_cast<T*>(host_slots_.back().bytes);
  }

  template <class T>
  T read_result(const T* place, cublasPointerMode_t mode) {
    return mode == CUBLAS_POINTER_MODE_DEVICE ? download(place, 1)[0] : *place;
  }

  cublasHandle_t handle = nullptr;

 private:
  std::vector<void*> allocations_;
  struct alignas(8) Slot {
    unsigned char bytes[8];  // an int, a float or a double
  };
  std::deque<Slot> host_slots_;  // stays in place as it grows
};

// Element i of a BLAS vector of n elements with increment inc.
std::size_t element(int i, int n, int inc) {
  return inc >= 0 ? std::size_t(i) * std::size_t(inc) : std::size_t(n - 1 - i) * std::size_t(-inc);
}

std::size_t vector_length(int n, int inc) { return n <= 0 ? 1 : element(n - 1, n, inc < 0 ? -inc : inc) + 1; }

// Whether got matches expected within `tolerance` times the magnitude of
// the terms that made it, NaN included.
bool close(double got, double expected, double magnitude, double epsilon) {
  if (std::isnan(expected)) return std::isnan(got);
  return std::fabs(got - expected) <= 16 * epsilon * (magnitude + std::fabs(expected)) + 1e-300;
}

// Level 1.

struct VectorCase {
  int n, incx, incy;
};

constexpr VectorCase kVectorCases[] = {
    {1, 1, 1},   {5, 1, 1},    {7, 2, 3},   {50, 1, 1}, {33, -1, 1},
    {20, 3, -2}, {17, -4, -3}, {300, 1, 2}, {6, 0, 1},  // x of increment 0: one element, read n times
    {0, 1, 1},                                          // nothing
    {-3, 1, 1},                                         // nothing either
    {4, -1, -1},
};

template <class T>
void check_level1(CublasV2& f, const VectorCase& c, cublasPointerMode_t mode) {
  ASSERT_EQ(cublasSetPointerMode(f.handle, mode), CUBLAS_STATUS_SUCCESS);
  const std::string where = std::string(sizeof(T) == 4 ? "S" : "D") + " n=" + std::to_string(c.n) +
                            " incx=" + std::to_string(c.incx) + " incy=" + std::to_string(c.incy) + " " +
                            mode_name(mode);
  SCOPED_TRACE(where);
  const int n = c.n;
  const std::size_t xLength = vector_length(n, c.incx) + 2, yLength = vector_length(n, c.incy) + 2;
  // Distinct magnitudes, so that iamax and iamin have one answer; the gaps
  // between elements hold other values, which must stay as they are.
  std::vector<T> x(xLength), y(yLength);
  std::uint32_t state = std::uint32_t(n * 7 + c.incx * 3 + c.incy);
  for (std::size_t i = 0; i < xLength; ++i) x[i] = T((i * 37 % 101 + 1) * (i % 3 ? 1.0 : -1.0) / 8);
  for (std::size_t i = 0; i < yLength; ++i) y[i] = T(next_value(state));
  const double alpha = -1.5;

  // The reference: BLAS's loops, in double, over the same memory.
  auto X = [&](std::vector<double>& v, int i) -> double& { return v[element(i, n, c.incx)]; };
  auto Y = [&](std::vector<double>& v, int i) -> double& { return v[element(i, n, c.incy)]; };
  const std::vector<double> x0(x.begin(), x.end()), y0(y.begin(), y.end());

  const auto expect_memory = [&](const std::vector<T>& got, const std::vector<double>& want, double magnitude,
                                 const char* what) {
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(close(got[i], want[i], magnitude, kEpsilon<T>))
          << what << "[" << i << "] = " << got[i] << ", expected " << want[i];
  };
  const auto expect_result = [&](double got, double want, double magnitude, const char* what) {
    EXPECT_TRUE(close(got, want, magnitude, kEpsilon<T>)) << what << " = " << got << ", expected " << want;
  };

  {  // axpy
    std::vector<double> want = y0, copy = x0;
    for (int i = 0; i < n; ++i) Y(want, i) += alpha * X(copy, i);
    T* dx = f.upload(x);
    T* dy = f.upload(y);
    ASSERT_EQ(Api<T>::axpy(f.handle, n, f.scalar(T(alpha), mode), dx, c.incx, dy, c.incy),
              CUBLAS_STATUS_SUCCESS);
    expect_memory(f.download(dy, yLength), want, 8 * std::fabs(alpha) * (1 + std::max(n, 0)), "axpy y");
    expect_memory(f.download(dx, xLength), x0, 0, "axpy x");
  }
  {  // dot
    std::vector<double> xs = x0, ys = y0;
    double want = 0, magnitude = 0;
    for (int i = 0; i < n; ++i) {
      want += X(xs, i) * Y(ys, i);
      magnitude += std::fabs(X(xs, i) * Y(ys, i));
    }
    T* place = f.result_place(T(-7), mode);
    ASSERT_EQ(Api<T>::dot(f.handle, n, f.upload(x), c.incx, f.upload(y), c.incy, place),
              CUBLAS_STATUS_SUCCESS);
    expect_result(f.read_result(place, mode), want, magnitude, "dot");
  }
  // nrm2, asum, iamax, iamin: nothing read and 0 when n <= 0 or incx <= 0.
  const bool reduces = n > 0 && c.incx > 0;
  {
    std::vector<double> xs = x0;
    double squares = 0, sum = 0;
    int largest = 0, smallest = 0;
    for (int i = 0; reduces && i < n; ++i) {
      const double a = std::fabs(X(xs, i));
      squares += a * a;
      sum += a;
      if (i == 0 || a > std::fabs(X(xs, largest - 1))) largest = i + 1;
      if (i == 0 || a < std::fabs(X(xs, smallest - 1))) smallest = i + 1;
    }
    T* norm = f.result_place(T(-7), mode);
    T* total = f.result_place(T(-7), mode);
    int* most = f.result_place(-7, mode);
    int* least = f.result_place(-7, mode);
    const T* dx = f.upload(x);
    ASSERT_EQ(Api<T>::nrm2(f.handle, n, dx, c.incx, norm), CUBLAS_STATUS_SUCCESS);
    ASSERT_EQ(Api<T>::asum(f.handle, n, dx, c.incx, total), CUBLAS_STATUS_SUCCESS);
    ASSERT_EQ(Api<T>::iamax(f.handle, n, dx, c.incx, most), CUBLAS_STATUS_SUCCESS);
    ASSERT_EQ(Api<T>::iamin(f.handle, n, dx, c.incx, least), CUBLAS_STATUS_SUCCESS);
    expect_result(f.read_result(norm, mode), std::sqrt(squares), std::sqrt(squares), "nrm2");
    expect_result(f.read_result(total, mode), sum, sum, "asum");
    EXPECT_EQ(f.read_result(most, mode), largest) << "iamax";
    EXPECT_EQ(f.read_result(least, mode), smallest) << "iamin";
  }
  {  // scal: nothing when incx <= 0, as BLAS
    std::vector<double> want = x0;
    for (int i = 0; reduces && i < n; ++i) X(want, i) *= alpha;
    T* dx = f.upload(x);
    ASSERT_EQ(Api<T>::scal(f.handle, n, f.scalar(T(alpha), mode), dx, c.incx), CUBLAS_STATUS_SUCCESS);
    expect_memory(f.download(dx, xLength), want, 0, "scal x");
  }
  {  // copy
    std::vector<double> want = y0, xs = x0;
    for (int i = 0; i < n; ++i) Y(want, i) = X(xs, i);
    T* dy = f.upload(y);
    ASSERT_EQ(Api<T>::copy(f.handle, n, f.upload(x), c.incx, dy, c.incy), CUBLAS_STATUS_SUCCESS);
    expect_memory(f.download(dy, yLength), want, 0, "copy y");
  }
  if (c.incx != 0 && c.incy != 0) {  // swap
    std::vector<double> wantX = x0, wantY = y0;
    for (int i = 0; i < n; ++i) std::swap(X(wantX, i), Y(wantY, i));
    T* dx = f.upload(x);
    T* dy = f.upload(y);
    ASSERT_EQ(Api<T>::swap(f.handle, n, dx, c.incx, dy, c.incy), CUBLAS_STATUS_SUCCESS);
    expect_memory(f.download(dx, xLength), wantX, 0, "swap x");
    expect_memory(f.download(dy, yLength), wantY, 0, "swap y");
  }
}

TEST_F(CublasV2, LevelOneMatchesTheReference) {
  for (const VectorCase& c : kVectorCases)
    for (cublasPointerMode_t mode : kModes) {
      check_level1<float>(*this, c, mode);
      check_level1<double>(*this, c, mode);
    }
}

TEST_F(CublasV2, IamaxAndIaminTakeTheFirstOfEqualMagnitudes) {
  const std::vector<float> x = {1, -4, 4, -1, 2, 1};
  int index = 0;
  const float* dx = upload(x);
  ASSERT_EQ(cublasIsamax(handle, 6, dx, 1, &index), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(index, 2);
  ASSERT_EQ(cublasIsamin(handle, 6, dx, 1, &index), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(index, 1);
}

// A rows x cols column-major matrix with leading dimension ld; the rows
// past `rows` hold `padding`.
template <class T>
std::vector<T> matrix(int rows, int cols, int ld, std::uint32_t& state, T padding, bool fill = true) {
  std::vector<T> m(static_cast<std::size_t>(std::max(1, ld * cols)), padding);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) m[i + std::size_t(j) * ld] = fill ? T(next_value(state)) : kNaN<T>;
  return m;
}

// Level 2.

struct GemvCase {
  cublasOperation_t trans;
  int m, n, padA, incx, incy;
  double alpha, beta;
};

template <class T>
void check_gemv(CublasV2& f, const GemvCase& c, cublasPointerMode_t mode) {
  ASSERT_EQ(cublasSetPointerMode(f.handle, mode), CUBLAS_STATUS_SUCCESS);
  SCOPED_TRACE(std::string(sizeof(T) == 4 ? "S" : "D") + "gemv trans=" + std::to_string(c.trans) +
               " m=" + std::to_string(c.m) + " n=" + std::to_string(c.n) + " incx=" + std::to_string(c.incx) +
               " incy=" + std::to_string(c.incy) + " alpha=" + std::to_string(c.alpha) +
               " beta=" + std::to_string(c.beta) + " " + mode_name(mode));
  const bool plain = c.trans == CUBLAS_OP_N;
  const int xn = plain ? c.n : c.m, yn = plain ? c.m : c.n, lda = std::max(1, c.m + c.padA);
  std::uint32_t state = std::uint32_t(c.m * 31 + c.n);
  // alpha 0 reads neither A nor x, beta 0 does not read y: they hold NaN then.
  const auto A = matrix<T>(c.m, c.n, lda, state, kNaN<T>, c.alpha != 0);
  std::vector<T> x(vector_length(xn, c.incx)), y(vector_length(yn, c.incy));
  for (auto& v : x) v = c.alpha != 0 ? T(next_value(state)) : kNaN<T>;
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = T(next_value(state));
  std::vector<double> want(y.begin(), y.end());
  std::vector<double> magnitude(y.size(), 0.0);
  for (int i = 0; i < yn; ++i) {
    const std::size_t at = element(i, yn, c.incy);
    if (c.beta == 0) y[at] = kNaN<T>;
    double sum = 0;
    for (int p = 0; p < xn && c.alpha != 0; ++p) {
      const double a = plain ? A[i + std::size_t(p) * lda] : A[p + std::size_t(i) * lda];
      const double term = a * double(x[element(p, xn, c.incx)]);
      sum += term;
      magnitude[at] += std::fabs(c.alpha * term);
    }
    want[at] = (c.alpha != 0 ? c.alpha * sum : 0.0) + (c.beta != 0 ? c.beta * double(y[at]) : 0.0);
    magnitude[at] += c.beta != 0 ? std::fabs(c.beta * double(y[at])) : 0.0;
  }
  if (c.m == 0 || c.n == 0) want.assign(y.begin(), y.end());  // BLAS returns at once
  T* dy = f.upload(y);
  ASSERT_EQ(Api<T>::gemv(f.handle, c.trans, c.m, c.n, f.scalar(T(c.alpha), mode), f.upload(A), lda,
                         f.upload(x), c.incx, f.scalar(T(c.beta), mode), dy, c.incy),
            CUBLAS_STATUS_SUCCESS);
  const auto got = f.download(dy, y.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(close(got[i], want[i], magnitude[i], kEpsilon<T>))
        << "y[" << i << "] = " << got[i] << ", expected " << want[i];
}

TEST_F(CublasV2, GemvMatchesTheReference) {
  const GemvCase cases[] = {
      {CUBLAS_OP_N, 3, 4, 0, 1, 1, 1.0, 0.0},
      {CUBLAS_OP_T, 3, 4, 2, 1, 1, 2.0, 1.0},
      {CUBLAS_OP_C, 5, 2, 1, -2, 3, -1.0, 0.5},
      {CUBLAS_OP_N, 40, 33, 3, 2, -1, 0.5, -2.0},
      {CUBLAS_OP_T, 1, 70, 0, -3, -2, 1.0, 0.0},
      {CUBLAS_OP_N, 4, 5, 0, 1, 1, 0.0, 3.0},  // alpha 0: y = beta y
      {CUBLAS_OP_T, 4, 5, 0, 1, 2, 0.0, 0.0},  // y = 0, nothing read
      {CUBLAS_OP_N, 0, 5, 0, 1, 1, 1.0, 2.0},
      {CUBLAS_OP_T, 3, 0, 0, 1, 1, 1.0, 2.0},  // y untouched
  };
  for (const GemvCase& c : cases)
    for (cublasPointerMode_t mode : kModes) {
      check_gemv<float>(*this, c, mode);
      check_gemv<double>(*this, c, mode);
    }
}

struct GerCase {
  int m, n, incx, incy, padA;
  double alpha;
};

template <class T>
void check_ger(CublasV2& f, const GerCase& c, cublasPointerMode_t mode) {
  ASSERT_EQ(cublasSetPointerMode(f.handle, mode), CUBLAS_STATUS_SUCCESS);
  SCOPED_TRACE(std::string(sizeof(T) == 4 ? "S" : "D") + "ger m=" + std::to_string(c.m) + " n=" +
               std::to_string(c.n) + " incx=" + std::to_string(c.incx) + " incy=" + std::to_string(c.incy) +
               " alpha=" + std::to_string(c.alpha) + " " + mode_name(mode));
  const int lda = std::max(1, c.m + c.padA);
  std::uint32_t state = std::uint32_t(c.m * 5 + c.n);
  const auto A = matrix<T>(c.m, c.n, lda, state, T(99));
  std::vector<T> x(vector_length(c.m, c.incx)), y(vector_length(c.n, c.incy));
  for (auto& v : x) v = c.alpha != 0 ? T(next_value(state)) : kNaN<T>;
  for (auto& v : y) v = c.alpha != 0 ? T(next_value(state)) : kNaN<T>;
  std::vector<double> want(A.begin(), A.end());
  for (int j = 0; j < c.n && c.alpha != 0; ++j)
    for (int i = 0; i < c.m; ++i)
      want[i + std::size_t(j) * lda] +=
          c.alpha * double(x[element(i, c.m, c.incx)]) * double(y[element(j, c.n, c.incy)]);
  T* dA = f.upload(A);
  ASSERT_EQ(Api<T>::ger(f.handle, c.m, c.n, f.scalar(T(c.alpha), mode), f.upload(x), c.incx, f.upload(y),
                        c.incy, dA, lda),
            CUBLAS_STATUS_SUCCESS);
  const auto got = f.download(dA, A.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(close(got[i], want[i], std::fabs(want[i]) + 64, kEpsilon<T>))
        << "A[" << i << "] = " << got[i] << ", expected " << want[i];
}

TEST_F(CublasV2, GerMatchesTheReference) {
  const GerCase cases[] = {{3, 4, 1, 1, 0, 1.0}, {5, 2, -2, 3, 2, -0.5}, {33, 17, 1, -1, 1, 2.0},
                           {1, 9, 4, 1, 0, 1.0}, {4, 4, 1, 1, 0, 0.0},  // alpha 0: A stays, x and y unread
                           {0, 3, 1, 1, 0, 1.0}};
  for (const GerCase& c : cases)
    for (cublasPointerMode_t mode : kModes) {
      check_ger<float>(*this, c, mode);
      check_ger<double>(*this, c, mode);
    }
}

// Level 3: one product, computed by each of the routines that compute it.

enum class Via { gemm, strided, batched, ex };
const char* via_name(Via v) {
  switch (v) {
    case Via::gemm: return "gemm";
    case Via::strided: return "gemmStridedBatched";
    case Via::batched: return "gemmBatched";
    case Via::ex: return "GemmEx";
  }
  return "?";
}

struct GemmCase {
  cublasOperation_t ta, tb;
  int m, n, k, padA, padB, padC;
  double alpha, beta;
};

template <class T>
void check_gemm(CublasV2& f, const GemmCase& g, Via via, cublasPointerMode_t mode) {
  ASSERT_EQ(cublasSetPointerMode(f.handle, mode), CUBLAS_STATUS_SUCCESS);
  SCOPED_TRACE(std::string(sizeof(T) == 4 ? "S" : "D") + via_name(via) + " ta=" + std::to_string(g.ta) +
               " tb=" + std::to_string(g.tb) + " m=" + std::to_string(g.m) + " n=" + std::to_string(g.n) +
               " k=" + std::to_string(g.k) + " alpha=" + std::to_string(g.alpha) +
               " beta=" + std::to_string(g.beta) + " " + mode_name(mode));
  const bool transA = g.ta != CUBLAS_OP_N, transB = g.tb != CUBLAS_OP_N;
  const int aRows = transA ? g.k : g.m, aCols = transA ? g.m : g.k;
  const int bRows = transB ? g.n : g.k, bCols = transB ? g.k : g.n;
  const int lda = std::max(1, aRows + g.padA), ldb = std::max(1, bRows + g.padB),
            ldc = std::max(1, g.m + g.padC);
  const int batch = via == Via::strided || via == Via::batched ? 3 : 1;
  std::uint32_t state = std::uint32_t(g.m * 131 + g.n * 17 + g.k);
  const bool reads = g.alpha != 0 && g.k > 0;
  // Members of a batch lie one after the other, NaN between them.
  std::vector<T> A, B, C;
  for (int p = 0; p < batch; ++p) {
    const auto a = matrix<T>(aRows, aCols, lda, state, kNaN<T>, reads);
    const auto b = matrix<T>(bRows, bCols, ldb, state, kNaN<T>, reads);
    const auto c = matrix<T>(g.m, g.n, ldc, state, T(12345), g.beta != 0);
    A.insert(A.end(), a.begin(), a.end());
    B.insert(B.end(), b.begin(), b.end());
    C.insert(C.end(), c.begin(), c.end());
  }
  const std::size_t strideA = A.size() / batch, strideB = B.size() / batch, strideC = C.size() / batch;
  const T* dA = f.upload(A);
  const T* dB = f.upload(B);
  T* dC = f.upload(C);
  const T* alpha = f.scalar(T(g.alpha), mode);
  const T* beta = f.scalar(T(g.beta), mode);
  cublasStatus_t s = CUBLAS_STATUS_INTERNAL_ERROR;
  switch (via) {
    case Via::gemm:
      s = Api<T>::gemm(f.handle, g.ta, g.tb, g.m, g.n, g.k, alpha, dA, lda, dB, ldb, beta, dC, ldc);
      break;
    case Via::strided:
      s = Api<T>::gemmStrided(f.handle, g.ta, g.tb, g.m, g.n, g.k, alpha, dA, lda, strideA, dB, ldb, strideB,
                              beta, dC, ldc, strideC, batch);
      break;
    case Via::batched: {
      std::vector<const T*> as, bs;
      std::vector<T*> cs;
      for (int p = 0; p < batch; ++p) {
        as.push_back(dA + p * strideA);
        bs.push_back(dB + p * strideB);
        cs.push_back(dC + p * strideC);
      }
      s = Api<T>::gemmBatched(f.handle, g.ta, g.tb, g.m, g.n, g.k, alpha, f.upload(as), lda, f.upload(bs),
                              ldb, beta, f.upload(cs), ldc, batch);
      break;
    }
    case Via::ex:
      s = cublasGemmEx(f.handle, g.ta, g.tb, g.m, g.n, g.k, alpha, dA, CUDA_R_32F, lda, dB, CUDA_R_32F, ldb,
                       beta, dC, CUDA_R_32F, ldc, CUBLAS_COMPUTE_32F, CUBLAS_GEMM_DEFAULT);
      break;
  }
  ASSERT_EQ(s, CUBLAS_STATUS_SUCCESS);
  const auto got = f.download(dC, C.size());
  int wrong = 0;
  for (int p = 0; p < batch; ++p) {
    const T* a = A.data() + p * strideA;
    const T* b = B.data() + p * strideB;
    const T* c = C.data() + p * strideC;
    const T* r = got.data() + p * strideC;
    for (int j = 0; j < g.n; ++j) {
      for (int i = 0; i < g.m; ++i) {
        double sum = 0, magnitude = 0;
        for (int q = 0; q < g.k && reads; ++q) {
          const double x = transA ? a[q + i * lda] : a[i + q * lda];
          const double y = transB ? b[j + q * ldb] : b[q + j * ldb];
          sum += x * y;
          magnitude += std::fabs(g.alpha * x * y);
        }
        double want = reads ? g.alpha * sum : 0.0;
        if (g.beta != 0) {
          want += g.beta * double(c[i + j * ldc]);
          magnitude += std::fabs(g.beta * double(c[i + j * ldc]));
        }
        if (!close(r[i + j * ldc], want, magnitude, kEpsilon<T>) && wrong++ < 3)
          ADD_FAILURE() << "C" << p << "(" << i << ", " << j << ") = " << r[i + j * ldc] << ", expected "
                        << want;
      }
      for (int i = g.m; i < ldc; ++i)
        if (r[i + j * ldc] != T(12345) && wrong++ < 3) ADD_FAILURE() << "padding of C" << p << " written";
    }
  }
}

constexpr GemmCase kGemmCases[] = {
    {CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 9, 0, 0, 0, 1.0, 0.0},
    {CUBLAS_OP_N, CUBLAS_OP_T, 3, 4, 5, 1, 2, 0, 1.5, -0.5},
    {CUBLAS_OP_T, CUBLAS_OP_N, 3, 4, 5, 0, 1, 3, 1.5, -0.5},
    {CUBLAS_OP_C, CUBLAS_OP_T, 17, 33, 65, 3, 0, 5, -1.0, 0.0},
    {CUBLAS_OP_T, CUBLAS_OP_C, 64, 64, 64, 0, 0, 0, 0.25, 2.0},
    {CUBLAS_OP_N, CUBLAS_OP_N, 129, 7, 300, 1, 11, 2, 1.0, 1.0},
    {CUBLAS_OP_N, CUBLAS_OP_N, 4, 3, 0, 0, 0, 1, 1.0, 0.0},  // k = 0, beta 0: C = 0 unread
    {CUBLAS_OP_N, CUBLAS_OP_N, 4, 3, 0, 0, 0, 1, 1.0, 3.0},  // k = 0: C = beta C
    {CUBLAS_OP_T, CUBLAS_OP_N, 5, 6, 7, 2, 2, 2, 0.0, 0.5},  // alpha 0: A and B unread
    {CUBLAS_OP_N, CUBLAS_OP_N, 5, 6, 7, 0, 0, 0, 0.0, 0.0},
    {CUBLAS_OP_N, CUBLAS_OP_N, 0, 3, 4, 0, 0, 0, 1.0, 0.0},  // nothing to do
};

TEST_F(CublasV2, EveryProductMatchesTheReference) {
  for (const GemmCase& g : kGemmCases)
    for (cublasPointerMode_t mode : kModes) {
      for (Via via : {Via::gemm, Via::strided, Via::batched}) {
        check_gemm<float>(*this, g, via, mode);
        check_gemm<double>(*this, g, via, mode);
      }
      check_gemm<float>(*this, g, Via::ex, mode);
    }
}

TEST_F(CublasV2, StridedBatchesMayShareAnOperand) {
  // Stride 0: one A for every product.
  const std::vector<float> A = {1, 2, 3, 4}, B = {1, 0, 0, 1, 2, 0, 0, 2};
  std::vector<float> C(8, -1);
  const float one = 1, zero = 0;
  float* dC = upload(C);
  ASSERT_EQ(cublasSgemmStridedBatched(handle, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &one, upload(A), 2, 0,
                                      upload(B), 2, 4, &zero, dC, 2, 4, 2),
            CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(download(dC, 8), (std::vector<float>{1, 2, 3, 4, 2, 4, 6, 8}));
}

// Every single-precision compute type of GemmEx computes what cublasSgemm
// does (the fast ones allow less precision, never require it); the others
// are refused and leave C alone.
TEST_F(CublasV2, GemmExTakesEverySinglePrecisionComputeType) {
  constexpr int m = 5, n = 4, k = 6;
  std::uint32_t state = 7;
  std::vector<float> A(m * k), B(k * n), C(m * n);
  for (float& v : A) v = float(next_value(state));
  for (float& v : B) v = float(next_value(state));
  for (float& v : C) v = float(next_value(state));
  const float alpha = 0.75f, beta = -1.25f;
  const float* dA = upload(A);
  const float* dB = upload(B);
  float* reference = upload(C);
  ASSERT_EQ(cublasSgemm(handle, CUBLAS_OP_T, CUBLAS_OP_N, m, n, k, &alpha, dA, k, dB, k, &beta, reference, m),
            CUBLAS_STATUS_SUCCESS);
  const std::vector<float> want = download(reference, C.size());
  const std::pair<cublasComputeType_t, cublasStatus_t> types[] = {
      {CUBLAS_COMPUTE_32F, CUBLAS_STATUS_SUCCESS},
      {CUBLAS_COMPUTE_32F_PEDANTIC, CUBLAS_STATUS_SUCCESS},
      {CUBLAS_COMPUTE_32F_FAST_TF32, CUBLAS_STATUS_SUCCESS},
      {CUBLAS_COMPUTE_32F_FAST_16F, CUBLAS_STATUS_SUCCESS},
      {CUBLAS_COMPUTE_32F_FAST_16BF, CUBLAS_STATUS_SUCCESS},
      {CUBLAS_COMPUTE_64F, CUBLAS_STATUS_NOT_SUPPORTED},
      {CUBLAS_COMPUTE_16F, CUBLAS_STATUS_NOT_SUPPORTED},
      {CUBLAS_COMPUTE_32I, CUBLAS_STATUS_NOT_SUPPORTED},
  };
  for (const auto& [type, status] : types) {
    float* dC = upload(C);
    ASSERT_EQ(cublasGemmEx(handle, CUBLAS_OP_T, CUBLAS_OP_N, m, n, k, &alpha, dA, CUDA_R_32F, k, dB,
                           CUDA_R_32F, k, &beta, dC, CUDA_R_32F, m, type, CUBLAS_GEMM_DEFAULT_TENSOR_OP),
              status)
        << "compute type " << type;
    EXPECT_EQ(download(dC, C.size()), status == CUBLAS_STATUS_SUCCESS ? want : C) << "compute type " << type;
  }
}

// Waits on the host's flag, then writes the scalar and the vector a routine
// in device pointer mode reads.
__global__ void writeOperandsAfterGate(const std::atomic<int>* gate, float* alpha, float* x, int n) {
  while (gate->load() == 0) std::this_thread::yield();
  *alpha = 3.0f;
  for (int i = 0; i < n; ++i) x[i] = float(i + 1);
}

// Copies a result that cuBLAS left in device memory.
__global__ void copyResults(const float* dot, const int* index, float* out) {
  out[0] = *dot;
  out[1] = float(*index);
}

// In device pointer mode the scalars are read, and the results written, in
// the handle's stream order: a kernel before the call writes alpha, and a
// kernel after it reads the results.
TEST_F(CublasV2, DevicePointerModeScalarsAndResultsFollowTheStream) {
  constexpr int n = 32;
  std::atomic<int>* gate = nullptr;
  ASSERT_EQ(cudaHostAlloc((void**)&gate, sizeof(std::atomic<int>), cudaHostAllocDefault), cudaSuccess);
  new (gate) std::atomic<int>(0);
  float* alpha = upload(std::vector<float>{0.0f});
  float* x = upload(std::vector<float>(n, 0.0f));
  float* y = upload(std::vector<float>(n, 1.0f));
  float* dot = upload(std::vector<float>{-7.0f});
  int* index = upload(std::vector<int>{-7});
  float* out = upload(std::vector<float>(2, -7.0f));
  cudaStream_t stream;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cublasSetStream(handle, stream), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasSetPointerMode(handle, CUBLAS_POINTER_MODE_DEVICE), CUBLAS_STATUS_SUCCESS);
  writeOperandsAfterGate<<<1, 1, 0, stream>>>(gate, alpha, x, n);
  {
    // The gate opens once the routines are issued and other work has had
    // its turns: a routine that read its operands at the call reads zeros.
    cudalab::test::GateOpener opener(*gate);
    opener.call_waits([&] {
      EXPECT_EQ(cublasSaxpy(handle, n, alpha, x, 1, y, 1), CUBLAS_STATUS_SUCCESS);  // y = 3 x + 1
      EXPECT_EQ(cublasSdot(handle, n, x, 1, y, 1, dot), CUBLAS_STATUS_SUCCESS);
      EXPECT_EQ(cublasIsamax(handle, n, y, 1, index), CUBLAS_STATUS_SUCCESS);
      copyResults<<<1, 1, 0, stream>>>(dot, index, out);
    });
  }
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  float want = 0;
  for (int i = 1; i <= n; ++i) want += float(i) * float(3 * i + 1);
  EXPECT_EQ(download(out, 2), (std::vector<float>{want, float(n)}));
  ASSERT_EQ(cublasSetStream(handle, 0), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  cudaFreeHost(gate);
}

// trsm: the solution X must satisfy op(A) X = alpha B (or X op(A) = alpha B);
// the triangle of A that is not used, and a unit diagonal, hold NaN.
struct TrsmCase {
  cublasSideMode_t side;
  cublasFillMode_t uplo;
  cublasOperation_t trans;
  cublasDiagType_t diag;
  int m, n, padA, padB;
  double alpha;
};

template <class T>
void check_trsm(CublasV2& f, const TrsmCase& c, cublasPointerMode_t mode) {
  ASSERT_EQ(cublasSetPointerMode(f.handle, mode), CUBLAS_STATUS_SUCCESS);
  SCOPED_TRACE(std::string(sizeof(T) == 4 ? "S" : "D") + "trsm side=" + std::to_string(c.side) +
               " uplo=" + std::to_string(c.uplo) + " trans=" + std::to_string(c.trans) +
               " diag=" + std::to_string(c.diag) + " m=" + std::to_string(c.m) + " n=" + std::to_string(c.n) +
               " alpha=" + std::to_string(c.alpha) + " " + mode_name(mode));
  const bool left = c.side == CUBLAS_SIDE_LEFT, lower = c.uplo == CUBLAS_FILL_MODE_LOWER;
  const bool unit = c.diag == CUBLAS_DIAG_UNIT;
  const int order = left ? c.m : c.n, lda = std::max(1, order + c.padA), ldb = std::max(1, c.m + c.padB);
  std::uint32_t state = std::uint32_t(c.m * 3 + c.n);
  std::vector<T> A(std::size_t(std::max(1, lda * order)), kNaN<T>);
  for (int j = 0; j < order; ++j)
    for (int i = 0; i < order; ++i) {
      const bool stored = lower ? i > j : i < j;
      if (stored && c.alpha != 0) A[i + j * lda] = T(next_value(state) / 8);  // small: well conditioned
      if (i == j && !unit && c.alpha != 0) A[i + j * lda] = T(4 + std::fabs(next_value(state)));
    }
  const auto B = matrix<T>(c.m, c.n, ldb, state, T(777));
  T* dB = f.upload(B);
  ASSERT_EQ(Api<T>::trsm(f.handle, c.side, c.uplo, c.trans, c.diag, c.m, c.n, f.scalar(T(c.alpha), mode),
                         f.upload(A), lda, dB, ldb),
            CUBLAS_STATUS_SUCCESS);
  const auto X = f.download(dB, B.size());
  if (c.alpha == 0) {  // B = 0, exactly, without reading A
    for (int j = 0; j < c.n; ++j)
      for (int i = 0; i < c.m; ++i) EXPECT_EQ(X[i + j * ldb], T(0)) << "B(" << i << ", " << j << ")";
    return;
  }
  // The triangle as BLAS reads it.
  const auto a = [&](int i, int j) -> double {
    if (c.trans != CUBLAS_OP_N) std::swap(i, j);
    if (i == j) return unit ? 1.0 : double(A[i + j * lda]);
    return (lower ? i > j : i < j) ? double(A[i + j * lda]) : 0.0;
  };
  int wrong = 0;
  for (int j = 0; j < c.n; ++j) {
    for (int i = 0; i < c.m; ++i) {
      double product = 0, magnitude = 0;
      for (int q = 0; q < order; ++q) {
        const double term = left ? a(i, q) * double(X[q + j * ldb]) : double(X[i + q * ldb]) * a(q, j);
        product += term;
        magnitude += std::fabs(term);
      }
      const double want = c.alpha * double(B[i + j * ldb]);
      if (!close(product, want, 4 * order * magnitude, kEpsilon<T>) && wrong++ < 3)
        ADD_FAILURE() << "(op(A) X)(" << i << ", " << j << ") = " << product << ", expected " << want;
    }
    for (int i = c.m; i < ldb; ++i)
      if (X[i + j * ldb] != T(777) && wrong++ < 3) ADD_FAILURE() << "padding of B written";
  }
}

TEST_F(CublasV2, TrsmSolvesForEverySideFillTransposeAndDiagonal) {
  for (cublasSideMode_t side : {CUBLAS_SIDE_LEFT, CUBLAS_SIDE_RIGHT})
    for (cublasFillMode_t uplo : {CUBLAS_FILL_MODE_LOWER, CUBLAS_FILL_MODE_UPPER})
      for (cublasOperation_t trans : {CUBLAS_OP_N, CUBLAS_OP_T, CUBLAS_OP_C})
        for (cublasDiagType_t diag : {CUBLAS_DIAG_NON_UNIT, CUBLAS_DIAG_UNIT})
          for (cublasPointerMode_t mode : kModes) {
            const TrsmCase c{side, uplo, trans, diag, 7, 5, 1, 2, -1.5};
            check_trsm<float>(*this, c, mode);
            check_trsm<double>(*this, c, mode);
          }
}

TEST_F(CublasV2, TrsmOnShapesAndAlphaZero) {
  const TrsmCase cases[] = {
      {CUBLAS_SIDE_LEFT, CUBLAS_FILL_MODE_UPPER, CUBLAS_OP_N, CUBLAS_DIAG_NON_UNIT, 60, 3, 0, 0, 1.0},
      {CUBLAS_SIDE_RIGHT, CUBLAS_FILL_MODE_LOWER, CUBLAS_OP_T, CUBLAS_DIAG_NON_UNIT, 2, 45, 3, 0, 2.0},
      {CUBLAS_SIDE_LEFT, CUBLAS_FILL_MODE_LOWER, CUBLAS_OP_N, CUBLAS_DIAG_UNIT, 1, 1, 0, 0, 1.0},
      {CUBLAS_SIDE_LEFT, CUBLAS_FILL_MODE_LOWER, CUBLAS_OP_N, CUBLAS_DIAG_NON_UNIT, 6, 4, 1, 1,
       0.0},  // B = 0, A unread
      {CUBLAS_SIDE_RIGHT, CUBLAS_FILL_MODE_UPPER, CUBLAS_OP_N, CUBLAS_DIAG_NON_UNIT, 0, 4, 0, 0, 1.0},
  };
  for (const TrsmCase& c : cases)
    for (cublasPointerMode_t mode : kModes) {
      check_trsm<float>(*this, c, mode);
      check_trsm<double>(*this, c, mode);
    }
}

// Copies between host and device.

// Waits on the host's flag, then fills x with 1s.
__global__ void fillAfterGate(const std::atomic<int>* gate, float* x, int n) {
  while (gate->load() == 0) std::this_thread::yield();
  for (int i = 0; i < n; ++i) x[i] = 1.0f;
}

// A routine on the handle's stream follows the work issued before on that
// stream, not only the default stream's.
TEST_F(CublasV2, RoutinesFollowTheWorkOfTheHandlesStream) {
  constexpr int n = 64;
  std::atomic<int>* gate = nullptr;
  ASSERT_EQ(cudaHostAlloc((void**)&gate, sizeof(std::atomic<int>), cudaHostAllocDefault), cudaSuccess);
  new (gate) std::atomic<int>(0);
  float* x = upload(std::vector<float>(n, 0.0f));
  float* y = upload(std::vector<float>(n, 0.0f));
  cudaStream_t stream;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cublasSetStream(handle, stream), CUBLAS_STATUS_SUCCESS);
  fillAfterGate<<<1, 1, 0, stream>>>(gate, x, n);
  const float two = 2.0f;
  {
    // The gate opens once the routine is issued and other work has had its
    // turns: a routine that did not follow the fill reads zeros.
    cudalab::test::GateOpener opener(*gate);
    opener.call_waits([&] {
      EXPECT_EQ(cublasSaxpy(handle, n, &two, x, 1, y, 1), CUBLAS_STATUS_SUCCESS);  // y = 2 x, after the fill
    });
  }
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(download(y, n), std::vector<float>(n, 2.0f));
  ASSERT_EQ(cublasSetStream(handle, 0), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  cudaFreeHost(gate);
}

TEST_F(CublasV2, VectorAndMatrixCopiesWorkOnRuntimeMemory) {
  const std::vector<double> host = {1, -1, 2, -2, 3, -3, 4, -4};
  double* d = upload(std::vector<double>(8, 0.0));
  ASSERT_EQ(cublasSetVector(4, sizeof(double), host.data(), 2, d + 1, 2), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(download(d, 8), (std::vector<double>{0, 1, 0, 2, 0, 3, 0, 4}));
  std::vector<double> back(6, 9.0);
  ASSERT_EQ(cublasGetVector(2, sizeof(double), d + 1, 4, back.data(), 3), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(back, (std::vector<double>{1, 9, 9, 3, 9, 9}));
  // A 2 x 2 matrix into a runtime allocation with ld 3, and back.
  float* m = upload(std::vector<float>(6, 0.0f));
  const float four[4] = {1, 2, 3, 4};
  ASSERT_EQ(cublasSetMatrix(2, 2, sizeof(float), four, 2, m, 3), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(download(m, 6), (std::vector<float>{1, 2, 0, 3, 4, 0}));
  float got[4] = {};
  ASSERT_EQ(cublasGetMatrix(2, 2, sizeof(float), m, 3, got, 2), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(got, four, sizeof four), 0);
}

TEST_F(CublasV2, CopyStatuses) {
  float* d = upload(std::vector<float>(6, 0.0f));
  float host[12] = {};
  struct Case {
    const char* what;
    int n, elemSize, incHost, incDevice;
    const void* host;
    void* device;
    cublasStatus_t status;
  };
  const Case cases[] = {
      {"whole allocation", 6, 4, 1, 1, host, d, CUBLAS_STATUS_SUCCESS},
      {"strided inside", 3, 4, 2, 2, host, d, CUBLAS_STATUS_SUCCESS},
      {"empty", 0, 4, 1, 1, nullptr, nullptr, CUBLAS_STATUS_SUCCESS},
      {"negative n", -1, 4, 1, 1, host, d, CUBLAS_STATUS_INVALID_VALUE},
      {"element size 0", 2, 0, 1, 1, host, d, CUBLAS_STATUS_INVALID_VALUE},
      {"host increment 0", 2, 4, 0, 1, host, d, CUBLAS_STATUS_INVALID_VALUE},
      {"device increment 0", 2, 4, 1, 0, host, d, CUBLAS_STATUS_INVALID_VALUE},
      {"negative increment", 2, 4, 1, -1, host, d, CUBLAS_STATUS_INVALID_VALUE},
      {"null host", 2, 4, 1, 1, nullptr, d, CUBLAS_STATUS_INVALID_VALUE},
      {"null device", 2, 4, 1, 1, host, nullptr, CUBLAS_STATUS_INVALID_VALUE},
      {"runs past the allocation", 4, 4, 1, 2, host, d, CUBLAS_STATUS_MAPPING_ERROR},
      {"device side is host memory", 2, 4, 1, 1, host, host + 6, CUBLAS_STATUS_MAPPING_ERROR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cublasSetVector(c.n, c.elemSize, c.host, c.incHost, c.device, c.incDevice), c.status)
        << "set: " << c.what;
    EXPECT_EQ(cublasGetVector(c.n, c.elemSize, c.device, c.incDevice, const_cast<void*>(c.host), c.incHost),
              c.status)
        << "get: " << c.what;
  }
}

// Without a live handle (and without cublasInit) copies do not run.
TEST(CublasV2Handles, CopiesNeedALiveHandle) {
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 16), cudaSuccess);
  const float four[4] = {1, 2, 3, 4};
  EXPECT_EQ(cublasSetVector(4, 4, four, 1, d, 1), CUBLAS_STATUS_NOT_INITIALIZED);
  cublasHandle_t h = nullptr;
  ASSERT_EQ(cublasCreate(&h), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasSetVector(4, 4, four, 1, d, 1), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasDestroy(h), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasSetMatrix(2, 2, 4, four, 2, d, 2), CUBLAS_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

// The handle's settings.

TEST_F(CublasV2, HandleSettingsAreKeptAndReported) {
  cudaStream_t stream = reinterpret_cast<cudaStream_t>(0x10);
  ASSERT_EQ(cublasGetStream(handle, &stream), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(stream, nullptr);  // the default stream
  ASSERT_EQ(cublasSetStream(handle, reinterpret_cast<cudaStream_t>(0x10)), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasGetStream(handle, &stream), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(stream, reinterpret_cast<cudaStream_t>(0x10));
  ASSERT_EQ(cublasSetStream(handle, nullptr), CUBLAS_STATUS_SUCCESS);

  cublasPointerMode_t pointerMode = CUBLAS_POINTER_MODE_DEVICE;
  ASSERT_EQ(cublasGetPointerMode(handle, &pointerMode), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(pointerMode, CUBLAS_POINTER_MODE_HOST);
  ASSERT_EQ(cublasSetPointerMode(handle, CUBLAS_POINTER_MODE_DEVICE), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasGetPointerMode(handle, &pointerMode), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(pointerMode, CUBLAS_POINTER_MODE_DEVICE);
  EXPECT_EQ(cublasSetPointerMode(handle, static_cast<cublasPointerMode_t>(2)), CUBLAS_STATUS_INVALID_VALUE);

  cublasMath_t math = CUBLAS_PEDANTIC_MATH;
  ASSERT_EQ(cublasGetMathMode(handle, &math), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(math, CUBLAS_DEFAULT_MATH);
  const auto tf32 = static_cast<cublasMath_t>(CUBLAS_TF32_TENSOR_OP_MATH |
                                              CUBLAS_MATH_DISALLOW_REDUCED_PRECISION_REDUCTION);
  ASSERT_EQ(cublasSetMathMode(handle, tf32), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasGetMathMode(handle, &math), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(math, tf32);
  EXPECT_EQ(cublasSetMathMode(handle, static_cast<cublasMath_t>(7)), CUBLAS_STATUS_INVALID_VALUE);

  int version = 0;
  ASSERT_EQ(cublasGetVersion(handle, &version), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(version, CUBLAS_VERSION);
  EXPECT_EQ(cublasGetVersion(handle, nullptr), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasGetStream(handle, nullptr), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasGetPointerMode(handle, nullptr), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasGetMathMode(handle, nullptr), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasCreate(nullptr), CUBLAS_STATUS_INVALID_VALUE);

  EXPECT_STREQ(cublasGetStatusName(CUBLAS_STATUS_INVALID_VALUE), "CUBLAS_STATUS_INVALID_VALUE");
  EXPECT_STRNE(cublasGetStatusString(CUBLAS_STATUS_SUCCESS),
               cublasGetStatusString(CUBLAS_STATUS_NOT_SUPPORTED));
}

// Every call with a null or destroyed handle, each of its own.
TEST(CublasV2Handles, EveryCallNeedsALiveHandle) {
  cublasHandle_t destroyed = nullptr;
  ASSERT_EQ(cublasCreate(&destroyed), CUBLAS_STATUS_SUCCESS);
  cublasHandle_t live = nullptr;
  ASSERT_EQ(cublasCreate(&live), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasDestroy(destroyed), CUBLAS_STATUS_SUCCESS);
  float* f = nullptr;
  double* d = nullptr;
  ASSERT_EQ(cudaMalloc(&f, 64 * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&d, 64 * sizeof(double)), cudaSuccess);
  const float fs = 1;
  const double ds = 1;
  float fr = 0;
  double dr = 0;
  int ir = 0;
  cudaStream_t stream;
  cublasPointerMode_t pm;
  cublasMath_t mm;
  float* const fp[1] = {f};
  double* const dp[1] = {d};
  const std::vector<std::pair<const char*, std::function<cublasStatus_t(cublasHandle_t)>>> calls = {
      {"Destroy", [](cublasHandle_t h) { return cublasDestroy(h); }},
      {"GetVersion", [&](cublasHandle_t h) { return cublasGetVersion(h, &ir); }},
      {"SetStream", [](cublasHandle_t h) { return cublasSetStream(h, nullptr); }},
      {"GetStream", [&](cublasHandle_t h) { return cublasGetStream(h, &stream); }},
      {"SetPointerMode", [](cublasHandle_t h) { return cublasSetPointerMode(h, CUBLAS_POINTER_MODE_HOST); }},
      {"GetPointerMode", [&](cublasHandle_t h) { return cublasGetPointerMode(h, &pm); }},
      {"SetMathMode", [](cublasHandle_t h) { return cublasSetMathMode(h, CUBLAS_DEFAULT_MATH); }},
      {"GetMathMode", [&](cublasHandle_t h) { return cublasGetMathMode(h, &mm); }},
      {"Saxpy", [&](cublasHandle_t h) { return cublasSaxpy(h, 2, &fs, f, 1, f + 2, 1); }},
      {"Daxpy", [&](cublasHandle_t h) { return cublasDaxpy(h, 2, &ds, d, 1, d + 2, 1); }},
      {"Sdot", [&](cublasHandle_t h) { return cublasSdot(h, 2, f, 1, f, 1, &fr); }},
      {"Ddot", [&](cublasHandle_t h) { return cublasDdot(h, 2, d, 1, d, 1, &dr); }},
      {"Snrm2", [&](cublasHandle_t h) { return cublasSnrm2(h, 2, f, 1, &fr); }},
      {"Dnrm2", [&](cublasHandle_t h) { return cublasDnrm2(h, 2, d, 1, &dr); }},
      {"Sscal", [&](cublasHandle_t h) { return cublasSscal(h, 2, &fs, f, 1); }},
      {"Dscal", [&](cublasHandle_t h) { return cublasDscal(h, 2, &ds, d, 1); }},
      {"Sasum", [&](cublasHandle_t h) { return cublasSasum(h, 2, f, 1, &fr); }},
      {"Dasum", [&](cublasHandle_t h) { return cublasDasum(h, 2, d, 1, &dr); }},
      {"Isamax", [&](cublasHandle_t h) { return cublasIsamax(h, 2, f, 1, &ir); }},
      {"Idamax", [&](cublasHandle_t h) { return cublasIdamax(h, 2, d, 1, &ir); }},
      {"Isamin", [&](cublasHandle_t h) { return cublasIsamin(h, 2, f, 1, &ir); }},
      {"Idamin", [&](cublasHandle_t h) { return cublasIdamin(h, 2, d, 1, &ir); }},
      {"Scopy", [&](cublasHandle_t h) { return cublasScopy(h, 2, f, 1, f + 2, 1); }},
      {"Dcopy", [&](cublasHandle_t h) { return cublasDcopy(h, 2, d, 1, d + 2, 1); }},
      {"Sswap", [&](cublasHandle_t h) { return cublasSswap(h, 2, f, 1, f + 2, 1); }},
      {"Dswap", [&](cublasHandle_t h) { return cublasDswap(h, 2, d, 1, d + 2, 1); }},
      {"Sgemv",
       [&](cublasHandle_t h) {
         return cublasSgemv(h, CUBLAS_OP_N, 2, 2, &fs, f, 2, f + 4, 1, &fs, f + 8, 1);
       }},
      {"Dgemv",
       [&](cublasHandle_t h) {
         return cublasDgemv(h, CUBLAS_OP_N, 2, 2, &ds, d, 2, d + 4, 1, &ds, d + 8, 1);
       }},
      {"Sger", [&](cublasHandle_t h) { return cublasSger(h, 2, 2, &fs, f, 1, f + 2, 1, f + 8, 2); }},
      {"Dger", [&](cublasHandle_t h) { return cublasDger(h, 2, 2, &ds, d, 1, d + 2, 1, d + 8, 2); }},
      {"Sgemm",
       [&](cublasHandle_t h) {
         return cublasSgemm(h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &fs, f, 2, f + 4, 2, &fs, f + 8, 2);
       }},
      {"Dgemm",
       [&](cublasHandle_t h) {
         return cublasDgemm(h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &ds, d, 2, d + 4, 2, &ds, d + 8, 2);
       }},
      {"SgemmStridedBatched",
       [&](cublasHandle_t h) {
         return cublasSgemmStridedBatched(h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &fs, f, 2, 4, f + 8, 2, 4,
                                          &fs, f + 16, 2, 4, 2);
       }},
      {"DgemmStridedBatched",
       [&](cublasHandle_t h) {
         return cublasDgemmStridedBatched(h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &ds, d, 2, 4, d + 8, 2, 4,
                                          &ds, d + 16, 2, 4, 2);
       }},
      {"SgemmBatched",
       [&](cublasHandle_t h) {
         return cublasSgemmBatched(h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &fs, fp, 2, fp, 2, &fs, fp, 2, 1);
       }},
      {"DgemmBatched",
       [&](cublasHandle_t h) {
         return cublasDgemmBatched(h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &ds, dp, 2, dp, 2, &ds, dp, 2, 1);
       }},
      {"Strsm",
       [&](cublasHandle_t h) {
         return cublasStrsm(h, CUBLAS_SIDE_LEFT, CUBLAS_FILL_MODE_LOWER, CUBLAS_OP_N, CUBLAS_DIAG_UNIT, 2, 2,
                            &fs, f, 2, f + 4, 2);
       }},
      {"Dtrsm",
       [&](cublasHandle_t h) {
         return cublasDtrsm(h, CUBLAS_SIDE_LEFT, CUBLAS_FILL_MODE_LOWER, CUBLAS_OP_N, CUBLAS_DIAG_UNIT, 2, 2,
                            &ds, d, 2, d + 4, 2);
       }},
      {"GemmEx",
       [&](cublasHandle_t h) {
         return cublasGemmEx(h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &fs, f, CUDA_R_32F, 2, f + 4, CUDA_R_32F,
                             2, &fs, f + 8, CUDA_R_32F, 2, CUBLAS_COMPUTE_32F, CUBLAS_GEMM_DEFAULT);
       }},
  };
  for (const auto& [what, call] : calls) {
    EXPECT_EQ(call(nullptr), CUBLAS_STATUS_NOT_INITIALIZED) << what << " with a null handle";
    EXPECT_EQ(call(destroyed), CUBLAS_STATUS_NOT_INITIALIZED) << what << " with a destroyed handle";
  }
  EXPECT_EQ(cublasDestroy(live), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cudaFree(f), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

// Bad arguments: what each call refuses, and that it then does nothing.
TEST_F(CublasV2, BadArgumentsAreRefusedAndChangeNothing) {
  std::vector<float> values(64);
  for (int i = 0; i < 64; ++i) values[i] = float(i % 7 + 1);
  float* f = upload(values);
  float* small = upload(std::vector<float>(4, 1.0f));
  float host[64] = {};
  const float one = 1;
  float r = -7;
  int ir = -7;
  void* freed = nullptr;
  ASSERT_EQ(cudaMalloc(&freed, 64), cudaSuccess);
  ASSERT_EQ(cudaFree(freed), cudaSuccess);
  float* const good[1] = {f};
  float* const* devicePointers = upload(std::vector<float*>{f});
  float* const* deviceBad = upload(std::vector<float*>{host});
  constexpr cublasStatus_t INVALID = CUBLAS_STATUS_INVALID_VALUE, FAULT = CUBLAS_STATUS_EXECUTION_FAILED,
                           UNSUPPORTED = CUBLAS_STATUS_NOT_SUPPORTED;
  const auto N = CUBLAS_OP_N, T = CUBLAS_OP_T, conj = CUBLAS_OP_CONJG;
  const auto bad_op = static_cast<cublasOperation_t>(9);
  const auto L = CUBLAS_SIDE_LEFT;
  const auto lower = CUBLAS_FILL_MODE_LOWER;
  const auto nonunit = CUBLAS_DIAG_NON_UNIT;
  const auto R = CUDA_R_32F;
  const auto c32 = CUBLAS_COMPUTE_32F;
  const auto algo = CUBLAS_GEMM_DEFAULT;
  const std::vector<std::tuple<const char*, std::function<cublasStatus_t()>, cublasStatus_t>> cases = {
      {"axpy x host memory", [&] { return cublasSaxpy(handle, 4, &one, host, 1, f, 1); }, FAULT},
      {"axpy y freed", [&] { return cublasSaxpy(handle, 4, &one, f, 1, static_cast<float*>(freed), 1); },
       FAULT},
      {"axpy y past its allocation", [&] { return cublasSaxpy(handle, 3, &one, f, 1, small, 2); }, FAULT},
      {"axpy null alpha", [&] { return cublasSaxpy(handle, 4, nullptr, f, 1, f + 8, 1); }, INVALID},
      {"dot null result", [&] { return cublasSdot(handle, 4, f, 1, f, 1, nullptr); }, INVALID},
      {"dot x past its allocation, negative increment",
       [&] { return cublasSdot(handle, 3, small, -2, f, 1, &r); }, FAULT},
      {"nrm2 x host memory", [&] { return cublasSnrm2(handle, 4, host, 1, &r); }, FAULT},
      {"iamax x host memory", [&] { return cublasIsamax(handle, 4, host, 1, &ir); }, FAULT},
      {"scal x host memory", [&] { return cublasSscal(handle, 4, &one, host, 1); }, FAULT},
      {"copy y host memory", [&] { return cublasScopy(handle, 4, f, 1, host, 1); }, FAULT},
      {"swap x host memory", [&] { return cublasSswap(handle, 4, host, 1, f + 8, 1); }, FAULT},
      {"gemv unknown trans",
       [&] { return cublasSgemv(handle, bad_op, 2, 2, &one, f, 2, f, 1, &one, f + 8, 1); }, INVALID},
      {"gemv conjugate only",
       [&] { return cublasSgemv(handle, conj, 2, 2, &one, f, 2, f, 1, &one, f + 8, 1); }, INVALID},
      {"gemv negative m", [&] { return cublasSgemv(handle, N, -1, 2, &one, f, 2, f, 1, &one, f + 8, 1); },
       INVALID},
      {"gemv negative n", [&] { return cublasSgemv(handle, N, 2, -1, &one, f, 2, f, 1, &one, f + 8, 1); },
       INVALID},
      {"gemv lda below m", [&] { return cublasSgemv(handle, N, 3, 2, &one, f, 2, f, 1, &one, f + 8, 1); },
       INVALID},
      {"gemv incx 0", [&] { return cublasSgemv(handle, N, 2, 2, &one, f, 2, f, 0, &one, f + 8, 1); },
       INVALID},
      {"gemv incy 0", [&] { return cublasSgemv(handle, N, 2, 2, &one, f, 2, f, 1, &one, f + 8, 0); },
       INVALID},
      {"gemv A host memory",
       [&] { return cublasSgemv(handle, T, 2, 2, &one, host, 2, f, 1, &one, f + 8, 1); }, FAULT},
      {"gemv null beta", [&] { return cublasSgemv(handle, N, 2, 2, &one, f, 2, f, 1, nullptr, f + 8, 1); },
       INVALID},
      {"ger negative m", [&] { return cublasSger(handle, -1, 2, &one, f, 1, f, 1, f + 8, 2); }, INVALID},
      {"ger incx 0", [&] { return cublasSger(handle, 2, 2, &one, f, 0, f, 1, f + 8, 2); }, INVALID},
      {"ger incy 0", [&] { return cublasSger(handle, 2, 2, &one, f, 1, f, 0, f + 8, 2); }, INVALID},
      {"ger lda below m", [&] { return cublasSger(handle, 3, 2, &one, f, 1, f, 1, f + 8, 2); }, INVALID},
      {"ger A host memory", [&] { return cublasSger(handle, 2, 2, &one, f, 1, f, 1, host, 2); }, FAULT},
      {"gemm unknown transa",
       [&] { return cublasSgemm(handle, bad_op, N, 2, 2, 2, &one, f, 2, f, 2, &one, f + 8, 2); }, INVALID},
      {"gemm negative k",
       [&] { return cublasSgemm(handle, N, N, 2, 2, -1, &one, f, 2, f, 2, &one, f + 8, 2); }, INVALID},
      {"gemm lda below k when transposed",
       [&] { return cublasSgemm(handle, T, N, 2, 2, 4, &one, f, 2, f, 4, &one, f + 8, 2); }, INVALID},
      {"gemm ldb below k",
       [&] { return cublasSgemm(handle, N, N, 2, 2, 4, &one, f, 2, f, 3, &one, f + 8, 2); }, INVALID},
      {"gemm ldc below m",
       [&] { return cublasSgemm(handle, N, N, 2, 2, 2, &one, f, 2, f, 2, &one, f + 8, 1); }, INVALID},
      {"gemm ldc 0 with m 0",
       [&] { return cublasSgemm(handle, N, N, 0, 2, 2, &one, f, 1, f, 2, &one, f + 8, 0); }, INVALID},
      {"gemm C host memory",
       [&] { return cublasSgemm(handle, N, N, 2, 2, 2, &one, f, 2, f, 2, &one, host, 2); }, FAULT},
      {"gemm B runs past",
       [&] { return cublasSgemm(handle, N, N, 2, 2, 2, &one, f, 2, small + 1, 2, &one, f + 8, 2); }, FAULT},
      {"strided negative batch",
       [&] {
         return cublasSgemmStridedBatched(handle, N, N, 2, 2, 2, &one, f, 2, 4, f, 2, 4, &one, f + 8, 2, 4,
                                          -1);
       },
       INVALID},
      {"strided last C runs past",
       [&] {
         return cublasSgemmStridedBatched(handle, N, N, 2, 2, 2, &one, f, 2, 0, f, 2, 0, &one, f + 8, 2, 16,
                                          5);
       },
       FAULT},
      {"batched pointer arrays on the host",
       [&] { return cublasSgemmBatched(handle, N, N, 2, 2, 2, &one, good, 2, good, 2, &one, good, 2, 1); },
       FAULT},
      {"batched a member in host memory",
       [&] {
         return cublasSgemmBatched(handle, N, N, 2, 2, 2, &one, devicePointers, 2, devicePointers, 2, &one,
                                   deviceBad, 2, 1);
       },
       FAULT},
      {"batched negative batch",
       [&] {
         return cublasSgemmBatched(handle, N, N, 2, 2, 2, &one, devicePointers, 2, devicePointers, 2, &one,
                                   devicePointers, 2, -1);
       },
       INVALID},
      {"trsm unknown side",
       [&] {
         return cublasStrsm(handle, static_cast<cublasSideMode_t>(2), lower, N, nonunit, 2, 2, &one, f, 2,
                            f + 8, 2);
       },
       INVALID},
      {"trsm full fill",
       [&] { return cublasStrsm(handle, L, CUBLAS_FILL_MODE_FULL, N, nonunit, 2, 2, &one, f, 2, f + 8, 2); },
       INVALID},
      {"trsm unknown diag",
       [&] {
         return cublasStrsm(handle, L, lower, N, static_cast<cublasDiagType_t>(5), 2, 2, &one, f, 2, f + 8,
                            2);
       },
       INVALID},
      {"trsm lda below m on the left",
       [&] { return cublasStrsm(handle, L, lower, N, nonunit, 3, 1, &one, f, 2, f + 8, 3); }, INVALID},
      {"trsm lda below n on the right",
       [&] { return cublasStrsm(handle, CUBLAS_SIDE_RIGHT, lower, N, nonunit, 1, 3, &one, f, 2, f + 8, 1); },
       INVALID},
      {"trsm ldb below m",
       [&] { return cublasStrsm(handle, L, lower, N, nonunit, 2, 2, &one, f, 2, f + 8, 1); }, INVALID},
      {"trsm A host memory",
       [&] { return cublasStrsm(handle, L, lower, N, nonunit, 2, 2, &one, host, 2, f + 8, 2); }, FAULT},
      {"GemmEx half inputs into bfloat16",
       [&] {
         return cublasGemmEx(handle, N, N, 2, 2, 2, &one, f, CUDA_R_16F, 2, f, CUDA_R_16F, 2, &one, f + 8,
                             CUDA_R_16BF, 2, c32, algo);
       },
       UNSUPPORTED},
      {"GemmEx double output",
       [&] {
         return cublasGemmEx(handle, N, N, 2, 2, 2, &one, f, R, 2, f, R, 2, &one, f + 8, CUDA_R_64F, 2, c32,
                             algo);
       },
       UNSUPPORTED},
      {"GemmEx half compute",
       [&] {
         return cublasGemmEx(handle, N, N, 2, 2, 2, &one, f, R, 2, f, R, 2, &one, f + 8, R, 2,
                             CUBLAS_COMPUTE_16F, algo);
       },
       UNSUPPORTED},
      {"GemmEx unknown algorithm",
       [&] {
         return cublasGemmEx(handle, N, N, 2, 2, 2, &one, f, R, 2, f, R, 2, &one, f + 8, R, 2, c32,
                             static_cast<cublasGemmAlgo_t>(50));
       },
       INVALID},
      {"GemmEx ldc below m",
       [&] {
         return cublasGemmEx(handle, N, N, 2, 2, 2, &one, f, R, 2, f, R, 2, &one, f + 8, R, 1, c32, algo);
       },
       INVALID},
  };
  for (const auto& [what, call, status] : cases) {
    EXPECT_EQ(call(), status) << what;
    EXPECT_EQ(download(f, 64), values) << what << ": changed device memory";
  }
  EXPECT_EQ(r, -7.0f);
  EXPECT_EQ(ir, -7);
  // In device mode, scalars and results in host memory are what a GPU's kernel faults on.
  ASSERT_EQ(cublasSetPointerMode(handle, CUBLAS_POINTER_MODE_DEVICE), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasSaxpy(handle, 4, &one, f, 1, f + 8, 1), FAULT);
  EXPECT_EQ(cublasSdot(handle, 4, f, 1, f, 1, &r), FAULT);
  EXPECT_EQ(cublasIsamin(handle, 4, f, 1, &ir), FAULT);
  EXPECT_EQ(cublasSgemm(handle, N, N, 2, 2, 2, f, f, 2, f, 2, &one, f + 8, 2), FAULT);
  EXPECT_EQ(download(f, 64), values);
  EXPECT_EQ(r, -7.0f);
  EXPECT_EQ(ir, -7);
}

// Work issued to the device before a call is done when the call reads its operands.
__global__ void fill(float* x, int n, float value) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) x[i] = value;
}

TEST_F(CublasV2, CallsFollowTheKernelsIssuedBefore) {
  constexpr int n = 1 << 16;
  float* x = upload(std::vector<float>(n, 0.0f));
  for (cudaStream_t stream : {static_cast<cudaStream_t>(nullptr), reinterpret_cast<cudaStream_t>(0x10)}) {
    ASSERT_EQ(cublasSetStream(handle, stream), CUBLAS_STATUS_SUCCESS);
    fill<<<n / 256, 256>>>(x, n, 2.0f);
    float sum = 0;
    ASSERT_EQ(cublasSasum(handle, n, x, 1, &sum), CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(sum, 2.0f * n);
    fill<<<n / 256, 256>>>(x, n, 0.0f);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  }
}

}  // namespace
