// For the operations test: `cpudevice_operation_probe OP` prepares what a
// call of OP needs, makes that call (the first of OP in the run, so that
// CPUDEVICE_FAIL=OP fails it) and prints
//     returned=CODE recorded=CODE effect=TEXT
// what the call returned, what cudaGetLastError returned right after it, and
// what the call did besides (none, or what it should not have done when it
// failed). Every operation of the gate has a scenario here: the table below
// comes from the gate's own list, so one without a scenario does not build.
// The handle interface of cuBLAS, which a program cannot include beside the
// legacy one, has its scenarios in operation_probe_v2.cu.
#include "operation_probe.h"

#include <cublas.h>
#include <cuda_profiler_api.h>
#include <cuda_runtime.h>
#include <curand.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace probe {

__global__ void store(int* out) { *out = 1; }

int device_value(const int* d) {
  int v = -1;
  cudaMemcpy(&v, d, sizeof v, cudaMemcpyDeviceToHost);
  return v;
}

// The runtime.

Outcome fail_cudaMalloc() {
  void* p = sentinel;
  Outcome o{cudaMalloc(&p, 64), cudaGetLastError(), ""};
  unless(p == sentinel, o.effect, "wrote *devPtr");
  return o;
}

Outcome fail_cudaFree() {
  void* p = nullptr;
  cudaMalloc(&p, 64);
  Outcome o{cudaFree(p), cudaGetLastError(), ""};
  unless(cudaFree(p) == cudaSuccess, o.effect, "released the memory");
  return o;
}

Outcome fail_cudaHostAlloc() {
  void* p = sentinel;
  Outcome o{cudaHostAlloc(&p, 64, cudaHostAllocDefault), cudaGetLastError(), ""};
  unless(p == sentinel, o.effect, "wrote *ptr");
  return o;
}

Outcome fail_cudaMallocHost() {
  void* p = sentinel;
  Outcome o{cudaMallocHost(&p, 64), cudaGetLastError(), ""};
  unless(p == sentinel, o.effect, "wrote *ptr");
  return o;
}

Outcome fail_cudaFreeHost() {
  void* p = nullptr;
  cudaMallocHost(&p, 64);
  Outcome o{cudaFreeHost(p), cudaGetLastError(), ""};
  unless(cudaFreeHost(p) == cudaSuccess, o.effect, "released the memory");
  return o;
}

Outcome fail_cudaMemcpy() {
  int* d = nullptr;
  cudaMalloc(&d, sizeof(int));
  cudaMemset(d, 0, sizeof(int));
  const int seven = 7;
  Outcome o{cudaMemcpy(d, &seven, sizeof seven, cudaMemcpyHostToDevice), cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "copied");
  return o;
}

Outcome fail_cudaMemset() {
  int* d = nullptr;
  cudaMalloc(&d, sizeof(int));
  const int seven = 7;
  cudaMemcpy(d, &seven, sizeof seven, cudaMemcpyHostToDevice);
  Outcome o{cudaMemset(d, 0, sizeof(int)), cudaGetLastError(), ""};
  unless(device_value(d) == 7, o.effect, "filled");
  return o;
}

// A device int holding `value`.
int* device_int(int value) {
  int* d = nullptr;
  cudaMalloc(&d, sizeof(int));
  cudaMemcpy(d, &value, sizeof value, cudaMemcpyHostToDevice);
  return d;
}

Outcome fail_cudaMemcpyAsync() {
  int* d = device_int(0);
  const int seven = 7;
  Outcome o{cudaMemcpyAsync(d, &seven, sizeof seven, cudaMemcpyHostToDevice, 0), cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "copied");
  return o;
}

Outcome fail_cudaMemsetAsync() {
  int* d = device_int(7);
  Outcome o{cudaMemsetAsync(d, 0, sizeof(int), 0), cudaGetLastError(), ""};
  unless(device_value(d) == 7, o.effect, "filled");
  return o;
}

Outcome fail_cudaMemcpy2D() {
  int* d = device_int(0);
  const int seven = 7;
  Outcome o{cudaMemcpy2D(d, sizeof(int), &seven, sizeof(int), sizeof(int), 1, cudaMemcpyHostToDevice),
            cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "copied");
  return o;
}

Outcome fail_cudaMemcpy2DAsync() {
  int* d = device_int(0);
  const int seven = 7;
  Outcome o{cudaMemcpy2DAsync(d, sizeof(int), &seven, sizeof(int), sizeof(int), 1, cudaMemcpyHostToDevice, 0),
            cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "copied");
  return o;
}

Outcome fail_cudaMalloc3D() {
  cudaPitchedPtr p = make_cudaPitchedPtr(sentinel, 3, 3, 3);
  Outcome o{cudaMalloc3D(&p, make_cudaExtent(100, 4, 2)), cudaGetLastError(), ""};
  unless(p.ptr == sentinel && p.pitch == 3, o.effect, "wrote *pitchedDevPtr");
  return o;
}

Outcome fail_cudaMemset3D() {
  int* d = device_int(0);
  Outcome o{cudaMemset3D(make_cudaPitchedPtr(d, sizeof(int), sizeof(int), 1), 1,
                         make_cudaExtent(sizeof(int), 1, 1)),
            cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "filled");
  return o;
}

Outcome fail_cudaMemset3DAsync() {
  int* d = device_int(0);
  Outcome o{cudaMemset3DAsync(make_cudaPitchedPtr(d, sizeof(int), sizeof(int), 1), 1,
                              make_cudaExtent(sizeof(int), 1, 1), 0),
            cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "filled");
  return o;
}

