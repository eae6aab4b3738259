// CUB's device-wide algorithms on the CPU device, each family against a
// reference worked out on the host: sizes 0, 1, odd and large (large enough
// to be shared among the worker threads), bit ranges, empty segments, the
// temporary storage's two calls and a storage too small, and the order of
// the stream they are queued on after a kernel.
#include <gtest/gtest.h>

#include <cub/cub.cuh>
#include <cuda_runtime.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gate_opener.h"

namespace {

// An odd size, and one large enough to be cut into many pieces.
constexpr int kOdd = 1001;
constexpr int kLarge = (1 << 20) + 37;
const std::vector<int> kSizes = {0, 1, kOdd, kLarge};
// The radix sorts' large size: still several of the pieces a pass shares
// among the workers (2^16 items at least), at a quarter of the cost.
constexpr int kSortLarge = (1 << 18) + 37;
const std::vector<int> kSortSizes = {0, 1, kOdd, kSortLarge};

template <class T>
struct Device {
  T* p = nullptr;
  std::size_t n = 0;
  explicit Device(const std::vector<T>& h) : n(h.size()) {
    EXPECT_EQ(cudaMalloc(&p, std::max<std::size_t>(n, 1) * sizeof(T)), cudaSuccess);
    if (n) { EXPECT_EQ(cudaMemcpy(p, h.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess); }
  }
  explicit Device(std::size_t count, T fill = T{}) : Device(std::vector<T>(count, fill)) {}
  Device(const Device&) = delete;
  ~Device() { cudaFree(p); }
  std::vector<T> get() const {
    std::vector<T> h(n);
    if (n) { EXPECT_EQ(cudaMemcpy(h.data(), p, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess); }
    return h;
  }
  T one() const { return get().at(0); }
};

// Runs a CUB call through both steps of its storage protocol.
template <class Call>
cudaError_t with_storage(Call call) {
  void* temp = nullptr;
  std::size_t bytes = 0;
  cudaError_t e = call(temp, bytes);
  if (e != cudaSuccess) return e;
  if (bytes == 0) return cudaErrorUnknown;  // a program would then pass no storage again
  if ((e = cudaMalloc(&temp, bytes)) != cudaSuccess) return e;
  e = call(temp, bytes);
  const cudaError_t s = cudaDeviceSynchronize();
  cudaFree(temp);
  return e != cudaSuccess ? e : s;
}

std::vector<int> random_ints(int n, int lo, int hi, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<int> v(static_cast<std::size_t>(n));
  for (auto& x : v) x = d(g);
  return v;
}

// ---------------------------------------------------------------- reductions

struct ReduceCase {
  const char* name;
  // Runs the reduction of d_in into d_out (two ints: value, index).
  std::function<cudaError_t(void*, std::size_t&, const int*, int*, int)> run;
  // The expected value and index for the input.
  std::function<std::pair<int, int>(const std::vector<int>&)> expect;
  bool has_index;
};

const std::vector<ReduceCase>& reduce_cases() {
  static const std::vector<ReduceCase> cases = {
      {"Sum",
       [](void* t, std::size_t& b, const int* in, int* out, int n) {
         return cub::DeviceReduce::Sum(t, b, in, out, n);
       },
       [](const std::vector<int>& v) {
         return std::pair{std::accumulate(v.begin(), v.end(), 0), 0};
       },
       false},
      {"Min",
       [](void* t, std::size_t& b, const int* in, int* out, int n) {
         return cub::DeviceReduce::Min(t, b, in, out, n);
       },
       [](const std::vector<int>& v) {
         return std::pair{v.empty() ? std::numeric_limits<int>::max() : *std::min_element(v.begin(), v.end()),
                          0};
       },
       false},
      {"Max",
       [](void* t, std::size_t& b, const int* in, int* out, int n) {
         return cub::DeviceReduce::Max(t, b, in, out, n);
       },
       [](const std::vector<int>& v) {
         return std::pair{
             v.empty() ? std::numeric_limits<int>::lowest() : *std::max_element(v.begin(), v.end()), 0};
       },
       false},
      {"ArgMin",
       [](void* t, std::size_t& b, const int* in, int* out, int n) {
         return cub::DeviceReduce::ArgMin(t, b, in, out, out + 1, n);
       },
       [](const std::vector<int>& v) {
         if (v.empty()) return std::pair{std::numeric_limits<int>::max(), 1};
         const auto it = std::min_element(v.begin(), v.end());  // the first least
         return std::pair{*it, static_cast<int>(it - v.begin())};
       },
       true},
      {"ArgMax",
       [](void* t, std::size_t& b, const int* in, int* out, int n) {
         return cub::DeviceReduce::ArgMax(t, b, in, out, out + 1, n);
       },
       [](const std::vector<int>& v) {
         if (v.empty()) return std::pair{std::numeric_limits<int>::lowest(), 1};
         // The first greatest: max_element gives the first of equal ones.
         const auto it = std::max_element(v.begin(), v.end());
         return std::pair{*it, static_cast<int>(it - v.begin())};
       },
       true},
      {"ReduceWithInitialValue",
       [](void* t, std::size_t& b, const int* in, int* out, int n) {
         return cub::DeviceReduce::Reduce(t, b, in, out, n, cub::Max{}, -5000);
       },
       [](const std::vector<int>& v) {
         return std::pair{std::max(-5000, v.empty() ? -5000 : *std::max_element(v.begin(), v.end())), 0};
       },
       false},
      {"TransformReduce",
       [](void* t, std::size_t& b, const int* in, int* out, int n) {
         return cub::DeviceReduce::TransformReduce(
             t, b, in, out, n, std::plus<>{}, [](int x) { return x % 7 == 0 ? 1 : 0; }, 3);
       },
       [](const std::vector<int>& v) {
         return std::pair{
             3 + static_cast<int>(std::count_if(v.begin(), v.end(), [](int x) { return x % 7 == 0; })), 0};
       },
       false},
  };
  return cases;
}

TEST(CubDeviceReduce, EachReductionOfEachSizeMatchesTheHost) {
  for (const auto& c : reduce_cases())
    for (int n : kSizes) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(n));
      // Small values: the extremes repeat, so the first of equal ones counts.
      const auto h = random_ints(n, -1000, 1000, 7u + static_cast<unsigned>(n));
      Device<int> in(h);
      Device<int> out(2, -77);
      ASSERT_EQ(with_storage([&](void* t, std::size_t& b) { return c.run(t, b, in.p, out.p, n); }),
                cudaSuccess);
      const auto got = out.get();
      const auto want = c.expect(h);
      EXPECT_EQ(got[0], want.first);
      if (c.has_index) { EXPECT_EQ(got[1], want.second); }
    }
}

// The older ArgMin and ArgMax forms give a KeyValuePair of the offset and
// the value; an empty range gives {1, max} and {1, lowest}.
TEST(CubDeviceReduce, KeyValuePairFormsOfArgMinAndArgMax) {
  const std::vector<float> h = {3.f, -2.f, 8.f, -2.f, 8.f, 0.f};
  Device<float> in(h);
  using Pair = cub::KeyValuePair<int, float>;
  Device<Pair> out(4, Pair(-1, -1.f));
  int n = static_cast<int>(h.size());
  ASSERT_EQ(
      with_storage([&](void* t, std::size_t& b) { return cub::DeviceReduce::ArgMin(t, b, in.p, out.p, n); }),
      cudaSuccess);
  ASSERT_EQ(with_storage(
                [&](void* t, std::size_t& b) { return cub::DeviceReduce::ArgMax(t, b, in.p, out.p + 1, n); }),
            cudaSuccess);
  ASSERT_EQ(with_storage(
                [&](void* t, std::size_t& b) { return cub::DeviceReduce::ArgMin(t, b, in.p, out.p + 2, 0); }),
            cudaSuccess);
  ASSERT_EQ(with_storage(
                [&](void* t, std::size_t& b) { return cub::DeviceReduce::ArgMax(t, b, in.p, out.p + 3, 0); }),
            cudaSuccess);
  const auto got = out.get();
  EXPECT_EQ(got[0].key, 1);
  EXPECT_EQ(got[0].value, -2.f);
  EXPECT_EQ(got[1].key, 2);
  EXPECT_EQ(got[1].value, 8.f);
  EXPECT_EQ(got[2].key, 1);
  EXPECT_EQ(got[2].value, std::numeric_limits<float>::max());
  EXPECT_EQ(got[3].key, 1);
  EXPECT_EQ(got[3].value, std::numeric_limits<float>::lowest());
}

// A float sum is the same from run to run, and from one number of worker
// threads to another (the pieces depend on the length alone).
TEST(CubDeviceReduce, FloatSumIsTheSameFromRunToRun) {
  std::mt19937 g(3);
  std::uniform_real_distribution<float> d(-1.f, 1.f);
  std::vector<float> h(kLarge);
  for (auto& x : h) x = d(g);
  Device<float> in(h);
  Device<float> out(1);
  float first = 0;
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(with_storage(
                  [&](void* t, std::size_t& b) { return cub::DeviceReduce::Sum(t, b, in.p, out.p, kLarge); }),
              cudaSuccess);
    if (round == 0)
      first = out.one();
    else
      EXPECT_EQ(out.one(), first);
  }
  double exact = 0;
  for (float x : h) exact += x;
  EXPECT_NEAR(first, exact, 1e-2);
}

