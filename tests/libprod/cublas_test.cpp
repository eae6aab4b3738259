// The CPU device's cuBLAS through its public API: SGEMM against a reference
// on a table of shapes, flags, leading dimensions and scalars, strided
// copies, and the statuses of every call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <cublas.h>
#include <cuda_runtime.h>

#include <strings.h>

extern "C" char* openblas_get_corename(void);

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// A float holds 12345 exactly, so the checks may compare with ==, and next_value, which stays
// between -8 and 8, cannot produce it by chance.
constexpr float kUntouched = 12345.0f;  // fills memory a call must not write

// Gives each test a started library and a list of blocks to free. A test that shuts the library
// down must start it again before it ends, or the frees in TearDown fail.
class Cublas : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_EQ(cublasInit(), CUBLAS_STATUS_SUCCESS); }
  // The blocks go before the shutdown, because cublasFree reports CUBLAS_STATUS_NOT_INITIALIZED
  // afterwards.
  void TearDown() override {
    for (void* p : blocks_) EXPECT_EQ(cublasFree(p), CUBLAS_STATUS_SUCCESS);
    cublasShutdown();
  }

  // A device block of `count` floats, freed after the test.
  float* alloc(int count) {
    void* p = nullptr;
    // EXPECT is used because ASSERT returns without a value, which a function returning a pointer
    // cannot do. A failed allocation is thus recorded and the test goes on.
    EXPECT_EQ(cublasAlloc(count, sizeof(float), &p), CUBLAS_STATUS_SUCCESS);
    // A null pointer may enter the list, since cublasFree accepts null.
    blocks_.push_back(p);
    return static_cast<float*>(p);
  }

  // A device copy of a host matrix of `ld` rows (padding included).
  float* upload(const std::vector<float>& host, int ld) {
    // The size must be a multiple of ld, or the one-element vector that matrix() gives for an
    // empty matrix. With ld 3 that vector yields 1 / 3 = 0 columns, so one float is allocated and
    // nothing is copied. ld must be at least 1.
    const int cols = static_cast<int>(host.size()) / ld;
    float* d = alloc(static_cast<int>(host.size()));
    // Passing ld as the row count copies the padding too, so the device holds the same NaN or
    // marker values between columns as the host.
    EXPECT_EQ(cublasSetMatrix(ld, cols, sizeof(float), host.data(), ld, d, ld), CUBLAS_STATUS_SUCCESS);
    return d;
  }

 private:
  std::vector<void*> blocks_;
};

// Small whole-ish numbers from a fixed sequence.
float next_value(std::uint32_t& state) {
  // The unsigned arithmetic wraps modulo 2^32, which makes the sequence the same on every
  // platform. The caller's state advances with each call.
  state = state * 1664525u + 1013904223u;
  // The top byte, 0 to 255, becomes a multiple of 1/16 from -8 to 7.9375, which a float holds
  // exactly. A top byte of 200 gives (200 - 128) / 16 = 4.5.
  return static_cast<float>(static_cast<int>(state >> 24) - 128) / 16.0f;
}

// A rows x cols column-major matrix with leading dimension ld; the rows
// past `rows` of every column hold `padding`.
std::vector<float> matrix(int rows, int cols, int ld, std::uint32_t& state, float padding, bool fill = true) {
  // At least one element is kept, so that an empty matrix still has storage to point to and upload
  // still allocates a block.
  std::vector<float> m(static_cast<std::size_t>(std::max(1, ld * cols)), padding);
  // With fill false the stored elements become NaN and the state does not advance; the padding
  // keeps its own value either way.
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) m[i + j * ld] = fill ? next_value(state) : kNaN;
  return m;
}

// One product to check. The leading dimensions are given as extra rows so that they follow the
// stored shape: with tb 'T', n 150, k 90 and padB 1, B is stored as 150 x 90 with ldb 151.
struct Gemm {
  char ta, tb;
  int m, n, k;
  int padA, padB, padC;  // leading dimension minus the stored row count
  float alpha, beta;
  bool nanOperands = false;  // A and B hold NaN: only a product that reads them shows it
};

