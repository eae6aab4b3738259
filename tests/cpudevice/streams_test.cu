// Streams: the order of work within a stream and between streams (the
// default stream against blocking and non-blocking streams, event waits,
// host functions), streams running at the same time, destruction with work
// pending, stream-ordered copies, fills and allocation, and the errors of
// bad handles and arguments. Run under each block schedule.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <numeric>
#include <string>
#include <thread>
#include <set>
#include <vector>

#include "gate_opener.h"

namespace {

using cudalab::test::GateOpener;
using cudalab::test::run_independent_work;

// A page-locked log kernels and host functions append to, and a gate that
// holds the kernel waiting at it until the host opens it.
struct Shared {
  std::atomic<int> gate;
  std::atomic<int> count;
  int entries[64];
};

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    void* p = nullptr;
    ASSERT_EQ(cudaHostAlloc(&p, sizeof(Shared), cudaHostAllocMapped), cudaSuccess);
    shared_ = new (p) Shared{};
  }
  void TearDown() override {
    shared_->gate = 1;  // never leave a kernel waiting
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    cudaFreeHost(shared_);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
  std::vector<int> log() const { return {shared_->entries, shared_->entries + shared_->count.load()}; }
  // Waits (up to a bound far above any normal delay) until the log holds n entries.
  bool log_reaches(int n) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shared_->count.load() < n)
      if (std::chrono::steady_clock::now() > give_up)
        return false;
      else
        std::this_thread::yield();
    return true;
  }
  Shared* shared_ = nullptr;
};

__global__ void append(Shared* s, int id) {
  if (threadIdx.x + blockIdx.x == 0) s->entries[s->count.fetch_add(1)] = id;
}

__global__ void appendAfterGate(Shared* s, int id) {
  while (s->gate.load() == 0) std::this_thread::yield();
  if (threadIdx.x + blockIdx.x == 0) s->entries[s->count.fetch_add(1)] = id;
}

void appendFromHost(void* p) {
  auto* s = static_cast<Shared*>(p);
  s->entries[s->count.fetch_add(1)] = 100;
}

// A stream callback logs 200 when told its stream's work succeeded.
void CUDART_CB appendFromCallback(cudaStream_t, cudaError_t status, void* p) {
  auto* s = static_cast<Shared*>(p);
  s->entries[s->count.fetch_add(1)] = status == cudaSuccess ? 200 : 201;
}

enum class Kind { null, legacy, blocking, nonblocking, per_thread, priority };

const char* name_of(Kind k) {
  switch (k) {
    case Kind::null: return "0";
    case Kind::legacy: return "cudaStreamLegacy";
    case Kind::blocking: return "blocking";
    case Kind::nonblocking: return "non-blocking";
    case Kind::per_thread: return "cudaStreamPerThread";
    case Kind::priority: return "with priority";
  }
  return "?";
}

cudaStream_t make(Kind k) {
  cudaStream_t s = nullptr;
  switch (k) {
    case Kind::null: return nullptr;
    case Kind::legacy: return cudaStreamLegacy;
    case Kind::per_thread: return cudaStreamPerThread;
    case Kind::blocking: EXPECT_EQ(cudaStreamCreate(&s), cudaSuccess); break;
    case Kind::nonblocking:
      EXPECT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
      break;
    case Kind::priority:
      EXPECT_EQ(cudaStreamCreateWithPriority(&s, cudaStreamDefault, -1), cudaSuccess);
      break;
  }
  return s;
}

void release(Kind k, cudaStream_t s) {
  if (k == Kind::blocking || k == Kind::nonblocking || k == Kind::priority) {
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  }
}

