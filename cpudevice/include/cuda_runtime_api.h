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
cudaError_t cudaMemset2D(void* devPtr, size_t pitch, int value, size_t width, size_t height);
cudaError_t cudaMemset2DAsync(void* devPtr, size_t pitch, int value, size_t width, size_t height,
                              cudaStream_t stream CPUDEVICE_DEFAULT_ARGUMENT(0));
/* Copies between the memory of two devices, which need no peer access. */
cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, size_t count);
cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, size_t count,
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
/* Each device's default memory pool, which cudaMallocAsync allocates from:
   the device's current pool too. It keeps nothing in reserve, so that a
   trim has nothing to release. */
cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device);
cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* memPool, int device);
cudaError_t cudaMallocFromPoolAsync(void** ptr, size_t size, cudaMemPool_t memPool, cudaStream_t stream);
cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, size_t minBytesToKeep);
cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t stream);
/* Managed memory is the host's memory on the CPU device: prefetches and
   advice are checked and then have nothing to do. */
cudaError_t cudaMemPrefetchAsync(const void* devPtr, size_t count, struct cudaMemLocation location,
                                 unsigned int flags, cudaStream_t stream CPUDEVICE_DEFAULT_ARGUMENT(0));
cudaError_t cudaMemAdvise(const void* devPtr, size_t count, enum cudaMemoryAdvise advice,
                          struct cudaMemLocation location);
/* The flags page-locked host memory was allocated (cudaHostAlloc) or
   registered (cudaHostRegister) with; cudaErrorInvalidValue for any other
   pointer. */
cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost);
/* Managed memory is reached alike from every stream: an attachment is
   checked (devPtr managed, length 0 or its whole size, one of the
   cudaMemAttach flags) and ordered on the stream. */
cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr,
                                     size_t length CPUDEVICE_DEFAULT_ARGUMENT(0),
                                     unsigned int flags CPUDEVICE_DEFAULT_ARGUMENT(cudaMemAttachSingle));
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
/* What a stream was made with, and its device (0, cudaStreamLegacy and
   cudaStreamPerThread name the current device's default stream, and the
   calling thread's own). */
cudaError_t cudaStreamGetFlags(cudaStream_t hStream, unsigned int* flags);
cudaError_t cudaStreamGetPriority(cudaStream_t hStream, int* priority);
cudaError_t cudaStreamGetDevice(cudaStream_t hStream, int* device);
/* A number no other stream of the process has. */
cudaError_t cudaStreamGetId(cudaStream_t hStream, unsigned long long* streamId);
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
/* flags: cudaEventRecordDefault or cudaEventRecordExternal (the same
   outside a stream capture, which the CPU device has not). */
cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream CPUDEVICE_DEFAULT_ARGUMENT(0),
                                     unsigned int flags CPUDEVICE_DEFAULT_ARGUMENT(0));
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventQuery(cudaEvent_t event);
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);

cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDeviceProperties(struct cudaDeviceProp* prop, int device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaDeviceGetAttribute(int* value, enum cudaDeviceAttr attr, int device);
/* The device whose properties are nearest to *prop: the first of those
   whose compute capability is the one asked for, else the highest. */
cudaError_t cudaChooseDevice(int* device, const struct cudaDeviceProp* prop);
/* PCI addresses "0000:BB:00.0", the bus BB being the device's ordinal. */
cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device);
cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId);
/* Every device is always available: the list is checked (cudaErrorInvalidDevice
   for a device that does not exist), and its first device becomes the
   calling thread's current one. */
cudaError_t cudaSetValidDevices(int* device_arr, int len);
/* Per-device settings, kept and reported. The limits start at CUDA's
   defaults (a 1 KiB stack, a 1 MiB printf buffer, an 8 MiB malloc heap...);
   the CPU device's kernels run on fibers of a size of its own, whatever
   cudaLimitStackSize says, and their printf and malloc are the host's. */
cudaError_t cudaDeviceSetLimit(enum cudaLimit limit, size_t value);
cudaError_t cudaDeviceGetLimit(size_t* pValue, enum cudaLimit limit);
cudaError_t cudaDeviceSetCacheConfig(enum cudaFuncCache cacheConfig);
cudaError_t cudaDeviceGetCacheConfig(enum cudaFuncCache* pCacheConfig);
/* The current device's flags: cudaGetDeviceFlags reports those set, with
   cudaDeviceMapHost always (host memory is always mapped). */
