// A small program for the settings tests: reports what the CPU device
// makes of its environment, and exercises the calls the settings act on.
//   cpudevice_probe devices | threads | run | recurse LEVELS | stress THREADS ROUNDS | wide BLOCKS | queue
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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

// A barrier in a device function called through a pointer, which could
// reach any function: a kernel that calls it runs on fibers.
__device__ void wait_for_the_block() { __syncthreads(); }

__global__ void recurse(int* out, int levels) {
  void (*const wait)() = wait_for_the_block;
  __syncthreads();
  wait();  // the threads after the first go on on stacks of their own
  out[threadIdx.x] = deep(out, levels);
}

// Each block reverses its slice through shared memory.
__global__ void reverseBlocks(const int* in, int* out) {
  __shared__ int tile[128];
  const int base = blockIdx.x * blockDim.x;
  tile[threadIdx.x] = in[base + threadIdx.x];
  __syncthreads();  // the whole slice is in the tile before any thread reads it
  out[base + threadIdx.x] = tile[blockDim.x - 1 - threadIdx.x];
}

// Each block of 1024 threads reverses its slice, through a barrier in a
// device function called through a pointer: the kernel runs on fibers, a
// stack for every thread.
__global__ void reverseWide(const int* in, int* out) {
  __shared__ int tile[1024];
  void (*const wait)() = wait_for_the_block;
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  tile[threadIdx.x] = in[i];
  __syncthreads();
  wait();
  out[i] = tile[blockDim.x - 1 - threadIdx.x];
}

// Entries of the process's memory map.
int mappings() {
  FILE* f = fopen("/proc/self/maps", "r");
  if (f == nullptr) return -1;
  int lines = 0;
  for (int c = fgetc(f); c != EOF; c = fgetc(f)) lines += c == '\n';
  fclose(f);
  return lines;
}

// Prints the status of the launch and of the synchronisation, whether every
// block came out right, and how many memory map entries the process has.
int wide(int blocks) {
  const int n = blocks * 1024;
  std::vector<int> in(n), out(n, -1);
  for (int i = 0; i < n; ++i) in[i] = i;
  int *d_in = nullptr, *d_out = nullptr;
  if (cudaMalloc((void**)&d_in, n * sizeof(int)) != cudaSuccess ||
      cudaMalloc((void**)&d_out, n * sizeof(int)) != cudaSuccess) {
    printf("cudaMalloc failed\n");
    return 1;
  }
  cudaMemcpy(d_in, in.data(), n * sizeof(int), cudaMemcpyHostToDevice);
  reverseWide<<<blocks, 1024>>>(d_in, d_out);
  const cudaError_t launched = cudaGetLastError();
  const cudaError_t done = cudaDeviceSynchronize();
  cudaMemcpy(out.data(), d_out, n * sizeof(int), cudaMemcpyDeviceToHost);
  bool right = true;
  for (int i = 0; i < n; ++i) right = right && out[i] == in[i / 1024 * 1024 + 1023 - i % 1024];
  printf("%s %s right=%d maps=%d\n", cudaGetErrorName(launched), cudaGetErrorName(done), right, mappings());
  return 0;
}

// The first kernel holds its stream until as many launches as it waits for
// have been issued behind it, or until the count stops growing for a long
// while; it then writes the count it saw.
__global__ void holdUntilIssued(int* issued, int* seen, int wanted) {
  int last = -1;
  for (long unchanged = 0; unchanged < 200000000L;) {
    const int now = atomicAdd(issued, 0);
    if (now >= wanted) break;
    unchanged = now == last ? unchanged + 1 : 0;
    last = now;
  }
  *seen = atomicAdd(issued, 0);
}

__global__ void nothing() {}

// How many launches the host can issue while the stream is held: a GPU's
// queue holds about a thousand, then the host waits.
int queue() {
  int *issued = nullptr, *seen = nullptr;
  cudaHostAlloc((void**)&issued, sizeof(int), cudaHostAllocMapped);
  cudaMalloc((void**)&seen, sizeof(int));
  *issued = 0;
  constexpr int launches = 4000;
  holdUntilIssued<<<1, 1>>>(issued, seen, launches);
  for (int i = 0; i < launches; ++i) {
    nothing<<<1, 1>>>();
    __atomic_fetch_add(issued, 1, __ATOMIC_RELEASE);
  }
  int result = 0;
  cudaMemcpy(&result, seen, sizeof(int), cudaMemcpyDeviceToHost);
  printf("%s issued=%d of %d\n", cudaGetErrorName(cudaDeviceSynchronize()), result, launches);
  return 0;
}

// One host thread of the stress: its rounds, each a kernel on copies of
// its own, checked. The probe's own memory may run out too (under an
// address space limit): that is a failure of the round, not of the CPU
// device.
void stress_thread(int t, int count, int rounds, std::atomic<int>& failures) {
  try {
    if (cudaSetDevice(t % count) != cudaSuccess) ++failures;
    constexpr int blocks = 64, n = blocks * 128;
    std::vector<int> in(n), out(n);
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < n; ++i) in[i] = i * (t + 1) + r;
      int *d_in = nullptr, *d_out = nullptr;
      cudaEvent_t done;
      bool ok = cudaMalloc((void**)&d_in, n * sizeof(int)) == cudaSuccess &&
                cudaMalloc((void**)&d_out, n * sizeof(int)) == cudaSuccess &&
                cudaEventCreate(&done) == cudaSuccess &&
                cudaMemcpy(d_in, in.data(), n * sizeof(int), cudaMemcpyHostToDevice) == cudaSuccess;
      reverseBlocks<<<blocks, 128>>>(d_in, d_out);
      ok = ok && cudaGetLastError() == cudaSuccess && cudaEventRecord(done, 0) == cudaSuccess &&
           cudaEventSynchronize(done) == cudaSuccess && cudaDeviceSynchronize() == cudaSuccess &&
           cudaMemcpy(out.data(), d_out, n * sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess;
      for (int i = 0; ok && i < n; ++i) ok = out[i] == in[i / 128 * 128 + 127 - i % 128];
      ok = ok && cudaEventDestroy(done) == cudaSuccess && cudaFree(d_in) == cudaSuccess &&
           cudaFree(d_out) == cudaSuccess;
      if (!ok) ++failures;
    }
  } catch (const std::bad_alloc&) { ++failures; }
}

// Host threads that each drive a device of their own (or share them, when
// there are fewer devices) at the same time.
int stress(int threads, int rounds) {
  int count = 0;
  cudaGetDeviceCount(&count);
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    try {
      pool.emplace_back(stress_thread, t, count, rounds, std::ref(failures));
    } catch (const std::system_error&) {  // no room for the probe's own thread
      ++failures;
    }
  }
  for (auto& th : pool) th.join();
  printf("stress failures=%d\n", failures.load());
  return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (strcmp(argv[1], "stress") == 0 && argc == 4) return stress(atoi(argv[2]), atoi(argv[3]));
  if (strcmp(argv[1], "wide") == 0 && argc == 3) return wide(atoi(argv[2]));
  if (strcmp(argv[1], "queue") == 0) return queue();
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