// A copy of one int from the host into d.
cudaMemcpy3DParms copy_3d_of(const int* seven, int* d) {
  cudaMemcpy3DParms p = {};
  p.srcPtr = make_cudaPitchedPtr(const_cast<int*>(seven), sizeof(int), sizeof(int), 1);
  p.dstPtr = make_cudaPitchedPtr(d, sizeof(int), sizeof(int), 1);
  p.extent = make_cudaExtent(sizeof(int), 1, 1);
  p.kind = cudaMemcpyHostToDevice;
  return p;
}

Outcome fail_cudaMemcpy3D() {
  int* d = device_int(0);
  const int seven = 7;
  const cudaMemcpy3DParms p = copy_3d_of(&seven, d);
  Outcome o{cudaMemcpy3D(&p), cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "copied");
  return o;
}

Outcome fail_cudaMemcpy3DAsync() {
  int* d = device_int(0);
  const int seven = 7;
  const cudaMemcpy3DParms p = copy_3d_of(&seven, d);
  Outcome o{cudaMemcpy3DAsync(&p, 0), cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "copied");
  return o;
}

// A device variable, zero until a scenario writes it.
__device__ int device_variable;

int variable_value() {
  int v = -1;
  cudaMemcpyFromSymbol(&v, device_variable, sizeof v);
  return v;
}

Outcome fail_cudaMemcpyToSymbol() {
  const int seven = 7;
  Outcome o{cudaMemcpyToSymbol(device_variable, &seven, sizeof seven), cudaGetLastError(), ""};
  unless(variable_value() == 0, o.effect, "copied");
  return o;
}

Outcome fail_cudaMemcpyFromSymbol() {
  const int seven = 7;
  cudaMemcpyToSymbol(device_variable, &seven, sizeof seven);
  int back = 0;
  Outcome o{cudaMemcpyFromSymbol(&back, device_variable, sizeof back), cudaGetLastError(), ""};
  unless(back == 0, o.effect, "copied");
  return o;
}

Outcome fail_cudaMemcpyToSymbolAsync() {
  const int seven = 7;
  Outcome o{cudaMemcpyToSymbolAsync(device_variable, &seven, sizeof seven, 0, cudaMemcpyHostToDevice, 0),
            cudaGetLastError(), ""};
  cudaDeviceSynchronize();
  unless(variable_value() == 0, o.effect, "copied");
  return o;
}

Outcome fail_cudaMemcpyFromSymbolAsync() {
  const int seven = 7;
  cudaMemcpyToSymbol(device_variable, &seven, sizeof seven);
  int back = 0;
  Outcome o{cudaMemcpyFromSymbolAsync(&back, device_variable, sizeof back, 0, cudaMemcpyDeviceToHost, 0),
            cudaGetLastError(), ""};
  cudaDeviceSynchronize();
  unless(back == 0, o.effect, "copied");
  return o;
}

Outcome fail_cudaGetSymbolAddress() {
  void* p = sentinel;
  Outcome o{cudaGetSymbolAddress(&p, device_variable), cudaGetLastError(), ""};
  unless(p == sentinel, o.effect, "wrote *devPtr");
  return o;
}

Outcome fail_cudaGetSymbolSize() {
  size_t size = 3;
  Outcome o{cudaGetSymbolSize(&size, device_variable), cudaGetLastError(), ""};
  unless(size == 3, o.effect, "wrote *size");
  return o;
}

Outcome fail_cudaMallocPitch() {
  void* p = sentinel;
  size_t pitch = 3;
  Outcome o{cudaMallocPitch(&p, &pitch, 100, 4), cudaGetLastError(), ""};
  unless(p == sentinel && pitch == 3, o.effect, "wrote *devPtr or *pitch");
  return o;
}

Outcome fail_cudaMallocManaged() {
  void* p = sentinel;
  Outcome o{cudaMallocManaged(&p, 64), cudaGetLastError(), ""};
  unless(p == sentinel, o.effect, "wrote *devPtr");
  return o;
}

Outcome fail_cudaMallocAsync() {
  void* p = sentinel;
  Outcome o{cudaMallocAsync(&p, 64, 0), cudaGetLastError(), ""};
  unless(p == sentinel, o.effect, "wrote *devPtr");
  return o;
}

Outcome fail_cudaFreeAsync() {
  void* p = nullptr;
  cudaMalloc(&p, 64);
  Outcome o{cudaFreeAsync(p, 0), cudaGetLastError(), ""};
  unless(cudaFree(p) == cudaSuccess, o.effect, "released the memory");
  return o;
}

// Managed memory has nowhere to move on the CPU device: nothing to look for.
Outcome fail_cudaMemPrefetchAsync() {
  void* p = nullptr;
  cudaMallocManaged(&p, 64);
  return {cudaMemPrefetchAsync(p, 64, 0, 0), cudaGetLastError(), ""};
}

Outcome fail_cudaMemAdvise() {
  void* p = nullptr;
  cudaMallocManaged(&p, 64);
  return {cudaMemAdvise(p, 64, cudaMemAdviseSetPreferredLocation, 0), cudaGetLastError(), ""};
}

Outcome fail_cudaHostGetDevicePointer() {
  void* h = nullptr;
  cudaHostAlloc(&h, 64, cudaHostAllocMapped);
  void* d = sentinel;
  Outcome o{cudaHostGetDevicePointer(&d, h, 0), cudaGetLastError(), ""};
  unless(d == sentinel, o.effect, "wrote *pDevice");
  return o;
}

alignas(4096) char program_memory[4096];

Outcome fail_cudaHostRegister() {
  Outcome o{cudaHostRegister(program_memory, sizeof program_memory, cudaHostRegisterDefault),
            cudaGetLastError(), ""};
  unless(cudaHostUnregister(program_memory) == cudaErrorHostMemoryNotRegistered, o.effect,
         "registered the memory");
  return o;
}

