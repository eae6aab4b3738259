/* The values, layouts and error texts host code sees through the runtime's,
   cuBLAS's and cuRAND's C headers, one line each: "value NAME: N", "size TYPE:
   N", "align TYPE: N", "offset TYPE.FIELD: N", "name CODE: TEXT", "text
   CODE: TEXT". Built once against the toolkit's headers (with its runtime, for the
   error texts) and against the CPU device's, as C and as C++: the abi test
   compares the lines. */
#include <stddef.h>
#include <stdio.h>

#include <cublasLt.h>
#include <cublas_v2.h>
#include <cuda_runtime_api.h>
#include <curand.h>

/* Enumerators and flags, the CPU device's and CUDA's numbers alike. */
#define ENUMERATORS(VALUE) \
  VALUE(cudaSuccess) VALUE(cudaErrorInvalidValue) VALUE(cudaErrorMemoryAllocation) \
  VALUE(cudaErrorInitializationError) VALUE(cudaErrorInvalidConfiguration) VALUE(cudaErrorInvalidPitchValue) \
  VALUE(cudaErrorInvalidSymbol) VALUE(cudaErrorInvalidHostPointer) VALUE(cudaErrorInvalidDevicePointer) \
  VALUE(cudaErrorInvalidMemcpyDirection) VALUE(cudaErrorNotYetImplemented) VALUE(cudaErrorInsufficientDriver) \
  VALUE(cudaErrorDevicesUnavailable) VALUE(cudaErrorMissingConfiguration) VALUE(cudaErrorInvalidDeviceFunction) \
  VALUE(cudaErrorNoDevice) VALUE(cudaErrorInvalidDevice) VALUE(cudaErrorInvalidKernelImage) \
  VALUE(cudaErrorNoKernelImageForDevice) VALUE(cudaErrorPeerAccessUnsupported) VALUE(cudaErrorInvalidResourceHandle) \
  VALUE(cudaErrorIllegalState) VALUE(cudaErrorSymbolNotFound) VALUE(cudaErrorNotReady) \
  VALUE(cudaErrorIllegalAddress) VALUE(cudaErrorLaunchOutOfResources) VALUE(cudaErrorLaunchTimeout) \
  VALUE(cudaErrorPeerAccessAlreadyEnabled) VALUE(cudaErrorPeerAccessNotEnabled) VALUE(cudaErrorContextIsDestroyed) \
  VALUE(cudaErrorAssert) VALUE(cudaErrorHostMemoryAlreadyRegistered) VALUE(cudaErrorHostMemoryNotRegistered) \
  VALUE(cudaErrorHardwareStackError) VALUE(cudaErrorIllegalInstruction) VALUE(cudaErrorMisalignedAddress) \
  VALUE(cudaErrorInvalidAddressSpace) VALUE(cudaErrorInvalidPc) VALUE(cudaErrorLaunchFailure) \
  VALUE(cudaErrorCooperativeLaunchTooLarge) VALUE(cudaErrorNotPermitted) VALUE(cudaErrorNotSupported) \
  VALUE(cudaErrorStreamCaptureUnsupported) VALUE(cudaErrorUnknown) VALUE(cudaMemcpyHostToHost) \
  VALUE(cudaMemcpyHostToDevice) VALUE(cudaMemcpyDeviceToHost) VALUE(cudaMemcpyDeviceToDevice) \
  VALUE(cudaMemcpyDefault) VALUE(cudaComputeModeDefault) VALUE(cudaComputeModeProhibited) \
  VALUE(cudaComputeModeExclusiveProcess) VALUE(cudaDevAttrMaxThreadsPerBlock) VALUE(cudaDevAttrMaxBlockDimX) \
  VALUE(cudaDevAttrMaxBlockDimY) VALUE(cudaDevAttrMaxBlockDimZ) VALUE(cudaDevAttrMaxGridDimX) \
  VALUE(cudaDevAttrMaxGridDimY) VALUE(cudaDevAttrMaxGridDimZ) VALUE(cudaDevAttrMaxSharedMemoryPerBlock) \
  VALUE(cudaDevAttrTotalConstantMemory) VALUE(cudaDevAttrWarpSize) VALUE(cudaDevAttrMaxPitch) \
  VALUE(cudaDevAttrMaxRegistersPerBlock) VALUE(cudaDevAttrClockRate) VALUE(cudaDevAttrTextureAlignment) \
  VALUE(cudaDevAttrGpuOverlap) VALUE(cudaDevAttrMultiProcessorCount) VALUE(cudaDevAttrKernelExecTimeout) \
  VALUE(cudaDevAttrIntegrated) VALUE(cudaDevAttrCanMapHostMemory) VALUE(cudaDevAttrComputeMode) \
  VALUE(cudaDevAttrConcurrentKernels) VALUE(cudaDevAttrEccEnabled) VALUE(cudaDevAttrPciBusId) \
  VALUE(cudaDevAttrPciDeviceId) VALUE(cudaDevAttrTccDriver) VALUE(cudaDevAttrMemoryClockRate) \
  VALUE(cudaDevAttrGlobalMemoryBusWidth) VALUE(cudaDevAttrL2CacheSize) VALUE(cudaDevAttrMaxThreadsPerMultiProcessor) \
  VALUE(cudaDevAttrAsyncEngineCount) VALUE(cudaDevAttrUnifiedAddressing) VALUE(cudaDevAttrPciDomainId) \
  VALUE(cudaDevAttrTexturePitchAlignment) VALUE(cudaDevAttrComputeCapabilityMajor) VALUE(cudaDevAttrComputeCapabilityMinor) \
  VALUE(cudaDevAttrStreamPrioritiesSupported) VALUE(cudaDevAttrGlobalL1CacheSupported) VALUE(cudaDevAttrLocalL1CacheSupported) \
  VALUE(cudaDevAttrMaxSharedMemoryPerMultiprocessor) VALUE(cudaDevAttrMaxRegistersPerMultiprocessor) VALUE(cudaDevAttrManagedMemory) \
  VALUE(cudaDevAttrIsMultiGpuBoard) VALUE(cudaDevAttrMultiGpuBoardGroupID) VALUE(cudaDevAttrHostNativeAtomicSupported) \
  VALUE(cudaDevAttrPageableMemoryAccess) VALUE(cudaDevAttrConcurrentManagedAccess) VALUE(cudaDevAttrComputePreemptionSupported) \
  VALUE(cudaDevAttrCanUseHostPointerForRegisteredMem) VALUE(cudaDevAttrCooperativeLaunch) VALUE(cudaDevAttrMaxSharedMemoryPerBlockOptin) \
  VALUE(cudaDevAttrHostRegisterSupported) VALUE(cudaDevAttrPageableMemoryAccessUsesHostPageTables) VALUE(cudaDevAttrDirectManagedMemAccessFromHost) \
  VALUE(cudaDevAttrMaxBlocksPerMultiprocessor) VALUE(cudaDevAttrMaxPersistingL2CacheSize) VALUE(cudaDevAttrMaxAccessPolicyWindowSize) \
  VALUE(cudaDevAttrReservedSharedMemoryPerBlock) VALUE(cudaMemoryTypeUnregistered) VALUE(cudaMemoryTypeHost) \
  VALUE(cudaMemoryTypeDevice) VALUE(cudaMemoryTypeManaged) VALUE(cudaMemAdviseSetReadMostly) \
  VALUE(cudaMemAdviseUnsetReadMostly) VALUE(cudaMemAdviseSetPreferredLocation) VALUE(cudaMemAdviseUnsetPreferredLocation) \
  VALUE(cudaMemAdviseSetAccessedBy) VALUE(cudaMemAdviseUnsetAccessedBy) VALUE(cudaMemLocationTypeInvalid) \
  VALUE(cudaMemLocationTypeDevice) VALUE(cudaMemLocationTypeHost) VALUE(cudaMemLocationTypeHostNuma) \
  VALUE(cudaMemLocationTypeHostNumaCurrent) VALUE(cudaFuncAttributeMaxDynamicSharedMemorySize) VALUE(cudaFuncAttributePreferredSharedMemoryCarveout) \
  VALUE(cudaFuncCachePreferNone) VALUE(cudaFuncCachePreferShared) VALUE(cudaFuncCachePreferL1) \
  VALUE(cudaFuncCachePreferEqual) VALUE(cudaErrorUnsupportedLimit) VALUE(cudaLimitStackSize) \
  VALUE(cudaLimitPrintfFifoSize) VALUE(cudaLimitMallocHeapSize) VALUE(cudaLimitDevRuntimeSyncDepth) \
  VALUE(cudaLimitDevRuntimePendingLaunchCount) VALUE(cudaLimitMaxL2FetchGranularity) VALUE(cudaLimitPersistingL2CacheSize) \
  VALUE(cudaMemAttachSingle) VALUE(cudaEventRecordDefault) VALUE(cudaEventRecordExternal) \
  VALUE(cudaDeviceScheduleAuto) VALUE(cudaDeviceScheduleSpin) VALUE(cudaDeviceScheduleYield) \
  VALUE(cudaDeviceScheduleBlockingSync) VALUE(cudaDeviceBlockingSync) VALUE(cudaDeviceScheduleMask) \
  VALUE(cudaStreamCaptureModeGlobal) VALUE(cudaStreamCaptureModeThreadLocal) VALUE(cudaStreamCaptureModeRelaxed) \
  VALUE(cudaStreamCaptureStatusNone) VALUE(cudaStreamCaptureStatusActive) VALUE(cudaStreamCaptureStatusInvalidated) \
  VALUE(cudaChannelFormatKindSigned) VALUE(cudaChannelFormatKindUnsigned) VALUE(cudaChannelFormatKindFloat) \
  VALUE(cudaChannelFormatKindNone) VALUE(CUDA_IPC_HANDLE_SIZE) VALUE(cudaIpcMemLazyEnablePeerAccess) \
  VALUE(cudaDeviceMapHost) VALUE(cudaDeviceLmemResizeToMax) VALUE(cudaDeviceSyncMemops) VALUE(cudaDeviceMask) \
  VALUE(cudaLaunchAttributeIgnore) VALUE(cudaLaunchAttributeAccessPolicyWindow) \
  VALUE(cudaLaunchAttributeCooperative) VALUE(cudaLaunchAttributeSynchronizationPolicy) VALUE(cudaLaunchAttributeClusterDimension) \
  VALUE(cudaLaunchAttributeClusterSchedulingPolicyPreference) VALUE(cudaLaunchAttributeProgrammaticStreamSerialization) VALUE(cudaLaunchAttributeProgrammaticEvent) \
  VALUE(cudaLaunchAttributePriority) VALUE(CUBLAS_STATUS_SUCCESS) VALUE(CUBLAS_STATUS_NOT_INITIALIZED) \
  VALUE(CUBLAS_STATUS_ALLOC_FAILED) VALUE(CUBLAS_STATUS_INVALID_VALUE) VALUE(CUBLAS_STATUS_ARCH_MISMATCH) \
  VALUE(CUBLAS_STATUS_MAPPING_ERROR) VALUE(CUBLAS_STATUS_EXECUTION_FAILED) VALUE(CUBLAS_STATUS_INTERNAL_ERROR) \
  VALUE(CUBLAS_STATUS_NOT_SUPPORTED) VALUE(CURAND_STATUS_SUCCESS) VALUE(CURAND_STATUS_VERSION_MISMATCH) \
  VALUE(CURAND_STATUS_NOT_INITIALIZED) VALUE(CURAND_STATUS_ALLOCATION_FAILED) VALUE(CURAND_STATUS_TYPE_ERROR) \
  VALUE(CURAND_STATUS_OUT_OF_RANGE) VALUE(CURAND_STATUS_LENGTH_NOT_MULTIPLE) VALUE(CURAND_STATUS_DOUBLE_PRECISION_REQUIRED) \
  VALUE(CURAND_STATUS_LAUNCH_FAILURE) VALUE(CURAND_STATUS_PREEXISTING_FAILURE) VALUE(CURAND_STATUS_INITIALIZATION_FAILED) \
  VALUE(CURAND_STATUS_ARCH_MISMATCH) VALUE(CURAND_STATUS_INTERNAL_ERROR) VALUE(CUBLAS_DEFAULT_MATH) \
  VALUE(CUBLAS_TENSOR_OP_MATH) VALUE(CUBLAS_PEDANTIC_MATH) VALUE(CUBLAS_TF32_TENSOR_OP_MATH) \
  VALUE(CUBLAS_MATH_DISALLOW_REDUCED_PRECISION_REDUCTION) VALUE(CUBLAS_OP_N) VALUE(CUBLAS_OP_T) \
  VALUE(CUBLAS_OP_C) VALUE(CUBLAS_OP_HERMITAN) VALUE(CUBLAS_OP_CONJG) \
  VALUE(CUBLAS_FILL_MODE_LOWER) VALUE(CUBLAS_FILL_MODE_UPPER) VALUE(CUBLAS_FILL_MODE_FULL) \
  VALUE(CUBLAS_COMPUTE_16F) VALUE(CUBLAS_COMPUTE_16F_PEDANTIC) VALUE(CUBLAS_COMPUTE_32F) \
  VALUE(CUBLAS_COMPUTE_32F_PEDANTIC) VALUE(CUBLAS_COMPUTE_32F_FAST_16F) VALUE(CUBLAS_COMPUTE_32F_FAST_16BF) \
  VALUE(CUBLAS_COMPUTE_32F_FAST_TF32) VALUE(CUBLAS_COMPUTE_64F) VALUE(CUBLAS_COMPUTE_64F_PEDANTIC) \
  VALUE(CUBLAS_COMPUTE_32I) VALUE(CUBLAS_COMPUTE_32I_PEDANTIC) VALUE(CUBLAS_GEMM_DEFAULT) \
  VALUE(CUBLAS_GEMM_ALGO0) VALUE(CUBLAS_GEMM_ALGO23) VALUE(CUBLAS_GEMM_DEFAULT_TENSOR_OP) \
  VALUE(CUBLAS_GEMM_ALGO0_TENSOR_OP) VALUE(CUBLAS_GEMM_ALGO15_TENSOR_OP) VALUE(CURAND_RNG_PSEUDO_DEFAULT) \
  VALUE(CURAND_RNG_PSEUDO_XORWOW) VALUE(CURAND_RNG_PSEUDO_MRG32K3A) VALUE(CURAND_RNG_PSEUDO_PHILOX4_32_10) \
  VALUE(CURAND_ORDERING_PSEUDO_BEST) \
  VALUE(CURAND_ORDERING_PSEUDO_DEFAULT) VALUE(CURAND_ORDERING_PSEUDO_SEEDED) VALUE(CURAND_ORDERING_PSEUDO_LEGACY) \
  VALUE(CURAND_ORDERING_PSEUDO_DYNAMIC) VALUE(CURAND_ORDERING_QUASI_DEFAULT) VALUE(CUDA_R_32F) \
  VALUE(CUDA_R_64F) VALUE(CUDA_R_16F) VALUE(CUDA_R_8I) \
  VALUE(CUDA_C_32F) VALUE(CUDA_C_64F) VALUE(CUDA_C_16F) \
  VALUE(CUDA_C_8I) VALUE(CUDA_R_8U) VALUE(CUDA_C_8U) \
  VALUE(CUDA_R_32I) VALUE(CUDA_C_32I) VALUE(CUDA_R_32U) \
  VALUE(CUDA_C_32U) VALUE(CUDA_R_16BF) VALUE(CUDA_C_16BF) \
  VALUE(cudaStreamDefault) VALUE(cudaStreamNonBlocking) VALUE(cudaEventDefault) \
  VALUE(cudaEventBlockingSync) VALUE(cudaEventDisableTiming) VALUE(cudaHostAllocDefault) \
  VALUE(cudaHostAllocPortable) VALUE(cudaHostAllocMapped) VALUE(cudaHostAllocWriteCombined) \
  VALUE(cudaHostRegisterDefault) VALUE(cudaHostRegisterPortable) VALUE(cudaHostRegisterMapped) \
  VALUE(cudaHostRegisterIoMemory) VALUE(cudaHostRegisterReadOnly) VALUE(cudaMemAttachGlobal) \
  VALUE(cudaMemAttachHost) VALUE(cudaOccupancyDefault) VALUE(cudaOccupancyDisableCachingOverride) \
  VALUE(cudaCpuDeviceId) VALUE(cudaInvalidDeviceId) \
  VALUE(CUBLASLT_POINTER_MODE_HOST) VALUE(CUBLASLT_POINTER_MODE_DEVICE) VALUE(CUBLASLT_POINTER_MODE_DEVICE_VECTOR) \
  VALUE(CUBLASLT_POINTER_MODE_ALPHA_DEVICE_VECTOR_BETA_ZERO) VALUE(CUBLASLT_POINTER_MODE_ALPHA_DEVICE_VECTOR_BETA_HOST) VALUE(CUBLASLT_ORDER_COL) \
  VALUE(CUBLASLT_ORDER_ROW) VALUE(CUBLASLT_ORDER_COL32) VALUE(CUBLASLT_ORDER_COL4_4R2_8C) \
  VALUE(CUBLASLT_ORDER_COL32_2R_4R4) VALUE(CUBLASLT_MATRIX_LAYOUT_TYPE) VALUE(CUBLASLT_MATRIX_LAYOUT_ORDER) \
  VALUE(CUBLASLT_MATRIX_LAYOUT_ROWS) VALUE(CUBLASLT_MATRIX_LAYOUT_COLS) VALUE(CUBLASLT_MATRIX_LAYOUT_LD) \
  VALUE(CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT) VALUE(CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET) VALUE(CUBLASLT_MATRIX_LAYOUT_PLANE_OFFSET) \
  VALUE(CUBLASLT_MATRIX_LAYOUT_BATCH_MODE) VALUE(CUBLASLT_MATMUL_DESC_COMPUTE_TYPE) VALUE(CUBLASLT_MATMUL_DESC_SCALE_TYPE) \
  VALUE(CUBLASLT_MATMUL_DESC_POINTER_MODE) VALUE(CUBLASLT_MATMUL_DESC_TRANSA) VALUE(CUBLASLT_MATMUL_DESC_TRANSB) \
  VALUE(CUBLASLT_MATMUL_DESC_TRANSC) VALUE(CUBLASLT_MATMUL_DESC_FILL_MODE) VALUE(CUBLASLT_MATMUL_DESC_EPILOGUE) \
  VALUE(CUBLASLT_MATMUL_DESC_BIAS_POINTER) VALUE(CUBLASLT_MATMUL_DESC_BIAS_BATCH_STRIDE) VALUE(CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_POINTER) \
  VALUE(CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_LD) VALUE(CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_BATCH_STRIDE) VALUE(CUBLASLT_MATMUL_DESC_ALPHA_VECTOR_BATCH_STRIDE) \
  VALUE(CUBLASLT_MATMUL_DESC_SM_COUNT_TARGET) VALUE(CUBLASLT_MATMUL_DESC_A_SCALE_POINTER) VALUE(CUBLASLT_MATMUL_DESC_B_SCALE_POINTER) \
  VALUE(CUBLASLT_MATMUL_DESC_C_SCALE_POINTER) VALUE(CUBLASLT_MATMUL_DESC_D_SCALE_POINTER) VALUE(CUBLASLT_MATMUL_DESC_AMAX_D_POINTER) \
  VALUE(CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_DATA_TYPE) VALUE(CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_SCALE_POINTER) VALUE(CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_AMAX_POINTER) \
  VALUE(CUBLASLT_MATMUL_DESC_FAST_ACCUM) VALUE(CUBLASLT_MATMUL_DESC_BIAS_DATA_TYPE) VALUE(CUBLASLT_MATMUL_DESC_A_SCALE_MODE) \
  VALUE(CUBLASLT_MATMUL_DESC_B_SCALE_MODE) VALUE(CUBLASLT_MATMUL_DESC_C_SCALE_MODE) VALUE(CUBLASLT_MATMUL_DESC_D_SCALE_MODE) \
  VALUE(CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_SCALE_MODE) VALUE(CUBLASLT_MATMUL_DESC_D_OUT_SCALE_POINTER) VALUE(CUBLASLT_MATMUL_DESC_D_OUT_SCALE_MODE) \
  VALUE(CUBLASLT_EPILOGUE_DEFAULT) VALUE(CUBLASLT_EPILOGUE_RELU) VALUE(CUBLASLT_EPILOGUE_RELU_AUX) \
  VALUE(CUBLASLT_EPILOGUE_BIAS) VALUE(CUBLASLT_EPILOGUE_RELU_BIAS) VALUE(CUBLASLT_EPILOGUE_RELU_AUX_BIAS) \
  VALUE(CUBLASLT_EPILOGUE_DRELU) VALUE(CUBLASLT_EPILOGUE_DRELU_BGRAD) VALUE(CUBLASLT_EPILOGUE_GELU) \
  VALUE(CUBLASLT_EPILOGUE_GELU_AUX) VALUE(CUBLASLT_EPILOGUE_GELU_BIAS) VALUE(CUBLASLT_EPILOGUE_GELU_AUX_BIAS) \
  VALUE(CUBLASLT_EPILOGUE_DGELU) VALUE(CUBLASLT_EPILOGUE_DGELU_BGRAD) VALUE(CUBLASLT_EPILOGUE_BGRADA) \
  VALUE(CUBLASLT_EPILOGUE_BGRADB) VALUE(CUBLASLT_SEARCH_BEST_FIT) VALUE(CUBLASLT_SEARCH_LIMITED_BY_ALGO_ID) \
  VALUE(CUBLASLT_REDUCTION_SCHEME_NONE) VALUE(CUBLASLT_REDUCTION_SCHEME_INPLACE) VALUE(CUBLASLT_REDUCTION_SCHEME_COMPUTE_TYPE) \
  VALUE(CUBLASLT_REDUCTION_SCHEME_OUTPUT_TYPE) VALUE(CUBLASLT_REDUCTION_SCHEME_MASK) VALUE(CUBLASLT_MATMUL_PREF_SEARCH_MODE) \
  VALUE(CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES) VALUE(CUBLASLT_MATMUL_PREF_REDUCTION_SCHEME_MASK) VALUE(CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_A_BYTES) \
  VALUE(CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_B_BYTES) VALUE(CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_C_BYTES) VALUE(CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_D_BYTES) \
  VALUE(CUBLASLT_MATMUL_PREF_MAX_WAVES_COUNT) VALUE(CUBLASLT_MATMUL_PREF_IMPL_MASK) \

