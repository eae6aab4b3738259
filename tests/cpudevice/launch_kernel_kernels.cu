// Kernels of another file, which launch_kernel_test.cu launches by address
// through cudaLaunchKernel: each file registers the kernels it defines.
#include <cuda_runtime.h>

namespace other_file {

__global__ void addOne(int* data, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] += 1;
}

}  // namespace other_file