Outcome fail_cudaHostUnregister() {
  cudaHostRegister(program_memory, sizeof program_memory, cudaHostRegisterDefault);
  Outcome o{cudaHostUnregister(program_memory), cudaGetLastError(), ""};
  unless(cudaHostUnregister(program_memory) == cudaSuccess, o.effect, "unregistered the memory");
  return o;
}

Outcome fail_cudaMemGetInfo() {
  size_t free = 3, total = 3;
  Outcome o{cudaMemGetInfo(&free, &total), cudaGetLastError(), ""};
  unless(free == 3 && total == 3, o.effect, "wrote *free or *total");
  return o;
}

Outcome fail_cudaPointerGetAttributes() {
  void* d = nullptr;
  cudaMalloc(&d, 64);
  cudaPointerAttributes a{};
  a.device = -7;
  Outcome o{cudaPointerGetAttributes(&a, d), cudaGetLastError(), ""};
  unless(a.device == -7, o.effect, "wrote *attributes");
  return o;
}

Outcome fail_cudaStreamCreate() {
  cudaStream_t s = static_cast<cudaStream_t>(sentinel);
  Outcome o{cudaStreamCreate(&s), cudaGetLastError(), ""};
  unless(s == sentinel, o.effect, "wrote *pStream");
  return o;
}

Outcome fail_cudaStreamCreateWithFlags() {
  cudaStream_t s = static_cast<cudaStream_t>(sentinel);
  Outcome o{cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaGetLastError(), ""};
  unless(s == sentinel, o.effect, "wrote *pStream");
  return o;
}

Outcome fail_cudaStreamCreateWithPriority() {
  cudaStream_t s = static_cast<cudaStream_t>(sentinel);
  Outcome o{cudaStreamCreateWithPriority(&s, cudaStreamDefault, 0), cudaGetLastError(), ""};
  unless(s == sentinel, o.effect, "wrote *pStream");
  return o;
}

Outcome fail_cudaDeviceGetStreamPriorityRange() {
  int least = -7, greatest = -7;
  Outcome o{cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaGetLastError(), ""};
  unless(least == -7 && greatest == -7, o.effect, "wrote the range");
  return o;
}

Outcome fail_cudaStreamDestroy() {
  cudaStream_t s;
  cudaStreamCreate(&s);
  Outcome o{cudaStreamDestroy(s), cudaGetLastError(), ""};
  unless(cudaStreamDestroy(s) == cudaSuccess, o.effect, "destroyed the stream");
  return o;
}

void hold_until_open(void* gate) {
  auto* open = static_cast<std::atomic<int>*>(gate);
  while (open->load() == 0) std::this_thread::yield();
}

void set_flag(void* flag) { static_cast<std::atomic<int>*>(flag)->store(1); }

// Work on the default stream that a helper thread lets finish a little
// after it is queued: a call that waits for it returns once it has run.
std::atomic<int> held_open{0}, held_done{0};
void run_held(void*) {
  hold_until_open(&held_open);
  held_done = 1;
}
std::thread queue_held_work() {
  cudaLaunchHostFunc(0, run_held, nullptr);
  return std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held_open = 1;
  });
}

Outcome fail_cudaStreamSynchronize() {
  std::thread opener = queue_held_work();
  Outcome o{cudaStreamSynchronize(0), cudaGetLastError(), ""};
  unless(held_done.load() == 0, o.effect, "waited for the work");
  opener.join();
  cudaDeviceSynchronize();
  return o;
}

Outcome fail_cudaStreamQuery() {
  return {cudaStreamQuery(0), cudaGetLastError(), ""};  // a query changes nothing anyway
}

Outcome fail_cudaStreamWaitEvent() {
  static std::atomic<int> open{0}, after_wait{0};
  cudaStream_t held, waiting;
  cudaStreamCreateWithFlags(&held, cudaStreamNonBlocking);
  cudaStreamCreateWithFlags(&waiting, cudaStreamNonBlocking);
  cudaEvent_t e;
  cudaEventCreate(&e);
  cudaLaunchHostFunc(held, hold_until_open, &open);
  cudaEventRecord(e, held);
  Outcome o{cudaStreamWaitEvent(waiting, e, 0), cudaGetLastError(), ""};
  cudaLaunchHostFunc(waiting, set_flag, &after_wait);
  // Without the wait the second stream runs to its end at once; with it,
  // it is still held when the first stream is released.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (after_wait.load() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  unless(after_wait.load() == 1, o.effect, "made the stream wait");
  open = 1;
  cudaDeviceSynchronize();
  return o;
}

Outcome fail_cudaLaunchHostFunc() {
  static std::atomic<int> ran{0};
  Outcome o{cudaLaunchHostFunc(0, set_flag, &ran), cudaGetLastError(), ""};
  cudaDeviceSynchronize();
  unless(ran.load() == 0, o.effect, "ran the function");
  return o;
}

void CUDART_CB set_flag_from_stream(cudaStream_t, cudaError_t, void* flag) { set_flag(flag); }

Outcome fail_cudaStreamAddCallback() {
  static std::atomic<int> ran{0};
  Outcome o{cudaStreamAddCallback(0, set_flag_from_stream, &ran, 0), cudaGetLastError(), ""};
  cudaDeviceSynchronize();
  unless(ran.load() == 0, o.effect, "ran the callback");
  return o;
}

Outcome fail_cudaDeviceSynchronize() {
  std::thread opener = queue_held_work();
  Outcome o{cudaDeviceSynchronize(), cudaGetLastError(), ""};
  unless(held_done.load() == 0, o.effect, "waited for the work");
  opener.join();
  cudaDeviceSynchronize();
  return o;
}

