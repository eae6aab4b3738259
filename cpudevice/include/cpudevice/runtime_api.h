// The host side of the CUDA runtime as the CPU device provides it, for C++:
// the C API (<cuda_runtime_api.h>: types, error codes, memory, copies,
// streams, events and devices) and its C++ forms, inline over the C calls.
// Programs include <cuda_runtime.h>, which includes this file.
#pragma once

#include <cstddef>
#include <type_traits>

#include <cuda_runtime_api.h>

#include <cpudevice/device_api.h>  // dim3

// Prefetches and advice naming the device by its ordinal (cudaCpuDeviceId:
// the host), as the runtime took them before locations.
namespace cpudevice::detail {
cudaError_t prefetch_to_device(const void* devPtr, size_t count, int dstDevice, cudaStream_t stream);
cudaError_t advise_for_device(const void* devPtr, size_t count, cudaMemoryAdvise advice, int device);
}  // namespace cpudevice::detail
inline cudaError_t cudaMemPrefetchAsync(const void* devPtr, size_t count, int dstDevice,
                                        cudaStream_t stream = 0) {
  return cpudevice::detail::prefetch_to_device(devPtr, count, dstDevice, stream);
}
inline cudaError_t cudaMemAdvise(const void* devPtr, size_t count, cudaMemoryAdvise advice, int device) {
  return cpudevice::detail::advise_for_device(devPtr, count, advice, device);
}

// A pinned host allocation with flags, as cudaHostAlloc makes it.
inline cudaError_t cudaMallocHost(void** ptr, size_t size, unsigned flags) {
  return cudaHostAlloc(ptr, size, flags);
}
template <class T>
inline cudaError_t cudaMallocHost(T** ptr, size_t size, unsigned flags) {
  return cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
}

namespace cpudevice::detail {
// What cudaOccupancyMaxPotentialBlockSize and its kin call: the dynamic shared
// memory of a block of each size is dynamic_shared(context, size).
using DynamicSharedOfBlockSize = size_t (*)(const void* context, int blockSize);
cudaError_t max_potential_block_size(int* minGridSize, int* blockSize, const void* func,
                                     DynamicSharedOfBlockSize dynamic_shared, const void* context,
                                     int blockSizeLimit, unsigned flags);
template <class UnaryFunction>
size_t call_dynamic_shared(const void* context, int blockSize) {
  return static_cast<size_t>((*static_cast<const UnaryFunction*>(context))(blockSize));
}
inline size_t fixed_dynamic_shared(const void* context, int) { return *static_cast<const size_t*>(context); }
// A kernel as the occupancy calls take it: its address, or a null pointer.
template <class T>
const void* kernel_address(T func) {
  if constexpr (std::is_null_pointer_v<T>)
    return nullptr;
  else
    return reinterpret_cast<const void*>(func);
}
}  // namespace cpudevice::detail

