// The kinds of memory beyond cudaMalloc (managed, mapped page-locked,
// registered, pitched), what the runtime says about pointers and devices,
// and its versions. Run under each block schedule.
#include <gtest/gtest.h>

#include <cuda_profiler_api.h>
#include <cuda.h>
#include <cuda_runtime.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

__global__ void doubleEach(int* v, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) v[i] *= 2;
}

TEST(MemoryApi, ManagedMemoryIsTheSameOnTheHostAndTheDevice) {
  constexpr int n = 1000;
  int* m = nullptr;
  ASSERT_EQ(cudaMallocManaged(&m, n * sizeof(int)), cudaSuccess);
  std::iota(m, m + n, 0);  // the host writes it directly
  ASSERT_EQ(cudaMemPrefetchAsync(m, n * sizeof(int), 0, 0), cudaSuccess);
  ASSERT_EQ(cudaMemAdvise(m, n * sizeof(int), cudaMemAdviseSetReadMostly, 0), cudaSuccess);
  doubleEach<<<(n + 127) / 128, 128>>>(m, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < n; ++i) ASSERT_EQ(m[i], 2 * i) << i;
  // Copies and fills take it as either side.
  std::vector<int> back(n);
  for (const cudaMemcpyKind kind : {cudaMemcpyDeviceToHost, cudaMemcpyHostToHost, cudaMemcpyDefault}) {
    std::fill(back.begin(), back.end(), -1);
    ASSERT_EQ(cudaMemcpy(back.data(), m, n * sizeof(int), kind), cudaSuccess) << kind;
    EXPECT_EQ(back[n - 1], 2 * (n - 1));
  }
  ASSERT_EQ(cudaMemset(m, 0, sizeof(int)), cudaSuccess);
  EXPECT_EQ(m[0], 0);
  ASSERT_EQ(cudaMemPrefetchAsync(m, n * sizeof(int), cudaCpuDeviceId, 0), cudaSuccess);
  ASSERT_EQ(cudaMemPrefetchAsync(m, n * sizeof(int), cudaMemLocation{cudaMemLocationTypeDevice, 0}, 0, 0),
            cudaSuccess);
  ASSERT_EQ(cudaMemAdvise(m, n * sizeof(int), cudaMemAdviseSetPreferredLocation,
                          cudaMemLocation{cudaMemLocationTypeHost, 0}),
            cudaSuccess);
  EXPECT_EQ(cudaFree(m), cudaSuccess);
}