/* The error codes, for their names and texts. */
#define ERRORS(ERROR) \
  ERROR(cudaSuccess) ERROR(cudaErrorInvalidValue) ERROR(cudaErrorMemoryAllocation) \
  ERROR(cudaErrorInitializationError) ERROR(cudaErrorInvalidConfiguration) ERROR(cudaErrorInvalidPitchValue) \
  ERROR(cudaErrorInvalidSymbol) ERROR(cudaErrorInvalidHostPointer) ERROR(cudaErrorInvalidDevicePointer) \
  ERROR(cudaErrorInvalidMemcpyDirection) ERROR(cudaErrorNotYetImplemented) ERROR(cudaErrorInsufficientDriver) \
  ERROR(cudaErrorDevicesUnavailable) ERROR(cudaErrorMissingConfiguration) ERROR(cudaErrorInvalidDeviceFunction) \
  ERROR(cudaErrorNoDevice) ERROR(cudaErrorInvalidDevice) ERROR(cudaErrorInvalidKernelImage) \
  ERROR(cudaErrorNoKernelImageForDevice) ERROR(cudaErrorUnsupportedLimit) ERROR(cudaErrorPeerAccessUnsupported) ERROR(cudaErrorInvalidResourceHandle) \
  ERROR(cudaErrorIllegalState) ERROR(cudaErrorSymbolNotFound) ERROR(cudaErrorNotReady) \
  ERROR(cudaErrorIllegalAddress) ERROR(cudaErrorLaunchOutOfResources) ERROR(cudaErrorLaunchTimeout) \
  ERROR(cudaErrorPeerAccessAlreadyEnabled) ERROR(cudaErrorPeerAccessNotEnabled) ERROR(cudaErrorContextIsDestroyed) \
  ERROR(cudaErrorAssert) ERROR(cudaErrorHostMemoryAlreadyRegistered) ERROR(cudaErrorHostMemoryNotRegistered) \
  ERROR(cudaErrorHardwareStackError) ERROR(cudaErrorIllegalInstruction) ERROR(cudaErrorMisalignedAddress) \
  ERROR(cudaErrorInvalidAddressSpace) ERROR(cudaErrorInvalidPc) ERROR(cudaErrorLaunchFailure) \
  ERROR(cudaErrorCooperativeLaunchTooLarge) ERROR(cudaErrorNotPermitted) ERROR(cudaErrorNotSupported) \
  ERROR(cudaErrorStreamCaptureUnsupported) ERROR(cudaErrorUnknown) \