// Runs one product on the device and compares it with a plain triple loop in double precision,
// then checks that the padding of C is unchanged. A failed ASSERT leaves this function only, so
// the caller goes on to its next case.
void check_gemm(Cublas& fixture, const Gemm& g) {
  const bool transA = g.ta != 'n' && g.ta != 'N', transB = g.tb != 'n' && g.tb != 'N';
  // The stored shape is the reverse of the operand's shape when the flag transposes it. For real
  // numbers the conjugate flags 'c' and 'C' mean the same as 't'.
  const int aRows = transA ? g.k : g.m, aCols = transA ? g.m : g.k;
  const int bRows = transB ? g.n : g.k, bCols = transB ? g.k : g.n;
  // BLAS wants a leading dimension of at least 1 even for a matrix without rows, as in the case
  // with m = 0.
  const int lda = std::max(1, aRows + g.padA), ldb = std::max(1, bRows + g.padB),
            ldc = std::max(1, g.m + g.padC);
  // The seed comes from the sizes, so a failing case repeats with the same numbers; 2, 2, 9 gives
  // 262 + 34 + 9 = 305. The three matrices draw from one sequence in turn, so their order here
  // decides their contents.
  std::uint32_t state = static_cast<std::uint32_t>(g.m * 131 + g.n * 17 + g.k);
  // Padding of the operands is NaN: reading it would show in the product.
  const auto A = matrix(aRows, aCols, lda, state, kNaN, !g.nanOperands);
  const auto B = matrix(bRows, bCols, ldb, state, kNaN, !g.nanOperands);
  // With beta 0, C starts as NaN: the product must not read it.
  const auto C = matrix(g.m, g.n, ldc, state, kUntouched, g.beta != 0.0f);

  float* dA = fixture.upload(A, lda);
  float* dB = fixture.upload(B, ldb);
  float* dC = fixture.upload(C, ldc);
  cublasSgemm(g.ta, g.tb, g.m, g.n, g.k, g.alpha, dA, lda, dB, ldb, g.beta, dC, ldc);
  // cublasSgemm returns no status, so its failure has to be fetched separately before the result
  // means anything.
  ASSERT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
  std::vector<float> result(C.size(), 0.0f);
  // All ldc rows are fetched, not just m, so that the padding can be checked as well.
  ASSERT_EQ(cublasGetMatrix(ldc, g.n, sizeof(float), dC, ldc, result.data(), ldc), CUBLAS_STATUS_SUCCESS);

  const std::string where = std::string("transa=") + g.ta + " transb=" + g.tb + " m=" + std::to_string(g.m) +
                            " n=" + std::to_string(g.n) + " k=" + std::to_string(g.k) +
                            " alpha=" + std::to_string(g.alpha) + " beta=" + std::to_string(g.beta);
  // Counts wrong elements and padding together, so that a broken product prints at most three
  // failures instead of one for each element.
  int wrong = 0;
  for (int j = 0; j < g.n; ++j) {
    for (int i = 0; i < g.m; ++i) {
      double sum = 0, magnitude = 0;
      for (int p = 0; p < g.k; ++p) {
        // A transposed operand swaps the roles of row and column: element (i, p) of the operand is
        // stored at row p, column i.
        const double a = transA ? A[p + i * lda] : A[i + p * lda];
        const double b = transB ? B[j + p * ldb] : B[p + j * ldb];
        sum += a * b;
        // The sum of absolute terms scales the tolerance, because large terms may cancel. For 64
        // and -64 the sum is 0, but the magnitude is 128, which allows an error of about 0.00128.
        magnitude += std::fabs(a * b);
      }
      // With alpha 0, BLAS reads neither A nor B.
      double expected = g.alpha == 0.0f ? 0.0 : g.alpha * sum;
      // Zero is chosen rather than multiplied in, since 0 times a NaN sum is still NaN and would
      // make both the expected value and the tolerance useless.
      magnitude = g.alpha == 0.0f ? 0.0 : std::fabs(g.alpha) * magnitude;
      // With beta 0 the host's C holds NaN, so adding its product with beta would spoil the
      // expected value.
      if (g.beta != 0.0f) {
        expected += g.beta * double(C[i + j * ldc]);
        magnitude += std::fabs(g.beta * double(C[i + j * ldc]));
      }
      const double got = result[i + j * ldc];
      // The negated comparison also catches NaN, for which every ordered comparison is false. The
      // count rises only for a wrong element, because && stops at the first false operand. The
      // constant 1e-6 leaves room where the magnitude is 0.
      if (!(std::fabs(got - expected) <= 1e-5 * magnitude + 1e-6) && wrong++ < 3)
        ADD_FAILURE() << where << ": C(" << i << ", " << j << ") = " << got << ", expected " << expected;
    }
    // Rows m to ldc - 1 were uploaded with the marker and must come back exactly equal to it.
    for (int i = g.m; i < ldc; ++i)
      if (result[i + j * ldc] != kUntouched && wrong++ < 3)
        ADD_FAILURE() << where << ": padding of C written at (" << i << ", " << j << ")";
  }
}

