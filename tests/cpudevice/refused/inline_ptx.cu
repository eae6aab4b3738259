// Inline assembly in device code is PTX: refused at its line. The host
// function's assembly is the host's own and builds (HOST_ASSEMBLY_ONLY).
#include <cuda_runtime.h>

int hostFence() {
  asm volatile("" ::: "memory");
  return 0;
}

#if !defined(HOST_ASSEMBLY_ONLY)
__device__ unsigned laneId() {
  unsigned lane;
  asm volatile("mov.u32 %0, %%laneid;" : "=r"(lane));
  return lane;
}
#else
__device__ unsigned laneId() { return threadIdx.x % 32; }
#endif

__global__ void lanes(unsigned* out) { out[threadIdx.x] = laneId(); }

int main() {
  lanes<<<1, 32>>>(nullptr);
  return hostFence();
}
