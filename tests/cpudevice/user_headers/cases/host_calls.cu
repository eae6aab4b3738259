// A host function calls CALL, a function CUDA declares __device__ only:
// refused at its line, as nvcc refuses it (COMMA stands for a comma in -D).
#include <cooperative_groups.h>
#include <cstdio>

#define COMMA ,

__device__ int deviceOnly(int x) { return x + 1; }

int main() {
  unsigned word = 0xf0u;
  float x = 1.0f;
  int count = 0;
  CALL;
  std::printf("%u %g %d\n", word, x, count);
}
