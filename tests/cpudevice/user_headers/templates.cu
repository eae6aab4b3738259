// Launches in the templates and macros of launch_templates.cuh, each used
// with several kernels and types. Prints how many elements are wrong.
#include <cstdio>

#include "launch_templates.cuh"

constexpr int n = 4 * block_size;

template <class T>
int wrongIn(const T* device, T expected, int count) {
  T host[n];
  cudaMemcpy(host, device, count * sizeof(T), cudaMemcpyDeviceToHost);
  int wrong = 0;
  for (int i = 0; i < count; ++i) wrong += host[i] != expected;
  return wrong;
}

int main() {
  float* f = nullptr;
  int* i = nullptr;
  double* d = nullptr;
  cudaMalloc(&f, n * sizeof(float));
  cudaMalloc(&i, n * sizeof(int));
  cudaMalloc(&d, n * sizeof(double));

  fillAll(f, 1.5f, n);                                // 1.5
  fillAll(i, 3, n);                                   // 3
  launchOver(n, fill<double>, d, 0.25, n);            // 0.25
  addAndDouble(f, 1.0f, n);                           // 5
  addAndDouble(i, 2, n);                              // 10
  launchOver<void (*)(float*, int)>(n, twice, f, n);  // 10
  launchOver(n, addTo<int>, i, 10, n);                // 20
  ADD_TO_ALL(i, 1, n);                                // 21
  ADD_TO_ALL(f, 0.5f, n);                             // 10.5
  ADD_TO_ALL(d, 0.75, n);                             // 1
  int wrong = wrongIn(f, 10.5f, n) + wrongIn(i, 21, n) + wrongIn(d, 1.0, n);

  cudaStream_t stream;
  cudaStreamCreate(&stream);
  Blocks<int>{i, n / block_size}.sum(stream);
  Blocks<double, 32>{d, n / 32}.sum(stream);
  cudaStreamSynchronize(stream);
  cudaStreamDestroy(stream);
  int sums[n];
  double dsums[n];
  cudaMemcpy(sums, i, sizeof sums, cudaMemcpyDeviceToHost);
  cudaMemcpy(dsums, d, sizeof dsums, cudaMemcpyDeviceToHost);
  for (int b = 0; b < n / block_size; ++b) wrong += sums[b * block_size] != 21 * block_size;
  for (int b = 0; b < n / 32; ++b) wrong += dsums[b * 32] != 32.0;
  if (cudaGetLastError() != cudaSuccess) wrong += n;

  cudaFree(f);
  cudaFree(i);
  cudaFree(d);
  std::printf("%d wrong\n", wrong);
  return 0;
}