// Work on the first stream is held at a gate; work issued after it on the
// second stream either waits for it or runs at once.
TEST_F(Streams, TheDefaultStreamOrdersBlockingStreamsAndNotNonBlockingOnes) {
  struct Case {
    Kind first, second;
    bool waits;
  };
  const Case cases[] = {
      {Kind::blocking, Kind::null, true},
      {Kind::null, Kind::blocking, true},
      {Kind::blocking, Kind::legacy, true},
      {Kind::legacy, Kind::priority, true},
      {Kind::per_thread, Kind::null, true},
      {Kind::null, Kind::per_thread, true},
      {Kind::nonblocking, Kind::null, false},
      {Kind::null, Kind::nonblocking, false},
      {Kind::blocking, Kind::blocking, false},
      {Kind::blocking, Kind::nonblocking, false},
      {Kind::nonblocking, Kind::nonblocking, false},
      {Kind::per_thread, Kind::blocking, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.first)) + " then " + name_of(c.second));
    shared_->gate = 0;
    shared_->count = 0;
    cudaStream_t first = make(c.first), second = make(c.second);
    appendAfterGate<<<2, 32, 0, first>>>(shared_, 1);
    append<<<2, 32, 0, second>>>(shared_, 2);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    if (c.waits) {
      run_independent_work();
      EXPECT_EQ(log(), std::vector<int>{}) << "the second stream's kernel ran before the first's";
      EXPECT_EQ(cudaStreamQuery(second), cudaErrorNotReady);
      shared_->gate = 1;
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      EXPECT_EQ(log(), (std::vector<int>{1, 2}));
    } else {
      EXPECT_TRUE(log_reaches(1));
      EXPECT_EQ(cudaStreamSynchronize(second), cudaSuccess);  // returns while the first is held
      EXPECT_EQ(cudaStreamQuery(first), cudaErrorNotReady);
      shared_->gate = 1;
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      EXPECT_EQ(log(), (std::vector<int>{2, 1}));
    }
    release(c.first, first);
    release(c.second, second);
  }
}

// A plain copy is work of the default stream: it waits for blocking streams.
TEST_F(Streams, APlainCopyWaitsForBlockingStreamsButNotNonBlockingOnes) {
  for (const unsigned flags : {cudaStreamDefault, cudaStreamNonBlocking}) {
    SCOPED_TRACE(flags);
    shared_->gate = 0;
    shared_->count = 0;
    cudaStream_t s;
    ASSERT_EQ(cudaStreamCreateWithFlags(&s, flags), cudaSuccess);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
    appendAfterGate<<<1, 1, 0, s>>>(shared_, 1);
    int v = 0;
    if (flags == cudaStreamDefault) {
      GateOpener opener(shared_->gate);
      EXPECT_TRUE(opener.call_waits([&] {
        EXPECT_EQ(cudaMemcpy(&v, d, sizeof v, cudaMemcpyDeviceToHost), cudaSuccess);
      })) << "the copy returned with the kernel held";
      EXPECT_EQ(log().size(), 1u);
    } else {  // the copy must not need the gate
      EXPECT_EQ(cudaMemcpy(&v, d, sizeof v, cudaMemcpyDeviceToHost), cudaSuccess);
      EXPECT_EQ(log().size(), 0u);
    }
    shared_->gate = 1;
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaFree(d);
  }
}

// Each kernel raises its flag and waits for the other's: both end only if
// the two streams run at the same time.
__global__ void meet(std::atomic<int>* mine, std::atomic<int>* other) {
  mine->store(1);
  while (other->load() == 0) std::this_thread::yield();
}

TEST_F(Streams, KernelsOfDifferentStreamsRunAtTheSameTime) {
  for (const unsigned flags : {cudaStreamDefault, cudaStreamNonBlocking}) {
    std::atomic<int>* flags_memory = nullptr;
    ASSERT_EQ(cudaMallocHost(&flags_memory, 2 * sizeof(std::atomic<int>)), cudaSuccess);
    auto* a = new (flags_memory) std::atomic<int>(0);
    auto* b = new (flags_memory + 1) std::atomic<int>(0);
    cudaStream_t s1, s2;
    ASSERT_EQ(cudaStreamCreateWithFlags(&s1, flags), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&s2, flags), cudaSuccess);
    meet<<<1, 1, 0, s1>>>(a, b);
    meet<<<1, 1, 0, s2>>>(b, a);
    EXPECT_EQ(cudaStreamSynchronize(s1), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(s2), cudaSuccess);
    EXPECT_EQ(a->load() + b->load(), 2);
    cudaStreamDestroy(s1);
    cudaStreamDestroy(s2);
    cudaFreeHost(flags_memory);
  }
}

