// A kernel whose warp function keeps it on fibers: said in a warning by
// default, only with -v under --no-fiber-warnings.
__global__ void shiftInWarp(int* data) {
  const int value = data[threadIdx.x];
  __syncwarp();
  data[threadIdx.x] = value + 1;
}
