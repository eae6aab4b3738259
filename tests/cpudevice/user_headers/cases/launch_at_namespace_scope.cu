// A launch in the initializer of a variable at namespace scope, which nvcc
// accepts: it is queued during static initialisation, and main waits for it.
#include <cstdio>

__managed__ int written;

__global__ void write(int value) { written = value; }

int launched = (write<<<1, 1>>>(42), 1);

int main() {
  cudaDeviceSynchronize();
  std::printf("%d %d\n", launched, written);
}