TEST(MemoryApi, ManagedMemoryCallsRefuseBadArguments) {
  int* m = nullptr;
  int* d = nullptr;
  ASSERT_EQ(cudaMallocManaged(&m, 64, cudaMemAttachHost), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
  void* p = nullptr;
  EXPECT_EQ(cudaMallocManaged(nullptr, 64), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocManaged(&p, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocManaged(&p, 64, 4), cudaErrorInvalidValue);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cudaMemPrefetchAsync(d, 64, 0, 0), cudaErrorInvalidValue);   // not managed memory
  EXPECT_EQ(cudaMemPrefetchAsync(m, 128, 0, 0), cudaErrorInvalidValue);  // past its end
  EXPECT_EQ(cudaMemPrefetchAsync(m, 64, 99, 0), cudaErrorInvalidDevice);
  int stand_in = 0;
  EXPECT_EQ(cudaMemPrefetchAsync(m, 64, 0, reinterpret_cast<cudaStream_t>(&stand_in)),
            cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaMemAdvise(m, 64, static_cast<cudaMemoryAdvise>(42), 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemAdvise(m, 64, cudaMemAdviseSetAccessedBy, 99), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaMemAdvise(nullptr, 64, cudaMemAdviseSetAccessedBy, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeHost(m), cudaErrorInvalidValue);  // not page-locked host memory
  EXPECT_EQ(cudaFree(m), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  cudaGetLastError();
}

TEST(MemoryApi, MappedAndRegisteredHostMemoryIsReachedFromKernels) {
  constexpr int n = 300;
  int* mapped = nullptr;
  ASSERT_EQ(cudaHostAlloc(&mapped, n * sizeof(int), cudaHostAllocMapped), cudaSuccess);
  std::iota(mapped, mapped + n, 0);
  int* through_device = nullptr;
  ASSERT_EQ(cudaHostGetDevicePointer(&through_device, mapped, 0), cudaSuccess);
  EXPECT_EQ(through_device, mapped);  // unified addresses: the same one
  doubleEach<<<5, 64>>>(through_device, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(mapped[n - 1], 2 * (n - 1));

  std::vector<int> own(n);
  std::iota(own.begin(), own.end(), 1);
  int stack_value = 0;
  doubleEach<<<1, 1>>>(own.data(), 1);  // not yet registered: reached all the same, as through HMM
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(own[0], 2);
  own[0] = 1;
  ASSERT_EQ(cudaHostRegister(own.data(), n * sizeof(int), cudaHostRegisterMapped), cudaSuccess);
  EXPECT_EQ(cudaHostRegister(own.data() + 10, sizeof(int), 0), cudaErrorHostMemoryAlreadyRegistered);
  EXPECT_EQ(cudaHostRegister(mapped, sizeof(int), 0), cudaErrorHostMemoryAlreadyRegistered);
  doubleEach<<<5, 64>>>(own.data(), n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(own[n - 1], 2 * n);
  void* dev = nullptr;
  EXPECT_EQ(cudaHostGetDevicePointer(&dev, own.data() + 5, 0), cudaSuccess);
  EXPECT_EQ(dev, own.data() + 5);
  EXPECT_EQ(cudaFreeHost(own.data()), cudaErrorInvalidValue);  // the program's own memory
  EXPECT_EQ(cudaHostUnregister(own.data()), cudaSuccess);
  EXPECT_EQ(cudaHostUnregister(own.data()), cudaErrorHostMemoryNotRegistered);
  EXPECT_EQ(cudaHostUnregister(mapped), cudaErrorHostMemoryNotRegistered);  // allocated, not registered

  EXPECT_EQ(cudaHostGetDevicePointer(&dev, &stack_value, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaHostGetDevicePointer(&dev, mapped, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaHostGetDevicePointer(nullptr, mapped, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaHostRegister(nullptr, 4, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaHostRegister(&stack_value, 0, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaHostRegister(&stack_value, 4, 0x100), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeHost(mapped), cudaSuccess);
  cudaGetLastError();
}

__global__ void fillRows(char* base, size_t pitch, int width, int height) {
  const int x = threadIdx.x, y = blockIdx.x;
  if (x < width && y < height) reinterpret_cast<int*>(base + y * pitch)[x] = y * 1000 + x;
}

TEST(MemoryApi, PitchedAllocationsAlignTheirRows) {
  for (const size_t width : {size_t{1}, size_t{4}, size_t{100}, size_t{512}, size_t{513}}) {
    SCOPED_TRACE(width);
    const int columns = static_cast<int>((width + 3) / 4), rows = 5;
    char* d = nullptr;
    size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&d, &pitch, columns * sizeof(int), rows), cudaSuccess);
    EXPECT_GE(pitch, columns * sizeof(int));
    EXPECT_EQ(pitch % 256, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d) % 256, 0u);
    fillRows<<<rows, columns>>>(d, pitch, columns, rows);
    std::vector<int> back(columns * rows);
    ASSERT_EQ(cudaMemcpy2D(back.data(), columns * sizeof(int), d, pitch, columns * sizeof(int), rows,
                           cudaMemcpyDeviceToHost),
              cudaSuccess);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < columns; ++x) ASSERT_EQ(back[y * columns + x], y * 1000 + x);
    cudaFree(d);
  }
  size_t pitch = 0;
  void* p = nullptr;
  EXPECT_EQ(cudaMallocPitch(nullptr, &pitch, 4, 4), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocPitch(&p, nullptr, 4, 4), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocPitch(&p, &pitch, size_t{1} << 40, size_t{1} << 40), cudaErrorMemoryAllocation);
  cudaGetLastError();
}

TEST(MemoryApi, MemGetInfoCountsTheDevicesAllocations) {
  size_t free_before = 0, total = 0, free_after = 0, total_after = 0;
  ASSERT_EQ(cudaMemGetInfo(&free_before, &total), cudaSuccess);
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  EXPECT_EQ(total, p.totalGlobalMem);
  EXPECT_LE(free_before, total);
  void* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 1 << 20), cudaSuccess);
  ASSERT_EQ(cudaMemGetInfo(&free_after, &total_after), cudaSuccess);
  EXPECT_EQ(free_before - free_after, size_t{1} << 20);
  EXPECT_EQ(total_after, total);
  cudaFree(d);
  ASSERT_EQ(cudaMemGetInfo(&free_after, &total_after), cudaSuccess);
  EXPECT_EQ(free_after, free_before);
  EXPECT_EQ(cudaMemGetInfo(nullptr, &total), cudaErrorInvalidValue);
  cudaGetLastError();
}

TEST(MemoryApi, PointerAttributesTellWhatMemoryIsWhose) {
  char *device = nullptr, *host = nullptr, *managed = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&host, 64), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&managed, 64), cudaSuccess);
  std::vector<char> registered(64);
  ASSERT_EQ(cudaHostRegister(registered.data(), registered.size(), 0), cudaSuccess);
  char ordinary[8];
  struct Case {
    const char* what;
    char* ptr;
    cudaMemoryType type;
    int device;
    bool on_device, on_host;
  };
  const Case cases[] = {
      {"device", device + 10, cudaMemoryTypeDevice, 0, true, false},
      {"page-locked", host, cudaMemoryTypeHost, 0, true, true},
      {"managed", managed + 63, cudaMemoryTypeManaged, 0, true, true},
      {"registered", registered.data() + 1, cudaMemoryTypeHost, 0, true, true},
      {"ordinary", ordinary, cudaMemoryTypeUnregistered, cudaInvalidDeviceId, false, false},
      {"null", nullptr, cudaMemoryTypeUnregistered, cudaInvalidDeviceId, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cudaPointerAttributes a;
    std::memset(&a, 0x5a, sizeof a);
    ASSERT_EQ(cudaPointerGetAttributes(&a, c.ptr), cudaSuccess);
    EXPECT_EQ(a.type, c.type);
    EXPECT_EQ(a.device, c.device);
    EXPECT_EQ(a.devicePointer, c.on_device ? c.ptr : nullptr);
    EXPECT_EQ(a.hostPointer, c.on_host ? c.ptr : nullptr);
  }
  EXPECT_EQ(cudaPointerGetAttributes(nullptr, device), cudaErrorInvalidValue);
  cudaHostUnregister(registered.data());
  cudaFree(device);
  cudaFreeHost(host);
  cudaFree(managed);
  cudaGetLastError();
}

TEST(MemoryApi, DeviceAttributesAgreeWithTheProperties) {
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  struct Case {
    cudaDeviceAttr attr;
    long long expected;
  };
  const Case cases[] = {
      {cudaDevAttrMaxThreadsPerBlock, 1024},
      {cudaDevAttrMaxBlockDimX, 1024},
      {cudaDevAttrMaxBlockDimZ, 64},
      {cudaDevAttrMaxGridDimX, 2147483647},
      {cudaDevAttrMaxGridDimY, 65535},
      {cudaDevAttrMaxSharedMemoryPerBlock, 48 * 1024},
      {cudaDevAttrWarpSize, 32},
      {cudaDevAttrTotalConstantMemory, static_cast<long long>(p.totalConstMem)},
      {cudaDevAttrComputeCapabilityMajor, p.major},
      {cudaDevAttrComputeCapabilityMinor, p.minor},
      {cudaDevAttrMultiProcessorCount, p.multiProcessorCount},
      {cudaDevAttrMaxThreadsPerMultiProcessor, p.maxThreadsPerMultiProcessor},
      {cudaDevAttrL2CacheSize, p.l2CacheSize},
      {cudaDevAttrUnifiedAddressing, p.unifiedAddressing},
      {cudaDevAttrManagedMemory, 1},
      {cudaDevAttrConcurrentManagedAccess, 1},
      {cudaDevAttrCanMapHostMemory, 1},
      {cudaDevAttrConcurrentKernels, 1},
      {cudaDevAttrComputeMode, cudaComputeModeDefault},
      {cudaDevAttrMaxSharedMemoryPerBlockOptin, static_cast<long long>(p.sharedMemPerBlockOptin)},
      {cudaDevAttrMaxPitch, static_cast<long long>(p.memPitch)},
      {cudaDevAttrPciBusId, p.pciBusID},
  };
  for (const Case& c : cases) {
    int v = -1;
    ASSERT_EQ(cudaDeviceGetAttribute(&v, c.attr, 0), cudaSuccess) << c.attr;
    EXPECT_EQ(v, c.expected) << c.attr;
  }
  // A CPU device of compute capability 8.0 has 8.0's multiprocessor.
  EXPECT_EQ(p.maxThreadsPerMultiProcessor, 2048);
  EXPECT_GE(p.sharedMemPerMultiprocessor, p.sharedMemPerBlock);
  EXPECT_GE(p.sharedMemPerBlockOptin, p.sharedMemPerBlock);
  EXPECT_GT(p.l2CacheSize, 0);
  EXPECT_EQ(p.managedMemory, 1);
  int v = 7;
  EXPECT_EQ(cudaDeviceGetAttribute(&v, static_cast<cudaDeviceAttr>(9999), 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrWarpSize, 99), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaDeviceGetAttribute(nullptr, cudaDevAttrWarpSize, 0), cudaErrorInvalidValue);
  EXPECT_EQ(v, 7);
  cudaGetLastError();
}

TEST(MemoryApi, VersionsProfilerAndErrorNames) {
  int driver = 0, runtime = 0;
  ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
  ASSERT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
  EXPECT_EQ(runtime, 13000);
  EXPECT_EQ(runtime, CUDART_VERSION);  // what a program tests with #if
  EXPECT_EQ(CUDA_VERSION, CUDART_VERSION);
  EXPECT_GE(driver, runtime);
  EXPECT_EQ(cudaDriverGetVersion(nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaRuntimeGetVersion(nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaProfilerStart(), cudaSuccess);
  EXPECT_EQ(cudaProfilerStop(), cudaSuccess);
  EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidPitchValue), "cudaErrorInvalidPitchValue");
  EXPECT_STREQ(cudaGetErrorName(cudaErrorHostMemoryNotRegistered), "cudaErrorHostMemoryNotRegistered");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidPitchValue), "invalid pitch argument");
  cudaGetLastError();
}

TEST(MemoryApi, PageLockedMemoryTellsTheFlagsItWasMadeWith) {
  struct Case {
    const char* name;
    unsigned flags;
    bool registered;
  };
  const Case cases[] = {
      {"cudaHostAllocDefault", cudaHostAllocDefault, false},
      {"cudaHostAllocMapped", cudaHostAllocMapped, false},
      {"portable and write-combined", cudaHostAllocPortable | cudaHostAllocWriteCombined, false},
      {"registered", cudaHostRegisterDefault, true},
      {"registered mapped", cudaHostRegisterMapped | cudaHostRegisterPortable, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> own(4096);
    void* p = nullptr;
    if (c.registered) {
      p = own.data();
      ASSERT_EQ(cudaHostRegister(p, own.size(), c.flags), cudaSuccess);
    } else {
      ASSERT_EQ(cudaHostAlloc(&p, 4096, c.flags), cudaSuccess);
    }
    unsigned flags = 77;
    ASSERT_EQ(cudaHostGetFlags(&flags, p), cudaSuccess);
    EXPECT_EQ(flags, c.flags);
    flags = 77;
    ASSERT_EQ(cudaHostGetFlags(&flags, static_cast<char*>(p) + 100), cudaSuccess);  // inside it
    EXPECT_EQ(flags, c.flags);
    if (c.registered)
      cudaHostUnregister(p);
    else
      cudaFreeHost(p);
  }
  void* from_malloc_host = nullptr;
  ASSERT_EQ(cudaMallocHost(&from_malloc_host, 64), cudaSuccess);
  unsigned flags = 77;
  ASSERT_EQ(cudaHostGetFlags(&flags, from_malloc_host), cudaSuccess);
  EXPECT_EQ(flags, 0u);
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
  int ordinary = 0;
  EXPECT_EQ(cudaHostGetFlags(&flags, d), cudaErrorInvalidValue);
  EXPECT_EQ(cudaHostGetFlags(&flags, &ordinary), cudaErrorInvalidValue);
  EXPECT_EQ(cudaHostGetFlags(nullptr, from_malloc_host), cudaErrorInvalidValue);
  EXPECT_EQ(cudaHostGetFlags(&flags, nullptr), cudaErrorInvalidValue);
  cudaFree(d);
  cudaFreeHost(from_malloc_host);
  cudaGetLastError();
}

TEST(MemoryApi, TwoDimensionalFillsSetTheRowsTheyNameAndNothingElse) {
  constexpr size_t pitch = 64, rows = 4;
  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, pitch * rows), cudaSuccess);
  struct Fill {
    const char* name;
    bool async;
    size_t width, height;
  };
  const Fill fills[] = {
      {"cudaMemset2D", false, 10, 3},
      {"cudaMemset2DAsync", true, 10, 3},
      {"whole rows", false, pitch, rows},
      {"nothing", false, 0, 3},
  };
  for (const Fill& f : fills) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(cudaMemset(d, 0, pitch * rows), cudaSuccess);
    if (f.async) {
      ASSERT_EQ(cudaMemset2DAsync(d, pitch, 0xab, f.width, f.height, 0), cudaSuccess);
    } else {
      ASSERT_EQ(cudaMemset2D(d, pitch, 0xab, f.width, f.height), cudaSuccess);
    }
    std::vector<unsigned char> back(pitch * rows);
    ASSERT_EQ(cudaMemcpy(back.data(), d, back.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    for (size_t r = 0; r < rows; ++r)
      for (size_t c = 0; c < pitch; ++c)
        ASSERT_EQ(back[r * pitch + c], r < f.height && c < f.width ? 0xab : 0) << r << "," << c;
  }
  int host[64];
  struct Refusal {
    const char* name;
    void* ptr;
    size_t pitch, width, height;
    cudaError_t expected;
  };
  const Refusal refusals[] = {
      {"row wider than the pitch", d, 8, 16, 2, cudaErrorInvalidPitchValue},
      {"past the allocation", d, pitch, pitch, rows + 1, cudaErrorInvalidValue},
      {"host memory", host, 16, 16, 2, cudaErrorInvalidValue},
      {"null", nullptr, 16, 16, 2, cudaErrorInvalidValue},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(cudaMemset2D(r.ptr, r.pitch, 1, r.width, r.height), r.expected);
    EXPECT_EQ(cudaMemset2DAsync(r.ptr, r.pitch, 1, r.width, r.height, 0), r.expected);
  }
  cudaFree(d);
  cudaGetLastError();
}

TEST(MemoryApi, PeerCopiesMoveBytesBetweenDevicesMemory) {
  int count = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  constexpr int n = 32;
  int *a = nullptr, *b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, n * sizeof(int)), cudaSuccess);
  std::vector<int> values(n);
  std::iota(values.begin(), values.end(), 1);
  ASSERT_EQ(cudaMemcpy(a, values.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "cudaMemcpyPeerAsync" : "cudaMemcpyPeer");
    ASSERT_EQ(cudaMemset(b, 0, n * sizeof(int)), cudaSuccess);
    if (async) {
      ASSERT_EQ(cudaMemcpyPeerAsync(b, 0, a, 0, n * sizeof(int), 0), cudaSuccess);
    } else {
      ASSERT_EQ(cudaMemcpyPeer(b, 0, a, 0, n * sizeof(int)), cudaSuccess);
    }
    std::vector<int> back(n);
    ASSERT_EQ(cudaMemcpy(back.data(), b, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, values);
  }
  int host[n];
  struct Refusal {
    const char* name;
    void* dst;
    int dst_device;
    const void* src;
    int src_device;
    size_t bytes;
    cudaError_t expected;
  };
  const Refusal refusals[] = {
      {"no such destination device", b, count, a, 0, 4, cudaErrorInvalidDevice},
      {"no such source device", b, 0, a, -1, 4, cudaErrorInvalidDevice},
      {"host destination", host, 0, a, 0, 4, cudaErrorInvalidValue},
      {"host source", b, 0, host, 0, 4, cudaErrorInvalidValue},
      {"past the end", b, 0, a, 0, (n + 1) * sizeof(int), cudaErrorInvalidValue},
      {"null", nullptr, 0, a, 0, 4, cudaErrorInvalidValue},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(cudaMemcpyPeer(r.dst, r.dst_device, r.src, r.src_device, r.bytes), r.expected);
    EXPECT_EQ(cudaMemcpyPeerAsync(r.dst, r.dst_device, r.src, r.src_device, r.bytes, 0), r.expected);
  }
  EXPECT_EQ(cudaMemcpyPeer(b, 0, a, 0, 0), cudaSuccess);  // nothing to copy
  cudaFree(a);
  cudaFree(b);
  cudaGetLastError();
}