TEST_F(Streams, WorkWithinAStreamAndItsHostFunctionsRunInIssueOrder) {
  for (const Kind k :
       {Kind::null, Kind::legacy, Kind::blocking, Kind::nonblocking, Kind::per_thread, Kind::priority}) {
    SCOPED_TRACE(name_of(k));
    shared_->gate = 0;
    shared_->count = 0;
    cudaStream_t s = make(k);
    appendAfterGate<<<4, 64, 0, s>>>(shared_, 1);
    ASSERT_EQ(cudaLaunchHostFunc(s, appendFromHost, shared_), cudaSuccess);
    append<<<4, 64, 0, s>>>(shared_, 2);
    ASSERT_EQ(cudaLaunchHostFunc(s, appendFromHost, shared_), cudaSuccess);
    append<<<1, 1, 0, s>>>(shared_, 3);
    ASSERT_EQ(cudaStreamAddCallback(s, appendFromCallback, shared_, 0), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(s), cudaErrorNotReady);
    shared_->gate = 1;
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(s), cudaSuccess);
    EXPECT_EQ(log(), (std::vector<int>{1, 100, 2, 100, 3, 200}));
    release(k, s);
  }
}

TEST_F(Streams, AStreamWaitsForTheLatestRecordOfAnEventAtTheTimeOfTheWait) {
  cudaStream_t held, waiting;
  ASSERT_EQ(cudaStreamCreateWithFlags(&held, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&waiting, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t e, never;
  ASSERT_EQ(cudaEventCreateWithFlags(&e, cudaEventDisableTiming), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&never), cudaSuccess);
  appendAfterGate<<<1, 1, 0, held>>>(shared_, 1);
  ASSERT_EQ(cudaEventRecord(e, held), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(waiting, e, 0), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(e, waiting), cudaSuccess);  // a later record changes nothing for the wait
  ASSERT_EQ(cudaStreamWaitEvent(waiting, never, 0), cudaSuccess);  // never recorded: nothing to wait for
  append<<<1, 1, 0, waiting>>>(shared_, 2);
  run_independent_work();
  EXPECT_EQ(log(), std::vector<int>{});
  EXPECT_EQ(cudaStreamQuery(waiting), cudaErrorNotReady);
  EXPECT_EQ(cudaEventQuery(e), cudaErrorNotReady);
  shared_->gate = 1;
  ASSERT_EQ(cudaStreamSynchronize(waiting), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(e), cudaSuccess);
  EXPECT_EQ(log(), (std::vector<int>{1, 2}));
  cudaEventDestroy(e);
  cudaEventDestroy(never);
  cudaStreamDestroy(held);
  cudaStreamDestroy(waiting);
}

TEST_F(Streams, EventsOnAStreamTimeItsWork) {
  cudaStream_t s;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  cudaEvent_t start, middle, end;
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&middle), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&end), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(start, s), cudaSuccess);
  appendAfterGate<<<1, 1, 0, s>>>(shared_, 1);
  ASSERT_EQ(cudaEventRecord(middle, s), cudaSuccess);
  append<<<1, 1, 0, s>>>(shared_, 2);
  ASSERT_EQ(cudaEventRecord(end, s), cudaSuccess);
  float ms = -1;
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, end), cudaErrorNotReady);
  EXPECT_EQ(cudaEventQuery(middle), cudaErrorNotReady);
  shared_->gate = 1;
  ASSERT_EQ(cudaEventSynchronize(middle), cudaSuccess);
  // The record follows the kernel. (Only the first entry: the second kernel
  // may be writing the next one.)
  EXPECT_EQ(shared_->entries[0], 1);
  ASSERT_EQ(cudaEventSynchronize(end), cudaSuccess);
  float to_middle = -1;
  ASSERT_EQ(cudaEventElapsedTime(&to_middle, start, middle), cudaSuccess);
  ASSERT_EQ(cudaEventElapsedTime(&ms, start, end), cudaSuccess);
  EXPECT_GE(to_middle, 0.0f);
  EXPECT_GE(ms, to_middle);                    // the records were reached in order
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // "not ready" is no failure to record
  for (cudaEvent_t e : {start, middle, end}) cudaEventDestroy(e);
  cudaStreamDestroy(s);
}

