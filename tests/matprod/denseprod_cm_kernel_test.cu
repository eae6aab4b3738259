// The pieces of denseprod_cm on shapes of their own: both kernels and the
// host reference on sizes that do not fill the grid, and the comparison rule.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "main_mmul.cpp"  // with main renamed, for differs()

__global__ void mmul_global_kernel_slow(float* a, float* b, float* c, int n);

namespace {

// Small whole numbers: every partial sum is exact, so all routes agree bit for bit.
void fill(std::vector<float>& a, std::vector<float>& b, int n) {
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      elem(a.data(), i, j, n) = (float)((i + 2 * j) % 7);
      elem(b.data(), i, j, n) = (float)((3 * i + j) % 5);
    }
}

std::vector<float> slowKernelProduct(std::vector<float>& a, std::vector<float>& b, int n) {
  const size_t bytes = a.size() * sizeof(float);
  float *ad, *bd, *cd;
  EXPECT_EQ(cudaMalloc((void**)&ad, bytes), cudaSuccess);
  EXPECT_EQ(cudaMalloc((void**)&bd, bytes), cudaSuccess);
  EXPECT_EQ(cudaMalloc((void**)&cd, bytes), cudaSuccess);
  cudaMemcpy(ad, a.data(), bytes, cudaMemcpyHostToDevice);
  cudaMemcpy(bd, b.data(), bytes, cudaMemcpyHostToDevice);
  const int g = (n + 31) / 32;
  mmul_global_kernel_slow<<<dim3(g, g, 1), dim3(32, 32, 1)>>>(ad, bd, cd, n);
  std::vector<float> c(a.size());
  EXPECT_EQ(cudaMemcpy(c.data(), cd, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaFree(ad);
  cudaFree(bd);
  cudaFree(cd);
  return c;
}

TEST(DenseprodCmKernels, MatchTheHostOnSizesThatDoNotFillTheGrid) {
  const std::pair<int, int> sizes[] = {{1, 1}, {33, 2}, {1000, 32}};  // n, blocks each way
  for (auto [size, blocks] : sizes) {
    int n = size;
    std::vector<float> a(n * n), b(n * n), host(n * n), device(n * n, -1.0f);
    fill(a, b, n);
    mmul_host(a.data(), b.data(), host.data(), n);

    testing::internal::CaptureStdout();
    mmul_device(a.data(), b.data(), device.data(), n);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string gridLine = formatReportLine({"Gridsize :  ", blocks, " x ", blocks});
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), gridLine) << n;

    EXPECT_EQ(device, host) << n;
    EXPECT_EQ(slowKernelProduct(a, b, n), host) << n;
  }
}

TEST(DenseprodCmKernels, HostReferenceIsTheProductOfAByB) {
  int n = 33;
  std::vector<float> a(n * n), b(n * n), c(n * n);
  fill(a, b, n);
  mmul_host(a.data(), b.data(), c.data(), n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      float sum = 0.0f;  // row i of a times column j of b, straight from storage
      for (int k = 1; k <= n; ++k) sum += a[(k - 1) * n + (i - 1)] * b[(j - 1) * n + (k - 1)];
      ASSERT_EQ(c[(j - 1) * n + (i - 1)], sum) << i << ", " << j;
    }
}

TEST(DenseprodCmComparison, ReportsEachElementOffByMoreThanTheTolerance) {
  struct Case {
    float device, host;
    bool reported;
  };
  const Case cases[] = {
      {525824.0f, 525824.0f, false}, {1.0e-5f, 0.0f, false},  {0.0f, 2.0e-5f, true},
      {4.6e-33f, 1575424.0f, true},  {NAN, 1575424.0f, true}, {INFINITY, 1.0e30f, true},
      {INFINITY, INFINITY, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(differs(c.device, c.host), c.reported) << c.device << " vs " << c.host;
}

}  // namespace
