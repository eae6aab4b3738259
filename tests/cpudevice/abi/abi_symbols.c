/* Every call the CPU device's runtime, cuBLAS (the handle interface),
   cuBLASLt and cuRAND offer, by the address of its symbol: compiled against the
   toolkit's headers, whose macros choose the symbols' names
   (cublasSgemm_v2_64 ...), the program links with the CPU device's
   libraries only if each one is there with C linkage. Prints "ok". */
#include <stdio.h>

#include <cublasLt.h>
#include <cublas_v2.h>
#include <cuda_profiler_api.h>
#include <cuda_runtime_api.h>
#include <curand.h>

/* Tests that a list of API functions exists by taking the address of each one. FUNCTIONS applies
   the macro it is given to each name, ADDRESS turns a name into a table entry, and functions
   collects the entries. A name the headers do not declare stops the compilation, so the list and
   the included headers must agree. main calls none of the listed functions; it counts null entries
   and reports. Function is only a common type to hold the addresses, and calling through it would
   first need a cast back to the real signature. */
typedef void (*Function)(void);

/* The list names each function once and leaves what to do with the name to the macro passed as
   FUNCTION, so FUNCTIONS(ADDRESS) becomes the entries of the table. To cover another function, add
   FUNCTION(name), keep the backslash at the line's end, and include the header that declares it.
   The last name has a backslash too, so the empty line after it is what ends the macro; without
   that line the definition of ADDRESS would be drawn into the list. The 64-bit forms are separate
   symbols and have entries of their own. */