TEST(CubDeviceSegmentedReduce, SegmentsEmptyAndFullMatchTheHost) {
  const auto h = random_ints(kLarge, -1000, 1000, 5);
  // Segments of many lengths, some empty (end at or before the beginning).
  std::vector<int> begins = {0, 5, 5, 100, 100, 2000, 90000, 7};
  std::vector<int> ends = {5, 5, 4, 2000, 101, 90000, kLarge, 3};
  const int segments = static_cast<int>(begins.size());
  Device<int> in(h), d_begins(begins), d_ends(ends);
  Device<int> sum(segments), lo(segments), hi(segments), red(segments);
  using Pair = cub::KeyValuePair<int, int>;
  Device<Pair> amin(segments), amax(segments);
  ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
              return cub::DeviceSegmentedReduce::Sum(t, b, in.p, sum.p, segments, d_begins.p, d_ends.p);
            }),
            cudaSuccess);
  ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
              return cub::DeviceSegmentedReduce::Min(t, b, in.p, lo.p, segments, d_begins.p, d_ends.p);
            }),
            cudaSuccess);
  ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
              return cub::DeviceSegmentedReduce::Max(t, b, in.p, hi.p, segments, d_begins.p, d_ends.p);
            }),
            cudaSuccess);
  ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
              return cub::DeviceSegmentedReduce::Reduce(t, b, in.p, red.p, segments, d_begins.p, d_ends.p,
                                                        std::plus<>{}, 10);
            }),
            cudaSuccess);
  ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
              return cub::DeviceSegmentedReduce::ArgMin(t, b, in.p, amin.p, segments, d_begins.p, d_ends.p);
            }),
            cudaSuccess);
  ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
              return cub::DeviceSegmentedReduce::ArgMax(t, b, in.p, amax.p, segments, d_begins.p, d_ends.p);
            }),
            cudaSuccess);
  const auto s = sum.get(), l = lo.get(), u = hi.get(), r = red.get();
  const auto mn = amin.get(), mx = amax.get();
  for (int i = 0; i < segments; ++i) {
    SCOPED_TRACE("segment " + std::to_string(i));
    const auto b = h.begin() + begins[i];
    const auto e = ends[i] > begins[i] ? h.begin() + ends[i] : b;
    EXPECT_EQ(s[i], std::accumulate(b, e, 0));
    EXPECT_EQ(r[i], std::accumulate(b, e, 10));
    EXPECT_EQ(l[i], b == e ? std::numeric_limits<int>::max() : *std::min_element(b, e));
    EXPECT_EQ(u[i], b == e ? std::numeric_limits<int>::lowest() : *std::max_element(b, e));
    EXPECT_EQ(mn[i].key, b == e ? 1 : static_cast<int>(std::min_element(b, e) - b));
    EXPECT_EQ(mx[i].key, b == e ? 1 : static_cast<int>(std::max_element(b, e) - b));
    EXPECT_EQ(mn[i].value, l[i]);
    EXPECT_EQ(mx[i].value, u[i]);
  }
}

// --------------------------------------------------------------------- scans

// Keys in runs of lengths from 1 to far longer than a piece.
std::vector<int> run_keys(int n) {
  std::vector<int> k(static_cast<std::size_t>(n));
  std::mt19937 g(11);
  int key = 0, left = 0;
  for (auto& x : k) {
    if (left == 0) {
      ++key;
      left = (g() % 4 == 0) ? 1 + static_cast<int>(g() % 100000) : 1 + static_cast<int>(g() % 5);
    }
    --left;
    x = key;
  }
  return k;
}