// The block size that fills a multiprocessor with the most threads (the
// largest such size), and the grid that fills every multiprocessor with it.
template <class T>
inline cudaError_t cudaOccupancyMaxPotentialBlockSizeWithFlags(int* minGridSize, int* blockSize, T func,
                                                               size_t dynamicSMemSize, int blockSizeLimit,
                                                               unsigned flags) {
  return cpudevice::detail::max_potential_block_size(
      minGridSize, blockSize, cpudevice::detail::kernel_address(func),
      cpudevice::detail::fixed_dynamic_shared, &dynamicSMemSize, blockSizeLimit, flags);
}
template <class T>
inline cudaError_t cudaOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, T func,
                                                      size_t dynamicSMemSize = 0, int blockSizeLimit = 0) {
  return cudaOccupancyMaxPotentialBlockSizeWithFlags(minGridSize, blockSize, func, dynamicSMemSize,
                                                     blockSizeLimit, cudaOccupancyDefault);
}
// The same when a block's dynamic shared memory depends on its size:
// blockSizeToDynamicSMemSize(size) gives it.
template <class UnaryFunction, class T>
inline cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(
    int* minGridSize, int* blockSize, T func, UnaryFunction blockSizeToDynamicSMemSize, int blockSizeLimit,
    unsigned flags) {
  return cpudevice::detail::max_potential_block_size(minGridSize, blockSize,
                                                     cpudevice::detail::kernel_address(func),
                                                     cpudevice::detail::call_dynamic_shared<UnaryFunction>,
                                                     &blockSizeToDynamicSMemSize, blockSizeLimit, flags);
}
template <class UnaryFunction, class T>
inline cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMem(int* minGridSize, int* blockSize, T func,
                                                                  UnaryFunction blockSizeToDynamicSMemSize,
                                                                  int blockSizeLimit = 0) {
  return cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(
      minGridSize, blockSize, func, blockSizeToDynamicSMemSize, blockSizeLimit, cudaOccupancyDefault);
}
// Typed forms, as the CUDA runtime's header gives them.
template <class T>
inline cudaError_t cudaMalloc(T** devPtr, size_t size) {
  return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
template <class T>
inline cudaError_t cudaHostAlloc(T** ptr, size_t size, unsigned flags) {
  return cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
}
template <class T>
inline cudaError_t cudaMallocHost(T** ptr, size_t size) {
  return cudaMallocHost(reinterpret_cast<void**>(ptr), size);
}
template <class T>
inline cudaError_t cudaMallocPitch(T** devPtr, size_t* pitch, size_t width, size_t height) {
  return cudaMallocPitch(reinterpret_cast<void**>(devPtr), pitch, width, height);
}
template <class T>
inline cudaError_t cudaMallocManaged(T** devPtr, size_t size, unsigned flags = cudaMemAttachGlobal) {
  return cudaMallocManaged(reinterpret_cast<void**>(devPtr), size, flags);
}
template <class T>
inline cudaError_t cudaMallocAsync(T** devPtr, size_t size, cudaStream_t stream) {
  return cudaMallocAsync(reinterpret_cast<void**>(devPtr), size, stream);
}
template <class T>
inline cudaError_t cudaFuncSetAttribute(T* entry, cudaFuncAttribute attr, int value) {
  return cudaFuncSetAttribute(reinterpret_cast<const void*>(entry), attr, value);
}
template <class T>
inline cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, T* entry) {
  return cudaFuncGetAttributes(attr, reinterpret_cast<const void*>(entry));
}
template <class T>
inline cudaError_t cudaFuncSetCacheConfig(T* func, cudaFuncCache cacheConfig) {
  return cudaFuncSetCacheConfig(reinterpret_cast<const void*>(func), cacheConfig);
}
template <class T>
inline cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, T func, int blockSize,
                                                                 size_t dynamicSMemSize) {
  return cudaOccupancyMaxActiveBlocksPerMultiprocessor(numBlocks, cpudevice::detail::kernel_address(func),
                                                       blockSize, dynamicSMemSize);
}
template <class T>
inline cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, T func,
                                                                          int blockSize,
                                                                          size_t dynamicSMemSize,
                                                                          unsigned flags) {
  return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
      numBlocks, cpudevice::detail::kernel_address(func), blockSize, dynamicSMemSize, flags);
}
template <class T>
inline cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(size_t* dynamicSmemSize, T func, int numBlocks,
                                                             int blockSize) {
  return cudaOccupancyAvailableDynamicSMemPerBlock(dynamicSmemSize, cpudevice::detail::kernel_address(func),
                                                   numBlocks, blockSize);
}
template <class T>
inline cudaError_t cudaHostGetDevicePointer(T** pDevice, void* pHost, unsigned flags) {
  return cudaHostGetDevicePointer(reinterpret_cast<void**>(pDevice), pHost, flags);
}
// The kernel itself, as a function pointer.
template <class T>
inline cudaError_t cudaLaunchKernel(T* func, dim3 gridDim, dim3 blockDim, void** args, size_t sharedMem = 0,
                                    cudaStream_t stream = 0) {
  return cudaLaunchKernel(reinterpret_cast<const void*>(func), gridDim, blockDim, args, sharedMem, stream);
}
template <class T>
inline cudaError_t cudaLaunchCooperativeKernel(T* func, dim3 gridDim, dim3 blockDim, void** args,
                                               size_t sharedMem = 0, cudaStream_t stream = 0) {
  return cudaLaunchCooperativeKernel(reinterpret_cast<const void*>(func), gridDim, blockDim, args, sharedMem,
                                     stream);
}
template <class T>
inline cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, T* func, void** args) {
  return cudaLaunchKernelExC(config, reinterpret_cast<const void*>(func), args);
}
namespace cpudevice::detail {
template <class... P>
inline cudaError_t launch_with_values(const cudaLaunchConfig_t* config, const void* kernel, P... values) {
  void* pointers[] = {static_cast<void*>(&values)..., nullptr};
  return cudaLaunchKernelExC(config, kernel, pointers);
}
}  // namespace cpudevice::detail
// The arguments themselves, converted to the kernel's parameter types.
template <class... Params, class... Args>
inline cudaError_t cudaLaunchKernelEx(const cudaLaunchConfig_t* config, void (*kernel)(Params...),
                                      Args&&... args) {
  static_assert(sizeof...(Args) == sizeof...(Params),
                "a kernel launch passes exactly one argument per kernel parameter");
  return cpudevice::detail::launch_with_values<Params...>(config, reinterpret_cast<const void*>(kernel),
                                                          static_cast<Params>(static_cast<Args&&>(args))...);
}
// The symbol calls take the variable itself (a volatile one too).
template <class T>
inline cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, size_t count, size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
  return cudaMemcpyToSymbol((const void*)__builtin_addressof(symbol), src, count, offset, kind);
}
template <class T>
inline cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, size_t count, size_t offset = 0,
                                        cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
  return cudaMemcpyFromSymbol(dst, (const void*)__builtin_addressof(symbol), count, offset, kind);
}
template <class T>
inline cudaError_t cudaMemcpyToSymbolAsync(const T& symbol, const void* src, size_t count, size_t offset = 0,
                                           cudaMemcpyKind kind = cudaMemcpyHostToDevice,
                                           cudaStream_t stream = 0) {
  return cudaMemcpyToSymbolAsync((const void*)__builtin_addressof(symbol), src, count, offset, kind, stream);
}
template <class T>
inline cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const T& symbol, size_t count, size_t offset = 0,
                                             cudaMemcpyKind kind = cudaMemcpyDeviceToHost,
                                             cudaStream_t stream = 0) {
  return cudaMemcpyFromSymbolAsync(dst, (const void*)__builtin_addressof(symbol), count, offset, kind,
                                   stream);
}
template <class T>
inline cudaError_t cudaGetSymbolAddress(void** devPtr, const T& symbol) {
  return cudaGetSymbolAddress(devPtr, (const void*)__builtin_addressof(symbol));
}
template <class T>
inline cudaError_t cudaGetSymbolSize(size_t* size, const T& symbol) {
  return cudaGetSymbolSize(size, (const void*)__builtin_addressof(symbol));
}

cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice);
cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned flags);
cudaError_t cudaDeviceDisablePeerAccess(int peerDevice);

// nvcc --default-stream per-thread defines CUDA_API_PER_THREAD_DEFAULT_STREAM:
// in that program stream 0 is each host thread's own default stream
// (cudaStreamPerThread). Every source compiled so defines this weak symbol,
// which the runtime reads; cudaStreamLegacy still names the legacy stream.
#ifdef CUDA_API_PER_THREAD_DEFAULT_STREAM
extern "C" __attribute__((weak)) const int cpudevice_default_stream_per_thread;
extern "C" __attribute__((weak)) const int cpudevice_default_stream_per_thread = 1;
#endif