Outcome fail_cudaDeviceReset() {
  void* p = nullptr;
  cudaMalloc(&p, 64);
  Outcome o{cudaDeviceReset(), cudaGetLastError(), ""};
  unless(cudaFree(p) == cudaSuccess, o.effect, "released the device's memory");
  return o;
}

Outcome fail_cudaGetLastError() {
  cudaSetDevice(-1);  // leaves cudaErrorInvalidDevice
  const int returned = cudaGetLastError();
  return {returned, cudaGetLastError(), ""};
}

Outcome fail_cudaPeekAtLastError() {
  const int returned = cudaPeekAtLastError();
  return {returned, cudaGetLastError(), ""};
}

Outcome fail_cudaEventCreate() {
  cudaEvent_t e = static_cast<cudaEvent_t>(sentinel);
  Outcome o{cudaEventCreate(&e), cudaGetLastError(), ""};
  unless(e == sentinel, o.effect, "wrote *event");
  return o;
}

Outcome fail_cudaEventCreateWithFlags() {
  cudaEvent_t e = static_cast<cudaEvent_t>(sentinel);
  Outcome o{cudaEventCreateWithFlags(&e, cudaEventDisableTiming), cudaGetLastError(), ""};
  unless(e == sentinel, o.effect, "wrote *event");
  return o;
}

Outcome fail_cudaEventRecord() {
  cudaEvent_t e;
  cudaEventCreate(&e);
  Outcome o{cudaEventRecord(e, 0), cudaGetLastError(), ""};
  float ms;
  // Only a recorded event has a time.
  unless(cudaEventElapsedTime(&ms, e, e) == cudaErrorInvalidResourceHandle, o.effect, "recorded the event");
  return o;
}

Outcome fail_cudaEventSynchronize() {
  cudaEvent_t e;
  cudaEventCreate(&e);
  std::thread opener = queue_held_work();
  cudaEventRecord(e, 0);
  Outcome o{cudaEventSynchronize(e), cudaGetLastError(), ""};
  unless(held_done.load() == 0, o.effect, "waited for the event");
  opener.join();
  cudaDeviceSynchronize();
  return o;
}

Outcome fail_cudaEventQuery() {
  cudaEvent_t e;
  cudaEventCreate(&e);
  cudaEventRecord(e, 0);
  return {cudaEventQuery(e), cudaGetLastError(), ""};  // a query changes nothing anyway
}

Outcome fail_cudaEventElapsedTime() {
  cudaEvent_t a, b;
  cudaEventCreate(&a);
  cudaEventCreate(&b);
  cudaEventRecord(a, 0);
  cudaEventRecord(b, 0);
  cudaEventSynchronize(b);
  float ms = -1;
  Outcome o{cudaEventElapsedTime(&ms, a, b), cudaGetLastError(), ""};
  unless(ms == -1, o.effect, "wrote *ms");
  return o;
}

Outcome fail_cudaEventDestroy() {
  cudaEvent_t e;
  cudaEventCreate(&e);
  Outcome o{cudaEventDestroy(e), cudaGetLastError(), ""};
  unless(cudaEventDestroy(e) == cudaSuccess, o.effect, "destroyed the event");
  return o;
}

Outcome fail_cudaGetDeviceCount() {
  int count = -7;
  Outcome o{cudaGetDeviceCount(&count), cudaGetLastError(), ""};
  unless(count == -7, o.effect, "wrote *count");
  return o;
}

Outcome fail_cudaGetDeviceProperties() {
  cudaDeviceProp p;
  std::strcpy(p.name, "untouched");
  Outcome o{cudaGetDeviceProperties(&p, 0), cudaGetLastError(), ""};
  unless(std::strcmp(p.name, "untouched") == 0, o.effect, "wrote *prop");
  return o;
}

Outcome fail_cudaSetDevice() {
  Outcome o{cudaSetDevice(1), cudaGetLastError(), ""};
  int d = -1;
  cudaGetDevice(&d);
  unless(d == 0, o.effect, "changed the current device");
  return o;
}

Outcome fail_cudaGetDevice() {
  int d = -7;
  Outcome o{cudaGetDevice(&d), cudaGetLastError(), ""};
  unless(d == -7, o.effect, "wrote *device");
  return o;
}

Outcome fail_cudaDeviceGetAttribute() {
  int v = -7;
  Outcome o{cudaDeviceGetAttribute(&v, cudaDevAttrWarpSize, 0), cudaGetLastError(), ""};
  unless(v == -7, o.effect, "wrote *value");
  return o;
}

Outcome fail_cudaDriverGetVersion() {
  int v = -7;
  Outcome o{cudaDriverGetVersion(&v), cudaGetLastError(), ""};
  unless(v == -7, o.effect, "wrote *driverVersion");
  return o;
}

Outcome fail_cudaRuntimeGetVersion() {
  int v = -7;
  Outcome o{cudaRuntimeGetVersion(&v), cudaGetLastError(), ""};
  unless(v == -7, o.effect, "wrote *runtimeVersion");
  return o;
}

Outcome fail_cudaFuncSetAttribute() {
  Outcome o{cudaFuncSetAttribute(store, cudaFuncAttributeMaxDynamicSharedMemorySize, 64 * 1024),
            cudaGetLastError(), ""};
  int* d = nullptr;
  cudaMalloc(&d, sizeof(int));
  store<<<1, 1, 64 * 1024>>>(d);
  unless(cudaGetLastError() == cudaErrorInvalidValue, o.effect, "raised the kernel's limit");
  cudaFree(d);
  return o;
}

Outcome fail_cudaFuncGetAttributes() {
  cudaFuncAttributes a{};
  a.maxThreadsPerBlock = -7;
  Outcome o{cudaFuncGetAttributes(&a, store), cudaGetLastError(), ""};
  unless(a.maxThreadsPerBlock == -7, o.effect, "wrote *attr");
  return o;
}

