// Kernels whose body is one grid-stride loop, compiled into rounds over the
// block's threads (cpudevice-translate -v says so; the CMake file checks
// it), against results worked out on the host, for counts that are not a
// multiple of the stride and counts smaller than the grid. Each case runs
// under the schedule the environment gives; the CMake file runs them
// forward, reverse and random.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cstddef>
#include <vector>

namespace {

constexpr int kUntouched = -7;

// An early continue skips the element, as it skips the rest of the
// iteration on a GPU.
// expect: grid-stride loop
__global__ void doublePositive(const int* in, int* out, int n) {
  const int limit = 1000;
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
    if (in[i] < 0 || in[i] > limit) continue;
    out[i] = 2 * in[i];
  }
}

// A 2-D grid of 2-D blocks, numbered across the whole grid.
// expect: grid-stride loop
__global__ void doublePositive2d(const int* in, int* out, int n) {
  const int threads = blockDim.x * blockDim.y;
  const int stride = threads * gridDim.x * gridDim.y;
  for (int i = (blockIdx.y * gridDim.x + blockIdx.x) * threads + threadIdx.y * blockDim.x + threadIdx.x;
       i < n; i += stride)
    if (in[i] >= 0) out[i] = 2 * in[i];
}

// A size_t counter, and each thread's last index written at the thread's
// own number (its index modulo the stride): each thread's iterations run in
// their order.
// expect: grid-stride loop
__global__ void lastIndexOfEachThread(const int* in, int* out, int* last, size_t n) {
  const size_t stride = static_cast<size_t>(blockDim.x) * gridDim.x;
  for (size_t i = blockIdx.x * static_cast<size_t>(blockDim.x) + threadIdx.x; i < n; i += stride) {
    out[i] = in[i] + 1;
    last[i % stride] = static_cast<int>(i);
  }
}

// Not of that shape, so left as they are (no verdict): a break out of the
// loop, and a counter the body writes.
__global__ void doubleUpToANegative(const int* in, int* out, int n) {
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
    if (in[i] < 0) break;
    out[i] = 2 * in[i];
  }
}

__global__ void doubleEverySecond(const int* in, int* out, int n) {
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
    out[i] = 2 * in[i];
    if (in[i] < 0) i += blockDim.x * gridDim.x;
  }
}

// Inputs with negatives and values past the limit here and there.
std::vector<int> inputs(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i % 7 == 3 ? -i : i % 11 == 5 ? 2000 + i : i;
  return v;
}