TEST(MemoryApi, EachDeviceHasADefaultPoolThatAsynchronousAllocationsComeFrom) {
  int count = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  cudaMemPool_t pool = nullptr, current = nullptr;
  ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(cudaDeviceGetMemPool(&current, 0), cudaSuccess);
  EXPECT_EQ(current, pool);
  int* p = nullptr;
  ASSERT_EQ(cudaMallocFromPoolAsync(reinterpret_cast<void**>(&p), 64 * sizeof(int), pool, 0), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(p, 0, 64 * sizeof(int), 0), cudaSuccess);
  doubleEach<<<1, 64>>>(p, 64);  // device memory a kernel reaches
  std::vector<int> back(64, -1);
  ASSERT_EQ(cudaMemcpy(back.data(), p, 64 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, std::vector<int>(64, 0));
  cudaPointerAttributes a;
  ASSERT_EQ(cudaPointerGetAttributes(&a, p), cudaSuccess);
  EXPECT_EQ(a.type, cudaMemoryTypeDevice);
  EXPECT_EQ(a.device, 0);
  EXPECT_EQ(cudaMemPoolTrimTo(pool, 0), cudaSuccess);
  ASSERT_EQ(cudaFreeAsync(p, 0), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);

  int stand_in = 0;
  const cudaMemPool_t invented = reinterpret_cast<cudaMemPool_t>(&stand_in);
  void* untouched = &stand_in;
  struct Refusal {
    const char* name;
    cudaError_t returned, expected;
  };
  const Refusal refusals[] = {
      {"pool of no device", cudaDeviceGetDefaultMemPool(&pool, count), cudaErrorInvalidDevice},
      {"current pool of no device", cudaDeviceGetMemPool(&pool, -1), cudaErrorInvalidDevice},
      {"no place for the pool", cudaDeviceGetDefaultMemPool(nullptr, 0), cudaErrorInvalidValue},
      {"no place for the pointer", cudaMallocFromPoolAsync(nullptr, 4, pool, 0), cudaErrorInvalidValue},
      {"invented pool", cudaMallocFromPoolAsync(&untouched, 4, invented, 0), cudaErrorInvalidValue},
      {"trim of an invented pool", cudaMemPoolTrimTo(invented, 0), cudaErrorInvalidValue},
      {"too much", cudaMallocFromPoolAsync(&untouched, ~size_t{0} / 2, pool, 0), cudaErrorMemoryAllocation},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(r.returned, r.expected) << r.name;
  EXPECT_EQ(untouched, &stand_in);
  cudaGetLastError();
}

}  // namespace