// A preference with nothing to choose between: nothing to look for.
Outcome fail_cudaFuncSetCacheConfig() {
  return {cudaFuncSetCacheConfig(store, cudaFuncCachePreferShared), cudaGetLastError(), ""};
}

Outcome fail_cudaOccupancyMaxActiveBlocksPerMultiprocessor() {
  int n = -7;
  Outcome o{cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, store, 128, 0), cudaGetLastError(), ""};
  unless(n == -7, o.effect, "wrote *numBlocks");
  return o;
}

Outcome fail_cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags() {
  int n = -7;
  Outcome o{cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&n, store, 128, 0, cudaOccupancyDefault),
            cudaGetLastError(), ""};
  unless(n == -7, o.effect, "wrote *numBlocks");
  return o;
}

Outcome fail_cudaOccupancyMaxPotentialBlockSize() {
  int grid = -7, block = -7;
  Outcome o{cudaOccupancyMaxPotentialBlockSize(&grid, &block, store), cudaGetLastError(), ""};
  unless(grid == -7 && block == -7, o.effect, "wrote *minGridSize or *blockSize");
  return o;
}

Outcome fail_cudaOccupancyAvailableDynamicSMemPerBlock() {
  size_t bytes = 7;
  Outcome o{cudaOccupancyAvailableDynamicSMemPerBlock(&bytes, store, 2, 128), cudaGetLastError(), ""};
  unless(bytes == 7, o.effect, "wrote *dynamicSmemSize");
  return o;
}

// There is no profiler to switch: nothing to look for.
Outcome fail_cudaProfilerStart() { return {cudaProfilerStart(), cudaGetLastError(), ""}; }

Outcome fail_cudaProfilerStop() { return {cudaProfilerStop(), cudaGetLastError(), ""}; }

Outcome fail_cudaDeviceCanAccessPeer() {
  int can = -7;
  Outcome o{cudaDeviceCanAccessPeer(&can, 0, 1), cudaGetLastError(), ""};
  unless(can == -7, o.effect, "wrote *canAccessPeer");
  return o;
}

Outcome fail_cudaDeviceEnablePeerAccess() {
  Outcome o{cudaDeviceEnablePeerAccess(1, 0), cudaGetLastError(), ""};
  unless(cudaDeviceEnablePeerAccess(1, 0) == cudaSuccess, o.effect, "enabled peer access");
  return o;
}

Outcome fail_cudaDeviceDisablePeerAccess() {
  cudaDeviceEnablePeerAccess(1, 0);
  Outcome o{cudaDeviceDisablePeerAccess(1), cudaGetLastError(), ""};
  unless(cudaDeviceDisablePeerAccess(1) == cudaSuccess, o.effect, "disabled peer access");
  return o;
}

Outcome fail_cudaMemset2D() {
  int* d = device_int(0);
  Outcome o{cudaMemset2D(d, sizeof(int), 1, sizeof(int), 1), cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "filled");
  return o;
}

Outcome fail_cudaMemset2DAsync() {
  int* d = device_int(0);
  Outcome o{cudaMemset2DAsync(d, sizeof(int), 1, sizeof(int), 1, 0), cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "filled");
  return o;
}

// An int on device 1, seven, and one on device 0, zero, for the peer copies.
struct PeerInts {
  int* on_one;
  int* on_zero;
  PeerInts() {
    cudaSetDevice(1);
    on_one = device_int(7);
    cudaSetDevice(0);
    on_zero = device_int(0);
  }
};

Outcome fail_cudaMemcpyPeer() {
  const PeerInts p;
  Outcome o{cudaMemcpyPeer(p.on_zero, 0, p.on_one, 1, sizeof(int)), cudaGetLastError(), ""};
  unless(device_value(p.on_zero) == 0, o.effect, "copied");
  return o;
}

Outcome fail_cudaMemcpyPeerAsync() {
  const PeerInts p;
  Outcome o{cudaMemcpyPeerAsync(p.on_zero, 0, p.on_one, 1, sizeof(int), 0), cudaGetLastError(), ""};
  unless(device_value(p.on_zero) == 0, o.effect, "copied");
  return o;
}

Outcome fail_cudaHostGetFlags() {
  void* h = nullptr;
  cudaHostAlloc(&h, 64, cudaHostAllocMapped);
  unsigned flags = 77;
  Outcome o{cudaHostGetFlags(&flags, h), cudaGetLastError(), ""};
  unless(flags == 77, o.effect, "wrote *pFlags");
  return o;
}

Outcome fail_cudaStreamAttachMemAsync() {
  int* m = nullptr;
  cudaMallocManaged(&m, sizeof(int));
  cudaStream_t s;
  cudaStreamCreate(&s);
  // A failed attachment queues nothing, so the stream has nothing to wait for.
  return {cudaStreamAttachMemAsync(s, m, 0, cudaMemAttachSingle), cudaGetLastError(), ""};
}

Outcome fail_cudaStreamGetFlags() {
  unsigned flags = 77;
  Outcome o{cudaStreamGetFlags(0, &flags), cudaGetLastError(), ""};
  unless(flags == 77, o.effect, "wrote *flags");
  return o;
}

Outcome fail_cudaStreamGetPriority() {
  int priority = 77;
  Outcome o{cudaStreamGetPriority(0, &priority), cudaGetLastError(), ""};
  unless(priority == 77, o.effect, "wrote *priority");
  return o;
}

Outcome fail_cudaStreamGetDevice() {
  int d = 77;
  Outcome o{cudaStreamGetDevice(0, &d), cudaGetLastError(), ""};
  unless(d == 77, o.effect, "wrote *device");
  return o;
}

