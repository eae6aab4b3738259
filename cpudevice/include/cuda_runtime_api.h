/* The host API of the CUDA runtime as the CPU device provides it: memory,
   copies, streams, events, devices, kernels by address and errors, with C
   linkage and the toolkit's symbol names, values and layouts. A C header: it
   compiles as C99 and as C++11 and later, so host code in C or C++ calls
   the runtime through it. <cuda_runtime.h> adds the C++ forms (typed
   pointers, kernels and variables named directly) for .cu files. */
#pragma once

#include <stddef.h>

#include <cpudevice/c_linkage.h>
#include <driver_types.h>

/* The toolkit version the CPU device answers to (CUDA 13.0), as a macro
   because programs test it with #if. */
#define CUDART_VERSION 13000

CPUDEVICE_BEGIN_C_API

cudaError_t cudaMalloc(void** devPtr, size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaHostAlloc(void** ptr, size_t size, unsigned int flags);
cudaError_t cudaMallocHost(void** ptr, size_t size);
cudaError_t cudaFreeHost(void* ptr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind);
cudaError_t cudaMemset(void* devPtr, int value, size_t count);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind,
                            cudaStream_t stream CPUDEVICE_DEFAULT_ARGUMENT(0));
cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count,
                            cudaStream_t stream CPUDEVICE_DEFAULT_ARGUMENT(0));
cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                         size_t height, enum cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                              size_t height, enum cudaMemcpyKind kind,
                              cudaStream_t stream CPUDEVICE_DEFAULT_ARGUMENT(0));

/* 3-D blocks of linear memory: a pitched allocation of extent.width bytes
   by extent.height rows by extent.depth slices; a fill of the box `extent`
   of one; and copies between boxes of two (srcPtr/dstPtr at srcPos/dstPos,
   extent in bytes for width). CUDA arrays (srcArray, dstArray) do not exist
   on the CPU device: a copy naming one fails with cudaErrorInvalidValue. */
cudaError_t cudaMalloc3D(struct cudaPitchedPtr* pitchedDevPtr, struct cudaExtent extent);
cudaError_t cudaMemset3D(struct cudaPitchedPtr pitchedDevPtr, int value, struct cudaExtent extent);
cudaError_t cudaMemset3DAsync(struct cudaPitchedPtr pitchedDevPtr, int value, struct cudaExtent extent,
                              cudaStream_t stream CPUDEVICE_DEFAULT_ARGUMENT(0));
cudaError_t cudaMemcpy3D(const struct cudaMemcpy3DParms* p);
cudaError_t cudaMemcpy3DAsync(const struct cudaMemcpy3DParms* p,
                              cudaStream_t stream CPUDEVICE_DEFAULT_ARGUMENT(0));

/* Device variables (__device__, __constant__, __managed__ at namespace
   scope), named by their address. A copy reaches the bytes [offset, offset +
   count) of the variable; the plain forms wait as cudaMemcpy does, the
   asynchronous ones are ordered on their stream as cudaMemcpyAsync is. */
cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, size_t count,
                               size_t offset CPUDEVICE_DEFAULT_ARGUMENT(0),
                               enum cudaMemcpyKind kind CPUDEVICE_DEFAULT_ARGUMENT(cudaMemcpyHostToDevice));
cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, size_t count,
                                 size_t offset CPUDEVICE_DEFAULT_ARGUMENT(0),
                                 enum cudaMemcpyKind kind CPUDEVICE_DEFAULT_ARGUMENT(cudaMemcpyDeviceToHost));
cudaError_t cudaMemcpyToSymbolAsync(const void* symbol, const void* src, size_t count, size_t offset,
                                    enum cudaMemcpyKind kind,
                                    cudaStream_t stream CPUDEVICE_DEFAULT_ARGUMENT(0));
cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const void* symbol, size_t count, size_t offset,
                                      enum cudaMemcpyKind kind,
                                      cudaStream_t stream CPUDEVICE_DEFAULT_ARGUMENT(0));
cudaError_t cudaGetSymbolAddress(void** devPtr, const void* symbol);
cudaError_t cudaGetSymbolSize(size_t* size, const void* symbol);

