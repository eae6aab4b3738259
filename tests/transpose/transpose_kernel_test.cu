// The four kernels of transpose, launched by test code on shapes of its own:
// non-square matrices, repetition counts of 0 and below, and the time of a
// launch, which must grow with the repetitions it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "transpose.cu.cpp"

namespace {

// Device buffers for one width x height input and its output.
struct Buffers {
  int width, height;
  size_t bytes;
  float *input, *output;
  Buffers(int w, int h) : width(w), height(h), bytes((size_t)w * h * sizeof(float)) {
    EXPECT_EQ(cudaMalloc((void**)&input, bytes), cudaSuccess);
    EXPECT_EQ(cudaMalloc((void**)&output, bytes), cudaSuccess);
  }
  ~Buffers() {
    cudaFree(input);
    cudaFree(output);
  }
  void put(float* device, const std::vector<float>& host) {
    ASSERT_EQ(cudaMemcpy(device, host.data(), bytes, cudaMemcpyHostToDevice), cudaSuccess);
  }
  std::vector<float> get(const float* device) {
    std::vector<float> host((size_t)width * height);
    EXPECT_EQ(cudaMemcpy(host.data(), device, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
  void launch(const TransposeKernel& k, int reps) {
    dim3 grid(width / TILE_SIZE, height / TILE_SIZE, 1), block(TILE_SIZE, TILE_SIZE, 1);
    k.kernel<<<grid, block>>>(output, input, width, height, reps);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  }
};

std::vector<float> counting(size_t n, float first) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; i++) v[i] = first + (float)i;
  return v;
}

TEST(TransposeKernels, MoveEveryElementOfANonSquareMatrixAndLeaveTheInput) {
  struct Shape {
    int width, height;
  };
  for (auto [width, height] : {Shape{64, 32}, Shape{32, 64}}) {
    const size_t n = (size_t)width * height;
    const std::vector<float> input = counting(n, 0.0f);
    std::vector<float> transposed(n);
    computeTransposeGold(transposed.data(), input.data(), width, height);
    for (const TransposeKernel& k : kernels) {
      const bool is_copy = k.kernel == copy;
      for (int reps : {1, 200}) {
        SCOPED_TRACE(testing::Message() << k.label << width << "x" << height << " reps " << reps);
        Buffers b(width, height);
        b.put(b.input, input);
        b.put(b.output, std::vector<float>(n, -1.0f));
        b.launch(k, reps);
        const std::vector<float> out = b.get(b.output);
        EXPECT_EQ(out, is_copy ? input : transposed);
        // Input element (row 0, column 1) is row 1, column 0 of the transpose.
        if (!is_copy) { EXPECT_EQ(out[height], 1.0f); }
        EXPECT_EQ(b.get(b.input), input);
      }
    }
  }
}

TEST(TransposeKernels, NoRepetitionsLeaveTheOutputAsItWas) {
  const std::vector<float> before = counting(64 * 32, 1000.0f);
  for (const TransposeKernel& k : kernels) {
    for (int reps : {0, -1}) {
      Buffers b(64, 32);
      b.put(b.input, counting(64 * 32, 0.0f));
      b.put(b.output, before);
      b.launch(k, reps);
      EXPECT_EQ(b.get(b.output), before) << k.label << " reps " << reps;
    }
  }
}

// Seconds from the launch to the end of the kernel.
double launchSeconds(Buffers& b, const TransposeKernel& k, int reps) {
  const auto start = std::chrono::steady_clock::now();
  b.launch(k, reps);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Were the repetitions merged, or the load or store lifted out of the loop,
// a launch would take about as long whatever reps it is given. The tiled
// kernels get a matrix of 4 x 4 tiles: enough work that their 2000
// repetitions outlast a single launch's start-up even when the machine is
// busy with other work, and short still.
TEST(TransposeKernels, ALaunchTakesLongerTheMoreRepetitionsItRuns) {
  for (const TransposeKernel& k : kernels) {
    const bool tiled = k.kernel == transposeCoalesced || k.kernel == transposeNoBankConflicts;
    const int side = tiled ? 4 * TILE_SIZE : MATRIX_WIDTH;
    // A first launch over all the workers sets up what later launches reuse.
    Buffers warm(MATRIX_WIDTH, MATRIX_HEIGHT);
    launchSeconds(warm, k, 1);
    Buffers b(side, side);
    b.put(b.input, counting((size_t)side * side, 0.0f));
    double once = 1e9;
    // The quickest of many single launches: a loaded machine slows some.
    for (int i = 0; i < 20; i++) once = std::min(once, launchSeconds(b, k, 1));
    const double many = launchSeconds(b, k, 2000);
    EXPECT_GT(many, 5 * once) << k.label << ": " << once << " s for 1 repetition, " << many << " s for 2000";
  }
}

}  // namespace
