// The host side of the CPU device's runtime: asynchronous launches and the
// calls that wait for them, issue order, refused launches, memory and copy
// errors, events and the last-error record.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <new>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "gate_opener.h"

namespace {

// Holds its block until the host opens the gate, then writes 1.
__global__ void waitForGate(std::atomic<int>* gate, int* out) {
  while (gate->load() == 0) std::this_thread::yield();
  *out = 1;
}

TEST(Runtime, ALaunchReturnsBeforeTheKernelEndsAndACopyBackWaitsForIt) {
  // Page-locked host memory is reachable from kernels, and the host can open
  // the gate while the kernel runs.
  std::atomic<int>* gate_memory = nullptr;
  ASSERT_EQ(cudaHostAlloc((void**)&gate_memory, sizeof(std::atomic<int>), cudaHostAllocDefault), cudaSuccess);
  std::atomic<int>& gate = *new (gate_memory) std::atomic<int>(0);
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, sizeof(int)), cudaSuccess);
  const int zero = 0;
  ASSERT_EQ(cudaMemcpy(d, &zero, sizeof zero, cudaMemcpyHostToDevice), cudaSuccess);
  cudaEvent_t done;
  ASSERT_EQ(cudaEventCreate(&done), cudaSuccess);
  waitForGate<<<1, 1>>>(gate_memory, d);  // the kernel cannot end before the gate opens
  ASSERT_EQ(cudaEventRecord(done, 0), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(done), cudaErrorNotReady);
  int result = 0;
  cudalab::test::GateOpener opener(gate);
  EXPECT_TRUE(opener.call_waits([&] {
    EXPECT_EQ(cudaMemcpy(&result, d, sizeof result, cudaMemcpyDeviceToHost), cudaSuccess);
  })) << "the copy back returned with the kernel held";
  EXPECT_EQ(result, 1);
  EXPECT_EQ(cudaEventQuery(done), cudaSuccess);
  cudaEventDestroy(done);
  cudaFree(d);
  cudaFreeHost(gate_memory);
}

__global__ void store(int* out) { *out = 1; }

