// Translation cases that build and run: `cases NAME` runs one and prints
// how many elements came out wrong.
#include <cstdio>
#include <cstring>

#include "shared_memory.cuh"

// clang-format off
#include "included_kernels.cu"
// clang-format on

template <typename T, int N>
__global__ void fillWith(T* data) {
  data[threadIdx.x] = N;
}

// A kernel template and its <<< on the next line of a macro, as a program
// written for nvcc has it.
#define FILL_ONE_BLOCK(KERNEL, T, N, data, stream) KERNEL<T, N><<<1, shared_block, 0, stream>>>(data)

namespace {

template <typename T>
struct Device {
  T* data = nullptr;
  explicit Device(const T* host) {
    cudaMalloc(&data, shared_block * sizeof(T));
    cudaMemcpy(data, host, shared_block * sizeof(T), cudaMemcpyHostToDevice);
  }
  ~Device() { cudaFree(data); }
  void read(T* host) const { cudaMemcpy(host, data, shared_block * sizeof(T), cudaMemcpyDeviceToHost); }
};

int sharedInHeader() {
  int ints[shared_block];
  float floats[shared_block];
  double doubles[shared_block];
  unsigned char bytes[shared_block];
  for (int i = 0; i < shared_block; ++i) {
    ints[i] = i;
    floats[i] = static_cast<float>(i);
    doubles[i] = i;
    bytes[i] = static_cast<unsigned char>(i);
  }
  Device<int> i(ints);
  Device<float> f(floats);
  Device<double> g(doubles);
  Device<unsigned char> b(bytes);
  reverseThroughDynamicShared<<<1, shared_block, shared_block * sizeof(int)>>>(i.data);
  halveThroughDynamicShared<<<1, shared_block, shared_block * sizeof(float)>>>(f.data);
  halveThroughDynamicShared<<<1, shared_block, shared_block * sizeof(double)>>>(g.data);
  bytesThroughDynamicShared<<<1, shared_block, shared_block>>>(b.data);
  i.read(ints);
  f.read(floats);
  g.read(doubles);
  b.read(bytes);
  int wrong = cudaGetLastError() == cudaSuccess ? 0 : shared_block;
  for (int k = 0; k < shared_block; ++k)
    wrong += ints[k] != shared_block - 1 - k || floats[k] != k / 2.0f || doubles[k] != k / 2.0 ||
             bytes[k] != k + 1;
  return wrong;
}

int namespaceSharedInHeader() {
  int host[shared_block];
  for (int k = 0; k < shared_block; ++k) host[k] = k;
  Device<int> d(host);
  rotateThroughScratch<<<1, shared_block, shared_block * sizeof(int)>>>(d.data);
  doubleThroughScratch<<<1, shared_block, shared_block * sizeof(int)>>>(d.data);
  d.read(host);
  int wrong = cudaGetLastError() == cudaSuccess ? 0 : shared_block;
  for (int k = 0; k < shared_block; ++k) wrong += host[k] != 2 * ((k + 1) % shared_block);
  return wrong;
}

int sharedInIncludedCu() {
  int host[shared_block];
  for (int k = 0; k < shared_block; ++k) host[k] = k;
  Device<int> d(host);
  sumPairsInShared<<<1, shared_block, shared_block * sizeof(int)>>>(d.data);
  d.read(host);
  int wrong = cudaGetLastError() == cudaSuccess ? 0 : shared_block;
  for (int k = 0; k < shared_block; ++k) wrong += host[k] != k + (k ^ 1);
  return wrong;
}

int launchOnTheNextLine() {
  int host[shared_block] = {};
  Device<int> d(host);
  cudaStream_t stream = nullptr;
  cudaStreamCreate(&stream);
  FILL_ONE_BLOCK(fillWith, int, 7, d.data, stream);
  cudaStreamSynchronize(stream);
  int wrong = 0;
  d.read(host);
  for (int k = 0; k < shared_block; ++k) wrong += host[k] != 7;
  fillWith<int, 8> /* the same, written out */
      <<<1, shared_block>>>(d.data);
  d.read(host);
  for (int k = 0; k < shared_block; ++k) wrong += host[k] != 8;
  cudaStreamDestroy(stream);
  return wrong + (cudaGetLastError() == cudaSuccess ? 0 : 1);
}

// Prints what a forgotten slot of a header kernel's shared array holds.
int forgottenSharedSlot() {
  int host[shared_block] = {};
  Device<int> d(host);
  readForgottenSlot<<<1, shared_block>>>(d.data);
  d.read(host);
  std::printf("forgotten slot holds %d\n", host[0]);
  return cudaGetLastError() == cudaSuccess ? 0 : 1;
}

struct Case {
  const char* name;
  int (*run)();
};
constexpr Case cases[] = {
    {"shared_in_header", sharedInHeader},           {"namespace_shared_in_header", namespaceSharedInHeader},
    {"shared_in_included_cu", sharedInIncludedCu},  {"launch_on_the_next_line", launchOnTheNextLine},
    {"forgotten_shared_slot", forgottenSharedSlot},
};

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : cases)
    if (argc == 2 && std::strcmp(argv[1], c.name) == 0) {
      std::printf("%d wrong\n", c.run());
      return 0;
    }
  std::fprintf(stderr, "usage: %s CASE\n", argv[0]);
  return 2;
}
