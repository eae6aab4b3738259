// gpu_stencil2d, the kernel of boxmean, on shapes and radii of its own: only
// elements whose whole window lies inside the matrix are written, each with
// the window's sum taken column by column, and a matrix smaller than the
// window gets nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "boxmean.cu.cpp"

namespace {

const double kUntouched = -777.0;

// Runs the stencil once on an input of rows x cols and an output holding
// kUntouched everywhere; returns the output.
std::vector<double> stencil(const std::vector<double>& in, int rows, int cols, int R) {
  const size_t bytes = in.size() * sizeof(double);
  std::vector<double> out(in.size(), kUntouched);
  double *d_in, *d_out;
  EXPECT_EQ(cudaMalloc((void**)&d_in, bytes), cudaSuccess);
  EXPECT_EQ(cudaMalloc((void**)&d_out, bytes), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d_in, in.data(), bytes, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d_out, out.data(), bytes, cudaMemcpyHostToDevice), cudaSuccess);
  dim3 block(BLOCK_X, BLOCK_Y, 1);
  dim3 grid(cols / block.x + 1, rows / block.y + 1, 1);
  gpu_stencil2d<<<grid, block>>>(d_in, d_out, rows, cols, R);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out.data(), d_out, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(d_in);
  cudaFree(d_out);
  return out;
}

// Values of very different sizes, so that the order of the additions shows.
std::vector<double> input(int rows, int cols) {
  std::vector<double> in((size_t)rows * cols);
  for (size_t k = 0; k < in.size(); k++) in[k] = std::ldexp(1.0 + 0.1 * (k % 9), (int)(k * 7 % 61) - 30);
  return in;
}

TEST(GpuStencil2d, AMatrixSmallerThanTheWindowGetsNothingWritten) {
  struct Case {
    int rows, cols, R;
  };
  const Case cases[] = {{1, 1, 2},   {4, 4, 2},   {4, 5, 2}, {5, 4, 2},
                        {4, 100, 2}, {100, 4, 2}, {2, 2, 1}, {2, 40, 1}};
  for (auto [rows, cols, R] : cases) {
    const auto out = stencil(input(rows, cols), rows, cols, R);
    for (size_t k = 0; k < out.size(); k++)
      ASSERT_EQ(out[k], kUntouched) << rows << "x" << cols << " R=" << R << " element " << k;
  }
}

TEST(GpuStencil2d, WritesTheInteriorOnlyWithTheSumTakenColumnByColumn) {
  struct Case {
    int rows, cols, R;
  };
  const Case cases[] = {{5, 5, 2}, {7, 9, 2}, {9, 7, 1}, {20, 40, 3}, {3, 3, 0}};
  for (auto [rows, cols, R] : cases) {
    const auto in = input(rows, cols);
    const auto out = stencil(in, rows, cols, R);
    bool orderShows = false;
    for (int y = 0; y < rows; y++)
      for (int x = 0; x < cols; x++) {
        const double got = out[y * cols + x];
        if (y < R || x < R || y >= rows - R || x >= cols - R) {
          ASSERT_EQ(got, kUntouched) << rows << "x" << cols << " R=" << R << " (" << y << ", " << x << ")";
          continue;
        }
        double byColumns = 0.0, byRows = 0.0;
        for (int dx = -R; dx <= R; dx++)
          for (int dy = -R; dy <= R; dy++) byColumns += in[(y + dy) * cols + (x + dx)];
        for (int dy = -R; dy <= R; dy++)
          for (int dx = -R; dx <= R; dx++) byRows += in[(y + dy) * cols + (x + dx)];
        const double points = (2 * R + 1) * (2 * R + 1);
        orderShows |= byColumns / points != byRows / points;
        ASSERT_EQ(got, byColumns / points)
            << rows << "x" << cols << " R=" << R << " (" << y << ", " << x << ")";
      }
    // The inputs are chosen so that summing row by row would give another value somewhere.
    if (R > 0 && rows * cols > 25) { EXPECT_TRUE(orderShows) << rows << "x" << cols << " R=" << R; }
  }
}

}  // namespace