cudaError_t cudaMallocPitch(void** devPtr, size_t* pitch, size_t width, size_t height);
cudaError_t cudaMallocManaged(void** devPtr, size_t size,
                              unsigned int flags CPUDEVICE_DEFAULT_ARGUMENT(cudaMemAttachGlobal));
cudaError_t cudaMallocAsync(void** devPtr, size_t size, cudaStream_t stream);
cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t stream);
/* Managed memory is the host's memory on the CPU device: prefetches and
   advice are checked and then have nothing to do. */
cudaError_t cudaMemPrefetchAsync(const void* devPtr, size_t count, struct cudaMemLocation location,
                                 unsigned int flags, cudaStream_t stream CPUDEVICE_DEFAULT_ARGUMENT(0));
cudaError_t cudaMemAdvise(const void* devPtr, size_t count, enum cudaMemoryAdvise advice,
                          struct cudaMemLocation location);
cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags);
cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned int flags);
cudaError_t cudaHostUnregister(void* ptr);
cudaError_t cudaMemGetInfo(size_t* free, size_t* total);
cudaError_t cudaPointerGetAttributes(struct cudaPointerAttributes* attributes, const void* ptr);

cudaError_t cudaStreamCreate(cudaStream_t* pStream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags);
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority);
cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaStreamQuery(cudaStream_t stream);
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event,
                                unsigned int flags CPUDEVICE_DEFAULT_ARGUMENT(0));
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData);
/* flags must be 0. */
cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags);

/* A launch of the kernel at `func` (the translation registers each kernel
   of a .cu file, and each instantiation of a kernel template it uses), with
   args[i] pointing at the value of its i-th parameter: the same checks,
   stream order and errors as a launch written kernel<<<grid, block, bytes,
   stream>>>(...); cudaErrorInvalidDeviceFunction for an address where no
   kernel is known. */
cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args, size_t sharedMem,
                             cudaStream_t stream);
/* The same, with every block of the grid resident on the device at once:
   cudaErrorCooperativeLaunchTooLarge when they cannot all be (more blocks
   than the multiprocessors hold of blocks of this size). */
cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                        size_t sharedMem, cudaStream_t stream);
/* A launch of the kernel at `func` as the configuration says. */
cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func, void** args);

cudaError_t cudaDeviceSynchronize(void);
cudaError_t cudaDeviceReset(void);
cudaError_t cudaGetLastError(void);
cudaError_t cudaPeekAtLastError(void);
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);

cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream CPUDEVICE_DEFAULT_ARGUMENT(0));
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventQuery(cudaEvent_t event);
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);

cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDeviceProperties(struct cudaDeviceProp* prop, int device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaDeviceGetAttribute(int* value, enum cudaDeviceAttr attr, int device);
cudaError_t cudaDriverGetVersion(int* driverVersion);
cudaError_t cudaRuntimeGetVersion(int* runtimeVersion);

/* Kernels: what the runtime knows of one, and how many of its blocks a
   multiprocessor holds. `func` is the kernel's address; cpudevice-translate
   tells the runtime each kernel's static shared memory and launch bounds,
   and a kernel it did not see counts as one with neither. */
cudaError_t cudaFuncSetAttribute(const void* func, enum cudaFuncAttribute attr, int value);
cudaError_t cudaFuncGetAttributes(struct cudaFuncAttributes* attr, const void* func);
cudaError_t cudaFuncSetCacheConfig(const void* func, enum cudaFuncCache cacheConfig);

/* The occupancy calculator, by the rules of a GPU of the device's compute
   capability: a multiprocessor holds as many blocks as its threads, its
   blocks, its shared memory and its registers allow. */
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize,
                                                          size_t dynamicSMemSize);
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func,
                                                                   int blockSize, size_t dynamicSMemSize,
                                                                   unsigned int flags);
/* The most dynamic shared memory a block may ask for with numBlocks blocks
   of blockSize threads on one multiprocessor. */
cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(size_t* dynamicSmemSize, const void* func,
                                                      int numBlocks, int blockSize);

cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice);
cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags);
cudaError_t cudaDeviceDisablePeerAccess(int peerDevice);

CPUDEVICE_END_C_API
