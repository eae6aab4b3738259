// Built with -include forced_header.h: clang parses it, and the kernel with
// its barrier is compiled into thread loops.
__global__ void scaleByTwiceExp(float* data) {
  __shared__ float tile[32];
  tile[threadIdx.x] = twiceExp(0.0f) * data[threadIdx.x];
  __syncthreads();
  data[threadIdx.x] = tile[31 - threadIdx.x];
}