#define FUNCTIONS(FUNCTION) \
    FUNCTION(cudaMalloc) FUNCTION(cudaFree) FUNCTION(cudaHostAlloc) \
    FUNCTION(cudaMallocHost) FUNCTION(cudaFreeHost) FUNCTION(cudaMemcpy) \
    FUNCTION(cudaMemset) FUNCTION(cudaMemcpyAsync) FUNCTION(cudaMemsetAsync) \
    FUNCTION(cudaMemcpy2D) FUNCTION(cudaMemcpy2DAsync) FUNCTION(cudaMalloc3D) \
    FUNCTION(cudaMemset3D) FUNCTION(cudaMemset3DAsync) FUNCTION(cudaMemcpy3D) \
    FUNCTION(cudaMemcpy3DAsync) FUNCTION(cudaMemcpyToSymbol) FUNCTION(cudaMemcpyFromSymbol) \
    FUNCTION(cudaMemcpyToSymbolAsync) FUNCTION(cudaMemcpyFromSymbolAsync) FUNCTION(cudaGetSymbolAddress) \
    FUNCTION(cudaGetSymbolSize) FUNCTION(cudaMallocPitch) FUNCTION(cudaMallocManaged) \
    FUNCTION(cudaMallocAsync) FUNCTION(cudaFreeAsync) FUNCTION(cudaMemPrefetchAsync) \
    FUNCTION(cudaMemAdvise) FUNCTION(cudaHostGetDevicePointer) FUNCTION(cudaHostRegister) \
    FUNCTION(cudaHostUnregister) FUNCTION(cudaMemGetInfo) FUNCTION(cudaPointerGetAttributes) \
    FUNCTION(cudaStreamCreate) FUNCTION(cudaStreamCreateWithFlags) FUNCTION(cudaStreamCreateWithPriority) \
    FUNCTION(cudaDeviceGetStreamPriorityRange) FUNCTION(cudaStreamDestroy) FUNCTION(cudaStreamSynchronize) \
    FUNCTION(cudaStreamQuery) FUNCTION(cudaStreamWaitEvent) FUNCTION(cudaLaunchHostFunc) FUNCTION(cudaStreamAddCallback) \
    FUNCTION(cudaLaunchKernel) FUNCTION(cudaLaunchCooperativeKernel) FUNCTION(cudaLaunchKernelExC) \
    FUNCTION(cudaDeviceSynchronize) FUNCTION(cudaDeviceReset) FUNCTION(cudaGetLastError) \
    FUNCTION(cudaPeekAtLastError) FUNCTION(cudaGetErrorString) FUNCTION(cudaGetErrorName) \
    FUNCTION(cudaEventCreate) FUNCTION(cudaEventCreateWithFlags) FUNCTION(cudaEventRecord) \
    FUNCTION(cudaEventSynchronize) FUNCTION(cudaEventQuery) FUNCTION(cudaEventElapsedTime) \
    FUNCTION(cudaEventDestroy) FUNCTION(cudaGetDeviceCount) FUNCTION(cudaGetDeviceProperties) \
    FUNCTION(cudaSetDevice) FUNCTION(cudaGetDevice) FUNCTION(cudaDeviceGetAttribute) \
    FUNCTION(cudaDriverGetVersion) FUNCTION(cudaRuntimeGetVersion) FUNCTION(cudaFuncSetAttribute) \
    FUNCTION(cudaFuncGetAttributes) FUNCTION(cudaFuncSetCacheConfig) FUNCTION(cudaOccupancyMaxActiveBlocksPerMultiprocessor) \
    FUNCTION(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags) FUNCTION(cudaOccupancyAvailableDynamicSMemPerBlock) FUNCTION(cudaDeviceCanAccessPeer) \
    FUNCTION(cudaDeviceEnablePeerAccess) FUNCTION(cudaDeviceDisablePeerAccess) FUNCTION(cudaProfilerStart) \
    FUNCTION(cudaMemset2D) FUNCTION(cudaMemset2DAsync) FUNCTION(cudaMemcpyPeer) \
    FUNCTION(cudaMemcpyPeerAsync) FUNCTION(cudaHostGetFlags) FUNCTION(cudaStreamAttachMemAsync) \
    FUNCTION(cudaStreamGetFlags) FUNCTION(cudaStreamGetPriority) FUNCTION(cudaStreamGetDevice) FUNCTION(cudaStreamGetId) \
    FUNCTION(cudaEventRecordWithFlags) FUNCTION(cudaChooseDevice) FUNCTION(cudaDeviceGetPCIBusId) \
    FUNCTION(cudaDeviceGetByPCIBusId) FUNCTION(cudaSetValidDevices) FUNCTION(cudaDeviceSetLimit) \
    FUNCTION(cudaDeviceGetLimit) FUNCTION(cudaDeviceSetCacheConfig) FUNCTION(cudaDeviceGetCacheConfig) \
    FUNCTION(cudaSetDeviceFlags) FUNCTION(cudaGetDeviceFlags) FUNCTION(cudaDeviceGetDefaultMemPool) \
    FUNCTION(cudaDeviceGetMemPool) FUNCTION(cudaMallocFromPoolAsync) FUNCTION(cudaMemPoolTrimTo) \
    FUNCTION(cudaProfilerStop) FUNCTION(cublasSetMatrix) FUNCTION(cublasGetMatrix) \
    FUNCTION(cublasSetVector) FUNCTION(cublasGetVector) FUNCTION(cublasSetMatrix_64) \
    FUNCTION(cublasGetMatrix_64) FUNCTION(cublasSetVector_64) FUNCTION(cublasGetVector_64) \
    FUNCTION(cublasCreate_v2) FUNCTION(cublasDestroy_v2) FUNCTION(cublasGetVersion_v2) \
    FUNCTION(cublasSetStream_v2) FUNCTION(cublasGetStream_v2) FUNCTION(cublasSetPointerMode_v2) \
    FUNCTION(cublasGetPointerMode_v2) FUNCTION(cublasSetMathMode) FUNCTION(cublasGetMathMode) \
    FUNCTION(cublasGetStatusName) FUNCTION(cublasGetStatusString) FUNCTION(cublasSaxpy_v2) \
    FUNCTION(cublasDaxpy_v2) FUNCTION(cublasSdot_v2) FUNCTION(cublasDdot_v2) \
    FUNCTION(cublasSnrm2_v2) FUNCTION(cublasDnrm2_v2) FUNCTION(cublasSscal_v2) \
    FUNCTION(cublasDscal_v2) FUNCTION(cublasSasum_v2) FUNCTION(cublasDasum_v2) \
    FUNCTION(cublasIsamax_v2) FUNCTION(cublasIdamax_v2) FUNCTION(cublasIsamin_v2) \
    FUNCTION(cublasIdamin_v2) FUNCTION(cublasScopy_v2) FUNCTION(cublasDcopy_v2) \
    FUNCTION(cublasSswap_v2) FUNCTION(cublasDswap_v2) FUNCTION(cublasSgemv_v2) \
    FUNCTION(cublasDgemv_v2) FUNCTION(cublasSger_v2) FUNCTION(cublasDger_v2) \
    FUNCTION(cublasSgemm_v2) FUNCTION(cublasDgemm_v2) FUNCTION(cublasSgemmStridedBatched) \
    FUNCTION(cublasDgemmStridedBatched) FUNCTION(cublasSgemmBatched) FUNCTION(cublasDgemmBatched) \
    FUNCTION(cublasStrsm_v2) FUNCTION(cublasDtrsm_v2) FUNCTION(cublasGemmEx) \
    FUNCTION(cublasGemmStridedBatchedEx) FUNCTION(cublasGemmBatchedEx) FUNCTION(cublasDotEx) \
    FUNCTION(cublasAxpyEx) FUNCTION(cublasNrm2Ex) FUNCTION(cublasScalEx) \
    FUNCTION(cublasSaxpy_v2_64) FUNCTION(cublasSdot_v2_64) FUNCTION(cublasSnrm2_v2_64) \
    FUNCTION(cublasSscal_v2_64) FUNCTION(cublasSasum_v2_64) FUNCTION(cublasScopy_v2_64) \
    FUNCTION(cublasSswap_v2_64) FUNCTION(cublasSgemv_v2_64) FUNCTION(cublasSger_v2_64) \
    FUNCTION(cublasSgemm_v2_64) FUNCTION(cublasSgemmStridedBatched_64) FUNCTION(cublasSgemmBatched_64) \
    FUNCTION(cublasStrsm_v2_64) FUNCTION(cublasDaxpy_v2_64) FUNCTION(cublasDdot_v2_64) \
    FUNCTION(cublasDnrm2_v2_64) FUNCTION(cublasDscal_v2_64) FUNCTION(cublasDasum_v2_64) \
    FUNCTION(cublasDcopy_v2_64) FUNCTION(cublasDswap_v2_64) FUNCTION(cublasDgemv_v2_64) \
    FUNCTION(cublasDger_v2_64) FUNCTION(cublasDgemm_v2_64) FUNCTION(cublasDgemmStridedBatched_64) \
    FUNCTION(cublasDgemmBatched_64) FUNCTION(cublasDtrsm_v2_64) FUNCTION(cublasGemmEx_64) \
    FUNCTION(cublasGemmStridedBatchedEx_64) FUNCTION(cublasGemmBatchedEx_64) FUNCTION(cublasDotEx_64) \
    FUNCTION(cublasAxpyEx_64) FUNCTION(cublasNrm2Ex_64) FUNCTION(cublasScalEx_64) \
    FUNCTION(cublasLtCreate) FUNCTION(cublasLtDestroy) FUNCTION(cublasLtGetStatusName) \
    FUNCTION(cublasLtGetStatusString) FUNCTION(cublasLtGetVersion) FUNCTION(cublasLtGetCudartVersion) \
    FUNCTION(cublasLtMatrixLayoutCreate) FUNCTION(cublasLtMatrixLayoutDestroy) FUNCTION(cublasLtMatrixLayoutSetAttribute) \
    FUNCTION(cublasLtMatrixLayoutGetAttribute) FUNCTION(cublasLtMatmulDescCreate) FUNCTION(cublasLtMatmulDescDestroy) \
    FUNCTION(cublasLtMatmulDescSetAttribute) FUNCTION(cublasLtMatmulDescGetAttribute) FUNCTION(cublasLtMatmulPreferenceCreate) \
    FUNCTION(cublasLtMatmulPreferenceDestroy) FUNCTION(cublasLtMatmulPreferenceSetAttribute) \
    FUNCTION(cublasLtMatmulPreferenceGetAttribute) FUNCTION(cublasLtMatmulAlgoGetHeuristic) FUNCTION(cublasLtMatmul) \
    FUNCTION(curandCreateGenerator) FUNCTION(curandCreateGeneratorHost) FUNCTION(curandDestroyGenerator) \
    FUNCTION(curandSetPseudoRandomGeneratorSeed) FUNCTION(curandSetGeneratorOffset) FUNCTION(curandSetGeneratorOrdering) \
    FUNCTION(curandGenerate) FUNCTION(curandGenerateUniform) FUNCTION(curandGenerateUniformDouble) \
    FUNCTION(curandGenerateNormal) FUNCTION(curandGenerateNormalDouble) FUNCTION(curandGenerateLogNormal) \
    FUNCTION(curandGenerateLogNormalDouble) \

/* The name is used without # or ##, so the preprocessor expands it first: where a header defines a
   listed name as a macro for another symbol, the address taken is that symbol's.
   FUNCTION(cudaMalloc) gives (Function) & cudaMalloc and a comma when the name is no macro. The
   comma is part of the entry because the list puts nothing between its names. The cast is needed
   because the signatures differ and one array holds them all. */
#define ADDRESS(name) (Function) & name,

/* The array takes its length from the list, so a new name needs no count to be changed. The last
   entry leaves a trailing comma, which C and C++ both accept in an initializer. */
static const Function functions[] = {FUNCTIONS(ADDRESS)};

int main(void) {
  size_t missing = 0;
  /* Each comparison adds 0 or 1, so missing ends as the number of null entries. A function linked
     in the usual way has a non-null address; a null could come from a weak symbol left undefined,
     which the linker lets through. */
  for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i) missing += functions[i] == NULL;
  if (missing == 0) printf("ok\n");
  /* A null entry gives status 1 and no output, so a caller can go by the status or by the ok line. */
  return missing == 0 ? 0 : 1;
}
