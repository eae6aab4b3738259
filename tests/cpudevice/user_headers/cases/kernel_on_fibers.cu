// A kernel whose warp function's result decides a loop, which keeps it on
// fibers: said in a warning by default, only with -v under --no-fiber-warnings.
__global__ void addWhileAnyNegative(int* data) {
  int value = data[threadIdx.x];
  while (__any_sync(0xffffffffu, value < 0)) value += 1;
  data[threadIdx.x] = value;
}
