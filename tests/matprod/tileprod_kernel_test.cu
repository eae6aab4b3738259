// The device routines and the kernel of tileprod on small cases of their own:
// where GetSubMatrix places a tile, what the tile loop computes (and in which
// order), and the program's stop when a host matrix cannot be allocated.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tileprod.cu.cpp"

// malloc is wrapped at link time: with failMatrix = N, the Nth allocation of
// one 512 x 512 matrix fails.
int failMatrix = 0;
extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  static int matrices = 0;
  if (failMatrix != 0 && size == (size_t)WIDTH * WIDTH * sizeof(float) && ++matrices == failMatrix)
    return nullptr;
  return __real_malloc(size);
}

// One block of 16 x 16 threads: each adds 1 + its index within the tile to
// its element of the sub-matrix at tile (1, 2); thread (0, 0) reports the
// record GetSubMatrix made.
__global__ void AddAtTile12(Matrix M, int* fields) {
  Matrix sub = GetSubMatrix(M, 1, 2);
  int row = threadIdx.y, col = threadIdx.x;
  SetElement(sub, row, col, GetElement(sub, row, col) + 1.0f + row * BLOCK_SIZE + col);
  // One thread writes the record's fields.
  if (row == 0 && col == 0) {
    fields[0] = sub.width;
    fields[1] = sub.height;
    fields[2] = sub.stride;
    fields[3] = (int)(sub.elements - M.elements);
  }
}

namespace {

// A device copy of rows x stride floats, described as a rows x width matrix.
Matrix toDevice(const std::vector<float>& host, int width, int rows, int stride) {
  Matrix d = {width, rows, stride, nullptr};
  const size_t bytes = (size_t)rows * stride * sizeof(float);
  EXPECT_EQ(cudaMalloc((void**)&d.elements, bytes), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d.elements, host.data(), bytes, cudaMemcpyHostToDevice), cudaSuccess);
  return d;
}

std::vector<float> toHost(const Matrix& d) {
  std::vector<float> host((size_t)d.height * d.stride);
  EXPECT_EQ(cudaMemcpy(host.data(), d.elements, host.size() * sizeof(float), cudaMemcpyDeviceToHost),
            cudaSuccess);
  return host;
}

TEST(TileprodDevice, SubMatrixAtTile12OfAStride512MatrixStartsAtElement8224) {
  Matrix M = toDevice(std::vector<float>(WIDTH * WIDTH, 0.0f), WIDTH, WIDTH, WIDTH);
  int* fields;
  ASSERT_EQ(cudaMalloc((void**)&fields, 4 * sizeof(int)), cudaSuccess);
  AddAtTile12<<<dim3(1, 1, 1), dim3(BLOCK_SIZE, BLOCK_SIZE, 1)>>>(M, fields);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  int got[4];
  ASSERT_EQ(cudaMemcpy(got, fields, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  const std::vector<float> m = toHost(M);
  cudaFree(fields);
  cudaFree(M.elements);

  EXPECT_EQ(got[0], 16);
  EXPECT_EQ(got[1], 16);
  EXPECT_EQ(got[2], 512);
  EXPECT_EQ(got[3], 8224);
  // Exactly the 16 x 16 elements from 8224 on, 512 apart row to row, changed.
  for (int i = 0; i < WIDTH * WIDTH; ++i) {
    const int r = i / WIDTH - 16, c = i % WIDTH - 32;
    const bool inside = r >= 0 && r < 16 && c >= 0 && c < 16;
    ASSERT_EQ(m[i], inside ? 1.0f + r * 16 + c : 0.0f) << "element " << i;
  }
}

TEST(TileprodDevice, OperandsNarrowerThanATileGiveAllZeros) {
  for (int width : {1, 8, 15}) {
    // A is 16 x width, B is width x 16; C starts out non-zero.
    Matrix A = toDevice(std::vector<float>(16 * width, 3.0f), width, 16, width);
    Matrix B = toDevice(std::vector<float>(width * 16, 5.0f), 16, width, 16);
    Matrix C = toDevice(std::vector<float>(16 * 16, 7.0f), 16, 16, 16);
    MatMulKernel<<<dim3(1, 1, 1), dim3(BLOCK_SIZE, BLOCK_SIZE, 1)>>>(A, B, C);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<float> c = toHost(C);
    cudaFree(A.elements);
    cudaFree(B.elements);
    cudaFree(C.elements);
    for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(c[i], 0.0f) << "width " << width << " element " << i;
  }
}

TEST(TileprodDevice, EachElementIsOneFusedMultiplyAddChainInAscendingKAndStridesAreHonoured) {
  // C (32 x 64) = A (32 x 48) x B (48 x 64), a grid of 4 x 2 blocks and three
  // passes of the tile loop. A's rows and C's rows are padded: A's padding
  // holds NaN, which would spoil any element that read it; C's padding must
  // keep its sentinel.
  constexpr int M = 32, K = 48, N = 64, A_STRIDE = 56, C_STRIDE = 80;
  constexpr float SENTINEL = -1.0f;
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::vector<float> a((size_t)M * A_STRIDE, NAN), b((size_t)K * N), c0((size_t)M * C_STRIDE, SENTINEL);
  for (int i = 0; i < M; ++i)
    for (int k = 0; k < K; ++k) a[i * A_STRIDE + k] = uniform(gen);
  for (float& x : b) x = uniform(gen);

  Matrix A = toDevice(a, K, M, A_STRIDE), B = toDevice(b, N, K, N), C = toDevice(c0, N, M, C_STRIDE);
  MatMulKernel<<<dim3(N / BLOCK_SIZE, M / BLOCK_SIZE, 1), dim3(BLOCK_SIZE, BLOCK_SIZE, 1)>>>(A, B, C);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<float> c = toHost(C);
  cudaFree(A.elements);
  cudaFree(B.elements);
  cudaFree(C.elements);

  int unfusedDiffers = 0;
  for (int i = 0; i < M; ++i) {
    for (int j = 0; j < N; ++j) {
      float fused = 0.0f, separate = 0.0f;
      for (int k = 0; k < K; ++k) {
        fused = std::fmaf(a[i * A_STRIDE + k], b[k * N + j], fused);
        separate = a[i * A_STRIDE + k] * b[k * N + j] + separate;
      }
      ASSERT_EQ(c[i * C_STRIDE + j], fused) << "element (" << i << ", " << j << ")";
      unfusedDiffers += separate != fused;
    }
    for (int j = N; j < C_STRIDE; ++j)
      ASSERT_EQ(c[i * C_STRIDE + j], SENTINEL) << "padding (" << i << ", " << j << ")";
  }
  EXPECT_GT(unfusedDiffers, 0) << "the inputs cannot tell a fused chain from a separate one";
}

TEST(TileprodHost, AMatrixThatCannotBeAllocatedStopsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int n : {1, 4}) {  // A, and the host reference
    failMatrix = n;
    EXPECT_EXIT(exit(tileprod_main()), testing::ExitedWithCode(1),
                "tileprod: out of host memory \\(four matrices of 1048576 bytes\\)")
        << "matrix " << n;
  }
  failMatrix = 0;
}

}  // namespace