/* The struct and union members whose byte offsets are compared, as a list macro: FIELD is the name
   of another macro, applied to each (type, member) pair. Offsets catch what a size can't: swapping
   the two ints major and minor leaves sizeof(struct cudaDeviceProp) as it was but changes both of
   their lines. A member that a header lacks stops the build instead of giving a different line.
   Types without a typedef keep their struct tag, which C requires and C++ accepts. The last entry
   also ends in a backslash, so the empty line after it is what closes the macro; without it the
   next #define would be swallowed. */
#define FIELDS(FIELD) \
  FIELD(struct cudaDeviceProp, name) \
  FIELD(struct cudaDeviceProp, uuid) \
  FIELD(struct cudaDeviceProp, luid) \
  FIELD(struct cudaDeviceProp, luidDeviceNodeMask) \
  FIELD(struct cudaDeviceProp, totalGlobalMem) \
  FIELD(struct cudaDeviceProp, sharedMemPerBlock) \
  FIELD(struct cudaDeviceProp, regsPerBlock) \
  FIELD(struct cudaDeviceProp, warpSize) \
  FIELD(struct cudaDeviceProp, memPitch) \
  FIELD(struct cudaDeviceProp, maxThreadsPerBlock) \
  FIELD(struct cudaDeviceProp, maxThreadsDim) \
  FIELD(struct cudaDeviceProp, maxGridSize) \
  FIELD(struct cudaDeviceProp, totalConstMem) \
  FIELD(struct cudaDeviceProp, major) \
  FIELD(struct cudaDeviceProp, minor) \
  FIELD(struct cudaDeviceProp, textureAlignment) \
  FIELD(struct cudaDeviceProp, texturePitchAlignment) \
  FIELD(struct cudaDeviceProp, multiProcessorCount) \
  FIELD(struct cudaDeviceProp, integrated) \
  FIELD(struct cudaDeviceProp, canMapHostMemory) \
  FIELD(struct cudaDeviceProp, maxTexture1D) \
  FIELD(struct cudaDeviceProp, maxTexture1DMipmap) \
  FIELD(struct cudaDeviceProp, maxTexture2D) \
  FIELD(struct cudaDeviceProp, maxTexture2DMipmap) \
  FIELD(struct cudaDeviceProp, maxTexture2DLinear) \
  FIELD(struct cudaDeviceProp, maxTexture2DGather) \
  FIELD(struct cudaDeviceProp, maxTexture3D) \
  FIELD(struct cudaDeviceProp, maxTexture3DAlt) \
  FIELD(struct cudaDeviceProp, maxTextureCubemap) \
  FIELD(struct cudaDeviceProp, maxTexture1DLayered) \
  FIELD(struct cudaDeviceProp, maxTexture2DLayered) \
  FIELD(struct cudaDeviceProp, maxTextureCubemapLayered) \
  FIELD(struct cudaDeviceProp, maxSurface1D) \
  FIELD(struct cudaDeviceProp, maxSurface2D) \
  FIELD(struct cudaDeviceProp, maxSurface3D) \
  FIELD(struct cudaDeviceProp, maxSurface1DLayered) \
  FIELD(struct cudaDeviceProp, maxSurface2DLayered) \
  FIELD(struct cudaDeviceProp, maxSurfaceCubemap) \
  FIELD(struct cudaDeviceProp, maxSurfaceCubemapLayered) \
  FIELD(struct cudaDeviceProp, surfaceAlignment) \
  FIELD(struct cudaDeviceProp, concurrentKernels) \
  FIELD(struct cudaDeviceProp, ECCEnabled) \
  FIELD(struct cudaDeviceProp, pciBusID) \
  FIELD(struct cudaDeviceProp, pciDeviceID) \
  FIELD(struct cudaDeviceProp, pciDomainID) \
  FIELD(struct cudaDeviceProp, tccDriver) \
  FIELD(struct cudaDeviceProp, asyncEngineCount) \
  FIELD(struct cudaDeviceProp, unifiedAddressing) \
  FIELD(struct cudaDeviceProp, memoryBusWidth) \
  FIELD(struct cudaDeviceProp, l2CacheSize) \
  FIELD(struct cudaDeviceProp, persistingL2CacheMaxSize) \
  FIELD(struct cudaDeviceProp, maxThreadsPerMultiProcessor) \
  FIELD(struct cudaDeviceProp, streamPrioritiesSupported) \
  FIELD(struct cudaDeviceProp, globalL1CacheSupported) \
  FIELD(struct cudaDeviceProp, localL1CacheSupported) \
  FIELD(struct cudaDeviceProp, sharedMemPerMultiprocessor) \
  FIELD(struct cudaDeviceProp, regsPerMultiprocessor) \
  FIELD(struct cudaDeviceProp, managedMemory) \
  FIELD(struct cudaDeviceProp, isMultiGpuBoard) \
  FIELD(struct cudaDeviceProp, multiGpuBoardGroupID) \
  FIELD(struct cudaDeviceProp, hostNativeAtomicSupported) \
  FIELD(struct cudaDeviceProp, pageableMemoryAccess) \
  FIELD(struct cudaDeviceProp, concurrentManagedAccess) \
  FIELD(struct cudaDeviceProp, computePreemptionSupported) \
  FIELD(struct cudaDeviceProp, canUseHostPointerForRegisteredMem) \
  FIELD(struct cudaDeviceProp, cooperativeLaunch) \
  FIELD(struct cudaDeviceProp, sharedMemPerBlockOptin) \
  FIELD(struct cudaDeviceProp, pageableMemoryAccessUsesHostPageTables) \
  FIELD(struct cudaDeviceProp, directManagedMemAccessFromHost) \
  FIELD(struct cudaDeviceProp, maxBlocksPerMultiProcessor) \
  FIELD(struct cudaDeviceProp, accessPolicyMaxWindowSize) \
  FIELD(struct cudaDeviceProp, reservedSharedMemPerBlock) \
  FIELD(struct cudaDeviceProp, hostRegisterSupported) \
  FIELD(struct cudaDeviceProp, sparseCudaArraySupported) \
  FIELD(struct cudaDeviceProp, hostRegisterReadOnlySupported) \
  FIELD(struct cudaDeviceProp, timelineSemaphoreInteropSupported) \
  FIELD(struct cudaDeviceProp, memoryPoolsSupported) \
  FIELD(struct cudaDeviceProp, gpuDirectRDMASupported) \
  FIELD(struct cudaDeviceProp, gpuDirectRDMAFlushWritesOptions) \
  FIELD(struct cudaDeviceProp, gpuDirectRDMAWritesOrdering) \
  FIELD(struct cudaDeviceProp, memoryPoolSupportedHandleTypes) \
  FIELD(struct cudaDeviceProp, deferredMappingCudaArraySupported) \
  FIELD(struct cudaDeviceProp, ipcEventSupported) \
  FIELD(struct cudaDeviceProp, clusterLaunch) \
  FIELD(struct cudaDeviceProp, unifiedFunctionPointers) \
  FIELD(struct cudaDeviceProp, deviceNumaConfig) \
  FIELD(struct cudaDeviceProp, deviceNumaId) \
  FIELD(struct cudaDeviceProp, mpsEnabled) \
  FIELD(struct cudaDeviceProp, hostNumaId) \
  FIELD(struct cudaDeviceProp, gpuPciDeviceID) \
  FIELD(struct cudaDeviceProp, gpuPciSubsystemID) \
  FIELD(struct cudaDeviceProp, hostNumaMultinodeIpcSupported) \
  FIELD(struct cudaDeviceProp, reserved) \
  FIELD(struct cudaPointerAttributes, type) \
  FIELD(struct cudaPointerAttributes, device) \
  FIELD(struct cudaPointerAttributes, devicePointer) \
  FIELD(struct cudaPointerAttributes, hostPointer) \
  FIELD(struct cudaPointerAttributes, reserved) \
  FIELD(struct cudaFuncAttributes, sharedSizeBytes) \
  FIELD(struct cudaFuncAttributes, constSizeBytes) \
  FIELD(struct cudaFuncAttributes, localSizeBytes) \
  FIELD(struct cudaFuncAttributes, maxThreadsPerBlock) \
  FIELD(struct cudaFuncAttributes, numRegs) \
  FIELD(struct cudaFuncAttributes, ptxVersion) \
  FIELD(struct cudaFuncAttributes, binaryVersion) \
  FIELD(struct cudaFuncAttributes, cacheModeCA) \
  FIELD(struct cudaFuncAttributes, maxDynamicSharedSizeBytes) \
  FIELD(struct cudaFuncAttributes, preferredShmemCarveout) \
  FIELD(struct cudaFuncAttributes, clusterDimMustBeSet) \
  FIELD(struct cudaFuncAttributes, requiredClusterWidth) \
  FIELD(struct cudaFuncAttributes, requiredClusterHeight) \
  FIELD(struct cudaFuncAttributes, requiredClusterDepth) \
  FIELD(struct cudaFuncAttributes, clusterSchedulingPolicyPreference) \
  FIELD(struct cudaFuncAttributes, nonPortableClusterSizeAllowed) \
  FIELD(struct cudaFuncAttributes, reserved) \
  FIELD(struct cudaMemcpy3DParms, srcArray) \
  FIELD(struct cudaMemcpy3DParms, srcPos) \
  FIELD(struct cudaMemcpy3DParms, srcPtr) \
  FIELD(struct cudaMemcpy3DParms, dstArray) \
  FIELD(struct cudaMemcpy3DParms, dstPos) \
  FIELD(struct cudaMemcpy3DParms, dstPtr) \
  FIELD(struct cudaMemcpy3DParms, extent) \
  FIELD(struct cudaMemcpy3DParms, kind) \
  FIELD(struct cudaPitchedPtr, ptr) \
  FIELD(struct cudaPitchedPtr, pitch) \
  FIELD(struct cudaPitchedPtr, xsize) \
  FIELD(struct cudaPitchedPtr, ysize) \
  FIELD(struct cudaChannelFormatDesc, x) \
  FIELD(struct cudaChannelFormatDesc, w) \
  FIELD(struct cudaChannelFormatDesc, f) \
  FIELD(struct cudaExtent, width) \
  FIELD(struct cudaExtent, height) \
  FIELD(struct cudaExtent, depth) \
  FIELD(struct cudaPos, x) \
  FIELD(struct cudaPos, y) \
  FIELD(struct cudaPos, z) \
  FIELD(struct cudaMemLocation, type) \
  FIELD(struct cudaMemLocation, id) \
  FIELD(cudaLaunchConfig_t, gridDim) \
  FIELD(cudaLaunchConfig_t, blockDim) \
  FIELD(cudaLaunchConfig_t, dynamicSmemBytes) \
  FIELD(cudaLaunchConfig_t, stream) \
  FIELD(cudaLaunchConfig_t, attrs) \
  FIELD(cudaLaunchConfig_t, numAttrs) \
  FIELD(cudaLaunchAttribute, id) \
  FIELD(cudaLaunchAttribute, val) \
  FIELD(cudaLaunchAttributeValue, pad) \
  FIELD(cudaLaunchAttributeValue, cooperative) \
  FIELD(cudaLaunchAttributeValue, clusterDim) \
  FIELD(cudaLaunchAttributeValue, programmaticStreamSerializationAllowed) \
  FIELD(cudaLaunchAttributeValue, programmaticEvent) \
  FIELD(cudaLaunchAttributeValue, priority) \
  FIELD(dim3, x) \
  FIELD(dim3, y) \
  FIELD(dim3, z) \
  FIELD(cublasLtMatmulHeuristicResult_t, algo) \
  FIELD(cublasLtMatmulHeuristicResult_t, workspaceSize) \
  FIELD(cublasLtMatmulHeuristicResult_t, state) \
  FIELD(cublasLtMatmulHeuristicResult_t, wavesCount) \
  FIELD(cublasLtMatmulHeuristicResult_t, reserved) \

