// More static shared memory than a block may have, the device function's
// counted with the kernel's: nvcc refuses it, and so does the CPU build.
#if !defined(AT_THE_LIMIT_ONLY)
__device__ float fromHelper() {
  __shared__ float extra[1024];
  extra[threadIdx.x] = 2.0f;
  return extra[threadIdx.x];
}

__global__ void tooMuchShared(float* out) {
  __shared__ float big[12 * 1024];  // 48K on its own
  big[threadIdx.x] = 1.0f;
  out[threadIdx.x] = big[threadIdx.x] + fromHelper();
}
#endif

// At the limit exactly: accepted.
__global__ void allTheSharedThereIs(float* out) {
  __shared__ float all[12 * 1024];
  all[threadIdx.x] = 1.0f;
  out[threadIdx.x] = all[threadIdx.x];
}
