// Thrust and libcu++ on the CPU device, against references computed here on
// the host: Thrust's algorithms over device_vector and fancy iterators, its
// memory seen as device memory, kernels over raw_pointer_cast, the order of
// an algorithm after kernels on the default stream and on a stream of its
// own (par.on), and libcu++'s atomics, span, array, complex and limits in
// kernels.
#include <gtest/gtest.h>

#include <cuda/atomic>
#include <cuda/cmath>
#include <cuda/std/array>
#include <cuda/std/atomic>
#include <cuda/std/complex>
#include <cuda/std/limits>
#include <cuda/std/span>
#include <cuda/std/type_traits>
#include <cuda/std/utility>
#include <cuda_runtime.h>
#include <thrust/copy.h>
#include <thrust/count.h>
#include <thrust/device_ptr.h>
#include <thrust/device_vector.h>
#include <thrust/execution_policy.h>
#include <thrust/fill.h>
#include <thrust/functional.h>
#include <thrust/host_vector.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/iterator/transform_iterator.h>
#include <thrust/iterator/zip_iterator.h>
#include <thrust/reduce.h>
#include <thrust/scan.h>
#include <thrust/sequence.h>
#include <thrust/sort.h>
#include <thrust/transform.h>
#include <thrust/transform_reduce.h>
#include <thrust/tuple.h>
#include <thrust/unique.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gate_opener.h"

namespace {

using Values = std::vector<long long>;

// Pseudo-random keys with repeats, the same on every run.
std::vector<int> keys(std::size_t n) {
  std::mt19937 generator(12345);
  std::uniform_int_distribution<int> pick(-1000, 1000);
  std::vector<int> out(n);
  for (int& k : out) k = pick(generator);
  return out;
}

template <class Vector>
Values values(const Vector& v) {
  thrust::host_vector<typename Vector::value_type> h = v;
  return Values(h.begin(), h.end());
}

struct Square {
  __host__ __device__ long long operator()(int x) const { return static_cast<long long>(x) * x; }
};

struct IsOdd {
  __host__ __device__ bool operator()(int x) const { return x % 2 != 0; }
};

__global__ void add_index(int* p, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) p[i] += i;
}

// Fills p[i] = i % 1000 once the host opens the gate.
__global__ void fill_after_gate(const std::atomic<int>* gate, int* p, int n) {
  while (gate->load() == 0) std::this_thread::yield();
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) p[i] = i % 1000;
}

struct Case {
  std::string name;
  std::function<std::pair<Values, Values>()> run;  // (Thrust's, the reference)
};

const std::size_t kN = 100003;  // not a power of two: uneven pieces for the workers

