// For the errors test: a kernel whose assert fails in one thread.
//   cpudevice_assert_probe plain | loops | fibers | 2d | template | ndebug | host
// prints "before" (left in the stdout buffer), the line of the assert,
// what the next synchronisation returns, what the calls after it return,
// and once the device is reset what a launch that passes returns. `ndebug`
// runs a kernel whose assert NDEBUG turned off; `host` fails the host's own.
//   cpudevice_assert_probe many plain | fibers | loops | all
// runs one block whose assert fails in several threads (in every one of
// its 1024 for `all`), and prints the line of the assert and what the next
// synchronisation returns.
#include <cstdio>
#include <cstring>
#include <vector>

#include <cuda_runtime.h>

// The build may define NDEBUG; these kernels want their asserts.
#undef NDEBUG
#include <assert.h>

constexpr int kPlainLine = __LINE__ + 3;
__global__ void checkPlain(const int* v, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) assert(v[i] >= 0);
}

// A barrier: compiled into thread loops.
constexpr int kLoopsLine = __LINE__ + 6;
__global__ void checkInLoops(const int* v) {
  __shared__ int index[32];
  index[threadIdx.x] = blockIdx.x * blockDim.x + threadIdx.x;
  __syncthreads();
  const int i = index[threadIdx.x];
  assert(v[i] >= 0);
}

// A barrier under a condition of threadIdx: run on fibers.
constexpr int kFibersLine = __LINE__ + 4;
__global__ void checkOnFibers(const int* v) {
  if (threadIdx.x < 32) __syncthreads();
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  assert(v[i] >= 0);
}

// Two-dimensional blocks and grid, in thread loops.
constexpr int kTwoDimensionalLine = __LINE__ + 7;
__global__ void checkIn2d(const int* v) {
  __shared__ int index[8];
  const int t = threadIdx.y * blockDim.x + threadIdx.x;
  index[t] = (blockIdx.y * gridDim.x + blockIdx.x) * blockDim.x * blockDim.y + t;
  __syncthreads();
  const int i = index[t];
  assert(v[i] >= 0);
}

// A kernel template with a barrier, in thread loops.
constexpr int kTemplateLine = __LINE__ + 7;
template <class T>
__global__ void checkTemplate(const T* v) {
  __shared__ T index[32];
  index[threadIdx.x] = static_cast<T>(blockIdx.x * blockDim.x + threadIdx.x);
  __syncthreads();
  const T i = index[threadIdx.x];
  assert(v[i] >= 0);
}

#define NDEBUG
#include <assert.h>

__global__ void checkTurnedOff([[maybe_unused]] const int* v) { assert(v[threadIdx.x] >= 0); }

namespace {

// The kernel of the mode, on 128 values of which the one at `bad` is negative.
void launch(const char* mode, const int* v) {
  if (std::strcmp(mode, "plain") == 0) checkPlain<<<4, 32>>>(v, 128);
  if (std::strcmp(mode, "loops") == 0) checkInLoops<<<4, 32>>>(v);
  if (std::strcmp(mode, "fibers") == 0) checkOnFibers<<<4, 32>>>(v);
  if (std::strcmp(mode, "2d") == 0) checkIn2d<<<dim3(2, 2), dim3(4, 2)>>>(v);
  if (std::strcmp(mode, "ndebug") == 0) checkTurnedOff<<<1, 128>>>(v);
  if (std::strcmp(mode, "template") == 0) checkTemplate<int><<<4, 32>>>(v);
}

int bad_index(const char* mode) {
  if (std::strcmp(mode, "plain") == 0) return 2 * 32 + 5;
  if (std::strcmp(mode, "loops") == 0) return 1 * 32 + 3;
  if (std::strcmp(mode, "fibers") == 0) return 3 * 32 + 7;
  if (std::strcmp(mode, "template") == 0) return 2 * 32 + 9;
  if (std::strcmp(mode, "2d") == 0) return 2 * 8 + 1 * 4 + 2;  // block (0,1), thread (2,1)
  return 0;
}

int line_of(const char* mode) {
  if (std::strcmp(mode, "plain") == 0) return kPlainLine;
  if (std::strcmp(mode, "loops") == 0) return kLoopsLine;
  if (std::strcmp(mode, "fibers") == 0) return kFibersLine;
  if (std::strcmp(mode, "template") == 0) return kTemplateLine;
  return kTwoDimensionalLine;
}

int* device_values(int bad) {
  std::vector<int> host(128, 1);
  if (bad >= 0) host[static_cast<std::size_t>(bad)] = -1;
  int* d = nullptr;
  cudaMalloc((void**)&d, host.size() * sizeof(int));
  cudaMemcpy(d, host.data(), host.size() * sizeof(int), cudaMemcpyHostToDevice);
  return d;
}

}  // namespace

#undef NDEBUG
#include <assert.h>

// One block whose threads at `bad` fail.
int several(const char* kind) {
  std::vector<int> host(1024, 1);
  int threads = 128, line = kPlainLine;
  const bool all = std::strcmp(kind, "all") == 0;
  if (all) threads = 1024;
  for (int i : {3, 31, 32, 77, 127}) host[static_cast<std::size_t>(i)] = -1;
  if (all) host.assign(host.size(), -1);
  int* d = nullptr;
  cudaMalloc((void**)&d, host.size() * sizeof(int));
  cudaMemcpy(d, host.data(), host.size() * sizeof(int), cudaMemcpyHostToDevice);
  if (std::strcmp(kind, "fibers") == 0) {
    checkOnFibers<<<1, threads>>>(d);
    line = kFibersLine;
  } else if (std::strcmp(kind, "loops") == 0) {
    checkInLoops<<<1, 32>>>(d);
    line = kLoopsLine;
  } else {
    checkPlain<<<1, threads>>>(d, threads);
  }
  std::printf("line=%d\n", line);
  std::printf("synchronize: %s\n", cudaGetErrorName(cudaDeviceSynchronize()));
  return 0;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "many") == 0) return several(argc > 2 ? argv[2] : "");
  std::printf("before\n");  // still in the buffer when the kernel fails
  if (std::strcmp(mode, "host") == 0) assert(argc < 0);
  launch(mode, device_values(bad_index(mode)));
  if (std::strcmp(mode, "ndebug") == 0) {
    std::printf("synchronize: %s\n", cudaGetErrorName(cudaDeviceSynchronize()));
    return 0;
  }
  std::printf("line=%d\n", line_of(mode));
  std::printf("synchronize: %s\n", cudaGetErrorName(cudaDeviceSynchronize()));
  void* p = nullptr;
  std::printf("malloc: %s\n", cudaGetErrorName(cudaMalloc(&p, 4)));
  std::printf("last: %s\n", cudaGetErrorName(cudaGetLastError()));
  cudaDeviceReset();
  launch(mode, device_values(-1));
  std::printf("after reset: %s\n", cudaGetErrorName(cudaDeviceSynchronize()));
  return 0;
}
