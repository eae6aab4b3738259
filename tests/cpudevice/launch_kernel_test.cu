// cudaLaunchKernel: kernels found by their addresses, their parameters read
// from the argument array, through the same checks, stream order and errors
// as launches written with <<< >>>.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

namespace other_file {
__global__ void addOne(int* data, int n);
}

namespace {

struct Mixed {  // padding between its members, an array inside
  char tag;
  double scale;
  int offsets[3];
};

__global__ void scalars(double* out, int i, float f, double d, char c, bool b, unsigned long long u) {
  out[0] = i;
  out[1] = f;
  out[2] = d;
  out[3] = c;
  out[4] = b ? 1.0 : 0.0;
  out[5] = static_cast<double>(u);
}

__global__ void byStruct(double* out, Mixed m) {
  out[threadIdx.x] = m.tag + m.scale * m.offsets[threadIdx.x % 3];
}

template <class T, int factor>
__global__ void scale(T* data, T add, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] = data[i] * factor + add;
}

__global__ void twice(float* data) { data[threadIdx.x] *= 2.0f; }
__global__ void twice(int* data) { data[threadIdx.x] *= 2; }

// A block's sum through shared memory, with a barrier.
__global__ void blockSum(const int* in, int* sums) {
  __shared__ int partial[64];
  partial[threadIdx.x] = in[blockIdx.x * 64 + threadIdx.x];
  __syncthreads();
  if (threadIdx.x == 0) {
    int sum = 0;
    for (int k = 0; k < 64; ++k) sum += partial[k];
    sums[blockIdx.x] = sum;
  }
}

__global__ void noParameters() {}

void notAKernel() {}

template <class T>
struct Device {
  T* p = nullptr;
  explicit Device(const std::vector<T>& host) {
    cudaMalloc(&p, host.size() * sizeof(T));
    cudaMemcpy(p, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice);
  }
  ~Device() { cudaFree(p); }
  std::vector<T> back(std::size_t n) const {
    std::vector<T> host(n);
    cudaMemcpy(host.data(), p, n * sizeof(T), cudaMemcpyDeviceToHost);
    return host;
  }
};