/* The types whose size and alignment are compared; each entry gives two lines. A type has to be
   complete here, since PRINT_TYPE takes its sizeof and declares a member of it. Handles such as
   cudaStream_t and cublasHandle_t are pointers, so their lines give the size of a pointer and say
   nothing of what they point to. Enums are listed because their width decides how they are passed
   and how they sit in structs. A struct in FIELDS belongs here too: its size shows padding or
   members after the last listed offset. As with FIELDS, the empty line after the list ends the
   macro. */
#define TYPES(TYPE) \
  TYPE(struct cudaDeviceProp) \
  TYPE(struct cudaPointerAttributes) \
  TYPE(struct cudaFuncAttributes) \
  TYPE(struct cudaMemcpy3DParms) \
  TYPE(struct cudaPitchedPtr) \
  TYPE(struct cudaChannelFormatDesc) \
  TYPE(cudaIpcMemHandle_t) \
  TYPE(cudaIpcEventHandle_t) \
  TYPE(cudaTextureObject_t) \
  TYPE(cudaSurfaceObject_t) \
  TYPE(struct cudaExtent) \
  TYPE(struct cudaPos) \
  TYPE(struct cudaMemLocation) \
  TYPE(cudaLaunchConfig_t) \
  TYPE(cudaLaunchAttribute) \
  TYPE(cudaLaunchAttributeValue) \
  TYPE(dim3) \
  TYPE(cudaError_t) \
  TYPE(enum cudaMemcpyKind) \
  TYPE(enum cudaDeviceAttr) \
  TYPE(enum cudaFuncAttribute) \
  TYPE(enum cudaLaunchAttributeID) \
  TYPE(cublasStatus_t) \
  TYPE(cublasOperation_t) \
  TYPE(cublasComputeType_t) \
  TYPE(cublasGemmAlgo_t) \
  TYPE(cudaDataType) \
  TYPE(curandStatus_t) \
  TYPE(curandRngType_t) \
  TYPE(curandOrdering_t) \
  TYPE(cudaStream_t) \
  TYPE(cudaEvent_t) \
  TYPE(cublasHandle_t) \
  TYPE(curandGenerator_t) \
  TYPE(cublasLtHandle_t) \
  TYPE(cublasLtMatrixLayoutOpaque_t) \
  TYPE(cublasLtMatmulDescOpaque_t) \
  TYPE(cublasLtMatmulPreferenceOpaque_t) \
  TYPE(cublasLtMatmulAlgo_t) \
  TYPE(cublasLtMatmulHeuristicResult_t) \
  TYPE(cublasLtEpilogue_t) \
  TYPE(cublasLtOrder_t) \
  TYPE(cublasLtMatmulDescAttributes_t) \
  TYPE(cublasLtMatrixLayoutAttribute_t) \
  TYPE(cublasLtMatmulPreferenceAttributes_t) \
  TYPE(cublasLtPointerMode_t) \