cudaError_t cudaSetDeviceFlags(unsigned int flags);
cudaError_t cudaGetDeviceFlags(unsigned int* flags);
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

/* What the CPU device does not have: graphs and stream capture, CUDA arrays,
   textures and surfaces, IPC, external memory and semaphores, and memory
   pools beyond each device's default one. Their
   declarations let a program that only includes this header, or names
   their types, build; a call of one stops the build at the call with one
   line naming it. */
#define CPUDEVICE_REFUSED(name) __attribute__((error(#name " is not supported on the CPU device")))

cudaError_t cudaStreamBeginCapture(cudaStream_t stream, enum cudaStreamCaptureMode mode)
    CPUDEVICE_REFUSED(cudaStreamBeginCapture);
cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* pGraph)
    CPUDEVICE_REFUSED(cudaStreamEndCapture);
cudaError_t cudaStreamIsCapturing(cudaStream_t stream, enum cudaStreamCaptureStatus* pCaptureStatus)
    CPUDEVICE_REFUSED(cudaStreamIsCapturing);
cudaError_t cudaThreadExchangeStreamCaptureMode(enum cudaStreamCaptureMode* mode)
    CPUDEVICE_REFUSED(cudaThreadExchangeStreamCaptureMode);
cudaError_t cudaGraphCreate(cudaGraph_t* pGraph, unsigned int flags) CPUDEVICE_REFUSED(cudaGraphCreate);
cudaError_t cudaGraphDestroy(cudaGraph_t graph) CPUDEVICE_REFUSED(cudaGraphDestroy);
cudaError_t cudaGraphClone(cudaGraph_t* pGraphClone, cudaGraph_t originalGraph)
    CPUDEVICE_REFUSED(cudaGraphClone);
cudaError_t cudaGraphGetNodes(cudaGraph_t graph, cudaGraphNode_t* nodes, size_t* numNodes)
    CPUDEVICE_REFUSED(cudaGraphGetNodes);
cudaError_t cudaGraphAddEmptyNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                  const cudaGraphNode_t* pDependencies, size_t numDependencies)
    CPUDEVICE_REFUSED(cudaGraphAddEmptyNode);
cudaError_t cudaGraphAddKernelNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                   const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                   const struct cudaKernelNodeParams* pNodeParams)
    CPUDEVICE_REFUSED(cudaGraphAddKernelNode);
cudaError_t cudaGraphAddHostNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                 const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                 const struct cudaHostNodeParams* pNodeParams)
    CPUDEVICE_REFUSED(cudaGraphAddHostNode);
cudaError_t cudaGraphAddMemcpyNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                   const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                   const struct cudaMemcpy3DParms* pCopyParams)
    CPUDEVICE_REFUSED(cudaGraphAddMemcpyNode);
cudaError_t cudaGraphAddMemsetNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                   const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                   const struct cudaMemsetParams* pMemsetParams)
    CPUDEVICE_REFUSED(cudaGraphAddMemsetNode);
cudaError_t cudaGraphAddDependencies(cudaGraph_t graph, const cudaGraphNode_t* from,
                                     const cudaGraphNode_t* to, const cudaGraphEdgeData* edgeData,
                                     size_t numDependencies) CPUDEVICE_REFUSED(cudaGraphAddDependencies);
cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph,
                                 unsigned long long flags CPUDEVICE_DEFAULT_ARGUMENT(0))
    CPUDEVICE_REFUSED(cudaGraphInstantiate);
cudaError_t cudaGraphInstantiateWithFlags(cudaGraphExec_t* pGraphExec, cudaGraph_t graph,
                                          unsigned long long flags CPUDEVICE_DEFAULT_ARGUMENT(0))
    CPUDEVICE_REFUSED(cudaGraphInstantiateWithFlags);
cudaError_t cudaGraphExecUpdate(cudaGraphExec_t hGraphExec, cudaGraph_t hGraph,
                                cudaGraphExecUpdateResultInfo* resultInfo)
    CPUDEVICE_REFUSED(cudaGraphExecUpdate);
cudaError_t cudaGraphUpload(cudaGraphExec_t graphExec, cudaStream_t stream)
    CPUDEVICE_REFUSED(cudaGraphUpload);
cudaError_t cudaGraphLaunch(cudaGraphExec_t graphExec, cudaStream_t stream)
    CPUDEVICE_REFUSED(cudaGraphLaunch);