TEST_F(Streams, ADestroyedStreamFinishesItsWorkAndTakesNoMore) {
  for (const unsigned flags : {cudaStreamDefault, cudaStreamNonBlocking}) {
    shared_->gate = 0;
    shared_->count = 0;
    cudaStream_t s;
    ASSERT_EQ(cudaStreamCreateWithFlags(&s, flags), cudaSuccess);
    appendAfterGate<<<2, 8, 0, s>>>(shared_, 1);
    ASSERT_EQ(cudaLaunchHostFunc(s, appendFromHost, shared_), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);  // returns with the work still held
    EXPECT_EQ(log().size(), 0u);
    append<<<1, 1, 0, s>>>(shared_, 2);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamQuery(s), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamDestroy(s), cudaErrorInvalidResourceHandle);
    // The default stream still waits for a destroyed blocking stream's work.
    if (flags == cudaStreamDefault) {
      append<<<1, 1>>>(shared_, 3);
      run_independent_work();
      EXPECT_EQ(log().size(), 0u);
    }
    shared_->gate = 1;
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);  // waits for the destroyed stream too
    EXPECT_EQ(log(), flags == cudaStreamDefault ? (std::vector<int>{1, 100, 3}) : (std::vector<int>{1, 100}));
    cudaGetLastError();
  }
}

TEST_F(Streams, DeviceSynchronizeWaitsForEveryStream) {
  std::vector<cudaStream_t> streams(4);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    ASSERT_EQ(cudaStreamCreateWithFlags(&streams[i], i % 2 ? cudaStreamNonBlocking : cudaStreamDefault),
              cudaSuccess);
    appendAfterGate<<<1, 1, 0, streams[i]>>>(shared_, static_cast<int>(i));
  }
  GateOpener opener(shared_->gate);
  EXPECT_TRUE(opener.call_waits([] { ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess); }))
      << "cudaDeviceSynchronize returned with the kernels held";
  EXPECT_EQ(log().size(), streams.size());
  for (cudaStream_t s : streams) EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

__global__ void store(int* out) { *out = 1; }

TEST_F(Streams, AKernelsFailureOnAStreamShowsAtTheNextSynchronisation) {
  cudaStream_t s;
  ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
  store<<<1, 1, 0, s>>>(nullptr);
  // The launch itself was fine; the kernel may have failed already.
  const cudaError_t launched = cudaGetLastError();
  EXPECT_TRUE(launched == cudaSuccess || launched == cudaErrorIllegalAddress) << cudaGetErrorName(launched);
  EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorIllegalAddress);
  // The device's context is lost: every stream reports it until the reset.
  EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaStreamSynchronize(0), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);  // which destroys the stream too
}

__global__ void addOne(int* v, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) v[i] += 1;
}

// Copies in and out, a fill and kernels on one stream, from page-locked
// and from ordinary host memory, into memory allocated in the stream's order.
TEST_F(Streams, CopiesFillsAndAllocationsFollowTheirStreamsOrder) {
  constexpr int n = 3000;
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "page-locked" : "ordinary host memory");
    std::vector<int> ordinary_in(n), ordinary_out(n, -1);
    int *in = ordinary_in.data(), *out = ordinary_out.data();
    if (locked) {
      ASSERT_EQ(cudaMallocHost(&in, n * sizeof(int)), cudaSuccess);
      ASSERT_EQ(cudaMallocHost(&out, n * sizeof(int)), cudaSuccess);
    }
    std::iota(in, in + n, 0);
    cudaStream_t s;
    ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
    int* d = nullptr;
    ASSERT_EQ(cudaMallocAsync(&d, n * sizeof(int), s), cudaSuccess);
    ASSERT_EQ(cudaMemsetAsync(d, 0xff, n * sizeof(int), s), cudaSuccess);
    addOne<<<(n + 255) / 256, 256, 0, s>>>(d, n);  // -1 + 1
    ASSERT_EQ(cudaMemcpyAsync(d, in, n / 2 * sizeof(int), cudaMemcpyHostToDevice, s), cudaSuccess);
    addOne<<<(n + 255) / 256, 256, 0, s>>>(d, n);
    ASSERT_EQ(cudaMemcpyAsync(out, d, n * sizeof(int), cudaMemcpyDefault, s), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(d, s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], i < n / 2 ? i + 1 : 1) << i;
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);  // already released in the stream's order
    cudaStreamDestroy(s);
    if (locked) {
      cudaFreeHost(in);
      cudaFreeHost(out);
    }
    cudaGetLastError();
  }
}

