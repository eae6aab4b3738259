// A kernel whose warp function's result decides an if, which keeps it on
// fibers: said in a warning by default, only with -v under --no-fiber-warnings.
__global__ void addUnlessAnyNegative(int* data) {
  const int value = data[threadIdx.x];
  if (__any_sync(0xffffffffu, value < 0)) return;
  data[threadIdx.x] = value + 1;
}