// Runs of equal keys, each reduced to one value, for runs from 1 item to
// far longer than a piece.
TEST(CubDeviceReduce, ReduceByKeyOfEachSizeMatchesTheHost) {
  for (int n : kSizes) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const auto keys = run_keys(n);
    const auto h = random_ints(n, -1000, 1000, 21u + static_cast<unsigned>(n));
    std::vector<int> unique, sums;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i == 0 || keys[i] != keys[i - 1]) {
        unique.push_back(keys[i]);
        sums.push_back(0);
      }
      sums.back() += h[i];
    }
    Device<int> d_keys(keys), in(h), u(keys.size() + 1, -1), out(keys.size() + 1, -1), runs(1, -1);
    ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
                return cub::DeviceReduce::ReduceByKey(t, b, d_keys.p, u.p, in.p, out.p, runs.p, std::plus<>{},
                                                      n);
              }),
              cudaSuccess);
    ASSERT_EQ(runs.one(), static_cast<int>(unique.size()));
    auto got_u = u.get(), got = out.get();
    got_u.resize(unique.size());
    got.resize(sums.size());
    EXPECT_EQ(got_u, unique);
    EXPECT_EQ(got, sums);
  }
}

struct ScanCase {
  const char* name;
  std::function<cudaError_t(void*, std::size_t&, const int*, const int*, int*, int)> run;  // keys, in, out
  // The reference: out[i] from in, keys.
  std::function<std::vector<int>(const std::vector<int>&, const std::vector<int>&)> expect;
};

std::vector<int> host_scan(const std::vector<int>& keys, const std::vector<int>& in, bool by_key,
                           bool exclusive, const std::function<int(int, int)>& op, int init) {
  std::vector<int> out(in.size());
  int running = init;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const bool head = i == 0 || (by_key && keys[i] != keys[i - 1]);
    if (exclusive) {
      if (head) running = init;
      out[i] = running;
      running = op(running, in[i]);
    } else {
      running = head ? in[i] : op(running, in[i]);
      out[i] = running;
    }
  }
  return out;
}

const std::vector<ScanCase>& scan_cases() {
  const auto plus = [](int a, int b) { return a + b; };
  const auto max = [](int a, int b) { return std::max(a, b); };
  static const std::vector<ScanCase> cases = {
      {"ExclusiveSum",
       [](void* t, std::size_t& b, const int*, const int* in, int* out, int n) {
         return cub::DeviceScan::ExclusiveSum(t, b, in, out, n);
       },
       [=](const auto& k, const auto& v) { return host_scan(k, v, false, true, plus, 0); }},
      {"InclusiveSum",
       [](void* t, std::size_t& b, const int*, const int* in, int* out, int n) {
         return cub::DeviceScan::InclusiveSum(t, b, in, out, n);
       },
       [=](const auto& k, const auto& v) { return host_scan(k, v, false, false, plus, 0); }},
      {"ExclusiveScanMax",
       [](void* t, std::size_t& b, const int*, const int* in, int* out, int n) {
         return cub::DeviceScan::ExclusiveScan(t, b, in, out, cub::Max{}, -3000, n);
       },
       [=](const auto& k, const auto& v) { return host_scan(k, v, false, true, max, -3000); }},
      {"InclusiveScanMax",
       [](void* t, std::size_t& b, const int*, const int* in, int* out, int n) {
         return cub::DeviceScan::InclusiveScan(t, b, in, out, cub::Max{}, n);
       },
       [=](const auto& k, const auto& v) { return host_scan(k, v, false, false, max, 0); }},
      {"InclusiveScanInitMax",
       [](void* t, std::size_t& b, const int*, const int* in, int* out, int n) {
         return cub::DeviceScan::InclusiveScanInit(t, b, in, out, cub::Max{}, 500, n);
       },
       [=](const auto&, const auto& v) {
         std::vector<int> out(v.size());
         int running = 500;
         for (std::size_t i = 0; i < v.size(); ++i) out[i] = running = std::max(running, v[i]);
         return out;
       }},
      {"ExclusiveSumByKey",
       [](void* t, std::size_t& b, const int* keys, const int* in, int* out, int n) {
         return cub::DeviceScan::ExclusiveSumByKey(t, b, keys, in, out, n);
       },
       [=](const auto& k, const auto& v) { return host_scan(k, v, true, true, plus, 0); }},
      {"InclusiveSumByKey",
       [](void* t, std::size_t& b, const int* keys, const int* in, int* out, int n) {
         return cub::DeviceScan::InclusiveSumByKey(t, b, keys, in, out, n);
       },
       [=](const auto& k, const auto& v) { return host_scan(k, v, true, false, plus, 0); }},
      {"ExclusiveScanByKeyMax",
       [](void* t, std::size_t& b, const int* keys, const int* in, int* out, int n) {
         return cub::DeviceScan::ExclusiveScanByKey(t, b, keys, in, out, cub::Max{}, -3000, n);
       },
       [=](const auto& k, const auto& v) { return host_scan(k, v, true, true, max, -3000); }},
      {"InclusiveScanByKeyMax",
       [](void* t, std::size_t& b, const int* keys, const int* in, int* out, int n) {
         return cub::DeviceScan::InclusiveScanByKey(t, b, keys, in, out, cub::Max{}, n);
       },
       [=](const auto& k, const auto& v) { return host_scan(k, v, true, false, max, 0); }},
  };
  return cases;
}

TEST(CubDeviceScan, EachScanOfEachSizeMatchesTheHost) {
  for (const auto& c : scan_cases())
    for (int n : kSizes) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(n));
      const auto keys = run_keys(n);
      const auto h = random_ints(n, -1000, 1000, 9u + static_cast<unsigned>(n));
      Device<int> d_keys(keys), in(h), out(static_cast<std::size_t>(n), -77);
      ASSERT_EQ(with_storage([&](void* t, std::size_t& b) { return c.run(t, b, d_keys.p, in.p, out.p, n); }),
                cudaSuccess);
      EXPECT_EQ(out.get(), c.expect(keys, h));
    }
}

// The in-place forms read each item before they write its place.
TEST(CubDeviceScan, InPlaceSumsMatchTheHost) {
  const auto h = random_ints(kLarge, -1000, 1000, 4);
  std::vector<int> none;
  Device<int> a(h), b(h);
  ASSERT_EQ(with_storage([&](void* t, std::size_t& bytes) {
              return cub::DeviceScan::ExclusiveSum(t, bytes, a.p, kLarge);
            }),
            cudaSuccess);
  ASSERT_EQ(with_storage([&](void* t, std::size_t& bytes) {
              return cub::DeviceScan::InclusiveSum(t, bytes, b.p, kLarge);
            }),
            cudaSuccess);
  EXPECT_EQ(a.get(), host_scan(none, h, false, true, std::plus<int>{}, 0));
  EXPECT_EQ(b.get(), host_scan(none, h, false, false, std::plus<int>{}, 0));
}

// ---------------------------------------------------------------- radix sort

