// Launches written in templates and macros of a header, each used with
// several kernels and types: the kernel as a template's parameter, a kernel
// template whose template arguments the launch deduces or names, overloaded
// kernels, a member of a class template, and a macro that launches a kernel
// template.
#pragma once

template <class T>
__global__ void fill(T* data, T value, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] = value;
}

template <class T>
__global__ void addTo(T* data, T value, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] += value;
}

// Overloads: the launch's arguments choose one.
__global__ void twice(float* data, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] *= 2.0f;
}
__global__ void twice(int* data, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] <<= 1;
}

// A block's sum into its first element, through shared memory: a kernel
// template with a barrier and a template parameter of its own.
// expect: thread loops
template <class T, int threads>
__global__ void blockSum(T* data) {
  __shared__ T partial[threads];
  partial[threadIdx.x] = data[blockIdx.x * threads + threadIdx.x];
  __syncthreads();
  if (threadIdx.x == 0) {
    T sum = 0;
    for (int k = 0; k < threads; ++k) sum += partial[k];
    data[blockIdx.x * threads] = sum;
  }
}

constexpr int block_size = 64;

inline int blocksFor(int n) { return (n + block_size - 1) / block_size; }

// The kernel as a parameter: a function pointer, its type deduced.
template <class Kernel, class... Args>
void launchOver(int n, Kernel kernel, Args... args) {
  kernel<<<blocksFor(n), block_size>>>(args...);
}

// A kernel template whose template argument the launch deduces.
template <class T>
void fillAll(T* data, T value, int n) {
  fill<<<blocksFor(n), block_size>>>(data, value, n);
}

// One the launch names, and overloads the launch chooses from.
template <class T>
void addAndDouble(T* data, T value, int n) {
  addTo<T><<<blocksFor(n), block_size>>>(data, value, n);
  twice<<<blocksFor(n), block_size>>>(data, n);
}

// A member of a class template, launching on a stream of its own.
template <class T, int threads = block_size>
struct Blocks {
  T* data;
  int blocks;
  void sum(cudaStream_t stream) { blockSum<T, threads><<<blocks, threads, 0, stream>>>(data); }
};

// A macro that launches a kernel template, the template argument deduced.
#define ADD_TO_ALL(data, value, n) addTo<<<blocksFor(n), block_size>>>((data), (value), (n))