TEST_F(Streams, TwoDimensionalCopiesMoveTheRowsTheyName) {
  struct Case {
    size_t dpitch, spitch, width, height;
  };
  const Case cases[] = {{8, 8, 8, 4},   {16, 8, 8, 4},  {8, 16, 8, 4},
                        {12, 20, 5, 3}, {32, 32, 1, 7}, {64, 7, 7, 1}};
  for (const bool on_stream : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.dpitch) + " " + std::to_string(c.spitch) + " " + std::to_string(c.width) +
                   "x" + std::to_string(c.height) + (on_stream ? " on a stream" : ""));
      std::vector<unsigned char> src(c.spitch * c.height);
      for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);
      const std::size_t bytes = c.dpitch * c.height;
      unsigned char* d = nullptr;
      ASSERT_EQ(cudaMalloc(&d, bytes), cudaSuccess);
      ASSERT_EQ(cudaMemset(d, 0, bytes), cudaSuccess);
      if (on_stream)
        ASSERT_EQ(cudaMemcpy2DAsync(d, c.dpitch, src.data(), c.spitch, c.width, c.height,
                                    cudaMemcpyHostToDevice, 0),
                  cudaSuccess);
      else
        ASSERT_EQ(cudaMemcpy2D(d, c.dpitch, src.data(), c.spitch, c.width, c.height, cudaMemcpyHostToDevice),
                  cudaSuccess);
      std::vector<unsigned char> back(bytes);
      ASSERT_EQ(cudaMemcpy(back.data(), d, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
      for (std::size_t r = 0; r < c.height; ++r)
        for (std::size_t x = 0; x < c.dpitch; ++x)
          ASSERT_EQ(back[r * c.dpitch + x], x < c.width ? src[r * c.spitch + x] : 0) << r << " " << x;
      cudaFree(d);
    }
  }
}

TEST_F(Streams, TwoDimensionalCopiesRefuseBadPitchesAndRanges) {
  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
  unsigned char host[64] = {};
  struct Case {
    void* dst;
    size_t dpitch;
    const void* src;
    size_t spitch, width, height;
    cudaError_t expected;
  };
  const Case cases[] = {
      {d, 4, host, 8, 8, 2, cudaErrorInvalidPitchValue},                // destination rows overlap
      {d, 8, host, 4, 8, 2, cudaErrorInvalidPitchValue},                // source rows overlap
      {d, size_t{1} << 40, host, 8, 8, 1, cudaErrorInvalidPitchValue},  // beyond memPitch
      {d, 16, host, 16, 16, 5, cudaErrorInvalidValue},                  // past the allocation's end
      {nullptr, 8, host, 8, 8, 2, cudaErrorInvalidValue},
      {d, 8, nullptr, 8, 8, 2, cudaErrorInvalidValue},
      {d, 8, host, 8, 0, 2, cudaSuccess},  // nothing to copy
      {d, 8, host, 8, 8, 0, cudaSuccess},
      {d, 16, host, 16, 16, 4, cudaSuccess},  // the whole allocation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(cudaMemcpy2D(c.dst, c.dpitch, c.src, c.spitch, c.width, c.height, cudaMemcpyHostToDevice),
              c.expected);
    EXPECT_EQ(
        cudaMemcpy2DAsync(c.dst, c.dpitch, c.src, c.spitch, c.width, c.height, cudaMemcpyHostToDevice, 0),
        c.expected);
  }
  EXPECT_EQ(cudaMemcpy2D(host, 8, d, 8, 8, 2, cudaMemcpyHostToDevice),
            cudaErrorInvalidValue);  // directions swapped
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  cudaFree(d);
  cudaGetLastError();
}

