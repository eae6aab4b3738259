// A small program for the settings tests: reports what the CPU device
// makes of its environment, and exercises the calls the settings act on.
//   cpudevice_probe devices | threads | run | recurse LEVELS
#include <cstdio>
#include <cstring>

#include <cuda_runtime.h>

__global__ void fill(int* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = i;  // the last block overhangs
}

// Each level keeps a kilobyte on the stack.
__device__ int deep(volatile int* p, int n) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(n);
  return n == 0 ? *p : deep(p, n - 1) + pad[0];
}

__global__ void recurse(int* out, int levels) {
  __syncthreads();  // the threads after the first go on on stacks of their own
  out[threadIdx.x] = deep(out, levels);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (strcmp(argv[1], "recurse") == 0 && argc == 3) {
    int* d = nullptr;
    cudaMalloc((void**)&d, 64 * sizeof(int));
    cudaMemset(d, 0, 64 * sizeof(int));
    recurse<<<1, 64>>>(d, atoi(argv[2]));
    printf("%s\n", cudaGetErrorName(cudaDeviceSynchronize()));
    return 0;
  }
  if (strcmp(argv[1], "devices") == 0) {
    int count = 0;
    cudaGetDeviceCount(&count);
    for (int d = 0; d < count; ++d) {
      cudaDeviceProp p;
      cudaGetDeviceProperties(&p, d);
      printf("%d %s %d.%d uva=%d\n", d, p.name, p.major, p.minor, p.unifiedAddressing);
    }
    for (int a = 0; a < count; ++a)
      for (int b = 0; b < count; ++b) {
        int can = 0;
        cudaDeviceCanAccessPeer(&can, a, b);
        if (a != b && !can) printf("nopeer %d>%d\n", a, b);
      }
    return 0;
  }
  if (strcmp(argv[1], "threads") == 0) {
    cudaDeviceProp p;
    cudaGetDeviceProperties(&p, 0);
    printf("%d\n", p.multiProcessorCount);
    return 0;
  }
  // A fixed sequence of calls; prints each status (by name) as it goes.
  int* d = nullptr;
  int host[100] = {};
  const int n = 100;
  printf("cudaMalloc %s\n", cudaGetErrorName(cudaMalloc((void**)&d, n * sizeof(int))));
  printf("cudaMemcpy %s\n", cudaGetErrorName(cudaMemcpy(d, host, sizeof host, cudaMemcpyHostToDevice)));
  fill<<<(n + 31) / 32, 32>>>(d, n);
  printf("launch %s\n", cudaGetErrorName(cudaGetLastError()));
  printf("cudaDeviceSynchronize %s\n", cudaGetErrorName(cudaDeviceSynchronize()));
  printf("cudaMemcpy %s\n", cudaGetErrorName(cudaMemcpy(host, d, sizeof host, cudaMemcpyDeviceToHost)));
  printf("cudaMemcpy %s\n", cudaGetErrorName(cudaMemcpy(host, d, sizeof host, cudaMemcpyDeviceToHost)));
  printf("host[0]=%d host[5]=%d\n", host[0], host[5]);
  printf("cudaFree %s\n", cudaGetErrorName(cudaFree(d)));
  return 0;
}