// Bits that order as the keys do, the way CUB turns them (the reference's
// own writing of it): -0.0 counts as +0.0.
template <class K>
auto ordered_bits(K k) {
  if constexpr (std::is_floating_point_v<K>) {
    using U = std::conditional_t<sizeof(K) == 4, std::uint32_t, std::uint64_t>;
    if (k == K(0)) k = K(0);
    U u;
    std::memcpy(&u, &k, sizeof u);
    const U sign = U(1) << (sizeof(U) * 8 - 1);
    return (u & sign) ? U(~u) : U(u | sign);
  } else if constexpr (std::is_signed_v<K>) {
    using U = std::make_unsigned_t<K>;
    return U(U(k) ^ (U(1) << (sizeof(U) * 8 - 1)));
  } else {
    return k;
  }
}

template <class K>
std::vector<std::pair<K, int>> host_radix_sort(const std::vector<K>& keys, int begin_bit, int end_bit,
                                               bool descending) {
  std::vector<std::pair<K, int>> v;
  for (std::size_t i = 0; i < keys.size(); ++i) v.emplace_back(keys[i], static_cast<int>(i));
  auto digits = [&](K k) {
    auto u = ordered_bits(k);
    using U = decltype(u);
    if (descending) u = U(~u);
    const int width = end_bit - begin_bit;
    const U mask = width >= int(sizeof(U) * 8) ? U(~U(0)) : U((U(1) << width) - 1);
    return U((u >> begin_bit) & mask);
  };
  std::stable_sort(v.begin(), v.end(),
                   [&](const auto& a, const auto& b) { return digits(a.first) < digits(b.first); });
  return v;
}

template <class K>
std::vector<K> random_keys(int n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::vector<K> v(static_cast<std::size_t>(n));
  for (auto& x : v) {
    if constexpr (std::is_floating_point_v<K>) {
      x = static_cast<K>(std::uniform_real_distribution<double>(-1e6, 1e6)(g));
      if (g() % 16 == 0) x = static_cast<K>(static_cast<int>(x) % 10);  // repeated values
    } else {
      x = static_cast<K>(g());
      if (g() % 4 == 0) x = static_cast<K>(x % 64);  // repeats, for stability
    }
  }
  return v;
}

struct BitRange {
  int begin, end;  // -1: the key's whole width
};

template <class K>
void check_radix_sorts(const char* type) {
  const int width = static_cast<int>(sizeof(K) * 8);
  const std::vector<BitRange> ranges = {{0, width}, {0, 8}, {3, std::min(width, 21)}, {4, 4}};
  for (int n : kSortSizes) {
    const auto h = random_keys<K>(n, 17u + static_cast<unsigned>(n));
    for (const auto& r : ranges)
      for (bool descending : {false, true}) {
        const auto want = host_radix_sort(h, r.begin, r.end, descending);
        for (bool pairs : {false, true})
          for (bool double_buffer : {false, true}) {
            SCOPED_TRACE(std::string(type) + " n=" + std::to_string(n) + " bits [" + std::to_string(r.begin) +
                         ", " + std::to_string(r.end) + ")" + (descending ? " descending" : "") +
                         (pairs ? " pairs" : " keys") + (double_buffer ? " DoubleBuffer" : ""));
            std::vector<int> places(h.size());
            std::iota(places.begin(), places.end(), 0);
            Device<K> keys_a(h), keys_b(h.size());
            Device<int> values_a(places), values_b(places.size());
            std::vector<K> got_keys;
            std::vector<int> got_values;
            if (double_buffer) {
              cub::DoubleBuffer<K> kb(keys_a.p, keys_b.p);
              cub::DoubleBuffer<int> vb(values_a.p, values_b.p);
              const auto e = with_storage([&](void* t, std::size_t& b) {
                if (pairs)
                  return descending
                             ? cub::DeviceRadixSort::SortPairsDescending(t, b, kb, vb, n, r.begin, r.end)
                             : cub::DeviceRadixSort::SortPairs(t, b, kb, vb, n, r.begin, r.end);
                return descending ? cub::DeviceRadixSort::SortKeysDescending(t, b, kb, n, r.begin, r.end)
                                  : cub::DeviceRadixSort::SortKeys(t, b, kb, n, r.begin, r.end);
              });
              ASSERT_EQ(e, cudaSuccess);
              got_keys = (kb.Current() == keys_a.p ? keys_a : keys_b).get();
              if (pairs) {
                EXPECT_EQ(vb.selector, kb.selector);
                got_values = (vb.Current() == values_a.p ? values_a : values_b).get();
              }
            } else {
              const auto e = with_storage([&](void* t, std::size_t& b) {
                if (pairs)
                  return descending ? cub::DeviceRadixSort::SortPairsDescending(
                                          t, b, keys_a.p, keys_b.p, values_a.p, values_b.p, n, r.begin, r.end)
                                    : cub::DeviceRadixSort::SortPairs(t, b, keys_a.p, keys_b.p, values_a.p,
                                                                      values_b.p, n, r.begin, r.end);
                return descending
                           ? cub::DeviceRadixSort::SortKeysDescending(t, b, keys_a.p, keys_b.p, n, r.begin,
                                                                      r.end)
                           : cub::DeviceRadixSort::SortKeys(t, b, keys_a.p, keys_b.p, n, r.begin, r.end);
              });
              ASSERT_EQ(e, cudaSuccess);
              got_keys = keys_b.get();
              if (pairs) got_values = values_b.get();
              // The input is left alone.
              const auto after = keys_a.get();
              EXPECT_TRUE(std::equal(after.begin(), after.end(), h.begin(),
                                     [](K a, K b) { return std::memcmp(&a, &b, sizeof a) == 0; }));
            }
            ASSERT_EQ(got_keys.size(), want.size());
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < want.size(); ++i) {
              wrong += std::memcmp(&got_keys[i], &want[i].first, sizeof(K)) != 0;
              if (pairs) wrong += got_values[i] != want[i].second;
            }
            EXPECT_EQ(wrong, 0u);
          }
      }
  }
}

TEST(CubDeviceRadixSort, UnsignedKeys) { check_radix_sorts<std::uint32_t>("uint32"); }
TEST(CubDeviceRadixSort, SignedKeys) { check_radix_sorts<std::int32_t>("int32"); }
TEST(CubDeviceRadixSort, WideKeys) { check_radix_sorts<std::int64_t>("int64"); }
TEST(CubDeviceRadixSort, ByteKeys) { check_radix_sorts<std::uint8_t>("uint8"); }
TEST(CubDeviceRadixSort, FloatKeys) { check_radix_sorts<float>("float"); }
TEST(CubDeviceRadixSort, DoubleKeys) { check_radix_sorts<double>("double"); }

