// Device variables (__constant__, __device__, __managed__) and the calls on
// symbols: copies to and from them with offsets, on streams, their addresses
// and sizes, and the errors of bad symbols, ranges and directions. Run under
// each block schedule.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "symbols_test_variables.h"

struct Line {
  int slope;
  float offset;
};

// Variables in each scope the translation registers them from.
__constant__ float weights[8];
__constant__ Line line;
__device__ int squares[64];
static __device__ double scratch[3];
__device__ int addend;
__managed__ int tally[4];
__device__ const int limit = 5;
namespace named {
__device__ long value;
}
__device__ int set_before_main;

// A copy made while the program starts, by an object defined before the
// end of the file.
struct StartupCopy {
  cudaError_t result;
  StartupCopy() {
    const int v = 42;
    result = cudaMemcpyToSymbol(set_before_main, &v, sizeof v);
  }
};
StartupCopy startup_copy;

namespace {

__device__ unsigned char bytes[40];

__global__ void weigh(float* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = weights[i] * static_cast<float>(i);
}

__global__ void evaluate(float* out, int n) {
  const int i = threadIdx.x;
  if (i < n) out[i] = static_cast<float>(line.slope * i) + line.offset;
}

__global__ void writeSquares() {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < 64) squares[i] = i * i;
}

__global__ void addOne(int* v, int n) {
  const int i = threadIdx.x;
  if (i < n) v[i] += 1;
}

__global__ void doubleTally() {
  const int i = threadIdx.x;
  if (i < 4) tally[i] = 2 * tally[i] + addend;
}

// A host variable like any other: no device symbol.
int host_only[4];

float* device_floats(int n) {
  float* d = nullptr;
  EXPECT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
  return d;
}