Outcome fail_cudaStreamGetId() {
  unsigned long long id = 77;
  Outcome o{cudaStreamGetId(0, &id), cudaGetLastError(), ""};
  unless(id == 77, o.effect, "wrote *streamId");
  return o;
}

Outcome fail_cudaEventRecordWithFlags() {
  cudaEvent_t e;
  cudaEventCreate(&e);
  Outcome o{cudaEventRecordWithFlags(e, 0, cudaEventRecordDefault), cudaGetLastError(), ""};
  float ms;
  unless(cudaEventElapsedTime(&ms, e, e) == cudaErrorInvalidResourceHandle, o.effect, "recorded the event");
  return o;
}

Outcome fail_cudaChooseDevice() {
  cudaDeviceProp prop{};
  int d = 77;
  Outcome o{cudaChooseDevice(&d, &prop), cudaGetLastError(), ""};
  unless(d == 77, o.effect, "wrote *device");
  return o;
}

Outcome fail_cudaDeviceGetPCIBusId() {
  char id[32] = "untouched";
  Outcome o{cudaDeviceGetPCIBusId(id, sizeof id, 0), cudaGetLastError(), ""};
  unless(std::strcmp(id, "untouched") == 0, o.effect, "wrote pciBusId");
  return o;
}

Outcome fail_cudaDeviceGetByPCIBusId() {
  int d = 77;
  Outcome o{cudaDeviceGetByPCIBusId(&d, "0000:00:00.0"), cudaGetLastError(), ""};
  unless(d == 77, o.effect, "wrote *device");
  return o;
}

Outcome fail_cudaSetValidDevices() {
  int list[] = {1};
  Outcome o{cudaSetValidDevices(list, 1), cudaGetLastError(), ""};
  int d = -1;
  cudaGetDevice(&d);
  unless(d == 0, o.effect, "made device 1 current");
  return o;
}

Outcome fail_cudaDeviceSetLimit() {
  Outcome o{cudaDeviceSetLimit(cudaLimitMallocHeapSize, 12345), cudaGetLastError(), ""};
  size_t v = 0;
  cudaDeviceGetLimit(&v, cudaLimitMallocHeapSize);
  unless(v != 12345, o.effect, "set the limit");
  return o;
}

Outcome fail_cudaDeviceGetLimit() {
  size_t v = 77;
  Outcome o{cudaDeviceGetLimit(&v, cudaLimitStackSize), cudaGetLastError(), ""};
  unless(v == 77, o.effect, "wrote *pValue");
  return o;
}

Outcome fail_cudaDeviceSetCacheConfig() {
  Outcome o{cudaDeviceSetCacheConfig(cudaFuncCachePreferL1), cudaGetLastError(), ""};
  cudaFuncCache c = cudaFuncCachePreferNone;
  cudaDeviceGetCacheConfig(&c);
  unless(c != cudaFuncCachePreferL1, o.effect, "set the preference");
  return o;
}

Outcome fail_cudaDeviceGetCacheConfig() {
  cudaFuncCache c = cudaFuncCachePreferEqual;
  Outcome o{cudaDeviceGetCacheConfig(&c), cudaGetLastError(), ""};
  unless(c == cudaFuncCachePreferEqual, o.effect, "wrote *pCacheConfig");
  return o;
}

Outcome fail_cudaSetDeviceFlags() {
  Outcome o{cudaSetDeviceFlags(cudaDeviceScheduleYield), cudaGetLastError(), ""};
  unsigned flags = 0;
  cudaGetDeviceFlags(&flags);
  unless((flags & cudaDeviceScheduleMask) != cudaDeviceScheduleYield, o.effect, "set the flags");
  return o;
}

Outcome fail_cudaGetDeviceFlags() {
  unsigned flags = 77;
  Outcome o{cudaGetDeviceFlags(&flags), cudaGetLastError(), ""};
  unless(flags == 77, o.effect, "wrote *flags");
  return o;
}

Outcome fail_cudaDeviceGetDefaultMemPool() {
  cudaMemPool_t pool = reinterpret_cast<cudaMemPool_t>(sentinel);
  Outcome o{cudaDeviceGetDefaultMemPool(&pool, 0), cudaGetLastError(), ""};
  unless(pool == reinterpret_cast<cudaMemPool_t>(sentinel), o.effect, "wrote *memPool");
  return o;
}

Outcome fail_cudaDeviceGetMemPool() {
  cudaMemPool_t pool = reinterpret_cast<cudaMemPool_t>(sentinel);
  Outcome o{cudaDeviceGetMemPool(&pool, 0), cudaGetLastError(), ""};
  unless(pool == reinterpret_cast<cudaMemPool_t>(sentinel), o.effect, "wrote *memPool");
  return o;
}

Outcome fail_cudaMallocFromPoolAsync() {
  cudaMemPool_t pool = nullptr;
  cudaDeviceGetDefaultMemPool(&pool, 0);
  void* p = sentinel;
  Outcome o{cudaMallocFromPoolAsync(&p, 64, pool, 0), cudaGetLastError(), ""};
  unless(p == sentinel, o.effect, "wrote *ptr");
  return o;
}

Outcome fail_cudaMemPoolTrimTo() {
  cudaMemPool_t pool = nullptr;
  cudaDeviceGetDefaultMemPool(&pool, 0);
  return {cudaMemPoolTrimTo(pool, 0), cudaGetLastError(), ""};  // the pool holds nothing to trim
}

Outcome fail_launch() {
  int* d = nullptr;
  cudaMalloc(&d, sizeof(int));
  cudaMemset(d, 0, sizeof(int));
  store<<<1, 1>>>(d);
  const int returned = cudaPeekAtLastError();  // what the launch left
  Outcome o{returned, cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "ran the kernel");
  return o;
}

