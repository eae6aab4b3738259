// Errors as a GPU gives them: a kernel's illegal address or failed assert
// loses the device's context (every later call on it returns the error,
// until cudaDeviceReset), other errors are reported once, each device keeps
// its own, and launches are held to the limits of the device they run on.
//
// The devices are read when the process starts, so main starts the tests
// again in a process that has them: A, B, Fermi (compute capability 2.0) and
// Tesla (1.3).
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"

namespace {

constexpr const char* kDevices = "A;B;Fermi,2.0;Tesla,1.3";
constexpr int kDeviceCount = 4;

__global__ void store(int* out, int value) { out[blockIdx.x * blockDim.x + threadIdx.x] = value; }

// Threads below `bad` write through a good pointer, the others through null.
__global__ void storeOrFault(int* out, int bad) {
  int* target = static_cast<int>(threadIdx.x) < bad ? out : nullptr;
  target[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

// The same after a barrier: a kernel compiled into thread loops.
__global__ void storeOrFaultAfterBarrier(int* out, int bad) {
  __shared__ int seen[64];
  seen[threadIdx.x] = static_cast<int>(threadIdx.x);
  __syncthreads();
  int* target = seen[threadIdx.x] < bad ? out : nullptr;
  target[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

// The same with a barrier under a condition of threadIdx: a kernel on fibers.
__global__ void storeOrFaultOnFibers(int* out, int bad) {
  if (static_cast<int>(threadIdx.x) < 64) __syncthreads();
  int* target = static_cast<int>(threadIdx.x) < bad ? out : nullptr;
  target[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

// Thread `bad` of every block stops the kernel; the others store 1.
__global__ void storeOrTrap(int* out, int bad) {
  if (static_cast<int>(threadIdx.x) == bad) __trap();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

// The same after a barrier.
__global__ void storeOrTrapAfterBarrier(int* out, int bad) {
  __shared__ int seen[64];
  seen[threadIdx.x] = static_cast<int>(threadIdx.x);
  __syncthreads();
  if (seen[threadIdx.x] == bad) __trap();
  out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

// Integer division as a GPU does it, which never traps: the divisions of
// one case a thread, each of a type the case names.
enum class Type { int32, uint32, int64, uint64 };
struct Division {
  Type type;
  long long dividend, divisor;
  long long quotient, remainder;  // what the thread gets
};

// Divisions whose divisor comes from memory, as the program's own would:
// nothing folds them. (The sanitizers would stop at the very divisions
// this tests.)
__device__ __attribute__((no_sanitize("undefined"))) void divide(Division& d) {
  switch (d.type) {
    case Type::int32: {
      const int n = static_cast<int>(d.dividend), m = static_cast<int>(d.divisor);
      d.quotient = n / m;
      d.remainder = n % m;
      break;
    }
    case Type::uint32: {
      const unsigned n = static_cast<unsigned>(d.dividend), m = static_cast<unsigned>(d.divisor);
      d.quotient = n / m;
      d.remainder = n % m;
      break;
    }
    case Type::int64:
      d.quotient = d.dividend / d.divisor;
      d.remainder = d.dividend % d.divisor;
      break;
    case Type::uint64: {
      const auto n = static_cast<unsigned long long>(d.dividend),
                 m = static_cast<unsigned long long>(d.divisor);
      d.quotient = static_cast<long long>(n / m);
      d.remainder = static_cast<long long>(n % m);
      break;
    }
  }
}

__global__ void divideEach(Division* d, int n) {
  if (static_cast<int>(threadIdx.x) < n) divide(d[threadIdx.x]);
}

// After a barrier: thread loops.
__global__ void divideEachAfterBarrier(Division* d, int n) {
  __shared__ int index[64];
  index[threadIdx.x] = static_cast<int>(threadIdx.x);
  __syncthreads();
  if (index[threadIdx.x] < n) divide(d[index[threadIdx.x]]);
}

// A barrier under a condition of threadIdx: fibers, which wait again after
// the division.
__global__ void divideEachOnFibers(Division* d, int n) {
  if (threadIdx.x < 32) __syncthreads();
  if (static_cast<int>(threadIdx.x) < n) divide(d[threadIdx.x]);
  if (threadIdx.x < 32) __syncthreads();
}

// A fresh device 0 for every case, current again at the end.
class Errors : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int d = 0; d < kDeviceCount; ++d) {
      cudaSetDevice(d);
      cudaDeviceReset();
    }
    cudaSetDevice(0);
  }

  // A launch that runs and writes `value` into *out: the device works.
  static cudaError_t works() {
    int* d = nullptr;
    if (const cudaError_t e = cudaMalloc((void**)&d, sizeof(int)); e != cudaSuccess) return e;
    store<<<1, 1>>>(d, 42);
    if (const cudaError_t e = cudaDeviceSynchronize(); e != cudaSuccess) return e;
    int value = 0;
    if (const cudaError_t e = cudaMemcpy(&value, d, sizeof value, cudaMemcpyDeviceToHost); e != cudaSuccess)
      return e;
    cudaFree(d);
    return value == 42 ? cudaSuccess : cudaErrorUnknown;
  }
};

// Every call that works on the device, once the context is lost.
void expect_every_call_returns(cudaError_t lost) {
  int* d = nullptr;
  int host = 0;
  cudaStream_t s = nullptr;
  cudaEvent_t e = nullptr;
  const std::pair<const char*, std::function<cudaError_t()>> calls[] = {
      {"cudaDeviceSynchronize", [] { return cudaDeviceSynchronize(); }},
      {"cudaStreamSynchronize", [] { return cudaStreamSynchronize(0); }},
      {"cudaGetLastError", [] { return cudaGetLastError(); }},
      {"cudaGetLastError again", [] { return cudaGetLastError(); }},
      {"cudaPeekAtLastError", [] { return cudaPeekAtLastError(); }},
      {"cudaMalloc", [&] { return cudaMalloc((void**)&d, 64); }},
      {"cudaMemcpy", [&] { return cudaMemcpy(&host, &host, sizeof host, cudaMemcpyHostToHost); }},
      {"cudaStreamCreate", [&] { return cudaStreamCreate(&s); }},
      {"cudaEventCreate", [&] { return cudaEventCreate(&e); }},
      {"launch",
       [] {
         store<<<1, 1>>>(nullptr, 0);
         return cudaGetLastError();
       }},
      {"cudaDeviceSynchronize at the end", [] { return cudaDeviceSynchronize(); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), lost) << name;
  EXPECT_EQ(d, nullptr);  // the refused calls did nothing
  EXPECT_EQ(s, nullptr);
  // What asks about the devices still answers.
  int count = 0, current = -1;
  cudaDeviceProp prop;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, kDeviceCount);
  EXPECT_EQ(cudaGetDevice(&current), cudaSuccess);
  EXPECT_EQ(cudaGetDeviceProperties(&prop, current), cudaSuccess);
}

TEST_F(Errors, AnIllegalAddressLosesTheContextUntilTheDeviceIsReset) {
  struct Case {
    const char* name;
    void (*launch)(int*, int);
  };
  const Case cases[] = {
      {"plain", [](int* out, int bad) { storeOrFault<<<4, 64>>>(out, bad); }},
      {"thread loops", [](int* out, int bad) { storeOrFaultAfterBarrier<<<4, 64>>>(out, bad); }},
      {"fibers", [](int* out, int bad) { storeOrFaultOnFibers<<<4, 64>>>(out, bad); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc((void**)&d, 4 * 64 * sizeof(int)), cudaSuccess);
    c.launch(d, 64);  // no thread faults
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    c.launch(d, 10);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // the launch itself was fine
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    expect_every_call_returns(cudaErrorIllegalAddress);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(works(), cudaSuccess);
  }
}

TEST_F(Errors, TrapStopsTheKernelWithALaunchFailureThatLosesTheContext) {
  struct Case {
    const char* name;
    void (*launch)(int*, int);
  };
  const Case cases[] = {
      {"plain", [](int* out, int bad) { storeOrTrap<<<4, 64>>>(out, bad); }},
      {"thread loops", [](int* out, int bad) { storeOrTrapAfterBarrier<<<4, 64>>>(out, bad); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc((void**)&d, 4 * 64 * sizeof(int)), cudaSuccess);
    c.launch(d, 64);  // no thread traps
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    c.launch(d, 3);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    expect_every_call_returns(cudaErrorLaunchFailure);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(works(), cudaSuccess);
  }
}

TEST_F(Errors, KernelsQueuedBehindTheFaultDoNotRun) {
  int* mapped = nullptr;
  ASSERT_EQ(cudaHostAlloc((void**)&mapped, sizeof(int), cudaHostAllocMapped), cudaSuccess);
  *mapped = 0;
  storeOrFault<<<1, 1>>>(nullptr, 0);
  store<<<1, 1>>>(mapped, 7);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  EXPECT_EQ(*mapped, 0);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
}

// Until a call waits for the failed kernel, the host goes on as it would
// beside a GPU still running it, however long ago the kernel failed: a
// launch checked with cudaGetLastError is never reported as failed.
TEST_F(Errors, TheFailureIsSeenByTheFirstCallThatWaitsForTheKernel) {
  const std::pair<const char*, std::function<cudaError_t()>> waits[] = {
      {"cudaDeviceSynchronize", [] { return cudaDeviceSynchronize(); }},
      {"cudaStreamSynchronize", [] { return cudaStreamSynchronize(0); }},
      {"cudaStreamQuery",
       [] {
         cudaError_t e = cudaErrorNotReady;
         while (e == cudaErrorNotReady) e = cudaStreamQuery(0);
         return e;
       }},
      {"cudaMemcpy",
       [] {
         int host = 0;
         return cudaMemcpy(&host, &host, sizeof host, cudaMemcpyHostToHost);
       }},
  };
  for (const auto& [name, wait] : waits) {
    SCOPED_TRACE(name);
    storeOrFault<<<1, 1>>>(nullptr, 0);
    usleep(20'000);  // long enough for the kernel to have failed
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 64), cudaSuccess);
    EXPECT_EQ(wait(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaFree(p), cudaErrorIllegalAddress);  // from then on the context is lost
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  }
}

TEST_F(Errors, OtherErrorsAreReportedOnce) {
  const std::pair<const char*, std::function<cudaError_t()>> cases[] = {
      {"a block too large",
       [] {
         store<<<1, 2048>>>(nullptr, 0);
         return cudaPeekAtLastError();
       }},
      {"too much memory",
       [] {
         void* p = nullptr;
         return cudaMalloc(&p, std::size_t{1} << 50);
       }},
      {"a copy from null", [] { return cudaMemcpy(nullptr, nullptr, 4, cudaMemcpyDeviceToHost); }},
      {"a device that is not there", [] { return cudaSetDevice(99); }},
  };
  const cudaError_t expected[] = {cudaErrorInvalidConfiguration, cudaErrorMemoryAllocation,
                                  cudaErrorInvalidValue, cudaErrorInvalidDevice};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    const cudaError_t e = cases[i].second();
    EXPECT_EQ(e, expected[i]);
    EXPECT_EQ(cudaPeekAtLastError(), expected[i]);
    EXPECT_EQ(cudaGetLastError(), expected[i]);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(works(), cudaSuccess);
  }
}

TEST_F(Errors, EachDeviceKeepsItsOwnLostContext) {
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  storeOrFault<<<1, 1>>>(nullptr, 0);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  // The thread's record holds the failure once; device 1 has none of its own.
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(works(), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaMalloc(nullptr, 4), cudaErrorIllegalAddress);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(works(), cudaSuccess);  // still
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(works(), cudaSuccess);
}

TEST_F(Errors, LaunchesAreHeldToTheLimitsOfTheirDevice) {
  int* d = nullptr;
  struct Case {
    int device;
    dim3 grid, block;
    std::size_t shared;
    cudaError_t expected;
  };
  // Compute capability 1.x has blocks of at most 512 threads, 16K of shared
  // memory and grids of one layer; 2.x at most 65535 blocks in x; later ones
  // 2^31 - 1.
  const Case cases[] = {
      {2, dim3(65535), dim3(1), 0, cudaSuccess},
      {2, dim3(65536), dim3(1), 0, cudaErrorInvalidConfiguration},
      {0, dim3(65536), dim3(1), 0, cudaSuccess},
      {2, dim3(1), dim3(1024), 0, cudaSuccess},
      {2, dim3(1), dim3(1025), 0, cudaErrorInvalidConfiguration},
      {0, dim3(1), dim3(1, 1, 64), 0, cudaSuccess},
      {0, dim3(1), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration},
      {3, dim3(1), dim3(512), 0, cudaSuccess},
      {3, dim3(1), dim3(513), 0, cudaErrorInvalidConfiguration},
      {3, dim3(1), dim3(16, 32), 0, cudaSuccess},
      {3, dim3(1), dim3(32, 32), 0, cudaErrorInvalidConfiguration},
      {3, dim3(1, 1, 2), dim3(1), 0, cudaErrorInvalidConfiguration},
      {2, dim3(1, 1, 2), dim3(1), 0, cudaSuccess},
      {3, dim3(1), dim3(1), 16 * 1024, cudaSuccess},
      {3, dim3(1), dim3(1), 16 * 1024 + 1, cudaErrorInvalidValue},
      {2, dim3(1), dim3(1), 48 * 1024, cudaSuccess},
      {2, dim3(1), dim3(1), 48 * 1024 + 1, cudaErrorInvalidValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device << " grid " << c.grid.x << "," << c.grid.z
                                    << " block " << c.block.x << "," << c.block.y << "," << c.block.z
                                    << " shared " << c.shared);
    ASSERT_EQ(cudaSetDevice(c.device), cudaSuccess);
    const std::size_t threads = std::size_t{c.grid.x} * c.grid.z * c.block.x * c.block.y * c.block.z;
    ASSERT_EQ(cudaMalloc((void**)&d, threads * sizeof(int)), cudaSuccess);
    store<<<c.grid, c.block, c.shared>>>(d, 1);
    EXPECT_EQ(cudaGetLastError(), c.expected);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
  }
  // The properties say the same.
  cudaDeviceProp tesla, fermi;
  ASSERT_EQ(cudaGetDeviceProperties(&tesla, 3), cudaSuccess);
  ASSERT_EQ(cudaGetDeviceProperties(&fermi, 2), cudaSuccess);
  EXPECT_EQ(tesla.maxThreadsPerBlock, 512);
  EXPECT_EQ(tesla.maxThreadsDim[0], 512);
  EXPECT_EQ(tesla.maxGridSize[2], 1);
  EXPECT_EQ(tesla.sharedMemPerBlock, 16u * 1024);
  EXPECT_EQ(fermi.maxThreadsPerBlock, 1024);
  EXPECT_EQ(fermi.maxGridSize[0], 65535);
  EXPECT_EQ(fermi.sharedMemPerBlock, 48u * 1024);
}

// A division by zero, or of the most negative value by -1, traps on the
// host's processor; in a kernel it gives the values below, every other
// thread's division is right, and the device works on.
TEST_F(Errors, AKernelsIntegerDivisionNeverTraps) {
  constexpr long long int_min = INT_MIN, llong_min = LLONG_MIN;
  const Division table[] = {
      {Type::int32, 7, 0, -1, 7},
      {Type::int32, -7, 0, -1, -7},
      {Type::int32, int_min, -1, int_min, 0},
      {Type::int32, -7, 2, -3, -1},
      {Type::uint32, 7, 0, 0xffffffff, 7},
      {Type::uint32, 0xfffffff9, 2, 0x7ffffffc, 1},
      {Type::int64, 7, 0, -1, 7},
      {Type::int64, -(1LL << 40), 0, -1, -(1LL << 40)},
      {Type::int64, llong_min, -1, llong_min, 0},
      {Type::int64, llong_min, 3, llong_min / 3, llong_min % 3},
      {Type::uint64, 7, 0, -1, 7},
      {Type::uint64, -1, 16, static_cast<long long>(~0ULL / 16), 15},
  };
  constexpr int n = static_cast<int>(std::size(table));
  struct Kernel {
    const char* name;
    void (*launch)(Division*, int);
  };
  const Kernel kernels[] = {
      {"plain", [](Division* d, int count) { divideEach<<<1, 64>>>(d, count); }},
      {"thread loops", [](Division* d, int count) { divideEachAfterBarrier<<<1, 64>>>(d, count); }},
      {"fibers", [](Division* d, int count) { divideEachOnFibers<<<1, 64>>>(d, count); }},
  };
  Division* d = nullptr;
  ASSERT_EQ(cudaMallocManaged((void**)&d, sizeof table), cudaSuccess);
  for (const Kernel& k : kernels) {
    SCOPED_TRACE(k.name);
    for (int i = 0; i < n; ++i) d[i] = {table[i].type, table[i].dividend, table[i].divisor, 0, 0};
    k.launch(d, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message()
                   << "case " << i << ": " << table[i].dividend << " by " << table[i].divisor);
      EXPECT_EQ(d[i].quotient, table[i].quotient);
      EXPECT_EQ(d[i].remainder, table[i].remainder);
    }
    EXPECT_EQ(works(), cudaSuccess);
  }
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

// Host code's division by zero is the processor's fault as ever, also once
// the CPU device's handler is in place: the process dies of SIGFPE, or the
// handler installed before (AddressSanitizer's) takes it.
__attribute__((no_sanitize("undefined"))) int host_divide(volatile int n, volatile int m) { return n / m; }

#if defined(__SANITIZE_ADDRESS__)
// Its report ends the process by exit or abort, as ASAN_OPTIONS says.
const auto kHostDivisionEnds = [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); };
constexpr const char* kHostDivisionSays = "AddressSanitizer: FPE";
#else
const auto kHostDivisionEnds = testing::KilledBySignal(SIGFPE);
constexpr const char* kHostDivisionSays = "";
#endif

TEST_F(Errors, AHostDivisionByZeroStillKillsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static_cast<void>(works());  // the workers and their handler are there
        std::printf("%d\n", host_divide(1, 0));
      },
      kHostDivisionEnds, kHostDivisionSays);
}

// A failed assert in a kernel: the program that makes one runs as a child.
TEST(DeviceAssert, TheFailingThreadSaysWhereAndTheKernelStopsWithCudaErrorAssert) {
  struct Case {
    const char* mode;
    const char* function;
    const char* block;
    const char* thread;
  };
  const Case cases[] = {
      {"plain", "void checkPlain\\(const int\\*, int\\)", "2,0,0", "5,0,0"},
      {"loops", "void checkInLoops\\(const int\\*\\)", "1,0,0", "3,0,0"},
      {"fibers", "void checkOnFibers\\(const int\\*\\)", "3,0,0", "7,0,0"},
      {"2d", "void checkIn2d\\(const int\\*\\)", "0,1,0", "2,1,0"},
      {"template", "void checkTemplate\\(const T\\*\\) \\[with T = int\\]", "2,0,0", "9,0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto r = cudalab::test::run("cpudevice_assert_probe", {.args = {c.mode}});
    EXPECT_EQ(r.status, 0) << r.err;
    // What the host printed before stays, and the error is the context's until the reset.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m,
                                 std::regex("before\\nline=(\\d+)\\nsynchronize: cudaErrorAssert\\n"
                                            "malloc: cudaErrorAssert\\nlast: cudaErrorAssert\\n"
                                            "after reset: cudaSuccess\\n")))
        << r.out;
    const std::string expected = "[^\\n]*assert_probe\\.cu:" + m[1].str() + ": " + c.function +
                                 ": block: \\[" + c.block + "\\], thread: \\[" + c.thread +
                                 "\\] Assertion `v\\[i\\] >= 0` failed\\.\\n";
    EXPECT_TRUE(std::regex_match(r.err, std::regex(expected))) << r.err;
  }
}

// As on a GPU, every thread whose assert fails says so in its own line;
// the other threads of its block go on. A kernel compiled into thread
// loops stops its block at the first failure.
TEST(DeviceAssert, EveryFailingThreadSaysWhereUpToALimit) {
  struct Case {
    const char* kind;
    const char* function;
    std::set<unsigned> threads;
  };
  const Case cases[] = {
      {"plain", "void checkPlain\\(const int\\*, int\\)", {3, 31, 32, 77, 127}},
      {"fibers", "void checkOnFibers\\(const int\\*\\)", {3, 31, 32, 77, 127}},
      {"loops", "void checkInLoops\\(const int\\*\\)", {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto r = cudalab::test::run("cpudevice_assert_probe", {.args = {"many", c.kind}});
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex("line=(\\d+)\\nsynchronize: cudaErrorAssert\\n")))
        << r.out;
    const std::regex line(
        "[^\\n]*assert_probe\\.cu:" + m[1].str() + ": " + c.function +
        ": block: \\[0,0,0\\], thread: \\[(\\d+),0,0\\] Assertion `v\\[i\\] >= 0` failed\\.");
    std::set<unsigned> threads;
    std::istringstream err(r.err);
    for (std::string text; std::getline(err, text);) {
      std::smatch t;
      ASSERT_TRUE(std::regex_match(text, t, line)) << text;
      EXPECT_TRUE(threads.insert(static_cast<unsigned>(std::stoul(t[1].str()))).second) << text;
    }
    EXPECT_EQ(threads, c.threads) << r.err;
  }
  // A block of 1024 failing threads: the first 64 lines, then their count.
  const auto r = cudalab::test::run("cpudevice_assert_probe", {.args = {"many", "all"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("synchronize: cudaErrorAssert\n"), std::string::npos) << r.out;
  std::vector<std::string> lines;
  std::istringstream err(r.err);
  for (std::string text; std::getline(err, text);) lines.push_back(text);
  ASSERT_EQ(lines.size(), 65u) << r.err;
  std::set<std::string> threads;
  for (std::size_t i = 0; i < 64; ++i) {
    std::smatch t;
    ASSERT_TRUE(std::regex_search(lines[i], t, std::regex("thread: \\[(\\d+),0,0\\] Assertion"))) << lines[i];
    threads.insert(t[1].str());
  }
  EXPECT_EQ(threads.size(), 64u);
  EXPECT_EQ(lines[64], "cpudevice: 960 more threads of kernel checkPlain failed an assert");
}

TEST(DeviceAssert, NdebugTurnsItOff) {
  const auto r = cudalab::test::run("cpudevice_assert_probe", {.args = {"ndebug"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "before\nsynchronize: cudaSuccess\n");
  EXPECT_EQ(r.err, "");
}

TEST(DeviceAssert, TheHostsOwnAssertIsTheCLibrarys) {
  const auto r = cudalab::test::run("cpudevice_assert_probe", {.args = {"host"}});
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_NE(r.err.find("Assertion `argc < 0' failed."), std::string::npos) << r.err;
}

}  // namespace

int main(int argc, char** argv) {
  const char* devices = std::getenv("CPUDEVICE_DEVICES");
  if (devices == nullptr || std::strcmp(devices, kDevices) != 0) {
    setenv("CPUDEVICE_DEVICES", kDevices, 1);
    for (const char* name : {"CPUDEVICE_FAIL", "CPUDEVICE_CORRUPT", "CPUDEVICE_TRACE", "CPUDEVICE_NOPEER"})
      unsetenv(name);
    execv("/proc/self/exe", argv);
    std::perror("cpudevice_errors_test: restarting with several devices");
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
