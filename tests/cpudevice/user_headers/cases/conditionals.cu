// Kernels with barriers whose bodies hold preprocessor conditionals: a
// barrier inside #ifdef, #if/#elif/#else around statements between barriers,
// a block #if 0 leaves out, a loop #pragma before a loop around a barrier,
// and __CUDACC__, which the driver defines. Built by the driver with and without -DSECOND_ROUND; prints how
// many elements came out wrong, kernel by kernel.
#include <cstdio>
#include <vector>

constexpr int block = 64;

#ifdef SECOND_ROUND
constexpr bool second_round = true;
#else
constexpr bool second_round = false;
#endif

// expect: thread loops
__global__ void barrierInIfdef(int* out) {
  __shared__ int s[block];
  const int t = threadIdx.x;
  s[t] = t;
  __syncthreads();
#ifdef SECOND_ROUND
  const int mirrored = s[block - 1 - t];
  __syncthreads();
  s[t] = 10 * mirrored;
  __syncthreads();
#endif
  out[t] = s[block - 1 - t];
}

// expect: thread loops
__global__ void branchesBetweenBarriers(int* out) {
  __shared__ int s[block];
  const int t = threadIdx.x;
#if defined(SECOND_ROUND) && !defined(NOT_DEFINED_ANYWHERE)
  s[t] = 2 * t;
#elif 0
  this line is no code
#else
  s[t] = 3 * t;
#endif
  __syncthreads();
#if 0
  __syncthreads();
  a block left out, not code either
#endif
#ifndef SECOND_ROUND
  const int scale = 5;
#else
  const int scale = 7;
#endif
  __syncthreads();
  out[t] = scale * s[block - 1 - t];
}

// expect: thread loops
__global__ void unrolledLoopAroundBarriers(int* out, int rounds) {
  __shared__ int s[block];
  const int t = threadIdx.x;
  int sum = 0;
#pragma unroll
  for (int r = 0; r < rounds; ++r) {
    s[t] = t + r;
    __syncthreads();
    sum += s[block - 1 - t];
#ifdef SECOND_ROUND
    sum += s[(t + 1) % block];
#endif
    __syncthreads();
  }
  out[t] = sum;
}

// expect: thread loops
__global__ void branchOnCudacc(int* out) {
  __shared__ int s[block];
  const int t = threadIdx.x;
#ifdef __CUDACC__
  s[t] = t;
#else
  s[t] = -1;
#endif
  __syncthreads();
  out[t] = s[block - 1 - t];
}

namespace {

int wrong_elements(void (*launch)(int*), int (*want)(int)) {
  int* d = nullptr;
  cudaMalloc(&d, block * sizeof(int));
  launch(d);
  std::vector<int> got(block, -1);
  cudaMemcpy(got.data(), d, block * sizeof(int), cudaMemcpyDeviceToHost);
  cudaFree(d);
  int wrong = 0;
  for (int t = 0; t < block; ++t) wrong += got[t] != want(t);
  return wrong;
}

constexpr int rounds = 4;

}  // namespace

int main() {
  struct Case {
    const char* name;
    void (*launch)(int*);
    int (*want)(int);
  };
  const Case cases[] = {
      {"barrierInIfdef", [](int* d) { barrierInIfdef<<<1, block>>>(d); },
       [](int t) { return second_round ? 10 * t : block - 1 - t; }},
      {"branchesBetweenBarriers", [](int* d) { branchesBetweenBarriers<<<1, block>>>(d); },
       [](int t) { return second_round ? 7 * 2 * (block - 1 - t) : 5 * 3 * (block - 1 - t); }},
      {"unrolledLoopAroundBarriers", [](int* d) { unrolledLoopAroundBarriers<<<1, block>>>(d, rounds); },
       [](int t) {
         int sum = 0;
         for (int r = 0; r < rounds; ++r)
           sum += (block - 1 - t + r) + (second_round ? (t + 1) % block + r : 0);
         return sum;
       }},
      {"branchOnCudacc", [](int* d) { branchOnCudacc<<<1, block>>>(d); },
       [](int t) { return block - 1 - t; }},
  };
  int wrong = 0;
  for (const Case& c : cases) {
    const int w = wrong_elements(c.launch, c.want);
    if (w != 0) std::printf("%s: %d wrong\n", c.name, w);
    wrong += w;
  }
  std::printf("%d wrong\n", wrong);
  return wrong == 0 ? 0 : 1;
}