struct Buffers {
  int* in = nullptr;
  int* out = nullptr;
  int* last = nullptr;
  int n, threads;
  Buffers(const std::vector<int>& host, int thread_count)
      : n(static_cast<int>(host.size())), threads(thread_count) {
    EXPECT_EQ(cudaMalloc((void**)&in, (host.size() + 1) * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(in, host.data(), host.size() * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMalloc((void**)&out, (host.size() + 1) * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMalloc((void**)&last, threads * sizeof(int)), cudaSuccess);
    const std::vector<int> untouched(std::max<std::size_t>(host.size(), threads), kUntouched);
    EXPECT_EQ(cudaMemcpy(out, untouched.data(), host.size() * sizeof(int), cudaMemcpyHostToDevice),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpy(last, untouched.data(), threads * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  }
  ~Buffers() {
    cudaFree(in);
    cudaFree(out);
    cudaFree(last);
  }
  static std::vector<int> read(const int* d, int count) {
    std::vector<int> host(count);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(host.data(), d, count * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
};

// Launch shapes and counts: a multiple of the stride plus a remainder, one
// less than the stride, fewer elements than threads, none.
struct Shape {
  dim3 grid, block;
  int n;
};
constexpr int kStride1d = 6 * 64, kStride2d = 3 * 2 * 8 * 4;
const Shape kShapes1d[] = {{dim3(6), dim3(64), 5 * kStride1d + 37},
                           {dim3(6), dim3(64), kStride1d - 1},
                           {dim3(6), dim3(64), 100},
                           {dim3(6), dim3(64), 0},
                           {dim3(1), dim3(1024), 3000}};
const Shape kShapes2d[] = {
    {dim3(3, 2), dim3(8, 4), 4 * kStride2d + 11}, {dim3(3, 2), dim3(8, 4), 50}, {dim3(3, 2), dim3(8, 4), 0}};

TEST(GridStride, EveryElementIsVisitedOnceAndAnEarlyContinueSkipsIt) {
  for (const Shape& s : kShapes1d) {
    const std::vector<int> in = inputs(s.n);
    Buffers b(in, 1);
    doublePositive<<<s.grid, s.block>>>(b.in, b.out, s.n);
    const std::vector<int> out = Buffers::read(b.out, s.n);
    for (int i = 0; i < s.n; ++i)
      ASSERT_EQ(out[i], in[i] < 0 || in[i] > 1000 ? kUntouched : 2 * in[i])
          << "n " << s.n << ", element " << i;
  }
}

TEST(GridStride, AGridOfTwoDimensionalBlocksVisitsEveryElementOnce) {
  for (const Shape& s : kShapes2d) {
    const std::vector<int> in = inputs(s.n);
    Buffers b(in, 1);
    doublePositive2d<<<s.grid, s.block>>>(b.in, b.out, s.n);
    const std::vector<int> out = Buffers::read(b.out, s.n);
    for (int i = 0; i < s.n; ++i)
      ASSERT_EQ(out[i], in[i] < 0 ? kUntouched : 2 * in[i]) << "n " << s.n << ", element " << i;
  }
}

TEST(GridStride, ASizeTCounterRunsEachThreadsIterationsInOrder) {
  for (const Shape& s : kShapes1d) {
    const int threads = static_cast<int>(s.grid.x * s.block.x);
    const std::vector<int> in = inputs(s.n);
    Buffers b(in, threads);
    lastIndexOfEachThread<<<s.grid, s.block>>>(b.in, b.out, b.last, static_cast<size_t>(s.n));
    const std::vector<int> out = Buffers::read(b.out, s.n), last = Buffers::read(b.last, threads);
    for (int i = 0; i < s.n; ++i) ASSERT_EQ(out[i], in[i] + 1) << "n " << s.n << ", element " << i;
    for (int t = 0; t < threads; ++t) {
      const int want = t < s.n ? t + (s.n - 1 - t) / threads * threads : kUntouched;
      ASSERT_EQ(last[t], want) << "n " << s.n << ", thread " << t;
    }
  }
}

TEST(GridStride, LoopsOfAnotherShapeRunAsWritten) {
  const Shape& s = kShapes1d[0];
  const std::vector<int> in = inputs(s.n);
  {
    Buffers b(in, 1);
    doubleUpToANegative<<<s.grid, s.block>>>(b.in, b.out, s.n);
    const std::vector<int> out = Buffers::read(b.out, s.n);
    const int threads = kStride1d;
    for (int t = 0; t < threads; ++t) {
      bool stopped = false;
      for (int i = t; i < s.n; i += threads) {
        stopped = stopped || in[i] < 0;
        ASSERT_EQ(out[i], stopped ? kUntouched : 2 * in[i]) << "break, element " << i;
      }
    }
  }
  {
    Buffers b(in, 1);
    doubleEverySecond<<<s.grid, s.block>>>(b.in, b.out, s.n);
    const std::vector<int> out = Buffers::read(b.out, s.n);
    const int threads = kStride1d;
    for (int t = 0; t < threads; ++t) {
      bool skip = false;
      for (int i = t; i < s.n; i += threads) {
        ASSERT_EQ(out[i], skip ? kUntouched : 2 * in[i]) << "written counter, element " << i;
        skip = !skip && in[i] < 0;
      }
    }
  }
}

}  // namespace