// Floats in CUB's order: NaNs with the sign bit first, then -inf, the
// negatives, both zeros as equal (in their input order), the positives,
// +inf and the other NaNs.
TEST(CubDeviceRadixSort, FloatSpecialValuesSortAsCubSortsThem) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float denormal = std::numeric_limits<float>::denorm_min();
  const std::vector<float> h = {0.f, nan, -0.f, 1.f, -inf, -nan, 0.f, inf, -denormal, denormal, -0.f, -1.f};
  const std::vector<int> ascending = {5, 4, 11, 8, 0, 2, 6, 10, 9, 3, 7, 1};
  const std::vector<int> descending = {1, 7, 3, 9, 0, 2, 6, 10, 8, 11, 4, 5};
  for (bool down : {false, true}) {
    SCOPED_TRACE(down ? "descending" : "ascending");
    std::vector<int> places(h.size());
    std::iota(places.begin(), places.end(), 0);
    Device<float> keys(h), keys_out(h.size());
    Device<int> values(places), values_out(h.size());
    const int n = static_cast<int>(h.size());
    ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
                return down ? cub::DeviceRadixSort::SortPairsDescending(t, b, keys.p, keys_out.p, values.p,
                                                                        values_out.p, n)
                            : cub::DeviceRadixSort::SortPairs(t, b, keys.p, keys_out.p, values.p,
                                                              values_out.p, n);
              }),
              cudaSuccess);
    EXPECT_EQ(values_out.get(), down ? descending : ascending);
    const auto sorted = keys_out.get();
    for (int i = 0; i < n; ++i) {
      const float want =
          h[static_cast<std::size_t>((down ? descending : ascending)[static_cast<std::size_t>(i)])];
      EXPECT_EQ(std::memcmp(&sorted[static_cast<std::size_t>(i)], &want, sizeof want), 0) << "place " << i;
    }
  }
}

TEST(CubDeviceSegmentedRadixSort, SegmentsEmptyShortAndLongSortOnTheirOwn) {
  const int n = kLarge;
  const auto h = random_keys<std::uint32_t>(n, 23);
  // An empty segment, one ending before it begins, short ones, one long
  // enough for all the workers, and a gap [40, 50) outside every segment.
  const std::vector<int> begins = {0, 10, 12, 12, 13, 50, 90, 200000};
  const std::vector<int> ends = {10, 10, 11, 13, 40, 90, 200000, n};
  const int segments = static_cast<int>(begins.size());
  for (bool descending : {false, true})
    for (bool double_buffer : {false, true}) {
      SCOPED_TRACE(std::string(descending ? "descending" : "ascending") +
                   (double_buffer ? " DoubleBuffer" : ""));
      std::vector<int> places(h.size());
      std::iota(places.begin(), places.end(), 0);
      const std::uint32_t untouched = 0xdeadbeef;
      Device<std::uint32_t> keys(h), keys_out(static_cast<std::size_t>(n), untouched);
      Device<int> values(places), values_out(static_cast<std::size_t>(n), -1);
      Device<int> d_begins(begins), d_ends(ends);
      std::vector<std::uint32_t> got;
      std::vector<int> got_values;
      if (double_buffer) {
        cub::DoubleBuffer<std::uint32_t> kb(keys.p, keys_out.p);
        cub::DoubleBuffer<int> vb(values.p, values_out.p);
        ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
                    return descending ? cub::DeviceSegmentedRadixSort::SortPairsDescending(
                                            t, b, kb, vb, n, segments, d_begins.p, d_ends.p)
                                      : cub::DeviceSegmentedRadixSort::SortPairs(t, b, kb, vb, n, segments,
                                                                                 d_begins.p, d_ends.p);
                  }),
                  cudaSuccess);
        got = (kb.Current() == keys.p ? keys : keys_out).get();
        got_values = (vb.Current() == values.p ? values : values_out).get();
      } else {
        ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
                    return descending ? cub::DeviceSegmentedRadixSort::SortPairsDescending(
                                            t, b, keys.p, keys_out.p, values.p, values_out.p, n, segments,
                                            d_begins.p, d_ends.p)
                                      : cub::DeviceSegmentedRadixSort::SortPairs(
                                            t, b, keys.p, keys_out.p, values.p, values_out.p, n, segments,
                                            d_begins.p, d_ends.p);
                  }),
                  cudaSuccess);
        got = keys_out.get();
        got_values = values_out.get();
        for (int i = 40; i < 50; ++i)
          EXPECT_EQ(got[static_cast<std::size_t>(i)], untouched) << "outside, " << i;
      }
      for (int s = 0; s < segments; ++s) {
        if (ends[s] <= begins[s]) continue;
        const std::vector<std::uint32_t> part(h.begin() + begins[s], h.begin() + ends[s]);
        const auto want = host_radix_sort(part, 0, 32, descending);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
          const std::size_t at = static_cast<std::size_t>(begins[s]) + i;
          wrong += got[at] != want[i].first;
          wrong += got_values[at] != begins[s] + want[i].second;
        }
        EXPECT_EQ(wrong, 0u) << "segment " << s;
      }
    }
}

// ------------------------------------------------- selection and partition

struct SelectCase {
  const char* name;
  // Into out (n items) and count.
  std::function<cudaError_t(void*, std::size_t&, const int*, const char*, int*, int*, int)> run;
  // Out's first count items expected (and, for a partition, all of them).
  std::function<std::vector<int>(const std::vector<int>&, const std::vector<char>&)> expect;
  bool partition;
};

bool is_even(int x) { return x % 2 == 0; }

