/* Calls of what the CPU device does not have, one of each family, each of
   which stops the build with one line naming it. With ONLY_NAMES the file
   names their types and calls none of them, and builds. */
#include <cuda_runtime_api.h>

int main(void) {
  cudaGraph_t graph = 0;
  cudaGraphExec_t exec = 0;
  cudaArray_t array = 0;
  struct cudaChannelFormatDesc format = {32, 0, 0, 0, cudaChannelFormatKindFloat};
  cudaTextureObject_t texture = 0;
  cudaIpcMemHandle_t handle;
  cudaExternalMemory_t external = 0;
  cudaMemPool_t pool = 0;
  void* p = 0;
  (void)graph, (void)exec, (void)array, (void)format, (void)texture, (void)handle, (void)external;
  (void)pool, (void)p;
#ifndef ONLY_NAMES
  cudaStreamBeginCapture(0, cudaStreamCaptureModeGlobal);
  cudaGraphLaunch(exec, 0);
  cudaMallocArray(&array, &format, 16, 16, 0);
  cudaCreateTextureObject(&texture, 0, 0, 0);
  cudaIpcGetMemHandle(&handle, p);
  cudaImportExternalMemory(&external, 0);
  cudaMemPoolCreate(&pool, 0);
#endif
  return 0;
}