TEST(Runtime, AKernelReachesHostMemoryAndFailsAtNullUntilTheDeviceIsReset) {
  // Ordinary host memory is reached, as a GPU reaches it through HMM (the
  // checking mode reports each such access).
  int on_stack = 0;
  store<<<1, 1>>>(&on_stack);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(on_stack, 1);
  // Null is caught as the kernel dereferences it.
  store<<<1, 1>>>(nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // the launch itself was fine
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  // The device's context is lost: the error stays until the device is reset.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// Writes one past `first` elements (its count), ignoring `unused`.
__global__ void storeCount(int* first, const int* end, const int* unused, int* count) {
  *count = static_cast<int>(end - first);
  (void)unused;
}

TEST(Runtime, PointersTheKernelDoesNotDereferenceAreNotRefused) {
  int *d = nullptr, *count = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, 16 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&count, sizeof(int)), cudaSuccess);
  struct Case {
    const char* what;
    const int* end;
    const int* unused;
    int expected;
  };
  const Case cases[] = {
      {"one past the end", d + 16, d, 16},
      {"null, unused", d + 4, nullptr, 4},
      {"the end and null", d + 16, nullptr, 16},
  };
  for (const Case& c : cases) {
    storeCount<<<1, 1>>>(d, c.end, c.unused, count);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.what;
    int host = 0;
    ASSERT_EQ(cudaMemcpy(&host, count, sizeof host, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(host, c.expected) << c.what;
  }
  cudaFree(d);
  cudaFree(count);
}

__device__ int twice(int v) { return 2 * v; }
__device__ int squared(int v) { return v * v; }

// A kernel is handed device functions by their addresses in device code,
// read from device variables.
using Map = int (*)(int);
__device__ Map twice_address = twice;
__device__ Map squared_address = squared;

__global__ void applyToEach(int (*f)(int), volatile int* v, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) v[i] = f(v[i]);
}

TEST(Runtime, VolatileAndFunctionPointerParametersAreHandedOver) {
  constexpr int n = 100;
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, n * sizeof(int)), cudaSuccess);
  std::vector<int> host(n);
  for (int i = 0; i < n; ++i) host[i] = i;
  ASSERT_EQ(cudaMemcpy(d, host.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  Map f = nullptr, g = nullptr;
  ASSERT_EQ(cudaMemcpyFromSymbol(&f, twice_address, sizeof f), cudaSuccess);
  ASSERT_EQ(cudaMemcpyFromSymbol(&g, squared_address, sizeof g), cudaSuccess);
  applyToEach<<<4, 32>>>(f, d, n);
  applyToEach<<<4, 32>>>(g, d, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(host.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int i = 0; i < n; ++i) EXPECT_EQ(host[i], 4 * i * i) << i;
  cudaFree(d);
}

__global__ void appendStep(int* log, int step) {
  const int at = log[0] + 1;  // one thread: no race
  log[at] = step;
  log[0] = at;
}

TEST(Runtime, LaunchesRunInIssueOrderAndSynchronizeWaitsForAll) {
  constexpr int steps = 200;
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, (steps + 1) * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemset(d, 0, (steps + 1) * sizeof(int)), cudaSuccess);
  for (int s = 1; s <= steps; ++s) appendStep<<<1, 1>>>(d, s);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<int> log(steps + 1);
  ASSERT_EQ(cudaMemcpy(log.data(), d, log.size() * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(log[0], steps);
  for (int s = 1; s <= steps; ++s) ASSERT_EQ(log[s], s);
  cudaFree(d);
}

__global__ void touch(int* out) {
  // One thread writes, so that a run of the kernel shows without a race.
  if (blockIdx.x + blockIdx.y + blockIdx.z + threadIdx.x + threadIdx.y + threadIdx.z == 0) out[0] = 42;
}

TEST(Runtime, RefusedConfigurationsRunNothingAndLeaveTheirError) {
  struct Case {
    dim3 grid, block;
  };
  const Case refused[] = {
      {dim3(1), dim3(1025)},     {dim3(1), dim3(33, 32)},      {dim3(1), dim3(1, 1, 65)},
      {dim3(1), dim3(1, 1025)},  {dim3(0), dim3(1)},           {dim3(1), dim3(0)},
      {dim3(1, 65536), dim3(1)}, {dim3(1, 1, 65536), dim3(1)}, {dim3(2147483648u), dim3(1)},
  };
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, sizeof(int)), cudaSuccess);
  for (const Case& c : refused) {
    ASSERT_EQ(cudaMemset(d, 0, sizeof(int)), cudaSuccess);
    touch<<<c.grid, c.block>>>(d);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration)
        << c.grid.x << "x" << c.grid.y << "x" << c.grid.z << " " << c.block.x << "x" << c.block.y << "x"
        << c.block.z;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // the record is cleared
    int v = -1;
    ASSERT_EQ(cudaMemcpy(&v, d, sizeof v, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(v, 0);
  }
  // The limits themselves are accepted.
  touch<<<dim3(1, 65535, 1), dim3(1, 1, 64)>>>(d);
  touch<<<1, dim3(32, 32)>>>(d);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaDeviceReset();
}

TEST(Runtime, BadArgumentsReturnErrorsAndDoNothing) {
  int host = 5;
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaMalloc(nullptr, 4), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(nullptr, &host, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(d, nullptr, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(d, &host, 4, static_cast<cudaMemcpyKind>(7)), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaMemcpy(d, &host, 8, cudaMemcpyHostToDevice), cudaErrorInvalidValue);      // past the end
  EXPECT_EQ(cudaMemcpy(&host, &host, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);  // not device memory
  EXPECT_EQ(cudaMemcpy(d, &host, 4, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);  // directions swapped
  EXPECT_EQ(cudaFree(&host), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(d + 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);  // twice
  float* typed = nullptr;                         // the typed form needs no cast
  EXPECT_EQ(cudaMalloc(&typed, 16), cudaSuccess);
  EXPECT_EQ(cudaFree(typed), cudaSuccess);
  EXPECT_EQ(cudaMalloc((void**)&d, size_t{1} << 50), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);  // the latest failure
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

__global__ void spin(int microseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (std::chrono::steady_clock::now() < end) {}
}

// Large copies and fills are shared among the workers: every byte lands
// where it belongs, whatever the size (not a whole number of pieces), and
// an overlapping copy inside one allocation still behaves as memmove.
TEST(Runtime, LargeCopiesAndFillsMoveEveryByte) {
  for (const std::size_t count :
       {std::size_t{(24u << 20) + 12345}, std::size_t{(8u << 20) - 1}, std::size_t{1000}}) {
    SCOPED_TRACE(count);
    std::vector<unsigned char> host(count), back(count, 0);
    for (std::size_t i = 0; i < count; ++i) host[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    unsigned char *a = nullptr, *b = nullptr;
    ASSERT_EQ(cudaMalloc((void**)&a, count), cudaSuccess);
    ASSERT_EQ(cudaMalloc((void**)&b, count), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(a, host.data(), count, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(b, a, count, cudaMemcpyDeviceToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(back.data(), b, count, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_TRUE(back == host);

    // Within one allocation, shifted by a third in both directions.
    const std::size_t shift = count / 3, moved = count - shift;
    ASSERT_EQ(cudaMemcpy(b + shift, b, moved, cudaMemcpyDeviceToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(back.data(), b, count, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_TRUE(std::equal(back.begin() + shift, back.end(), host.begin()));
    ASSERT_EQ(cudaMemcpy(b, b + shift, moved, cudaMemcpyDeviceToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(back.data(), b, moved, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + moved, host.begin()));

    ASSERT_EQ(cudaMemset(a + 1, 0x5a, count - 2), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(back.data(), a, count, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back.front(), host.front());
    EXPECT_EQ(back.back(), host.back());
    EXPECT_EQ(std::count(back.begin() + 1, back.end() - 1, 0x5a), static_cast<std::ptrdiff_t>(count - 2));
    cudaFree(a);
    cudaFree(b);
  }
}

TEST(Runtime, EventsMeasureTheTimeBetweenThePointsTheStreamReached) {
  cudaEvent_t a, b, never;
  ASSERT_EQ(cudaEventCreate(&a), cudaSuccess);
  ASSERT_EQ(cudaEventCreateWithFlags(&b, cudaEventBlockingSync), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&never), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(a, 0), cudaSuccess);
  spin<<<1, 1>>>(30000);
  ASSERT_EQ(cudaEventRecord(b, 0), cudaSuccess);
  float ms = -1;
  ASSERT_EQ(cudaEventSynchronize(b), cudaSuccess);
  ASSERT_EQ(cudaEventElapsedTime(&ms, a, b), cudaSuccess);
  EXPECT_GE(ms, 30.0f);  // the kernel lies between the two records
  EXPECT_EQ(cudaEventElapsedTime(&ms, a, never), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaEventElapsedTime(nullptr, a, b), cudaErrorInvalidValue);
  EXPECT_EQ(cudaEventSynchronize(never), cudaSuccess);  // never recorded: nothing to wait for
  EXPECT_EQ(cudaEventCreateWithFlags(&never, 0x80), cudaErrorInvalidValue);
  EXPECT_EQ(cudaEventDestroy(a), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(a), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaEventRecord(a, 0), cudaErrorInvalidResourceHandle);
  cudaEventDestroy(b);
  cudaEventDestroy(never);
  cudaGetLastError();
}

// Every code of the runtime's enumeration, with its enumerator's spelling
// (rows made from the header at configure time).
struct NamedCode {
  cudaError_t code;
  const char* name;
};
constexpr NamedCode kEveryCode[] = {
#include "runtime_error_codes.inc"
};

// Each code has its own name, that of its enumerator, and a text of its own;
// any other number is an unrecognized code, in its name and in its text.
TEST(Runtime, EveryErrorCodeHasItsNameAndAText) {
  constexpr std::string_view unknown = "unrecognized error code";
  ASSERT_EQ(kEveryCode[0].code, cudaSuccess) << "the rows read from the header begin elsewhere";
  ASSERT_EQ(std::end(kEveryCode)[-1].code, cudaErrorUnknown) << "the rows read from the header end elsewhere";
  std::set<int> codes;
  std::set<std::string_view> texts;
  for (const auto& [code, name] : kEveryCode) {
    SCOPED_TRACE(name);
    EXPECT_STREQ(cudaGetErrorName(code), name);
    const std::string_view text = cudaGetErrorString(code);
    EXPECT_NE(text, unknown);
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(texts.insert(text).second) << "another code has the text \"" << text << '"';
    codes.insert(code);
  }
  for (int code = -1; code <= 1100; ++code) {
    if (codes.count(code)) continue;
    SCOPED_TRACE(code);
    EXPECT_EQ(cudaGetErrorName(static_cast<cudaError_t>(code)), unknown);
    EXPECT_EQ(cudaGetErrorString(static_cast<cudaError_t>(code)), unknown);
  }
  EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
}

TEST(Runtime, DeviceQueriesDescribeTheDefaultDevice) {
  int count = 0, current = -1;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_GE(count, 1);
  ASSERT_EQ(cudaGetDevice(&current), cudaSuccess);
  EXPECT_EQ(current, 0);
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  EXPECT_GE(p.major, 2);
  EXPECT_EQ(p.maxThreadsPerBlock, 1024);
  EXPECT_GT(p.totalGlobalMem, 0u);
  EXPECT_GE(p.multiProcessorCount, 1);
  EXPECT_EQ(cudaGetDeviceProperties(&p, count), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaSetDevice(count), cudaErrorInvalidDevice);
  cudaGetLastError();
}

TEST(Runtime, ResetReleasesTheDevicesMemory) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d, 64), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);       // already released
  EXPECT_EQ(cudaMalloc((void**)&d, 64), cudaSuccess);  // the device works again
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  cudaGetLastError();
}

TEST(Runtime, DeviceLimitsCachePreferenceAndFlagsAreKeptAndChecked) {
  struct LimitCase {
    cudaLimit limit;
    size_t initial;  // CUDA's default
    size_t set;
  };
  const LimitCase limits[] = {
      {cudaLimitStackSize, 1024, 8192},
      {cudaLimitPrintfFifoSize, size_t{1} << 20, size_t{4} << 20},
      {cudaLimitMallocHeapSize, size_t{8} << 20, size_t{64} << 20},
      {cudaLimitDevRuntimeSyncDepth, 2, 4},
      {cudaLimitDevRuntimePendingLaunchCount, 2048, 4096},
      {cudaLimitMaxL2FetchGranularity, 32, 64},
  };
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  for (const LimitCase& c : limits) {
    size_t v = 0;
    ASSERT_EQ(cudaDeviceGetLimit(&v, c.limit), cudaSuccess) << c.limit;
    EXPECT_EQ(v, c.initial) << c.limit;
    ASSERT_EQ(cudaDeviceSetLimit(c.limit, c.set), cudaSuccess) << c.limit;
    ASSERT_EQ(cudaDeviceGetLimit(&v, c.limit), cudaSuccess) << c.limit;
    EXPECT_EQ(v, c.set) << c.limit;
  }
  // A new context starts from the defaults again.
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  for (const LimitCase& c : limits) {
    size_t v = 0;
    ASSERT_EQ(cudaDeviceGetLimit(&v, c.limit), cudaSuccess) << c.limit;
    EXPECT_EQ(v, c.initial) << c.limit;
  }

  struct Refusal {
    cudaError_t returned;
    cudaError_t expected;
  };
  size_t v = 0;
  const Refusal refusals[] = {
      {cudaDeviceSetLimit(static_cast<cudaLimit>(7), 1), cudaErrorUnsupportedLimit},
      {cudaDeviceGetLimit(&v, static_cast<cudaLimit>(-1)), cudaErrorUnsupportedLimit},
      {cudaDeviceGetLimit(nullptr, cudaLimitStackSize), cudaErrorInvalidValue},
      {cudaDeviceSetLimit(cudaLimitMaxL2FetchGranularity, 129), cudaErrorInvalidValue},
      {cudaDeviceSetLimit(cudaLimitPersistingL2CacheSize, 1),
       cudaErrorInvalidValue},  // the device keeps none
      {cudaDeviceSetCacheConfig(static_cast<cudaFuncCache>(4)), cudaErrorInvalidValue},
      {cudaDeviceGetCacheConfig(nullptr), cudaErrorInvalidValue},
      {cudaSetDeviceFlags(cudaDeviceScheduleSpin | cudaDeviceScheduleYield), cudaErrorInvalidValue},
      {cudaSetDeviceFlags(0x100), cudaErrorInvalidValue},
      {cudaGetDeviceFlags(nullptr), cudaErrorInvalidValue},
  };
  for (size_t i = 0; i < sizeof refusals / sizeof refusals[0]; ++i)
    EXPECT_EQ(refusals[i].returned, refusals[i].expected) << "case " << i;

  for (cudaFuncCache c : {cudaFuncCachePreferShared, cudaFuncCachePreferL1, cudaFuncCachePreferEqual,
                          cudaFuncCachePreferNone}) {
    ASSERT_EQ(cudaDeviceSetCacheConfig(c), cudaSuccess);
    cudaFuncCache read = static_cast<cudaFuncCache>(-1);
    ASSERT_EQ(cudaDeviceGetCacheConfig(&read), cudaSuccess);
    EXPECT_EQ(read, c);
  }

  // Host memory is always mapped: the flags report cudaDeviceMapHost whatever was set.
  struct FlagsCase {
    unsigned set, reported;
  };
  const FlagsCase flags[] = {
      {cudaDeviceScheduleSpin, cudaDeviceScheduleSpin | cudaDeviceMapHost},
      {cudaDeviceScheduleYield | cudaDeviceLmemResizeToMax,
       cudaDeviceScheduleYield | cudaDeviceLmemResizeToMax | cudaDeviceMapHost},
      {cudaDeviceScheduleBlockingSync | cudaDeviceMapHost,
       cudaDeviceScheduleBlockingSync | cudaDeviceMapHost},
      {cudaDeviceScheduleAuto, cudaDeviceMapHost},
  };
  for (const FlagsCase& c : flags) {
    ASSERT_EQ(cudaSetDeviceFlags(c.set), cudaSuccess) << c.set;
    unsigned read = 0;
    ASSERT_EQ(cudaGetDeviceFlags(&read), cudaSuccess);
    EXPECT_EQ(read, c.reported) << c.set;
  }
  cudaGetLastError();
}

TEST(Runtime, DevicesAreChosenByPropertiesAndFoundByPciBusId) {
  int count = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  cudaDeviceProp want{};
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  want.major = p.major;
  want.minor = p.minor;
  int chosen = -1;
  ASSERT_EQ(cudaChooseDevice(&chosen, &want), cudaSuccess);
  EXPECT_EQ(chosen, 0);
  EXPECT_EQ(cudaChooseDevice(nullptr, &want), cudaErrorInvalidValue);
  EXPECT_EQ(cudaChooseDevice(&chosen, nullptr), cudaErrorInvalidValue);

  char id[16];
  ASSERT_EQ(cudaDeviceGetPCIBusId(id, sizeof id, 0), cudaSuccess);
  EXPECT_STREQ(id, "0000:00:00.0");
  char shortened[5];
  ASSERT_EQ(cudaDeviceGetPCIBusId(shortened, sizeof shortened, 0), cudaSuccess);
  EXPECT_STREQ(shortened, "0000");  // cut to the buffer, and ended
  EXPECT_EQ(cudaDeviceGetPCIBusId(id, sizeof id, count), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaDeviceGetPCIBusId(id, 0, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetPCIBusId(nullptr, 16, 0), cudaErrorInvalidValue);

  struct BusIdCase {
    const char* id;
    cudaError_t expected;
  };
  const BusIdCase ids[] = {
      {"0000:00:00.0", cudaSuccess},
      {"0000:00:00", cudaSuccess},
      {"00:00.0", cudaSuccess},
      {"0:0:0.0", cudaSuccess},
      {"0000:7f:00.0", cudaErrorInvalidDevice},
      {"0000:00:00.1", cudaErrorInvalidDevice},
      {"bus zero", cudaErrorInvalidValue},
      {"0000:00:00.0.0", cudaErrorInvalidValue},
  };
  for (const BusIdCase& c : ids) {
    int d = -1;
    EXPECT_EQ(cudaDeviceGetByPCIBusId(&d, c.id), c.expected) << c.id;
    if (c.expected == cudaSuccess) EXPECT_EQ(d, 0) << c.id;
  }
  EXPECT_EQ(cudaDeviceGetByPCIBusId(nullptr, "0000:00:00.0"), cudaErrorInvalidValue);
  // Each device's own id finds it again.
  for (int d = 0; d < count; ++d) {
    int found = -1;
    ASSERT_EQ(cudaDeviceGetPCIBusId(id, sizeof id, d), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetByPCIBusId(&found, id), cudaSuccess);
    EXPECT_EQ(found, d);
  }

  int valid[] = {0};
  int invalid[] = {0, count};
  EXPECT_EQ(cudaSetValidDevices(valid, 1), cudaSuccess);
  EXPECT_EQ(cudaSetValidDevices(nullptr, 0), cudaSuccess);
  EXPECT_EQ(cudaSetValidDevices(invalid, 2), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaSetValidDevices(nullptr, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaSetValidDevices(valid, -1), cudaErrorInvalidValue);
  int current = -1;
  ASSERT_EQ(cudaGetDevice(&current), cudaSuccess);
  EXPECT_EQ(current, 0);
  cudaGetLastError();
}

}  // namespace