Outcome fail_kernel() {
  // Mapped host memory: the host reads it even once a kernel's failure has
  // lost the device's context.
  int* d = nullptr;
  cudaHostAlloc((void**)&d, sizeof(int), cudaHostAllocMapped);
  *d = 0;
  store<<<1, 1>>>(d);
  // The launch is accepted: the failure shows where the host waits for it.
  const cudaError_t launched = cudaGetLastError();
  Outcome o{cudaDeviceSynchronize(), cudaGetLastError(), ""};
  unless(launched == cudaSuccess, o.effect, "refused the launch");
  unless(*d == 0, o.effect, "ran the kernel");
  return o;
}

Outcome fail_cudaLaunchKernel() {
  int* d = nullptr;
  cudaMalloc(&d, sizeof(int));
  cudaMemset(d, 0, sizeof(int));
  void* args[] = {&d};
  Outcome o{cudaLaunchKernel((const void*)store, dim3(1), dim3(1), args, 0, 0), cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "ran the kernel");
  return o;
}

Outcome fail_cudaLaunchCooperativeKernel() {
  int* d = nullptr;
  cudaMalloc(&d, sizeof(int));
  cudaMemset(d, 0, sizeof(int));
  void* args[] = {&d};
  Outcome o{cudaLaunchCooperativeKernel((const void*)store, dim3(1), dim3(1), args, 0, 0), cudaGetLastError(),
            ""};
  cudaDeviceSynchronize();
  unless(device_value(d) == 0, o.effect, "ran the kernel");
  return o;
}

Outcome fail_cudaLaunchKernelExC() {
  int* d = nullptr;
  cudaMalloc(&d, sizeof(int));
  cudaMemset(d, 0, sizeof(int));
  void* args[] = {&d};
  cudaLaunchConfig_t config{};
  config.gridDim = dim3(1);
  config.blockDim = dim3(1);
  Outcome o{cudaLaunchKernelExC(&config, (const void*)store, args), cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "ran the kernel");
  return o;
}

// cuBLAS.

Outcome fail_cublasInit() {
  Outcome o{cublasInit(), cudaGetLastError(), ""};
  void* p = nullptr;
  unless(cublasAlloc(1, 4, &p) == CUBLAS_STATUS_NOT_INITIALIZED, o.effect, "started the library");
  return o;
}

Outcome fail_cublasShutdown() {
  cublasInit();
  Outcome o{cublasShutdown(), cudaGetLastError(), ""};
  void* p = nullptr;
  unless(cublasAlloc(1, 4, &p) == CUBLAS_STATUS_SUCCESS, o.effect, "ended the library");
  return o;
}

Outcome fail_cublasGetError() {
  cublasInit();
  cublasSgemm('x', 'n', 1, 1, 1, 1, nullptr, 1, nullptr, 1, 0, nullptr,
              1);  // leaves CUBLAS_STATUS_INVALID_VALUE
  Outcome o{cublasGetError(), cudaGetLastError(), ""};
  unless(cublasGetError() == CUBLAS_STATUS_INVALID_VALUE, o.effect, "cleared the pending error");
  return o;
}

Outcome fail_cublasAlloc() {
  cublasInit();
  void* p = sentinel;
  Outcome o{cublasAlloc(1, 4, &p), cudaGetLastError(), ""};
  unless(p == sentinel, o.effect, "wrote *devicePtr");
  return o;
}

Outcome fail_cublasFree() {
  cublasInit();
  void* p = nullptr;
  cublasAlloc(1, 4, &p);
  Outcome o{cublasFree(p), cudaGetLastError(), ""};
  unless(cublasFree(p) == CUBLAS_STATUS_SUCCESS, o.effect, "released the block");
  return o;
}

Outcome fail_cublasSetMatrix() {
  cublasInit();
  int* d = nullptr;
  cublasAlloc(1, 4, reinterpret_cast<void**>(&d));
  cudaMemset(d, 0, sizeof(int));
  const int seven = 7;
  Outcome o{cublasSetMatrix(1, 1, 4, &seven, 1, d, 1), cudaGetLastError(), ""};
  unless(device_value(d) == 0, o.effect, "copied");
  return o;
}

Outcome fail_cublasGetMatrix() {
  cublasInit();
  int* d = nullptr;
  cublasAlloc(1, 4, reinterpret_cast<void**>(&d));
  const int seven = 7;
  cublasSetMatrix(1, 1, 4, &seven, 1, d, 1);
  int back = 0;
  Outcome o{cublasGetMatrix(1, 1, 4, d, 1, &back, 1), cudaGetLastError(), ""};
  unless(back == 0, o.effect, "copied");
  return o;
}

Outcome fail_cublasSgemm() {
  cublasInit();
  float* m = nullptr;  // A, B and C, one element each
  cublasAlloc(3, 4, reinterpret_cast<void**>(&m));
  const float values[3] = {2, 3, 5};
  cublasSetMatrix(3, 1, 4, values, 3, m, 3);
  cublasSgemm('n', 'n', 1, 1, 1, 1, m, 1, m + 1, 1, 0, m + 2, 1);
  const int recorded = cudaGetLastError();
  Outcome o{cublasGetError(), recorded, ""};  // where cublasSgemm's failure shows
  float back[3] = {};
  cublasGetMatrix(3, 1, 4, m, 3, back, 3);
  unless(back[2] == 5, o.effect, "computed the product");
  return o;
}

// cuRAND.

Outcome fail_curandCreateGenerator() {
  curandGenerator_t g = static_cast<curandGenerator_t>(sentinel);
  Outcome o{curandCreateGenerator(&g, CURAND_RNG_PSEUDO_DEFAULT), cudaGetLastError(), ""};
  unless(g == sentinel, o.effect, "wrote *generator");
  return o;
}