TEST(LaunchKernel, ReadsEachParameterOfItsOwnTypeFromTheArgumentArray) {
  Device<double> out(std::vector<double>(6, -1.0));
  int i = -7;
  float f = 2.5f;
  double d = 1e300;
  char c = 'x';
  bool b = true;
  unsigned long long u = 1ull << 60;
  void* args[] = {&out.p, &i, &f, &d, &c, &b, &u};
  ASSERT_EQ(cudaLaunchKernel((const void*)scalars, dim3(1), dim3(1), args, 0, nullptr), cudaSuccess);
  EXPECT_EQ(out.back(6), (std::vector<double>{-7.0, 2.5, 1e300, 'x', 1.0, static_cast<double>(1ull << 60)}));

  Device<double> fromStruct(std::vector<double>(6, 0.0));
  Mixed m{3, 0.5, {2, 4, 8}};
  void* structArgs[] = {&fromStruct.p, &m};
  ASSERT_EQ(cudaLaunchKernel(byStruct, dim3(1), dim3(6), structArgs), cudaSuccess);  // the template form
  EXPECT_EQ(fromStruct.back(6), (std::vector<double>{4, 5, 7, 4, 5, 7}));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// The kernel named by cudaLaunchKernel's two forms gives what the same
// launch written with <<< >>> gives: instantiations of a kernel template,
// overloads picked by a cast, a kernel of another file, a kernel with a
// barrier over several blocks.
TEST(LaunchKernel, RunsEachKindOfKernelAsALaunchWithBracketsDoes) {
  const int n = 200;
  struct Case {
    const char* name;
    std::function<void(bool by_address)> run;
  };
  std::vector<int> ints(n);
  std::vector<float> floats(n);
  std::vector<double> doubles(n);
  for (int k = 0; k < n; ++k) ints[k] = k, floats[k] = k * 0.5f, doubles[k] = k * 0.25;
  const std::vector<Case> cases = {
      {"scale<float, 3>",
       [&](bool by_address) {
         Device<float> d(floats);
         float add = 1.5f;
         int count = n;
         void* args[] = {&d.p, &add, &count};
         if (by_address)
           EXPECT_EQ(cudaLaunchKernel((void*)scale<float, 3>, dim3(4), dim3(64), args, 0, 0), cudaSuccess);
         else
           scale<float, 3><<<4, 64>>>(d.p, add, count);
         floats = d.back(n);
       }},
      {"scale<double, -2>",
       [&](bool by_address) {
         Device<double> d(doubles);
         double add = 0.125;
         int count = n;
         void* args[] = {&d.p, &add, &count};
         if (by_address)
           EXPECT_EQ(cudaLaunchKernel(scale<double, -2>, dim3(4), dim3(64), args, 0, 0), cudaSuccess);
         else
           scale<double, -2><<<4, 64>>>(d.p, add, count);
         doubles = d.back(n);
       }},
      {"twice(int*), picked by a cast",
       [&](bool by_address) {
         Device<int> d(ints);
         void* args[] = {&d.p};
         void (*kernel)(int*) = twice;
         if (by_address)
           EXPECT_EQ(cudaLaunchKernel((const void*)kernel, dim3(1), dim3(n), args, 0, 0), cudaSuccess);
         else
           twice<<<1, n>>>(d.p);
         ints = d.back(n);
       }},
      {"other_file::addOne",
       [&](bool by_address) {
         Device<int> d(ints);
         int count = n;
         void* args[] = {&d.p, &count};
         if (by_address)
           EXPECT_EQ(cudaLaunchKernel((void*)other_file::addOne, dim3(2), dim3(128), args, 0, 0),
                     cudaSuccess);
         else
           other_file::addOne<<<2, 128>>>(d.p, count);
         ints = d.back(n);
       }},
      {"blockSum, with a barrier",
       [&](bool by_address) {
         std::vector<int> in(4 * 64);
         for (std::size_t k = 0; k < in.size(); ++k) in[k] = static_cast<int>(k);
         Device<int> d(in), sums(std::vector<int>(4, 0));
         void* args[] = {&d.p, &sums.p};
         if (by_address)
           EXPECT_EQ(cudaLaunchKernel((void*)blockSum, dim3(4), dim3(64), args, 0, 0), cudaSuccess);
         else
           blockSum<<<4, 64>>>(d.p, sums.p);
         const std::vector<int> got = sums.back(4);
         std::copy(got.begin(), got.end(), ints.begin());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ints_before = ints;
    const auto floats_before = floats;
    const auto doubles_before = doubles;
    c.run(false);
    const auto ints_expected = ints;
    const auto floats_expected = floats;
    const auto doubles_expected = doubles;
    ints = ints_before, floats = floats_before, doubles = doubles_before;
    c.run(true);
    EXPECT_EQ(ints, ints_expected);
    EXPECT_EQ(floats, floats_expected);
    EXPECT_EQ(doubles, doubles_expected);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  }
}

// On a stream: after the copy issued before it, before the host function
// issued after it; the arguments are read when the launch is made, not
// when it runs.
TEST(LaunchKernel, KeepsItsStreamsOrderAndReadsItsArgumentsAtOnce) {
  cudaStream_t stream;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  const int n = 256;
  std::vector<int> host(n, 5);
  int* d = nullptr;
  int* pinned = nullptr;
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&pinned, n * sizeof(int)), cudaSuccess);
  std::memcpy(pinned, host.data(), n * sizeof(int));
  static std::atomic<int> seen_by_host{0};
  ASSERT_EQ(cudaMemcpyAsync(d, pinned, n * sizeof(int), cudaMemcpyHostToDevice, stream), cudaSuccess);
  int count = n;
  void* args[] = {&d, &count};
  ASSERT_EQ(cudaLaunchKernel((void*)other_file::addOne, dim3(n / 64), dim3(64), args, 0, stream),
            cudaSuccess);
  count = 0;  // too late to matter
  ASSERT_EQ(cudaMemcpyAsync(pinned, d, n * sizeof(int), cudaMemcpyDeviceToHost, stream), cudaSuccess);
  ASSERT_EQ(cudaLaunchHostFunc(
                stream, [](void* p) { seen_by_host = static_cast<int*>(p)[0]; }, pinned),
            cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(seen_by_host.load(), 6);
  EXPECT_EQ(std::vector<int>(pinned, pinned + n), std::vector<int>(n, 6));
  cudaFreeHost(pinned);
  cudaFree(d);
  cudaStreamDestroy(stream);
}

// Each error is returned and left for cudaGetLastError; nothing runs.
TEST(LaunchKernel, RefusesWhatALaunchRefusesAndAnAddressWhereNoKernelIs) {
  Device<int> d(std::vector<int>(64, 1));
  int count = 64;
  void* args[] = {&d.p, &count};
  cudaStream_t destroyed;
  ASSERT_EQ(cudaStreamCreate(&destroyed), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(destroyed), cudaSuccess);
  int on_the_host = 0;
  struct Case {
    const char* what;
    const void* func;
    dim3 grid, block;
    void** args;
    size_t shared;
    cudaStream_t stream;
    cudaError_t expected;
  };
  const void* addOne = (const void*)other_file::addOne;
  const Case cases[] = {
      {"a host function", (const void*)notAKernel, 1, 1, nullptr, 0, 0, cudaErrorInvalidDeviceFunction},
      {"host data", &on_the_host, 1, 1, args, 0, 0, cudaErrorInvalidDeviceFunction},
      {"a null address", nullptr, 1, 1, args, 0, 0, cudaErrorInvalidDeviceFunction},
      {"an empty block", addOne, 1, dim3(0), args, 0, 0, cudaErrorInvalidConfiguration},
      {"too many threads", addOne, 1, dim3(32, 64), args, 0, 0, cudaErrorInvalidConfiguration},
      {"too large a grid", addOne, dim3(1, 65536), 1, args, 0, 0, cudaErrorInvalidConfiguration},
      {"too much shared memory", addOne, 1, 64, args, 64 * 1024, 0, cudaErrorInvalidValue},
      {"a destroyed stream", addOne, 1, 64, args, 0, destroyed, cudaErrorInvalidResourceHandle},
      {"no arguments for parameters", addOne, 1, 64, nullptr, 0, 0, cudaErrorInvalidValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cudaLaunchKernel(c.func, c.grid, c.block, c.args, c.shared, c.stream), c.expected);
    EXPECT_EQ(cudaGetLastError(), c.expected);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  }
  EXPECT_EQ(d.back(64), std::vector<int>(64, 1)) << "a refused launch ran";
  // A kernel without parameters needs no array.
  EXPECT_EQ(cudaLaunchKernel((void*)noParameters, dim3(1), dim3(1), nullptr, 0, 0), cudaSuccess);
  // A pointer into ordinary host memory is no reason to refuse a launch, as
  // with <<< >>>: the kernel reaches it (as a GPU does through HMM).
  int* host_pointer = &on_the_host;
  int one = 1;
  void* host_args[] = {&host_pointer, &one};
  EXPECT_EQ(cudaLaunchKernel(addOne, dim3(1), dim3(1), host_args, 0, 0), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(on_the_host, 1);
}

__global__ void axpy(float a, const float* x, float* y, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] += a * x[i];
}

// cudaLaunchKernelEx converts its arguments to the kernel's parameter types,
// as a launch with brackets does; cudaLaunchKernelExC reads them from the
// array; both on the configuration's stream, attributes with nothing to do
// accepted.
TEST(LaunchKernel, ExTakesItsConfigurationAndAttributes) {
  const int n = 300;
  Device<float> x(std::vector<float>(n, 2.0f)), y(std::vector<float>(n, 1.0f));
  cudaStream_t stream;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  cudaLaunchAttribute attributes[2] = {};
  attributes[0].id = cudaLaunchAttributePriority;
  attributes[0].val.priority = 0;
  attributes[1].id = cudaLaunchAttributeIgnore;
  cudaLaunchConfig_t config{};
  config.gridDim = dim3((n + 127) / 128);
  config.blockDim = dim3(128);
  config.stream = stream;
  config.attrs = attributes;
  config.numAttrs = 2;
  EXPECT_EQ(cudaLaunchKernelEx(&config, axpy, 3, x.p, y.p, static_cast<short>(n)), cudaSuccess);  // 7
  float a = 0.5f;
  int count = n;
  void* args[] = {&a, &x.p, &y.p, &count};
  EXPECT_EQ(cudaLaunchKernelExC(&config, (const void*)axpy, args), cudaSuccess);  // 8
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(y.back(n), std::vector<float>(n, 8.0f));
  config.blockDim = dim3(2048);
  EXPECT_EQ(cudaLaunchKernelExC(&config, (const void*)axpy, args), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  EXPECT_EQ(cudaLaunchKernelExC(nullptr, (const void*)axpy, args), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  cudaStreamDestroy(stream);
}

// A cooperative launch (cudaLaunchCooperativeKernel, or the cooperative
// attribute) runs when every block fits on the device at once and is
// refused with cudaErrorCooperativeLaunchTooLarge when not; a plain launch
// of the same grid runs.
TEST(LaunchKernel, ACooperativeGridMustFitOnTheDeviceAtOnce) {
  int device = 0, supported = 0;
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&supported, cudaDevAttrCooperativeLaunch, device), cudaSuccess);
  EXPECT_EQ(supported, 1);
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, device), cudaSuccess);
  const int threads = 256;
  const int fits =
      std::min(p.maxBlocksPerMultiProcessor, p.maxThreadsPerMultiProcessor / threads) * p.multiProcessorCount;
  const int n = (fits + 1) * threads;
  Device<int> d(std::vector<int>(n, 0));
  int count = n;
  void* args[] = {&d.p, &count};
  const void* addOne = (const void*)other_file::addOne;

  EXPECT_EQ(cudaLaunchCooperativeKernel(addOne, dim3(fits + 1), dim3(threads), args, 0, 0),
            cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);
  cudaLaunchAttribute cooperative{};
  cooperative.id = cudaLaunchAttributeCooperative;
  cooperative.val.cooperative = 1;
  cudaLaunchConfig_t config{};
  config.gridDim = dim3(fits + 1);
  config.blockDim = dim3(threads);
  config.attrs = &cooperative;
  config.numAttrs = 1;
  EXPECT_EQ(cudaLaunchKernelExC(&config, addOne, args), cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(d.back(n), std::vector<int>(n, 0)) << "a refused launch ran";

  EXPECT_EQ(cudaLaunchCooperativeKernel(other_file::addOne, dim3(fits), dim3(threads), args), cudaSuccess);
  config.gridDim = dim3(fits);
  EXPECT_EQ(cudaLaunchKernelExC(&config, addOne, args), cudaSuccess);
  EXPECT_EQ(cudaLaunchKernel(addOne, dim3(fits + 1), dim3(threads), args, 0, 0), cudaSuccess);
  std::vector<int> expected(n, 3);
  std::fill(expected.begin() + fits * threads, expected.end(), 1);
  EXPECT_EQ(d.back(n), expected);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