const std::vector<SelectCase>& select_cases() {
  static const std::vector<SelectCase> cases = {
      {"SelectIf",
       [](void* t, std::size_t& b, const int* in, const char*, int* out, int* count, int n) {
         return cub::DeviceSelect::If(t, b, in, out, count, n, [](int x) { return is_even(x); });
       },
       [](const std::vector<int>& v, const std::vector<char>&) {
         std::vector<int> r;
         std::copy_if(v.begin(), v.end(), std::back_inserter(r), is_even);
         return r;
       },
       false},
      {"SelectFlagged",
       [](void* t, std::size_t& b, const int* in, const char* flags, int* out, int* count, int n) {
         return cub::DeviceSelect::Flagged(t, b, in, flags, out, count, n);
       },
       [](const std::vector<int>& v, const std::vector<char>& f) {
         std::vector<int> r;
         for (std::size_t i = 0; i < v.size(); ++i)
           if (f[i]) r.push_back(v[i]);
         return r;
       },
       false},
      {"SelectFlaggedIf",
       [](void* t, std::size_t& b, const int* in, const char* flags, int* out, int* count, int n) {
         return cub::DeviceSelect::FlaggedIf(t, b, in, flags, out, count, n, [](char f) { return f == 0; });
       },
       [](const std::vector<int>& v, const std::vector<char>& f) {
         std::vector<int> r;
         for (std::size_t i = 0; i < v.size(); ++i)
           if (!f[i]) r.push_back(v[i]);
         return r;
       },
       false},
      {"SelectUnique",
       [](void* t, std::size_t& b, const int* in, const char*, int* out, int* count, int n) {
         return cub::DeviceSelect::Unique(t, b, in, out, count, n);
       },
       [](const std::vector<int>& v, const std::vector<char>&) {
         std::vector<int> r;
         std::unique_copy(v.begin(), v.end(), std::back_inserter(r));
         return r;
       },
       false},
      {"PartitionIf",
       [](void* t, std::size_t& b, const int* in, const char*, int* out, int* count, int n) {
         return cub::DevicePartition::If(t, b, in, out, count, n, [](int x) { return is_even(x); });
       },
       [](const std::vector<int>& v, const std::vector<char>&) {
         std::vector<int> kept, others;
         for (int x : v) (is_even(x) ? kept : others).push_back(x);
         kept.insert(kept.end(), others.rbegin(), others.rend());  // the others in reverse order
         return kept;
       },
       true},
      {"PartitionFlagged",
       [](void* t, std::size_t& b, const int* in, const char* flags, int* out, int* count, int n) {
         return cub::DevicePartition::Flagged(t, b, in, flags, out, count, n);
       },
       [](const std::vector<int>& v, const std::vector<char>& f) {
         std::vector<int> kept, others;
         for (std::size_t i = 0; i < v.size(); ++i) (f[i] ? kept : others).push_back(v[i]);
         kept.insert(kept.end(), others.rbegin(), others.rend());
         return kept;
       },
       true},
  };
  return cases;
}

TEST(CubDeviceSelect, EachSelectionAndPartitionOfEachSizeMatchesTheHost) {
  for (const auto& c : select_cases())
    for (int n : kSizes) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(n));
      // Small values in runs, for Unique.
      auto h = random_ints(n, 0, 9, 13u + static_cast<unsigned>(n));
      for (std::size_t i = 1; i < h.size(); i += 3) h[i] = h[i - 1];
      std::vector<char> flags(h.size());
      for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = static_cast<char>((i * 7) % 3 == 0);
      Device<int> in(h), out(h.size(), -77), count(1, -1);
      Device<char> d_flags(flags);
      ASSERT_EQ(with_storage(
                    [&](void* t, std::size_t& b) { return c.run(t, b, in.p, d_flags.p, out.p, count.p, n); }),
                cudaSuccess);
      const auto want = c.expect(h, flags);
      auto got = out.get();
      if (c.partition) {
        EXPECT_EQ(got, want);
      } else {
        ASSERT_EQ(count.one(), static_cast<int>(want.size()));
        got.resize(want.size());
        EXPECT_EQ(got, want);
      }
    }
}

TEST(CubDeviceSelect, PartitionCountsTheItemsKept) {
  const auto h = random_ints(kLarge, 0, 9, 3);
  Device<int> in(h), out(h.size()), count(1, -1);
  ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
              return cub::DevicePartition::If(t, b, in.p, out.p, count.p, kLarge,
                                              [](int x) { return is_even(x); });
            }),
            cudaSuccess);
  EXPECT_EQ(count.one(), static_cast<int>(std::count_if(h.begin(), h.end(), is_even)));
}

TEST(CubDeviceSelect, InPlaceFormsKeepTheItemsAtTheFront) {
  const auto h = random_ints(kLarge, 0, 9, 5);
  std::vector<char> flags(h.size());
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = static_cast<char>(i % 5 == 1);
  Device<int> a(h), b(h), count(2, -1);
  Device<char> d_flags(flags);
  ASSERT_EQ(with_storage([&](void* t, std::size_t& bytes) {
              return cub::DeviceSelect::If(t, bytes, a.p, count.p, kLarge, [](int x) { return is_even(x); });
            }),
            cudaSuccess);
  ASSERT_EQ(with_storage([&](void* t, std::size_t& bytes) {
              return cub::DeviceSelect::Flagged(t, bytes, b.p, d_flags.p, count.p + 1, kLarge);
            }),
            cudaSuccess);
  std::vector<int> evens, flagged;
  std::copy_if(h.begin(), h.end(), std::back_inserter(evens), is_even);
  for (std::size_t i = 0; i < h.size(); ++i)
    if (flags[i]) flagged.push_back(h[i]);
  const auto counts = count.get();
  ASSERT_EQ(counts[0], static_cast<int>(evens.size()));
  ASSERT_EQ(counts[1], static_cast<int>(flagged.size()));
  auto got_a = a.get(), got_b = b.get();
  got_a.resize(evens.size());
  got_b.resize(flagged.size());
  EXPECT_EQ(got_a, evens);
  EXPECT_EQ(got_b, flagged);
}

// -------------------------------------------------------- run-length encoding

TEST(CubDeviceRunLengthEncode, EncodeAndNonTrivialRunsOfEachSizeMatchTheHost) {
  for (int n : kSizes) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const auto h = run_keys(n);  // runs from 1 to far longer than a piece
    std::vector<int> unique, counts, offsets, lengths;
    for (int i = 0; i < n;) {
      int j = i + 1;
      while (j < n && h[static_cast<std::size_t>(j)] == h[static_cast<std::size_t>(i)]) ++j;
      unique.push_back(h[static_cast<std::size_t>(i)]);
      counts.push_back(j - i);
      if (j - i > 1) {
        offsets.push_back(i);
        lengths.push_back(j - i);
      }
      i = j;
    }
    Device<int> in(h), u(h.size() + 1, -1), c(h.size() + 1, -1), o(h.size() + 1, -1), l(h.size() + 1, -1);
    Device<int> runs(2, -1);
    ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
                return cub::DeviceRunLengthEncode::Encode(t, b, in.p, u.p, c.p, runs.p, n);
              }),
              cudaSuccess);
    ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
                return cub::DeviceRunLengthEncode::NonTrivialRuns(t, b, in.p, o.p, l.p, runs.p + 1, n);
              }),
              cudaSuccess);
    const auto r = runs.get();
    ASSERT_EQ(r[0], static_cast<int>(unique.size()));
    ASSERT_EQ(r[1], static_cast<int>(offsets.size()));
    auto head = [](std::vector<int> v, std::size_t k) {
      v.resize(k);
      return v;
    };
    EXPECT_EQ(head(u.get(), unique.size()), unique);
    EXPECT_EQ(head(c.get(), counts.size()), counts);
    EXPECT_EQ(head(o.get(), offsets.size()), offsets);
    EXPECT_EQ(head(l.get(), lengths.size()), lengths);
  }
}

// ----------------------------------------------------------------- histograms