/* One "value" line for an enumerator or a macro constant. The # operator takes the argument as it
   is spelled, before expansion, so a constant that is itself a #define still prints under its
   name: CUDA_IPC_HANDLE_SIZE gives "value CUDA_IPC_HANDLE_SIZE: 64". Passing the name through one
   more macro would expand it first and lose that. The cast gives printf the one type %lld expects,
   whether the constant is an int, an unsigned or an enum, and keeps the sign, so cudaCpuDeviceId
   prints as -1. The semicolon is part of the macro because the lists put nothing between their
   entries. */
#define PRINT_VALUE(name) printf("value %s: %lld\n", #name, (long long)(name));
/* Two lines for an error code, the runtime's name for it and its description: cudaSuccess gives
   "name cudaSuccess: cudaSuccess" and "text cudaSuccess: no error". The spelling before the colon
   comes from the list and the part after it from the runtime, so a wrong or missing entry in the
   runtime's own table shows up as a difference. The test splits at the first ": ", so a text may
   contain further colons, but a line break in it would split the entry. These are two bare
   statements, fit for the list in main; under an if without braces only the first would be
   conditional. */
#define PRINT_ERROR(code)                                                       \
  printf("name %s: %s\n", #code, cudaGetErrorName((cudaError_t)(code)));       \
  printf("text %s: %s\n", #code, cudaGetErrorString((cudaError_t)(code)));
/* One "offset" line for a member, keyed by the type as spelled in the list, so the key for a
   tagged struct includes the word struct: "offset struct cudaExtent.width: 0". Respelling a type
   therefore changes its key, which is harmless only while the programs being compared are all
   built from this same list. The members of cudaLaunchAttributeValue, a union, all lie at offset
   0, so their lines chiefly prove that the members exist. offsetof gives a size_t, hence %zu.
   Neither argument may contain a comma outside parentheses, as the preprocessor would take it for
   another argument. */
#define PRINT_FIELD(type, field) printf("offset %s.%s: %zu\n", #type, #field, offsetof(type, field));
/* Prints the size and then the alignment, the latter measured without an alignment operator, as
   C99 has none and C11 and C++11 spell theirs differently. The one-byte c sits at offset 0, so the
   compiler places t at the next offset its alignment allows, which is the alignment itself: for a
   type aligned to 4 bytes, three bytes of padding follow c and offsetof gives 4; for one aligned
   to 8, seven bytes follow and it gives 8. The braces give each expansion its own scope; without
   them the second entry of TYPES would define struct aligned again and fail to compile. */
#define PRINT_TYPE(type)                                      \
  {                                                           \
    struct aligned {                                          \
      char c;                                                 \
      type t;                                                 \
    };                                                        \
    printf("size %s: %zu\n", #type, sizeof(type));             \
    printf("align %s: %zu\n", #type, offsetof(struct aligned, t)); \
  }

/* Writes the whole table to standard output and judges nothing itself; the comparison is left to
   the test, which reads each line into a map keyed by what stands before the first ": ". The order
   of the lines therefore doesn't matter, but their keys do: an entry listed twice in one list
   gives a repeated key, which the test reports as a failure. Nothing else may be printed here,
   since a line without ": " fails the test and an extra key in one build alone makes the table
   sizes differ. The only runtime calls are the two that look up error names and texts. */
int main(void) {
  /* Each list macro gets the bare name of a printing macro. With no parenthesis after it, that
     name isn't expanded until the list's body has been substituted, when VALUE(cudaSuccess)
     becomes PRINT_VALUE(cudaSuccess) and then a printf. The result is a plain run of statements
     that bring their own semicolons, so none follows here. An error code found in both ENUMERATORS
     and ERRORS gives three lines, and their keys stay apart through the leading words value, name
     and text. A new constant, code, member or type needs only an entry in its list. The test also
     expects the toolkit's table to hold more than 400 entries. */
  ENUMERATORS(PRINT_VALUE)
  ERRORS(PRINT_ERROR)
  FIELDS(PRINT_FIELD)
  TYPES(PRINT_TYPE)
  /* A code no runtime knows. */
  printf("name unknown: %s\n", cudaGetErrorName((cudaError_t)12345));
  /* Both fallbacks are compared like any other entry, so the string for an unrecognised code has
     to match the toolkit's exactly, for the name as well as for the text. The cast is needed
     because this source is also built as C++, which doesn't convert an int to an enum implicitly
     as C does. The key says "unknown" where the listed codes have their own spelling, so it can't
     collide with a line from ERRORS. Both functions must return a string even for such a code,
     because %s with a null pointer is undefined. */
  printf("text unknown: %s\n", cudaGetErrorString((cudaError_t)12345));
  /* The test checks for status 0 before it relies on the table, so this means only that the
     program ran to its end, not that the values agree with another build's. */
  return 0;
}
