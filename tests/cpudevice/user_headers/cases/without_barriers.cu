// Kernels without barriers: one compiled into thread loops, its body one
// stretch; the others keep the runtime's loop, which calls them for each
// thread (a failed assert ends its thread alone, a call through a pointer
// may reach a barrier, a template's instantiations are its own).
#include <cassert>

__global__ void scaleRows(float* data, int width, int height, float by) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x >= width || y >= height) return;
  data[y * width + x] *= by;
}

__global__ void checkPositive(const int* data) { assert(data[blockIdx.x * blockDim.x + threadIdx.x] > 0); }

__device__ void twice(int* p) { *p *= 2; }
__device__ void (*step)(int*) = twice;

__global__ void callThrough(int* data) { step(data + threadIdx.x); }

template <typename T>
__global__ void fill(T* data, T value) {
  data[blockIdx.x * blockDim.x + threadIdx.x] = value;
}

void launchAll(float* f, int* i) {
  scaleRows<<<dim3(2, 2), dim3(16, 16)>>>(f, 20, 20, 2.0f);
  checkPositive<<<1, 32>>>(i);
  callThrough<<<1, 32>>>(i);
  fill<<<1, 32>>>(f, 1.0f);
}