// Every call that takes a stream refuses one that does not exist, and does nothing.
TEST_F(Streams, BadHandlesAndArgumentsAreRefused) {
  cudaStream_t destroyed;
  ASSERT_EQ(cudaStreamCreate(&destroyed), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(destroyed), cudaSuccess);
  int stand_in = 0;
  const cudaStream_t invented = reinterpret_cast<cudaStream_t>(&stand_in);
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
  ASSERT_EQ(cudaMemset(d, 0, 64), cudaSuccess);
  cudaEvent_t e;
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  int host[16] = {1, 2, 3};
  int* managed = nullptr;
  ASSERT_EQ(cudaMallocManaged(&managed, 64), cudaSuccess);
  const std::vector<std::pair<const char*, std::function<cudaError_t(cudaStream_t)>>> calls = {
      {"launch",
       [&](cudaStream_t s) {
         store<<<1, 1, 0, s>>>(d);
         return cudaGetLastError();
       }},
      {"cudaStreamSynchronize", [](cudaStream_t s) { return cudaStreamSynchronize(s); }},
      {"cudaStreamQuery", [](cudaStream_t s) { return cudaStreamQuery(s); }},
      {"cudaStreamDestroy", [](cudaStream_t s) { return cudaStreamDestroy(s); }},
      {"cudaStreamWaitEvent", [&](cudaStream_t s) { return cudaStreamWaitEvent(s, e, 0); }},
      {"cudaEventRecord", [&](cudaStream_t s) { return cudaEventRecord(e, s); }},
      {"cudaLaunchHostFunc", [&](cudaStream_t s) { return cudaLaunchHostFunc(s, appendFromHost, shared_); }},
      {"cudaStreamAddCallback",
       [&](cudaStream_t s) { return cudaStreamAddCallback(s, appendFromCallback, shared_, 0); }},
      {"cudaMemcpyAsync",
       [&](cudaStream_t s) { return cudaMemcpyAsync(d, host, sizeof host, cudaMemcpyHostToDevice, s); }},
      {"cudaMemcpy2DAsync",
       [&](cudaStream_t s) { return cudaMemcpy2DAsync(d, 16, host, 16, 16, 2, cudaMemcpyHostToDevice, s); }},
      {"cudaMemsetAsync", [&](cudaStream_t s) { return cudaMemsetAsync(d, 1, 64, s); }},
      {"cudaMallocAsync",
       [&](cudaStream_t s) {
         void* p = &stand_in;
         const cudaError_t r = cudaMallocAsync(&p, 64, s);
         EXPECT_EQ(p, &stand_in);
         return r;
       }},
      {"cudaFreeAsync", [&](cudaStream_t s) { return cudaFreeAsync(d, s); }},
      {"cudaEventRecordWithFlags", [&](cudaStream_t s) { return cudaEventRecordWithFlags(e, s, 0); }},
      {"cudaMemset2DAsync", [&](cudaStream_t s) { return cudaMemset2DAsync(d, 16, 1, 16, 2, s); }},
      {"cudaMemcpyPeerAsync", [&](cudaStream_t s) { return cudaMemcpyPeerAsync(d, 0, d + 8, 0, 16, s); }},
      {"cudaStreamAttachMemAsync",
       [&](cudaStream_t s) { return cudaStreamAttachMemAsync(s, managed, 0, cudaMemAttachGlobal); }},
      {"cudaStreamGetFlags",
       [&](cudaStream_t s) {
         unsigned flags = 77;
         const cudaError_t r = cudaStreamGetFlags(s, &flags);
         EXPECT_EQ(flags, 77u);
         return r;
       }},
      {"cudaStreamGetPriority",
       [&](cudaStream_t s) {
         int priority = 77;
         const cudaError_t r = cudaStreamGetPriority(s, &priority);
         EXPECT_EQ(priority, 77);
         return r;
       }},
      {"cudaStreamGetId",
       [&](cudaStream_t s) {
         unsigned long long id = 77;
         const cudaError_t r = cudaStreamGetId(s, &id);
         EXPECT_EQ(id, 77u);
         return r;
       }},
      {"cudaStreamGetDevice",
       [&](cudaStream_t s) {
         int device = 77;
         const cudaError_t r = cudaStreamGetDevice(s, &device);
         EXPECT_EQ(device, 77);
         return r;
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(destroyed), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(call(invented), cudaErrorInvalidResourceHandle);
  }
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(log().size(), 0u);
  int back[16] = {-1};
  ASSERT_EQ(cudaMemcpy(back, d, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back[0], 0);  // nothing wrote the memory
  float ms;
  EXPECT_EQ(cudaEventElapsedTime(&ms, e, e), cudaErrorInvalidResourceHandle);  // never recorded

  cudaStream_t s = nullptr;
  EXPECT_EQ(cudaStreamCreate(nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamCreateWithFlags(&s, 2), cudaErrorInvalidValue);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(cudaStreamCreateWithPriority(nullptr, cudaStreamDefault, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamDestroy(nullptr), cudaErrorInvalidResourceHandle);  // the default streams stay
  EXPECT_EQ(cudaStreamDestroy(cudaStreamLegacy), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamDestroy(cudaStreamPerThread), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaLaunchHostFunc(0, nullptr, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamAddCallback(0, nullptr, nullptr, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamAddCallback(0, appendFromCallback, shared_, 1), cudaErrorInvalidValue);  // flags are 0
  EXPECT_EQ(cudaStreamWaitEvent(0, e, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamWaitEvent(0, nullptr, 0), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaMemsetAsync(host, 0, 4, 0), cudaErrorInvalidValue);  // not device memory
  EXPECT_EQ(cudaMemcpyAsync(d, host, 128, cudaMemcpyHostToDevice, 0), cudaErrorInvalidValue);  // past the end
  EXPECT_EQ(cudaMemcpyAsync(d, host, 4, static_cast<cudaMemcpyKind>(9), 0), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaFreeAsync(host, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocAsync(nullptr, 4, 0), cudaErrorInvalidValue);
  int least = 7, greatest = 7;
  EXPECT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
  EXPECT_LE(greatest, least);  // greater priorities are smaller numbers
  EXPECT_EQ(cudaDeviceGetStreamPriorityRange(nullptr, nullptr), cudaSuccess);
  cudaEventDestroy(e);
  cudaFree(d);
  cudaFree(managed);
  cudaGetLastError();
}

TEST_F(Streams, AStreamTellsItsFlagsPriorityAndDevice) {
  int least = 0, greatest = 0;
  ASSERT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
  cudaStream_t blocking, non_blocking, prioritised;
  ASSERT_EQ(cudaStreamCreate(&blocking), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&non_blocking, cudaStreamNonBlocking), cudaSuccess);
  // A priority past the range is clamped into it.
  ASSERT_EQ(cudaStreamCreateWithPriority(&prioritised, cudaStreamNonBlocking, greatest - 5), cudaSuccess);
  struct Case {
    const char* name;
    cudaStream_t stream;
    unsigned flags;
    int priority;
  };
  const Case cases[] = {
      {"0", nullptr, cudaStreamDefault, least},
      {"cudaStreamLegacy", cudaStreamLegacy, cudaStreamDefault, least},
      {"cudaStreamPerThread", cudaStreamPerThread, cudaStreamDefault, least},
      {"blocking", blocking, cudaStreamDefault, least},
      {"non-blocking", non_blocking, cudaStreamNonBlocking, least},
      {"prioritised", prioritised, cudaStreamNonBlocking, greatest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned flags = 77;
    int priority = 77, device = 77;
    ASSERT_EQ(cudaStreamGetFlags(c.stream, &flags), cudaSuccess);
    EXPECT_EQ(flags, c.flags);
    ASSERT_EQ(cudaStreamGetPriority(c.stream, &priority), cudaSuccess);
    EXPECT_EQ(priority, c.priority);
    ASSERT_EQ(cudaStreamGetDevice(c.stream, &device), cudaSuccess);
    EXPECT_EQ(device, 0);
  }
  // Every stream has an id of its own; the default stream's is the same by either name.
  std::set<unsigned long long> ids;
  for (cudaStream_t s : {cudaStreamLegacy, cudaStreamPerThread, blocking, non_blocking, prioritised}) {
    unsigned long long id = 0;
    ASSERT_EQ(cudaStreamGetId(s, &id), cudaSuccess);
    EXPECT_TRUE(ids.insert(id).second) << id;
  }
  unsigned long long legacy_id = 0, null_id = 1;
  ASSERT_EQ(cudaStreamGetId(cudaStreamLegacy, &legacy_id), cudaSuccess);
  ASSERT_EQ(cudaStreamGetId(nullptr, &null_id), cudaSuccess);
  EXPECT_EQ(null_id, legacy_id);
  EXPECT_EQ(cudaStreamGetId(blocking, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamGetFlags(blocking, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamGetPriority(blocking, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamGetDevice(blocking, nullptr), cudaErrorInvalidValue);

  // An event recorded with either flag marks the point the stream reached.
  cudaEvent_t e;
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  for (unsigned flags : {cudaEventRecordDefault, cudaEventRecordExternal}) {
    SCOPED_TRACE(flags);
    appendAfterGate<<<1, 1, 0, non_blocking>>>(shared_, 1);
    ASSERT_EQ(cudaEventRecordWithFlags(e, non_blocking, flags), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(e), cudaErrorNotReady);
    shared_->gate = 1;
    ASSERT_EQ(cudaEventSynchronize(e), cudaSuccess);
    shared_->gate = 0;
  }
  EXPECT_EQ(cudaEventRecordWithFlags(e, non_blocking, 2), cudaErrorInvalidValue);
  EXPECT_EQ(cudaEventRecordWithFlags(nullptr, non_blocking, 0), cudaErrorInvalidResourceHandle);

  // Attachments of managed memory: the whole allocation, by one of the flags.
  int* managed = nullptr;
  ASSERT_EQ(cudaMallocManaged(&managed, 256), cudaSuccess);
  int* device_memory = nullptr;
  ASSERT_EQ(cudaMalloc(&device_memory, 256), cudaSuccess);
  struct Attachment {
    cudaStream_t stream;
    void* ptr;
    size_t length;
    unsigned flags;
    cudaError_t expected;
  };
  const Attachment attachments[] = {
      {blocking, managed, 0, cudaMemAttachSingle, cudaSuccess},
      {blocking, managed, 256, cudaMemAttachHost, cudaSuccess},
      {nullptr, managed, 0, cudaMemAttachGlobal, cudaSuccess},
      {nullptr, managed, 0, cudaMemAttachSingle, cudaErrorInvalidValue},  // the default stream is everyone's
      {blocking, managed, 128, cudaMemAttachGlobal, cudaErrorInvalidValue},  // part of it
      {blocking, managed + 1, 0, cudaMemAttachGlobal, cudaErrorInvalidValue},
      {blocking, device_memory, 0, cudaMemAttachGlobal, cudaErrorInvalidValue},
      {blocking, managed, 0, 0, cudaErrorInvalidValue},
      {blocking, managed, 0, cudaMemAttachGlobal | cudaMemAttachHost, cudaErrorInvalidValue},
  };
  for (size_t i = 0; i < sizeof attachments / sizeof attachments[0]; ++i) {
    const Attachment& a = attachments[i];
    EXPECT_EQ(cudaStreamAttachMemAsync(a.stream, a.ptr, a.length, a.flags), a.expected) << "case " << i;
  }
  ASSERT_EQ(cudaStreamSynchronize(blocking), cudaSuccess);
  cudaFree(device_memory);
  cudaFree(managed);
  cudaEventDestroy(e);
  for (cudaStream_t s : {blocking, non_blocking, prioritised}) cudaStreamDestroy(s);
  cudaGetLastError();
}

// Each host thread's own default stream is its own: two threads' streams run at once.
TEST_F(Streams, EachThreadHasItsOwnPerThreadStream) {
  std::atomic<int>* flags_memory = nullptr;
  ASSERT_EQ(cudaMallocHost(&flags_memory, 2 * sizeof(std::atomic<int>)), cudaSuccess);
  auto* a = new (flags_memory) std::atomic<int>(0);
  auto* b = new (flags_memory + 1) std::atomic<int>(0);
  std::thread other([&] {
    meet<<<1, 1, 0, cudaStreamPerThread>>>(b, a);
    EXPECT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
  });
  meet<<<1, 1, 0, cudaStreamPerThread>>>(a, b);
  EXPECT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
  other.join();
  EXPECT_EQ(a->load() + b->load(), 2);
  cudaFreeHost(flags_memory);
}

}  // namespace