// The tests run once for each OpenBLAS core type the processor can execute;
// OpenBLAS quietly ignores a core type it does not know.
TEST(OpenBLAS, RunsTheCoreTypeItIsGiven) {
  const char* wanted = std::getenv("OPENBLAS_CORETYPE");
  if (wanted == nullptr || *wanted == '\0') GTEST_SKIP() << "OPENBLAS_CORETYPE is not set";
  // The comparison ignores case, so the variable may be spelled either way.
  EXPECT_EQ(strcasecmp(openblas_get_corename(), wanted), 0)
      << "asked for " << wanted << ", running " << openblas_get_corename();
}

extern "C" int openblas_get_num_threads(void);

// Products run on the CPU device's workers (one multiprocessor each), not
// on a second pool of one thread per core.
TEST_F(Cublas, OpenBlasRunsOnTheDevicesWorkerCount) {
  if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr || std::getenv("OMP_NUM_THREADS") != nullptr)
    GTEST_SKIP() << "OpenBLAS was given a thread count of its own";
  cudaDeviceProp prop;
  ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
  EXPECT_EQ(openblas_get_num_threads(), prop.multiProcessorCount);
}

TEST_F(Cublas, SgemmMatchesTheReferenceForEveryFlagPair) {
  // A std::string is walked rather than the literal, whose closing NUL would be tried as a flag
  // too. The sizes 3, 4 and 5 all differ, so swapping two dimensions cannot go unnoticed across
  // the 36 pairs.
  for (char ta : std::string("nNtTcC"))
    for (char tb : std::string("nNtTcC")) check_gemm(*this, {ta, tb, 3, 4, 5, 1, 2, 0, 1.5f, -0.5f});
}

TEST_F(Cublas, SgemmMatchesTheReferenceOnShapesLeadingDimensionsAndScalars) {
  const Gemm cases[] = {
      {'n', 'n', 2, 2, 9, 0, 0, 0, 1.0f, 0.0f},  // the shapes libprod uses
      {'n', 'n', 1, 1, 1, 0, 0, 0, 2.0f, 0.0f},
      {'n', 't', 1, 50, 3, 4, 0, 0, 1.0f, 1.0f},
      {'t', 'n', 50, 1, 3, 0, 7, 3, 1.0f, 1.0f},
      {'n', 'n', 17, 33, 65, 3, 0, 5, -1.0f, 0.0f},
      {'t', 't', 64, 64, 64, 0, 0, 0, 0.25f, 2.0f},
      {'C', 'n', 129, 7, 300, 1, 11, 2, 1.0f, 0.0f},
      {'n', 'T', 200, 150, 90, 0, 1, 0, 1.0f, -1.0f},
      {'n', 'n', 4, 3, 0, 0, 0, 1, 1.0f, 0.0f},         // k = 0, beta 0: C becomes 0 without being read
      {'n', 'n', 4, 3, 0, 0, 0, 1, 1.0f, 3.0f},         // k = 0: C = beta * C
      {'t', 'n', 5, 6, 7, 2, 2, 2, 0.0f, 0.5f},         // alpha 0: C = beta * C
      {'n', 'n', 5, 6, 7, 0, 0, 0, 0.0f, 0.0f},         // alpha 0, beta 0: C = 0
      {'n', 'n', 5, 6, 7, 0, 0, 0, 0.0f, 0.0f, true},   // ... exact zeros though A and B hold NaN
      {'t', 'n', 5, 6, 7, 1, 0, 0, 0.0f, -2.0f, true},  // ... and C = beta * C
      {'n', 'n', 0, 3, 4, 0, 0, 0, 1.0f, 0.0f},         // m = 0: nothing to compute or write
      {'n', 'n', 3, 0, 4, 0, 0, 0, 1.0f, 0.0f},         // n = 0
  };
  for (const Gemm& g : cases) check_gemm(*this, g);
}

