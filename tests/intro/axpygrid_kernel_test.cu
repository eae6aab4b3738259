// gpuMatAdd, the kernel of axpygrid, on matrices of several shapes placed at
// the start of buffers that reach as far as any thread of the grid could
// write: every element is updated exactly once, with a single rounding, and
// nothing past the matrix changes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "axpygrid.cu.cpp"

namespace {

TEST(GpuMatAdd, UpdatesEveryElementOnceWithOneRoundingAndNothingOutside) {
  struct Shape {
    int rows, cols;
  };
  const Shape shapes[] = {{1, 1}, {5, 7}, {16, 16}, {17, 33}, {40, 3}, {ROWS, COLS}};
  const double s = 1.0 + std::ldexp(1.0, -30);
  const double untouched = 12345.0;
  for (auto [rows, cols] : shapes) {
    dim3 block(BLOCK, BLOCK, 1);
    dim3 grid(cols / block.x + 1, rows / block.y + 1, 1);
    // One past the last index y * cols + x of any thread of the grid.
    const size_t reach = (size_t)(grid.y * block.y - 1) * cols + grid.x * block.x;
    const size_t n = (size_t)rows * cols;

    // a = -(b * s) rounded: a + s * b is then exactly the rounding error of
    // the product, which a multiply and an add of their own would lose.
    std::vector<double> a(reach, untouched), b(reach, 1.0);
    for (size_t k = 0; k < n; k++) {
      b[k] = 1.0 + std::ldexp(1.0 + k % 7, -30);
      a[k] = -(b[k] * s);
    }
    double *d_a, *d_b;
    ASSERT_EQ(cudaMalloc((void**)&d_a, reach * sizeof(double)), cudaSuccess);
    ASSERT_EQ(cudaMalloc((void**)&d_b, reach * sizeof(double)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(d_a, a.data(), reach * sizeof(double), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(d_b, b.data(), reach * sizeof(double), cudaMemcpyHostToDevice), cudaSuccess);
    gpuMatAdd<<<grid, block>>>(d_a, d_b, s, rows, cols);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<double> out(reach);
    ASSERT_EQ(cudaMemcpy(out.data(), d_a, reach * sizeof(double), cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d_a);
    cudaFree(d_b);

    for (size_t k = 0; k < n; k++) {
      const double expected = std::fma(b[k], s, a[k]);
      ASSERT_NE(expected, 0.0);
      ASSERT_EQ(out[k], expected) << rows << "x" << cols << " element " << k;
    }
    for (size_t k = n; k < reach; k++) ASSERT_EQ(out[k], untouched) << rows << "x" << cols << " index " << k;
  }
}

}  // namespace