TEST(Symbols, AKernelReadsConstantMemoryCopiedInPieces) {
  const float low[4] = {1, 2, 3, 4}, high[4] = {5, 6, 7, 8};
  ASSERT_EQ(cudaMemcpyToSymbol(weights, high, sizeof high, 4 * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMemcpyToSymbol(weights, low, sizeof low), cudaSuccess);
  float* d = device_floats(8);
  weigh<<<2, 4>>>(d, 8);
  float out[8] = {};
  ASSERT_EQ(cudaMemcpy(out, d, sizeof out, cudaMemcpyDeviceToHost), cudaSuccess);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], static_cast<float>((i + 1) * i)) << i;

  const Line l{3, 0.5f};
  ASSERT_EQ(cudaMemcpyToSymbol(line, &l, sizeof l, 0, cudaMemcpyDefault), cudaSuccess);
  evaluate<<<1, 8>>>(d, 8);
  ASSERT_EQ(cudaMemcpy(out, d, sizeof out, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out[7], 21.5f);
  // From device memory, too.
  ASSERT_EQ(cudaMemcpyToSymbol(weights, d, 2 * sizeof(float), 0, cudaMemcpyDeviceToDevice), cudaSuccess);
  float back[2] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(back, weights, sizeof back), cudaSuccess);
  EXPECT_EQ(back[0], 0.5f);
  EXPECT_EQ(back[1], 3.5f);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST(Symbols, WhatAKernelWritesIntoADeviceArrayIsReadBack) {
  writeSquares<<<4, 16>>>();
  int part[8] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(part, squares, sizeof part, 16 * sizeof(int)), cudaSuccess);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(part[i], (16 + i) * (16 + i)) << i;
  // Into device memory.
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemcpyFromSymbol(d, squares, sizeof(int), 63 * sizeof(int), cudaMemcpyDeviceToDevice),
            cudaSuccess);
  int last = 0;
  ASSERT_EQ(cudaMemcpy(&last, d, sizeof last, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(last, 63 * 63);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
}

void waitAtGate(void* gate) {
  while (static_cast<std::atomic<int>*>(gate)->load() == 0) std::this_thread::yield();
}

// Copies on a stream wait for the work before them there, and the work after them waits for them.
TEST(Symbols, AsynchronousCopiesKeepTheirStreamsOrder) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
  int* pinned = nullptr;  // page-locked, so that the copies are truly asynchronous
  ASSERT_EQ(cudaMallocHost(&pinned, 8 * sizeof(int)), cudaSuccess);
  for (int i = 0; i < 4; ++i) pinned[i] = 10 * i;
  const int zeros[4] = {};
  ASSERT_EQ(cudaMemcpyToSymbol(squares, zeros, sizeof zeros), cudaSuccess);

  std::atomic<int> gate{0};
  ASSERT_EQ(cudaLaunchHostFunc(s, waitAtGate, &gate), cudaSuccess);
  ASSERT_EQ(cudaMemcpyToSymbolAsync(squares, pinned, 4 * sizeof(int), 0, cudaMemcpyHostToDevice, s),
            cudaSuccess);
  int* through = nullptr;
  ASSERT_EQ(cudaGetSymbolAddress(reinterpret_cast<void**>(&through), squares), cudaSuccess);
  addOne<<<1, 4, 0, s>>>(through, 4);
  ASSERT_EQ(cudaMemcpyFromSymbolAsync(pinned + 4, squares, 4 * sizeof(int), 0, cudaMemcpyDeviceToHost, s),
            cudaSuccess);
  int now[4] = {-1, -1, -1, -1};
  ASSERT_EQ(cudaMemcpyFromSymbol(now, squares, sizeof now), cudaSuccess);  // the default stream's view
  EXPECT_EQ(now[3], 0) << "the copy ran before the work ahead of it on its stream";
  gate = 1;
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pinned[4 + i], 10 * i + 1) << i;

  // The stream form's defaults: offset 0, the direction of the call, the default stream.
  const int nine = 9;
  ASSERT_EQ(cudaMemcpyToSymbolAsync(addend, &nine, sizeof nine), cudaSuccess);
  int back = 0;
  ASSERT_EQ(cudaMemcpyFromSymbolAsync(&back, addend, sizeof back), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(back, 9);
  ASSERT_EQ(cudaMemcpyToSymbol(addend, zeros, sizeof(int)), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST(Symbols, ASymbolsAddressIsDeviceMemory) {
  int* p = nullptr;
  ASSERT_EQ(cudaGetSymbolAddress(reinterpret_cast<void**>(&p), squares), cudaSuccess);
  ASSERT_NE(p, nullptr);
  const int values[3] = {4, 5, 6};
  ASSERT_EQ(cudaMemcpy(p + 10, values, sizeof values, cudaMemcpyHostToDevice), cudaSuccess);
  addOne<<<1, 3>>>(p + 10, 3);
  int back[3] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(back, squares, sizeof back, 10 * sizeof(int)), cudaSuccess);
  EXPECT_EQ(back[0], 5);
  EXPECT_EQ(back[2], 7);
  ASSERT_EQ(cudaMemset(p, 0, 64 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(back, p + 10, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back[1], 0);
  // Running past the variable's end is not copying within it.
  EXPECT_EQ(cudaMemcpy(back, p + 62, sizeof back, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);

  cudaPointerAttributes a{};
  ASSERT_EQ(cudaPointerGetAttributes(&a, p + 3), cudaSuccess);
  EXPECT_EQ(a.type, cudaMemoryTypeDevice);
  EXPECT_EQ(a.device, 0);
  EXPECT_EQ(a.devicePointer, p + 3);
  EXPECT_EQ(a.hostPointer, nullptr);
  ASSERT_EQ(cudaPointerGetAttributes(&a, tally), cudaSuccess);
  EXPECT_EQ(a.type, cudaMemoryTypeManaged);
  cudaGetLastError();
}

TEST(Symbols, StaticInitialisationMayCopyToAVariable) {
  EXPECT_EQ(startup_copy.result, cudaSuccess);
  int v = 0;
  ASSERT_EQ(cudaMemcpyFromSymbol(&v, set_before_main, sizeof v), cudaSuccess);
  EXPECT_EQ(v, 42);
}

TEST(Symbols, EachVariableHasItsOwnSize) {
  struct Case {
    const void* symbol;
    size_t size;
  };
  const Case cases[] = {{weights, sizeof weights},
                        {&line, sizeof line},
                        {squares, sizeof squares},
                        {scratch, sizeof scratch},
                        {&addend, sizeof addend},
                        {tally, sizeof tally},
                        {&limit, sizeof limit},
                        {&named::value, sizeof named::value},
                        {bytes, sizeof bytes},
                        {from_header, sizeof from_header},
                        {named::in_inline_namespace, sizeof named::in_inline_namespace}};
  for (const Case& c : cases) {
    size_t size = 0;
    EXPECT_EQ(cudaGetSymbolSize(&size, c.symbol), cudaSuccess);
    EXPECT_EQ(size, c.size);
    void* address = nullptr;
    EXPECT_EQ(cudaGetSymbolAddress(&address, c.symbol), cudaSuccess);
    EXPECT_EQ(address, c.symbol);  // unified addresses: the variable's own
  }
  // The C++ forms take the variable itself.
  size_t size = 0;
  EXPECT_EQ(cudaGetSymbolSize(&size, line), cudaSuccess);
  EXPECT_EQ(size, sizeof(Line));
  EXPECT_EQ(cudaGetSymbolSize(&size, named::value), cudaSuccess);
  EXPECT_EQ(size, sizeof(long));
}

// Each refused call returns its error and touches nothing.
TEST(Symbols, BadSymbolsRangesAndDirectionsAreRefused) {
  unsigned char pattern[40];
  std::memset(pattern, 0x5a, sizeof pattern);
  ASSERT_EQ(cudaMemcpyToSymbol(bytes, pattern, sizeof pattern), cudaSuccess);
  const unsigned char source[48] = {};
  unsigned char dest[48];
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  int stand_in = 0;
  const auto no_stream = reinterpret_cast<cudaStream_t>(&stand_in);
  const void* inside = bytes + 1;  // within a variable, not the start of one
  struct Case {
    const char* what;
    cudaError_t got, expected;
  };
  const Case cases[] = {
      {"offset past the end", cudaMemcpyToSymbol(bytes, source, 1, 40), cudaErrorInvalidValue},
      {"count past the end", cudaMemcpyToSymbol(bytes, source, 41), cudaErrorInvalidValue},
      {"offset and count past the end", cudaMemcpyToSymbol(bytes, source, 8, 36), cudaErrorInvalidValue},
      {"huge offset", cudaMemcpyToSymbol(bytes, source, 8, ~size_t{0} - 4), cudaErrorInvalidValue},
      {"read past the end", cudaMemcpyFromSymbol(dest, bytes, 48), cudaErrorInvalidValue},
      {"async past the end", cudaMemcpyToSymbolAsync(bytes, source, 4, 37, cudaMemcpyHostToDevice, s),
       cudaErrorInvalidValue},
      {"async read past the end", cudaMemcpyFromSymbolAsync(dest, bytes, 4, 38, cudaMemcpyDeviceToHost, s),
       cudaErrorInvalidValue},
      {"empty copy beyond the end", cudaMemcpyToSymbol(bytes, source, 0, 41), cudaErrorInvalidValue},
      {"host variable", cudaMemcpyToSymbol(host_only, source, 4), cudaErrorInvalidSymbol},
      {"host variable read", cudaMemcpyFromSymbol(dest, host_only, 4), cudaErrorInvalidSymbol},
      {"host variable async", cudaMemcpyToSymbolAsync(host_only, source, 4, 0, cudaMemcpyHostToDevice, s),
       cudaErrorInvalidSymbol},
      {"host variable async read",
       cudaMemcpyFromSymbolAsync(dest, host_only, 4, 0, cudaMemcpyDeviceToHost, s), cudaErrorInvalidSymbol},
      {"inside a variable", cudaMemcpyToSymbol(inside, source, 4), cudaErrorInvalidSymbol},
      {"null symbol", cudaMemcpyToSymbol(static_cast<const void*>(nullptr), source, 4),
       cudaErrorInvalidSymbol},
      {"to a symbol, device to host", cudaMemcpyToSymbol(bytes, source, 4, 0, cudaMemcpyDeviceToHost),
       cudaErrorInvalidMemcpyDirection},
      {"to a symbol, host to host", cudaMemcpyToSymbol(bytes, source, 4, 0, cudaMemcpyHostToHost),
       cudaErrorInvalidMemcpyDirection},
      {"from a symbol, host to device", cudaMemcpyFromSymbol(dest, bytes, 4, 0, cudaMemcpyHostToDevice),
       cudaErrorInvalidMemcpyDirection},
      {"no direction at all", cudaMemcpyToSymbol(bytes, source, 4, 0, static_cast<cudaMemcpyKind>(7)),
       cudaErrorInvalidMemcpyDirection},
      {"async, device to host", cudaMemcpyToSymbolAsync(bytes, source, 4, 0, cudaMemcpyDeviceToHost, s),
       cudaErrorInvalidMemcpyDirection},
      {"async read, host to device", cudaMemcpyFromSymbolAsync(dest, bytes, 4, 0, cudaMemcpyHostToDevice, s),
       cudaErrorInvalidMemcpyDirection},
      {"no stream", cudaMemcpyToSymbolAsync(bytes, source, 4, 0, cudaMemcpyHostToDevice, no_stream),
       cudaErrorInvalidResourceHandle},
      {"no stream to read on",
       cudaMemcpyFromSymbolAsync(dest, bytes, 4, 0, cudaMemcpyDeviceToHost, no_stream),
       cudaErrorInvalidResourceHandle},
      {"a const variable", cudaMemcpyToSymbol(limit, source, sizeof(int)), cudaErrorInvalidValue},
      {"empty copy at the end", cudaMemcpyToSymbol(bytes, source, 0, 40), cudaSuccess},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  unsigned char now[40] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(now, bytes, sizeof now), cudaSuccess);
  EXPECT_EQ(std::memcmp(now, pattern, sizeof now), 0) << "a refused copy wrote the variable";
  int l = 0;
  ASSERT_EQ(cudaMemcpyFromSymbol(&l, limit, sizeof l), cudaSuccess);
  EXPECT_EQ(l, 5);

  void* address = &stand_in;
  size_t size = 3;
  EXPECT_EQ(cudaGetSymbolAddress(&address, host_only), cudaErrorInvalidSymbol);
  EXPECT_EQ(cudaGetSymbolSize(&size, host_only), cudaErrorInvalidSymbol);
  EXPECT_EQ(cudaGetSymbolSize(&size, inside), cudaErrorInvalidSymbol);
  EXPECT_EQ(address, &stand_in);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(cudaGetSymbolAddress(nullptr, bytes), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetSymbolSize(nullptr, bytes), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST(Symbols, AManagedVariableIsSharedByTheHostAndKernels) {
  for (int i = 0; i < 4; ++i) tally[i] = i + 1;  // the host writes it directly
  const int three = 3;
  ASSERT_EQ(cudaMemcpyToSymbol(addend, &three, sizeof three), cudaSuccess);
  doubleTally<<<1, 4>>>();
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tally[i], 2 * (i + 1) + 3) << i;
  int back[4] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(back, tally, sizeof back), cudaSuccess);
  EXPECT_EQ(back[3], 11);
  EXPECT_EQ(cudaMemPrefetchAsync(tally, sizeof tally, cudaMemLocation{cudaMemLocationTypeDevice, 0}, 0, 0),
            cudaSuccess);
  const int zero = 0;
  ASSERT_EQ(cudaMemcpyToSymbol(addend, &zero, sizeof zero), cudaSuccess);
}

}  // namespace