TEST_F(Cublas, StridedCopiesMoveTheMatrixAndNothingElse) {
  // A 2 x 3 matrix: host ld 5 -> device ld 3 -> host ld 4.
  std::vector<float> source(15, kNaN);
  // The value 10 * i + j names its own row and column, so a misplaced element can be recognised.
  // Rows 2 to 4 stay NaN, which equals nothing and would fail the comparison if copied.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 2; ++i) source[i + j * 5] = float(10 * i + j);
  float* d = alloc(9);
  std::vector<float> untouched(9, kUntouched);
  // The whole 3 x 3 block gets the marker first; the 2 x 3 copy that follows must leave the third
  // row of each column alone.
  ASSERT_EQ(cublasSetMatrix(3, 3, sizeof(float), untouched.data(), 3, d, 3), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasSetMatrix(2, 3, sizeof(float), source.data(), 5, d, 3), CUBLAS_STATUS_SUCCESS);
  std::vector<float> device(9), back(12, -1.0f);
  ASSERT_EQ(cublasGetMatrix(3, 3, sizeof(float), d, 3, device.data(), 3), CUBLAS_STATUS_SUCCESS);
  // The host columns are 4 apart but only 2 rows are copied, so the last two entries of each
  // column keep their -1.
  ASSERT_EQ(cublasGetMatrix(2, 3, sizeof(float), d, 3, back.data(), 4), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(device, (std::vector<float>{0, 10, kUntouched, 1, 11, kUntouched, 2, 12, kUntouched}));
  EXPECT_EQ(back, (std::vector<float>{0, 10, -1, -1, 1, 11, -1, -1, 2, 12, -1, -1}));
  // Elements of another size: 2 x 2 doubles into a block allocated as 8-byte elements.
  void* d8 = nullptr;
  // This block bypasses alloc(), which counts in floats, and must therefore be freed by hand
  // below.
  ASSERT_EQ(cublasAlloc(4, sizeof(double), &d8), CUBLAS_STATUS_SUCCESS);
  const double pair[4] = {1.5, -2.5, 3.5, 4.25};
  double got[4] = {};
  ASSERT_EQ(cublasSetMatrix(2, 2, sizeof(double), pair, 2, d8, 2), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasGetMatrix(2, 2, sizeof(double), d8, 2, got, 2), CUBLAS_STATUS_SUCCESS);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], pair[i]);
  EXPECT_EQ(cublasFree(d8), CUBLAS_STATUS_SUCCESS);
}