TEST(CubDeviceHistogram, EvenAndRangeBinsOfIntegersAndFloats) {
  for (int n : kSizes) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const auto ints = random_ints(n, -20, 300, 31u + static_cast<unsigned>(n));
    std::vector<float> floats(ints.size());
    for (std::size_t i = 0; i < ints.size(); ++i) floats[i] = static_cast<float>(ints[i]) * 0.37f;
    // Even: 7 bins over [0, 256) (integers, bins of 256/7); 5 over [-3, 80) (floats).
    std::vector<int> even_ints(7, 0), even_floats(5, 0), range(4, 0);
    const std::vector<int> levels = {-10, 0, 1, 100, 250};
    for (int x : ints) {
      if (x >= 0 && x < 256) ++even_ints[static_cast<std::size_t>(x * 7 / 256)];
      const auto at = std::upper_bound(levels.begin(), levels.end(), x) - levels.begin() - 1;
      if (at >= 0 && at < 4) ++range[static_cast<std::size_t>(at)];
    }
    for (float x : floats)
      if (x >= -3.f && x < 80.f)
        ++even_floats[std::min<std::size_t>(4, static_cast<std::size_t>((x - -3.f) * (5.f / 83.f)))];
    Device<int> d_ints(ints), d_levels(levels), h_ints(7, -1), h_range(4, -1), h_floats(5, -1);
    Device<float> d_floats(floats);
    ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
                return cub::DeviceHistogram::HistogramEven(t, b, d_ints.p, h_ints.p, 8, 0, 256, n);
              }),
              cudaSuccess);
    ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
                return cub::DeviceHistogram::HistogramEven(t, b, d_floats.p, h_floats.p, 6, -3.f, 80.f, n);
              }),
              cudaSuccess);
    ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
                return cub::DeviceHistogram::HistogramRange(t, b, d_ints.p, h_range.p, 5, d_levels.p, n);
              }),
              cudaSuccess);
    EXPECT_EQ(h_ints.get(), even_ints);
    EXPECT_EQ(h_floats.get(), even_floats);
    EXPECT_EQ(h_range.get(), range);
  }
}

// Four interleaved channels, three counted; rows of a pitched image whose
// padding is never counted.
TEST(CubDeviceHistogram, MultiChannelAndPitchedRows) {
  constexpr int pixels_per_row = 33, rows = 17, pitch = 40 * 4;  // 7 padding pixels a row
  std::vector<unsigned char> image(static_cast<std::size_t>(pitch * rows), 255);
  std::vector<int> want[3] = {std::vector<int>(16, 0), std::vector<int>(16, 0), std::vector<int>(16, 0)};
  std::mt19937 g(2);
  for (int r = 0; r < rows; ++r)
    for (int p = 0; p < pixels_per_row; ++p)
      for (int c = 0; c < 4; ++c) {
        const auto v = static_cast<unsigned char>(g() % 240);  // never 255: padding stays out
        image[static_cast<std::size_t>(r * pitch + p * 4 + c)] = v;
        if (c < 3) ++want[c][static_cast<std::size_t>(v / 16)];
      }
  Device<unsigned char> d_image(image);
  Device<int> h0(16, -1), h1(16, -1), h2(16, -1);
  int* histograms[3] = {h0.p, h1.p, h2.p};
  const int num_levels[3] = {17, 17, 17};
  const int lower[3] = {0, 0, 0};
  const int upper[3] = {256, 256, 256};
  ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
              return cub::DeviceHistogram::MultiHistogramEven<4, 3>(t, b, d_image.p, histograms, num_levels,
                                                                    lower, upper, pixels_per_row, rows,
                                                                    static_cast<std::size_t>(pitch));
            }),
            cudaSuccess);
  EXPECT_EQ(h0.get(), want[0]);
  EXPECT_EQ(h1.get(), want[1]);
  EXPECT_EQ(h2.get(), want[2]);
}

// ----------------------------------------------------------------- merge sort

struct ByTens {
  bool operator()(int a, int b) const { return a / 10 > b / 10; }  // descending by tens: many equal keys
};

TEST(CubDeviceMergeSort, PairsAndKeysSortStablyByTheComparator) {
  for (int n : kSizes) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const auto h = random_ints(n, 0, 999, 41u + static_cast<unsigned>(n));
    std::vector<int> places(h.size());
    std::iota(places.begin(), places.end(), 0);
    std::vector<std::pair<int, int>> want;
    for (std::size_t i = 0; i < h.size(); ++i) want.emplace_back(h[i], static_cast<int>(i));
    std::stable_sort(want.begin(), want.end(), [](auto a, auto b) { return ByTens{}(a.first, b.first); });
    Device<int> keys(h), values(places), keys2(h), out(h.size());
    ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
                return cub::DeviceMergeSort::SortPairs(t, b, keys.p, values.p, n, ByTens{});
              }),
              cudaSuccess);
    ASSERT_EQ(with_storage([&](void* t, std::size_t& b) {
                return cub::DeviceMergeSort::SortKeysCopy(t, b, keys2.p, out.p, n, ByTens{});
              }),
              cudaSuccess);
    const auto k = keys.get(), v = values.get(), copy = out.get();
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
      wrong += (k[i] != want[i].first) + (v[i] != want[i].second) + (copy[i] != want[i].first);
    EXPECT_EQ(wrong, 0u);
  }
}

// ------------------------------------------------------ the storage protocol

// One call of each family, given the storage it asks for, none, or one byte
// too little.
const std::vector<std::pair<const char*, std::function<cudaError_t(void*, std::size_t&, int*, int*)>>>&
protocol_calls() {
  constexpr int n = kOdd;
  static const std::vector<
      std::pair<const char*, std::function<cudaError_t(void*, std::size_t&, int*, int*)>>>
      calls = {
          {"DeviceReduce::Sum", [](void* t, std::size_t& b, int* in,
                                   int* out) { return cub::DeviceReduce::Sum(t, b, in, out, n); }},
          {"DeviceScan::ExclusiveSum",
           [](void* t, std::size_t& b, int* in, int* out) {
             return cub::DeviceScan::ExclusiveSum(t, b, in, out, n);
           }},
          {"DeviceRadixSort::SortKeys",
           [](void* t, std::size_t& b, int* in, int* out) {
             return cub::DeviceRadixSort::SortKeys(t, b, in, out, n);
           }},
          {"DeviceSelect::Unique",
           [](void* t, std::size_t& b, int* in, int* out) {
             return cub::DeviceSelect::Unique(t, b, in, out, out + n, n);
           }},
          {"DeviceMergeSort::SortKeysCopy",
           [](void* t, std::size_t& b, int* in, int* out) {
             return cub::DeviceMergeSort::SortKeysCopy(t, b, in, out, n, std::less<int>{});
           }},
          {"DeviceHistogram::HistogramEven",
           [](void* t, std::size_t& b, int* in, int* out) {
             return cub::DeviceHistogram::HistogramEven(t, b, in, out, 5, 0, 100, n);
           }},
          {"DeviceRunLengthEncode::Encode",
           [](void* t, std::size_t& b, int* in, int* out) {
             return cub::DeviceRunLengthEncode::Encode(t, b, in, out, out + n, out + 2 * n, n);
           }},
      };
  return calls;
}