Outcome fail_curandCreateGeneratorHost() {
  curandGenerator_t g = static_cast<curandGenerator_t>(sentinel);
  Outcome o{curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT), cudaGetLastError(), ""};
  unless(g == sentinel, o.effect, "wrote *generator");
  return o;
}

Outcome fail_curandDestroyGenerator() {
  curandGenerator_t g;
  curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT);
  Outcome o{curandDestroyGenerator(g), cudaGetLastError(), ""};
  unless(curandDestroyGenerator(g) == CURAND_STATUS_SUCCESS, o.effect, "destroyed the generator");
  return o;
}

// Whether g goes on as a generator just created does: same seed, same offset.
bool continues_like_a_new_one(curandGenerator_t g) {
  curandGenerator_t fresh;
  curandCreateGeneratorHost(&fresh, CURAND_RNG_PSEUDO_DEFAULT);
  unsigned a[4], b[4];
  curandGenerate(g, a, 4);
  curandGenerate(fresh, b, 4);
  return std::memcmp(a, b, sizeof a) == 0;
}

Outcome fail_curandSetPseudoRandomGeneratorSeed() {
  curandGenerator_t g;
  curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT);
  Outcome o{curandSetPseudoRandomGeneratorSeed(g, 1234), cudaGetLastError(), ""};
  unless(continues_like_a_new_one(g), o.effect, "changed the seed");
  return o;
}

Outcome fail_curandSetGeneratorOffset() {
  curandGenerator_t g;
  curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT);
  Outcome o{curandSetGeneratorOffset(g, 8), cudaGetLastError(), ""};
  unless(continues_like_a_new_one(g), o.effect, "moved the offset");
  return o;
}

// MRG32k3a's legacy order interleaves 4096 subsequences, its default 81920:
// number 4096 is the second of subsequence 0 in the one, the first of
// subsequence 4096 in the other.
Outcome fail_curandSetGeneratorOrdering() {
  curandGenerator_t g, fresh;
  curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_MRG32K3A);
  curandCreateGeneratorHost(&fresh, CURAND_RNG_PSEUDO_MRG32K3A);
  Outcome o{curandSetGeneratorOrdering(g, CURAND_ORDERING_PSEUDO_LEGACY), cudaGetLastError(), ""};
  std::vector<unsigned> a(4097), b(4097);
  curandGenerate(g, a.data(), a.size());
  curandGenerate(fresh, b.data(), b.size());
  unless(a == b, o.effect, "changed the order");
  return o;
}

Outcome fail_curandGenerate() {
  curandGenerator_t g;
  curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT);
  unsigned out[8] = {};
  Outcome o{curandGenerate(g, out, 8), cudaGetLastError(), ""};
  unless(out[0] == 0 && out[7] == 0, o.effect, "wrote numbers");
  unless(continues_like_a_new_one(g), o.effect, "moved the sequence");
  return o;
}

Outcome fail_curandGenerateUniform() {
  curandGenerator_t g;
  curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT);
  float out[8] = {};
  Outcome o{curandGenerateUniform(g, out, 8), cudaGetLastError(), ""};
  unless(out[0] == 0 && out[7] == 0, o.effect, "wrote numbers");
  unless(continues_like_a_new_one(g), o.effect, "moved the sequence");
  return o;
}

// The kinds of numbers beyond integers and uniforms, failed alike: nothing
// written, the sequence where it was.
template <class T, class Generate>
Outcome fail_generation(Generate generate) {
  curandGenerator_t g;
  curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT);
  T out[8] = {};
  Outcome o{generate(g, out), cudaGetLastError(), ""};
  unless(out[0] == 0 && out[7] == 0, o.effect, "wrote numbers");
  unless(continues_like_a_new_one(g), o.effect, "moved the sequence");
  return o;
}

Outcome fail_curandGenerateUniformDouble() {
  return fail_generation<double>(
      [](curandGenerator_t g, double* out) { return curandGenerateUniformDouble(g, out, 8); });
}
Outcome fail_curandGenerateNormal() {
  return fail_generation<float>(
      [](curandGenerator_t g, float* out) { return curandGenerateNormal(g, out, 8, 0, 1); });
}
Outcome fail_curandGenerateNormalDouble() {
  return fail_generation<double>(
      [](curandGenerator_t g, double* out) { return curandGenerateNormalDouble(g, out, 8, 0, 1); });
}
Outcome fail_curandGenerateLogNormal() {
  return fail_generation<float>(
      [](curandGenerator_t g, float* out) { return curandGenerateLogNormal(g, out, 8, 0, 1); });
}
Outcome fail_curandGenerateLogNormalDouble() {
  return fail_generation<double>(
      [](curandGenerator_t g, double* out) { return curandGenerateLogNormalDouble(g, out, 8, 0, 1); });
}

struct Scenario {
  const char* operation;
  Outcome (*run)();
};

const Scenario scenarios[] = {
#define CPUDEVICE_OPERATION(family, name, natural_error) {#name, fail_##name},
#include "gate/operations.def"
#undef CPUDEVICE_OPERATION
};

}  // namespace probe

using probe::Outcome;
using probe::Scenario;
using probe::scenarios;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  for (const Scenario& s : scenarios) {
    if (std::strcmp(s.operation, argv[1]) != 0) continue;
    const Outcome o = s.run();
    std::printf("returned=%d recorded=%d effect=%s\n", o.returned, o.recorded,
                o.effect.empty() ? "none" : o.effect.c_str());
    return 0;
  }
  std::fprintf(stderr, "no scenario for %s\n", argv[1]);
  return 3;
}