cudaError_t cudaGraphExecDestroy(cudaGraphExec_t graphExec) CPUDEVICE_REFUSED(cudaGraphExecDestroy);
cudaError_t cudaMallocArray(cudaArray_t* array, const struct cudaChannelFormatDesc* desc, size_t width,
                            size_t height CPUDEVICE_DEFAULT_ARGUMENT(0),
                            unsigned int flags CPUDEVICE_DEFAULT_ARGUMENT(0))
    CPUDEVICE_REFUSED(cudaMallocArray);
cudaError_t cudaMalloc3DArray(cudaArray_t* array, const struct cudaChannelFormatDesc* desc,
                              struct cudaExtent extent, unsigned int flags CPUDEVICE_DEFAULT_ARGUMENT(0))
    CPUDEVICE_REFUSED(cudaMalloc3DArray);
cudaError_t cudaFreeArray(cudaArray_t array) CPUDEVICE_REFUSED(cudaFreeArray);
cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src,
                                size_t spitch, size_t width, size_t height, enum cudaMemcpyKind kind)
    CPUDEVICE_REFUSED(cudaMemcpy2DToArray);
cudaError_t cudaMemcpy2DFromArray(void* dst, size_t dpitch, cudaArray_const_t src, size_t wOffset,
                                  size_t hOffset, size_t width, size_t height, enum cudaMemcpyKind kind)
    CPUDEVICE_REFUSED(cudaMemcpy2DFromArray);
cudaError_t cudaCreateTextureObject(cudaTextureObject_t* pTexObject, const struct cudaResourceDesc* pResDesc,
                                    const struct cudaTextureDesc* pTexDesc,
                                    const struct cudaResourceViewDesc* pResViewDesc)
    CPUDEVICE_REFUSED(cudaCreateTextureObject);
cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject)
    CPUDEVICE_REFUSED(cudaDestroyTextureObject);
cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* pSurfObject, const struct cudaResourceDesc* pResDesc)
    CPUDEVICE_REFUSED(cudaCreateSurfaceObject);
cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surfObject)
    CPUDEVICE_REFUSED(cudaDestroySurfaceObject);
cudaError_t cudaIpcGetMemHandle(cudaIpcMemHandle_t* handle, void* devPtr)
    CPUDEVICE_REFUSED(cudaIpcGetMemHandle);
cudaError_t cudaIpcOpenMemHandle(void** devPtr, cudaIpcMemHandle_t handle, unsigned int flags)
    CPUDEVICE_REFUSED(cudaIpcOpenMemHandle);
cudaError_t cudaIpcCloseMemHandle(void* devPtr) CPUDEVICE_REFUSED(cudaIpcCloseMemHandle);
cudaError_t cudaIpcGetEventHandle(cudaIpcEventHandle_t* handle, cudaEvent_t event)
    CPUDEVICE_REFUSED(cudaIpcGetEventHandle);
cudaError_t cudaIpcOpenEventHandle(cudaEvent_t* event, cudaIpcEventHandle_t handle)
    CPUDEVICE_REFUSED(cudaIpcOpenEventHandle);
cudaError_t cudaImportExternalMemory(cudaExternalMemory_t* extMem_out,
                                     const struct cudaExternalMemoryHandleDesc* memHandleDesc)
    CPUDEVICE_REFUSED(cudaImportExternalMemory);
cudaError_t cudaDestroyExternalMemory(cudaExternalMemory_t extMem)
    CPUDEVICE_REFUSED(cudaDestroyExternalMemory);
cudaError_t cudaImportExternalSemaphore(cudaExternalSemaphore_t* extSem_out,
                                        const struct cudaExternalSemaphoreHandleDesc* semHandleDesc)
    CPUDEVICE_REFUSED(cudaImportExternalSemaphore);
cudaError_t cudaDestroyExternalSemaphore(cudaExternalSemaphore_t extSem)
    CPUDEVICE_REFUSED(cudaDestroyExternalSemaphore);
cudaError_t cudaDeviceSetMemPool(int device, cudaMemPool_t memPool) CPUDEVICE_REFUSED(cudaDeviceSetMemPool);
cudaError_t cudaMemPoolCreate(cudaMemPool_t* memPool, const struct cudaMemPoolProps* poolProps)
    CPUDEVICE_REFUSED(cudaMemPoolCreate);
cudaError_t cudaMemPoolDestroy(cudaMemPool_t memPool) CPUDEVICE_REFUSED(cudaMemPoolDestroy);
struct cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, enum cudaChannelFormatKind f)
    CPUDEVICE_REFUSED(cudaCreateChannelDesc);

CPUDEVICE_END_C_API