TEST_F(Cublas, EveryCallOutsideInitAndShutdownIsNotInitialised) {
  float* d = alloc(4);
  float host[4] = {};
  // Undoes the start made by SetUp while the block d is still allocated, so the calls below are
  // given a real block and can only be refused for the library's state.
  ASSERT_EQ(cublasShutdown(), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasShutdown(), CUBLAS_STATUS_NOT_INITIALIZED);
  void* p = nullptr;
  EXPECT_EQ(cublasAlloc(4, 4, &p), CUBLAS_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cublasSetMatrix(2, 2, 4, host, 2, d, 2), CUBLAS_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(cublasGetMatrix(2, 2, 4, d, 2, host, 2), CUBLAS_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(cublasFree(d), CUBLAS_STATUS_NOT_INITIALIZED);
  // The arguments would be valid in a started library; the failure is kept for the next
  // cublasGetError.
  cublasSgemm('n', 'n', 2, 2, 2, 1.0f, d, 2, d, 2, 0.0f, d, 2);
  EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_NOT_INITIALIZED);
  // Started again, the library has no error pending and still knows the block.
  ASSERT_EQ(cublasInit(), CUBLAS_STATUS_SUCCESS);
  // Starting a library that is already running succeeds too. It must be running when the test
  // ends, for TearDown has d to free.
  EXPECT_EQ(cublasInit(), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasSetMatrix(2, 2, 4, host, 2, d, 2), CUBLAS_STATUS_SUCCESS);
}

TEST_F(Cublas, AllocAndFreeStatuses) {
  // The pointer holds its own address, a value no allocation can return, so a write by a refused
  // call would show.
  void* p = &p;
  EXPECT_EQ(cublasAlloc(-1, 4, &p), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasAlloc(4, 0, &p), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasAlloc(4, -4, &p), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasAlloc(4, 4, nullptr), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(p, &p);  // untouched by a refused call
  // An empty allocation succeeds and stores null, replacing the address that was there.
  EXPECT_EQ(cublasAlloc(0, 4, &p), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(p, nullptr);
  // More than the device holds.
  EXPECT_EQ(cublasAlloc(std::numeric_limits<int>::max(), 8, &p), CUBLAS_STATUS_ALLOC_FAILED);

  EXPECT_EQ(cublasFree(nullptr), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasAlloc(4, 4, &p), CUBLAS_STATUS_SUCCESS);
  // The address lies inside the 16-byte block, so knowing the block is not enough: its start is
  // required. The refusal leaves it allocated, as the next free shows.
  EXPECT_EQ(cublasFree(static_cast<char*>(p) + 4), CUBLAS_STATUS_INVALID_VALUE);  // not a block's start
  EXPECT_EQ(cublasFree(p), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasFree(p), CUBLAS_STATUS_INVALID_VALUE);  // twice
  void* runtimeBlock = nullptr;
  ASSERT_EQ(cudaMalloc(&runtimeBlock, 16), cudaSuccess);
  EXPECT_EQ(cublasFree(runtimeBlock), CUBLAS_STATUS_INVALID_VALUE);  // not the library's
  EXPECT_EQ(cudaFree(runtimeBlock), cudaSuccess);                    // and left alone
  // A block from cublasAlloc is device memory of the runtime.
  float* d = alloc(4);
  const float four[4] = {1, 2, 3, 4};
  float back[4] = {};
  // The block is filled through the runtime and read back through the library, as a single column
  // of four floats.
  ASSERT_EQ(cudaMemcpy(d, four, sizeof four, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cublasGetMatrix(4, 1, 4, d, 4, back, 4), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(back[3], 4.0f);
}

TEST_F(Cublas, CopyStatuses) {
  float* d = alloc(6);  // room for a 2 x 3 matrix with ld 2
  // Twelve floats are what the largest cases need: 2 x 3 elements of 8 bytes take 48 bytes, and
  // six floats starting at host + 6 end exactly at the end.
  float host[12] = {};
  void* runtimeBlock = nullptr;
  ASSERT_EQ(cudaMalloc(&runtimeBlock, 64), cudaSuccess);
  struct Case {
    const char* what;
    int rows, cols, elemSize;
    const void* host;
    int ldHost;
    void* device;
    int ldDevice;
    cublasStatus_t status;
  };
  // The block holds 6 floats, and a copy reaches (cols - 1) * ld + rows elements from its start.
  // With ld 2 a 2 x 3 matrix needs 6, so starting at d + 1 is one too many; with ld 3 it needs 2 *
  // 3 + 2 = 8. The 1 x 2 sub-matrix at d + 1 touches floats 1 and 3 and fits. In the last case the
  // byte count is near 2^90, which must not wrap into a small size that seems to fit.
  const Case cases[] = {
      {"whole block", 2, 3, 4, host, 2, d, 2, CUBLAS_STATUS_SUCCESS},
      {"sub-matrix inside the block", 1, 2, 4, host, 1, d + 1, 2, CUBLAS_STATUS_SUCCESS},
      {"empty, nothing checked beyond sizes", 0, 3, 4, nullptr, 1, nullptr, 1, CUBLAS_STATUS_SUCCESS},
      {"negative rows", -1, 3, 4, host, 2, d, 2, CUBLAS_STATUS_INVALID_VALUE},
      {"negative cols", 2, -1, 4, host, 2, d, 2, CUBLAS_STATUS_INVALID_VALUE},
      {"element size 0", 2, 3, 0, host, 2, d, 2, CUBLAS_STATUS_INVALID_VALUE},
      {"negative element size", 2, 3, -4, host, 2, d, 2, CUBLAS_STATUS_INVALID_VALUE},
      {"host ld below rows", 2, 3, 4, host, 1, d, 2, CUBLAS_STATUS_INVALID_VALUE},
      {"device ld below rows", 2, 3, 4, host, 2, d, 1, CUBLAS_STATUS_INVALID_VALUE},
      {"ld 0 on an empty matrix", 0, 3, 4, host, 0, d, 1, CUBLAS_STATUS_INVALID_VALUE},
      {"null host", 2, 3, 4, nullptr, 2, d, 2, CUBLAS_STATUS_INVALID_VALUE},
      {"null device", 2, 3, 4, host, 2, nullptr, 2, CUBLAS_STATUS_INVALID_VALUE},
      {"runs past the block", 2, 3, 4, host, 2, d + 1, 2, CUBLAS_STATUS_MAPPING_ERROR},
      {"ld runs past the block", 2, 3, 4, host, 4, d, 3, CUBLAS_STATUS_MAPPING_ERROR},
      {"elements too large for the block", 2, 3, 8, host, 2, d, 2, CUBLAS_STATUS_MAPPING_ERROR},
      {"device side is host memory", 2, 3, 4, host, 2, host + 6, 2, CUBLAS_STATUS_MAPPING_ERROR},
      {"device side not the library's", 2, 3, 4, host, 2, runtimeBlock, 2, CUBLAS_STATUS_MAPPING_ERROR},
      {"host side is a device block", 2, 3, 4, d, 2, d, 2, CUBLAS_STATUS_MAPPING_ERROR},
      {"sizes overflow", 2, 1 << 30, 1 << 30, host, 2, d, 1 << 30, CUBLAS_STATUS_MAPPING_ERROR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cublasSetMatrix(c.rows, c.cols, c.elemSize, c.host, c.ldHost, c.device, c.ldDevice), c.status)
        << "set: " << c.what;
    // Each case must give the same status in both directions. The cast is needed because here the
    // host side is the destination.
    EXPECT_EQ(cublasGetMatrix(c.rows, c.cols, c.elemSize, c.device, c.ldDevice, const_cast<void*>(c.host),
                              c.ldHost),
              c.status)
        << "get: " << c.what;
  }
  // The runtime block is unknown to the fixture, so it is released here.
  EXPECT_EQ(cudaFree(runtimeBlock), cudaSuccess);
}

TEST_F(Cublas, SgemmFailuresWaitForGetError) {
  // Each block holds exactly one 4 x 4 matrix with leading dimension 4, so a shifted start or a
  // larger leading dimension runs past the end: a + 1 needs a 17th float, and ldc 5 needs 3 * 5 +
  // 4 = 19.
  float* a = alloc(16);
  float* b = alloc(16);
  float* c = alloc(16);
  void* runtimeBlock = nullptr;
  ASSERT_EQ(cudaMalloc(&runtimeBlock, 64), cudaSuccess);
  float* r = static_cast<float*>(runtimeBlock);
  float host[16] = {};
  struct Case {
    const char* what;
    char ta, tb;
    int m, n, k;
    float alpha;
    const float* A;
    int lda;
    const float* B;
    int ldb;
    float* C;
    int ldc;
    cublasStatus_t status;
  };
  // The transposed cases pick sizes for which the wrong rule would accept the call. With ta 't', m
  // 2 and k 4, an lda of 2 covers m but not the 4 stored rows. With tb 'c', n 4 and k 2, an ldb of
  // 3 covers k but not n.
  const Case cases[] = {
      {"all well", 'n', 'n', 4, 4, 4, 1, a, 4, b, 4, c, 4, CUBLAS_STATUS_SUCCESS},
      {"transposed, lda is k's", 't', 'N', 2, 4, 4, 1, a, 4, b, 4, c, 4, CUBLAS_STATUS_SUCCESS},
      {"m = 0 touches nothing", 'n', 'n', 0, 4, 4, 1, nullptr, 1, nullptr, 4, nullptr, 1,
       CUBLAS_STATUS_SUCCESS},
      {"alpha 0 reads no operand", 'n', 'n', 4, 4, 4, 0, nullptr, 4, nullptr, 4, c, 4, CUBLAS_STATUS_SUCCESS},
      {"unknown transa", 'x', 'n', 4, 4, 4, 1, a, 4, b, 4, c, 4, CUBLAS_STATUS_INVALID_VALUE},
      {"unknown transb", 'n', '\0', 4, 4, 4, 1, a, 4, b, 4, c, 4, CUBLAS_STATUS_INVALID_VALUE},
      {"negative m", 'n', 'n', -1, 4, 4, 1, a, 4, b, 4, c, 4, CUBLAS_STATUS_INVALID_VALUE},
      {"negative n", 'n', 'n', 4, -1, 4, 1, a, 4, b, 4, c, 4, CUBLAS_STATUS_INVALID_VALUE},
      {"negative k", 'n', 'n', 4, 4, -1, 1, a, 4, b, 4, c, 4, CUBLAS_STATUS_INVALID_VALUE},
      {"lda below m", 'n', 'n', 4, 4, 4, 1, a, 3, b, 4, c, 4, CUBLAS_STATUS_INVALID_VALUE},
      {"lda below k when transposed", 't', 'n', 2, 2, 4, 1, a, 2, b, 4, c, 4, CUBLAS_STATUS_INVALID_VALUE},
      {"ldb below k", 'n', 'n', 4, 4, 4, 1, a, 4, b, 3, c, 4, CUBLAS_STATUS_INVALID_VALUE},
      {"ldb below n when transposed", 'n', 'c', 2, 4, 2, 1, a, 2, b, 3, c, 4, CUBLAS_STATUS_INVALID_VALUE},
      {"ldc below m", 'n', 'n', 4, 4, 4, 1, a, 4, b, 4, c, 3, CUBLAS_STATUS_INVALID_VALUE},
      {"ldc 0 with m = 0", 'n', 'n', 0, 4, 4, 1, a, 1, b, 4, c, 0, CUBLAS_STATUS_INVALID_VALUE},
      {"null A", 'n', 'n', 4, 4, 4, 1, nullptr, 4, b, 4, c, 4, CUBLAS_STATUS_INVALID_VALUE},
      {"null B", 'n', 'n', 4, 4, 4, 1, a, 4, nullptr, 4, c, 4, CUBLAS_STATUS_INVALID_VALUE},
      {"null C", 'n', 'n', 4, 4, 4, 1, a, 4, b, 4, nullptr, 4, CUBLAS_STATUS_INVALID_VALUE},
      {"A is host memory", 'n', 'n', 4, 4, 4, 1, host, 4, b, 4, c, 4, CUBLAS_STATUS_MAPPING_ERROR},
      {"B not the library's", 'n', 'n', 4, 4, 4, 1, a, 4, r, 4, c, 4, CUBLAS_STATUS_MAPPING_ERROR},
      {"C is host memory", 'n', 'n', 4, 4, 4, 1, a, 4, b, 4, host, 4, CUBLAS_STATUS_MAPPING_ERROR},
      {"A runs past its block", 'n', 'n', 4, 4, 4, 1, a + 1, 4, b, 4, c, 4, CUBLAS_STATUS_MAPPING_ERROR},
      {"ldc runs past its block", 'n', 'n', 4, 4, 4, 1, a, 4, b, 4, c, 5, CUBLAS_STATUS_MAPPING_ERROR},
  };
  for (const Case& t : cases) {
    cublasSgemm(t.ta, t.tb, t.m, t.n, t.k, t.alpha, t.A, t.lda, t.B, t.ldb, 0.0f, t.C, t.ldc);
    // Reading the status after each call also keeps one case's failure from hiding that of the
    // next.
    EXPECT_EQ(cublasGetError(), t.status) << t.what;
    EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS) << t.what << ": read once, then cleared";
  }
  // The first failure since the last read is the one reported.
  cublasSgemm('x', 'n', 4, 4, 4, 1, a, 4, b, 4, 0, c, 4);
  // A mapping error and then a successful product follow the unknown flag without a read in
  // between. Neither may replace the first status, and the single read after them clears
  // everything.
  cublasSgemm('n', 'n', 4, 4, 4, 1, host, 4, b, 4, 0, c, 4);
  cublasSgemm('n', 'n', 4, 4, 4, 1, a, 4, b, 4, 0, c, 4);
  EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasGetError(), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cudaFree(runtimeBlock), cudaSuccess);
}

}  // namespace
