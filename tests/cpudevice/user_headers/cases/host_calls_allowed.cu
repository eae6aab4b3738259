// What host code may call and name in CUDA: __host__ __device__ functions,
// the math library, min and max, lambdas, the compiler's builtins (which
// the CPU device's headers use first), and a __device__ variable's
// address for the symbol calls. The kernel's barrier makes -v say how it runs.
#include <cmath>
#include <cstdio>

__device__ int counter;
__device__ float table[4];

__host__ __device__ inline int twice(int x) { return 2 * x; }
constexpr int cube(int x) { return x * x * x; }

__global__ void fill(float* out) {
  __shared__ float tile[32];
  tile[threadIdx.x] = __expf(0.0f) + twice(1);
  __syncthreads();
  out[threadIdx.x] = tile[31 - threadIdx.x];
}

int main() {
  void* address = nullptr;
  cudaGetSymbolAddress(&address, counter);
  size_t bytes = 0;
  cudaGetSymbolSize(&bytes, table);
  auto add = [](int a, int b) { return a + b; };
  const float s = sinf(0.5f) + expf(1.0f) + sqrtf(2.0f) + std::fabs(-1.0f) + powf(2.0f, 3.0f);
  const int m = max(1, 2) + min(3, 4) + twice(3) + cube(2) + add(1, 2) + __builtin_popcount(7u);
  std::printf("%g %d %zu %d\n", s, m, bytes, address != nullptr);
}