TEST(CubStorage, NoStorageSaysTheSizeAndTooLittleFails) {
  const int sentinel = -77;
  for (const auto& [name, call] : protocol_calls()) {
    SCOPED_TRACE(name);
    Device<int> in(random_ints(kOdd, 0, 50, 1));
    Device<int> out(static_cast<std::size_t>(3 * kOdd + 1), sentinel);
    std::size_t bytes = 0;
    ASSERT_EQ(call(nullptr, bytes, in.p, out.p), cudaSuccess);
    EXPECT_GT(bytes, 0u);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const auto untouched = std::vector<int>(static_cast<std::size_t>(3 * kOdd + 1), sentinel);
    EXPECT_EQ(out.get(), untouched) << "the sizing call computed";
    void* temp = nullptr;
    ASSERT_EQ(cudaMalloc(&temp, bytes), cudaSuccess);
    std::size_t less = bytes - 1;
    EXPECT_EQ(call(temp, less, in.p, out.p), cudaErrorInvalidValue);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out.get(), untouched) << "a too small storage computed";
    std::size_t enough = bytes;
    EXPECT_EQ(call(temp, enough, in.p, out.p), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_NE(out.get(), untouched);
    cudaFree(temp);
  }
}

// ---------------------------------------------------------- the stream order

struct Gate {
  std::atomic<int> open;
};

// Holds its stream until the host opens the gate, then writes the input.
// expect: thread loops
__global__ void fillAfterGate(Gate* gate, int* data, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i == 0)
    while (gate->open.load() == 0) std::this_thread::yield();
  __syncthreads();
  if (i < n) data[i] = i % 100;
}

// Work queued after a kernel on a stream waits for it, and the copy queued
// after the algorithm waits for the algorithm: on a created stream and on
// the default one.
TEST(CubStream, AlgorithmsRunInTheOrderOfTheirStream) {
  for (bool created : {true, false}) {
    SCOPED_TRACE(created ? "created stream" : "default stream");
    cudaStream_t stream = nullptr;
    if (created) { ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess); }
    void* p = nullptr;
    ASSERT_EQ(cudaHostAlloc(&p, sizeof(Gate), cudaHostAllocMapped), cudaSuccess);
    Gate* gate = new (p) Gate{};
    constexpr int n = 1 << 16;
    Device<int> data(static_cast<std::size_t>(n), 0), sum(1, -1), sorted(static_cast<std::size_t>(n), -1);
    void* temp = nullptr;
    std::size_t bytes = 0, sort_bytes = 0;
    ASSERT_EQ(cub::DeviceReduce::Sum(nullptr, bytes, data.p, sum.p, n, stream), cudaSuccess);
    ASSERT_EQ(cub::DeviceRadixSort::SortKeys(nullptr, sort_bytes, data.p, sorted.p, n, 0, 32, stream),
              cudaSuccess);
    bytes = std::max(bytes, sort_bytes);
    ASSERT_EQ(cudaMalloc(&temp, bytes), cudaSuccess);
    int* host = nullptr;
    ASSERT_EQ(cudaMallocHost(&host, sizeof(int) * 2), cudaSuccess);
    host[0] = host[1] = -1;
    fillAfterGate<<<n / 256, 256, 0, stream>>>(gate, data.p, n);
    ASSERT_EQ(cub::DeviceReduce::Sum(temp, bytes, data.p, sum.p, n, stream), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(host, sum.p, sizeof(int), cudaMemcpyDeviceToHost, stream), cudaSuccess);
    std::size_t b2 = bytes;
    ASSERT_EQ(cub::DeviceRadixSort::SortKeys(temp, b2, data.p, sorted.p, n, 0, 32, stream), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(host + 1, sorted.p + n - 1, sizeof(int), cudaMemcpyDeviceToHost, stream),
              cudaSuccess);
    // Nothing has run while the gate is shut.
    cudalab::test::run_independent_work();
    EXPECT_EQ(cudaStreamQuery(stream), cudaErrorNotReady);
    EXPECT_EQ(host[0], -1);
    gate->open = 1;
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    long long want = 0;
    for (int i = 0; i < n; ++i) want += i % 100;
    EXPECT_EQ(host[0], static_cast<int>(want));
    EXPECT_EQ(host[1], 99);
    cudaFreeHost(host);
    cudaFree(temp);
    cudaFreeHost(p);
    if (created) { ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess); }
  }
}

// -------------------------------------------------------------- the utilities

TEST(CubCachingDeviceAllocator, FreedBlocksAreHandedOutAgain) {
  cub::CachingDeviceAllocator allocator;  // bins of 8^3 ... 8^7 bytes
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(allocator.DeviceAllocate(&a, 1000), cudaSuccess);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(cudaMemset(a, 1, 1000), cudaSuccess);  // device memory, and at least the size asked for
  ASSERT_EQ(cudaMemset(a, 1, 4096), cudaSuccess);  // rounded up to 8^4
  ASSERT_EQ(allocator.DeviceFree(a), cudaSuccess);
  ASSERT_EQ(allocator.DeviceAllocate(&b, 3000), cudaSuccess);  // the same bin
  EXPECT_EQ(a, b);
  void* c = nullptr;
  ASSERT_EQ(allocator.DeviceAllocate(&c, 3000), cudaSuccess);  // b is in use
  EXPECT_NE(c, b);
  EXPECT_EQ(allocator.DeviceFree(b), cudaSuccess);
  EXPECT_EQ(allocator.DeviceFree(c), cudaSuccess);
  EXPECT_EQ(allocator.DeviceFree(c), cudaErrorInvalidValue);  // not allocated any more
  EXPECT_EQ(allocator.FreeAllCached(), cudaSuccess);
  // Beyond the largest bin: neither rounded nor kept.
  void* big = nullptr;
  ASSERT_EQ(allocator.DeviceAllocate(&big, (8u << 21) + 1), cudaSuccess);
  EXPECT_EQ(allocator.DeviceFree(big), cudaSuccess);
}

TEST(CubDebug, GivesBackTheErrorOrTheLastOne) {
  EXPECT_EQ(CubDebug(cudaErrorInvalidValue), cudaErrorInvalidValue);
  EXPECT_EQ(CubDebug(cudaSuccess), cudaSuccess);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, std::size_t{1} << 62), cudaErrorMemoryAllocation);  // sets the last error
  EXPECT_EQ(CubDebug(cudaSuccess), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // taken
}

}  // namespace