std::vector<Case> cases() {
  return {
      {"SortAscending",
       [] {
         std::vector<int> h = keys(kN);
         thrust::device_vector<int> d(h.begin(), h.end());
         thrust::sort(d.begin(), d.end());
         std::sort(h.begin(), h.end());
         return std::pair{values(d), Values(h.begin(), h.end())};
       }},
      {"SortDescendingOnThrustDevice",
       [] {
         std::vector<int> h = keys(kN);
         thrust::device_vector<int> d(h.begin(), h.end());
         thrust::sort(thrust::device, d.begin(), d.end(), thrust::greater<int>());
         std::sort(h.begin(), h.end(), std::greater<int>());
         return std::pair{values(d), Values(h.begin(), h.end())};
       }},
      {"StableSortByKeyKeepsTheOrderOfEqualKeys",
       [] {
         std::vector<int> k = keys(kN);
         std::vector<int> order(kN);
         std::iota(order.begin(), order.end(), 0);
         thrust::device_vector<int> dk(k.begin(), k.end());
         thrust::device_vector<int> dv(order.begin(), order.end());
         thrust::stable_sort_by_key(thrust::cuda::par, dk.begin(), dk.end(), dv.begin());
         std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return k[a] < k[b]; });
         return std::pair{values(dv), Values(order.begin(), order.end())};
       }},
      {"ReduceSum",
       [] {
         std::vector<int> h = keys(kN);
         thrust::device_vector<int> d(h.begin(), h.end());
         const long long sum = thrust::reduce(d.begin(), d.end(), 0LL);
         return std::pair{Values{sum}, Values{std::accumulate(h.begin(), h.end(), 0LL)}};
       }},
      {"ReduceMaximum",
       [] {
         std::vector<int> h = keys(kN);
         thrust::device_vector<int> d(h.begin(), h.end());
         const int most = thrust::reduce(d.begin(), d.end(), -100000, thrust::maximum<int>());
         return std::pair{Values{most}, Values{*std::max_element(h.begin(), h.end())}};
       }},
      {"TransformWithAHostDeviceFunctor",
       [] {
         std::vector<int> h = keys(kN);
         thrust::device_vector<int> d(h.begin(), h.end());
         thrust::device_vector<long long> out(kN);
         thrust::transform(d.begin(), d.end(), out.begin(), Square());
         Values want(kN);
         std::transform(h.begin(), h.end(), want.begin(), Square());
         return std::pair{values(out), want};
       }},
      {"TransformWithAHostDeviceLambda",
       [] {
         std::vector<int> h = keys(kN);
         thrust::device_vector<int> d(h.begin(), h.end());
         const int offset = 7;
         thrust::transform(thrust::device, d.begin(), d.end(), d.begin(),
                           [=] __host__ __device__(int x) { return 3 * x + offset; });
         Values want(kN);
         std::transform(h.begin(), h.end(), want.begin(), [](int x) { return 3 * x + 7; });
         return std::pair{values(d), want};
       }},
      {"SequenceFromAStartWithAStep",
       [] {
         thrust::device_vector<int> d(kN);
         thrust::sequence(d.begin(), d.end(), 5, 3);
         Values want(kN);
         for (std::size_t i = 0; i < kN; ++i) want[i] = 5 + 3 * static_cast<long long>(i);
         return std::pair{values(d), want};
       }},
      {"InclusiveAndExclusiveScan",
       [] {
         std::vector<int> h = keys(kN);
         thrust::device_vector<int> d(h.begin(), h.end());
         thrust::device_vector<long long> in(kN), ex(kN);
         thrust::inclusive_scan(d.begin(), d.end(), in.begin());
         thrust::exclusive_scan(d.begin(), d.end(), ex.begin(), 10LL);
         Values got = values(in), e = values(ex), want(kN), want_ex(kN);
         std::inclusive_scan(h.begin(), h.end(), want.begin(), std::plus<long long>(), 0LL);
         std::exclusive_scan(h.begin(), h.end(), want_ex.begin(), 10LL);
         got.insert(got.end(), e.begin(), e.end());
         want.insert(want.end(), want_ex.begin(), want_ex.end());
         return std::pair{got, want};
       }},
      {"CopyIfAndCount",
       [] {
         std::vector<int> h = keys(kN);
         thrust::device_vector<int> d(h.begin(), h.end()), odd(kN);
         const auto end = thrust::copy_if(d.begin(), d.end(), odd.begin(), IsOdd());
         odd.resize(end - odd.begin());
         Values got = values(odd);
         got.push_back(thrust::count_if(d.begin(), d.end(), IsOdd()));
         Values want;
         std::copy_if(h.begin(), h.end(), std::back_inserter(want), IsOdd());
         want.push_back(std::count_if(h.begin(), h.end(), IsOdd()));
         return std::pair{got, want};
       }},
      {"UniqueAfterSort",
       [] {
         std::vector<int> h = keys(kN);
         thrust::device_vector<int> d(h.begin(), h.end());
         thrust::sort(d.begin(), d.end());
         d.erase(thrust::unique(d.begin(), d.end()), d.end());
         std::sort(h.begin(), h.end());
         h.erase(std::unique(h.begin(), h.end()), h.end());
         return std::pair{values(d), Values(h.begin(), h.end())};
       }},
      {"CountingAndTransformIterators",
       [] {
         const auto squares = thrust::make_transform_iterator(thrust::make_counting_iterator(0), Square());
         const long long sum = thrust::reduce(thrust::device, squares, squares + 1000);
         long long want = 0;
         for (long long i = 0; i < 1000; ++i) want += i * i;
         return std::pair{Values{sum}, Values{want}};
       }},
      {"ZipIterator",
       [] {
         std::vector<int> a = keys(kN), b(kN);
         std::iota(b.begin(), b.end(), 0);
         thrust::device_vector<int> da(a.begin(), a.end()), db(b.begin(), b.end());
         thrust::device_vector<long long> out(kN);
         const auto zip = thrust::make_zip_iterator(thrust::make_tuple(da.begin(), db.begin()));
         thrust::transform(zip, zip + kN, out.begin(),
                           [] __host__ __device__(const thrust::tuple<int, int>& t) {
                             return static_cast<long long>(thrust::get<0>(t)) * thrust::get<1>(t);
                           });
         Values want(kN);
         for (std::size_t i = 0; i < kN; ++i) want[i] = static_cast<long long>(a[i]) * b[i];
         return std::pair{values(out), want};
       }},
      {"TransformReduce",
       [] {
         std::vector<int> h = keys(kN);
         thrust::device_vector<int> d(h.begin(), h.end());
         const long long got =
             thrust::transform_reduce(d.begin(), d.end(), Square(), 0LL, thrust::plus<long long>());
         long long want = 0;
         for (int x : h) want += Square()(x);
         return std::pair{Values{got}, Values{want}};
       }},
      {"DevicePtrOverCudaMalloc",
       [] {
         int* raw = nullptr;
         EXPECT_EQ(cudaMalloc(&raw, kN * sizeof(int)), cudaSuccess);
         const thrust::device_ptr<int> p = thrust::device_pointer_cast(raw);
         thrust::fill(p, p + kN, 2);
         thrust::sequence(p, p + 10);
         const long long sum = thrust::reduce(p, p + kN, 0LL);
         std::vector<int> back(kN);
         EXPECT_EQ(cudaMemcpy(back.data(), raw, kN * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
         cudaFree(raw);
         const long long want = 45 + 2LL * (kN - 10);
         return std::pair{Values{sum, std::accumulate(back.begin(), back.end(), 0LL)}, Values{want, want}};
       }},
      {"KernelOverRawPointerCast",
       [] {
         std::vector<int> h = keys(kN);
         thrust::device_vector<int> d(h.begin(), h.end());
         add_index<<<(kN + 255) / 256, 256>>>(thrust::raw_pointer_cast(d.data()), static_cast<int>(kN));
         EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
         Values want(kN);
         for (std::size_t i = 0; i < kN; ++i) want[i] = h[i] + static_cast<long long>(i);
         return std::pair{values(d), want};
       }},
      {"HostVectorCopiesBothWays",
       [] {
         std::vector<int> h = keys(kN);
         thrust::host_vector<int> hv(h.begin(), h.end());
         thrust::device_vector<int> d = hv;
         thrust::host_vector<int> back(kN);
         thrust::copy(d.begin(), d.end(), back.begin());
         d[3] = 42;  // one element through a device_reference
         back[3] = d[3];
         h[3] = 42;
         return std::pair{Values(back.begin(), back.end()), Values(h.begin(), h.end())};
       }},
  };
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ThrustAlgorithms : public ::testing::TestWithParam<Case> {};

TEST_P(ThrustAlgorithms, MatchTheHostReference) {
  const auto [got, want] = GetParam().run();
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "first difference at "
                           << (std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
}

INSTANTIATE_TEST_SUITE_P(Thrust, ThrustAlgorithms, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// A device_vector's elements are device memory of the current device.
TEST(ThrustMemory, DeviceVectorHoldsDeviceMemory) {
  thrust::device_vector<float> d(1000, 1.5f);
  cudaPointerAttributes attributes{};
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, thrust::raw_pointer_cast(d.data())), cudaSuccess);
  EXPECT_EQ(attributes.type, cudaMemoryTypeDevice);
  EXPECT_EQ(attributes.devicePointer, thrust::raw_pointer_cast(d.data()));
  thrust::host_vector<float> h(1000, 0.0f);
  thrust::device_vector<float> copy(1000);
  // The runtime's own copies take it as device memory.
  ASSERT_EQ(cudaMemcpy(thrust::raw_pointer_cast(copy.data()), thrust::raw_pointer_cast(d.data()),
                       1000 * sizeof(float), cudaMemcpyDeviceToDevice),
            cudaSuccess);
  ASSERT_EQ(cudaMemcpy(h.data(), thrust::raw_pointer_cast(copy.data()), 1000 * sizeof(float),
                       cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(std::count(h.begin(), h.end(), 1.5f), 1000);
}

constexpr int kGatedN = 1 << 16;

long long gated_sum() {
  long long sum = 0;
  for (int i = 0; i < kGatedN; ++i) sum += i % 1000;
  return sum;
}

// A gate in page-locked memory, shut.
std::atomic<int>* shut_gate() {
  std::atomic<int>* gate = nullptr;
  EXPECT_EQ(cudaHostAlloc((void**)&gate, sizeof(std::atomic<int>), cudaHostAllocDefault), cudaSuccess);
  return new (gate) std::atomic<int>(0);
}

// An algorithm on the default stream runs after the kernel issued before
// it there, with no synchronisation between them, as on a GPU: it waits
// while the kernel is held, and sums what the kernel wrote.
TEST(ThrustOrder, AlgorithmFollowsAKernelOnTheDefaultStream) {
  std::atomic<int>* gate = shut_gate();
  thrust::device_vector<int> d(kGatedN, 0);
  fill_after_gate<<<kGatedN / 256, 256>>>(gate, thrust::raw_pointer_cast(d.data()), kGatedN);
  long long sum = 0;
  {
    cudalab::test::GateOpener opener(*gate);
    EXPECT_TRUE(opener.call_waits([&] { sum = thrust::reduce(d.begin(), d.end(), 0LL); }));
  }
  EXPECT_EQ(sum, gated_sum());
  cudaFreeHost(gate);
}

// par.on(stream) runs after the work queued on that stream, a stream that
// does not order against the default one.
TEST(ThrustOrder, ParOnStreamFollowsAKernelOnThatStream) {
  std::atomic<int>* gate = shut_gate();
  cudaStream_t stream;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  int* raw = nullptr;
  ASSERT_EQ(cudaMalloc(&raw, kGatedN * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemset(raw, 0, kGatedN * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  fill_after_gate<<<kGatedN / 256, 256, 0, stream>>>(gate, raw, kGatedN);
  const thrust::device_ptr<int> p(raw);
  long long sum = 0;
  {
    cudalab::test::GateOpener opener(*gate);
    EXPECT_TRUE(
        opener.call_waits([&] { sum = thrust::reduce(thrust::cuda::par.on(stream), p, p + kGatedN, 0LL); }));
  }
  EXPECT_EQ(sum, gated_sum());
  cudaFree(raw);
  cudaStreamDestroy(stream);
  cudaFreeHost(gate);
}

__global__ void count_with_atomics(int* counter, unsigned long long* total, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  cuda::std::atomic_ref<int> count(*counter);
  count.fetch_add(1, cuda::std::memory_order_relaxed);
  cuda::atomic_ref<unsigned long long, cuda::thread_scope_device> sum(*total);
  sum.fetch_add(static_cast<unsigned long long>(i));
}

// libcu++'s atomics are the host's: every thread of every block counts.
TEST(Libcuxx, AtomicRefsInAKernelCountEveryThread) {
  int* counter = nullptr;
  unsigned long long* total = nullptr;
  ASSERT_EQ(cudaMalloc(&counter, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&total, sizeof(unsigned long long)), cudaSuccess);
  cudaMemset(counter, 0, sizeof(int));
  cudaMemset(total, 0, sizeof(unsigned long long));
  const int n = 1 << 18;
  count_with_atomics<<<n / 128, 128>>>(counter, total, n);
  int count = 0;
  unsigned long long sum = 0;
  ASSERT_EQ(cudaMemcpy(&count, counter, sizeof count, cudaMemcpyDeviceToHost), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(&sum, total, sizeof sum, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(count, n);
  EXPECT_EQ(sum, static_cast<unsigned long long>(n) * (n - 1) / 2);
  cudaFree(counter);
  cudaFree(total);
}

__global__ void span_and_friends(const float* in, float* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  cuda::std::span<const float> values(in, n);
  cuda::std::array<float, 3> weights{0.25f, 0.5f, 0.25f};
  float sum = weights[1] * values[i];
  if (i > 0) sum += weights[0] * values[i - 1];
  if (i + 1 < static_cast<int>(values.size())) sum += weights[2] * values[i + 1];
  const cuda::std::complex<float> z(sum, 1.0f);
  out[i] = (z * cuda::std::conj(z)).real() + static_cast<float>(cuda::ceil_div(i, 4));
}

// span, array, complex and cuda/cmath in a kernel, against the same sums on the host.
TEST(Libcuxx, SpanArrayAndComplexInAKernel) {
  const int n = 1000;
  std::vector<float> h(n);
  for (int i = 0; i < n; ++i) h[i] = static_cast<float>(i % 17) * 0.5f;
  thrust::device_vector<float> in(h.begin(), h.end()), out(n);
  span_and_friends<<<(n + 127) / 128, 128>>>(thrust::raw_pointer_cast(in.data()),
                                             thrust::raw_pointer_cast(out.data()), n);
  const thrust::host_vector<float> got = out;
  for (int i = 0; i < n; ++i) {
    float sum = 0.5f * h[i];
    if (i > 0) sum += 0.25f * h[i - 1];
    if (i + 1 < n) sum += 0.25f * h[i + 1];
    EXPECT_FLOAT_EQ(got[i], sum * sum + 1.0f + static_cast<float>((i + 3) / 4)) << i;
  }
  static_assert(cuda::std::numeric_limits<int>::max() == 2147483647);
  static_assert(cuda::std::is_same_v<cuda::std::make_unsigned_t<int>, unsigned>);
  static_assert(cuda::std::pair<int, float>(1, 2.0f).first == 1);
}

}  // namespace
