// A launch in a header's template, instantiated here with one argument too
// few for its kernel: the compiler's messages name the lines of the header
// and of this file.
#include "launch_templates.cuh"

int main() {
  float* data = nullptr;
  cudaMalloc(&data, block_size * sizeof(float));
  launchOver(block_size, fill<float>, data, 1.0f);
  return 0;
}
