// g++ compiles this file (an initialized variable-length array, a GNU
// extension) and clang does not: the translator says so in one warning.
#include <cstdio>

__global__ void scale(float* data) { data[threadIdx.x] *= 2; }

int main(int argc, char**) {
  int counts[argc + 1] = {};
  scale<<<1, 1>>>(nullptr);
  std::printf("%d\n", counts[0]);
}
