// A fully connected layer of a neural network, trained on one sample: its
// forward pass (each output the sigmoid of a row of weights times the input
// plus a bias), then its outputs' errors and the update of the weights by
// gradient descent with momentum, for several epochs. The forward pass is a
// matrix-vector product over tiles of the input in shared memory, kRows
// outputs a block, each output's partial sums added by a block reduction.
#include <cuda_runtime.h>

#include <cstdio>

#include "twins.h"

namespace {

constexpr int kCols = 32;
constexpr int kRows = 8;
constexpr int kChunk = kCols * kRows;
// The learning rate is kRate / in, so that an epoch moves each output's sum by
// a fraction of its error whatever the input's length.
constexpr float kRate = 0.3f;
constexpr float kMomentum = 0.3f;

// expect: thread loops
__global__ void layerForward(const float* w, const float* x, const float* bias, float* y, int in, int out) {
  __shared__ float xs[kChunk];
  __shared__ float partial[kRows][kCols];
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int o = blockIdx.x * kRows + ty;
  const float* weights = w + static_cast<long>(o) * in;
  float sum = 0.0f;
  for (int base = 0; base < in; base += kChunk) {
    const int j = base + ty * kCols + tx;
    xs[ty * kCols + tx] = j < in ? x[j] : 0.0f;
    __syncthreads();  // the input's tile is in before it is used
    if (o < out)
      for (int k = tx; k < kChunk && base + k < in; k += kCols) sum += weights[base + k] * xs[k];
    __syncthreads();  // the tile is used before the next one overwrites it
  }
  partial[ty][tx] = sum;
  __syncthreads();  // every partial sum is in before they are added
  for (int stride = kCols / 2; stride > 0; stride /= 2) {
    if (tx < stride) partial[ty][tx] += partial[ty][tx + stride];
    __syncthreads();  // this level's sums are in before the next one adds them
  }
  if (tx == 0 && o < out) y[o] = 1.0f / (1.0f + expf(-(partial[ty][0] + bias[o])));
}

__global__ void layerErrors(const float* y, const float* target, float* delta, int out) {
  const int o = blockIdx.x * blockDim.x + threadIdx.x;
  if (o < out) delta[o] = y[o] * (1.0f - y[o]) * (target[o] - y[o]);
}

// expect: thread loops
__global__ void layerUpdate(float* w, float* previous, const float* x, const float* delta, float rate, int in,
                            int out) {
  __shared__ float xs[kCols];
  __shared__ float ds[kRows];
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int j = blockIdx.x * kCols + tx, o = blockIdx.y * kRows + ty;
  if (ty == 0) xs[tx] = j < in ? x[j] : 0.0f;
  if (tx == 0) ds[ty] = o < out ? delta[o] : 0.0f;
  __syncthreads();  // the tile's inputs and errors are in
  if (j < in && o < out) {
    const long k = static_cast<long>(o) * in + j;
    const float change = rate * ds[ty] * xs[tx] + kMomentum * previous[k];
    w[k] += change;
    previous[k] = change;
  }
}

void check(cudaError_t e, const char* what) {
  if (e != cudaSuccess) {
    std::fprintf(stderr, "%s: %s\n", what, cudaGetErrorString(e));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const twins::LayerSize size = twins::kLayer[twins::sizeIndex(argc, argv)];
  const int in = size.in, out = size.out;
  const std::size_t cells = static_cast<std::size_t>(in) * out;
  std::vector<float> w = twins::uniforms(cells, 8);
  for (float& v : w) v = (v - 0.5f) * 0.05f;
  const std::vector<float> x = twins::uniforms(in, 9), target = twins::uniforms(out, 10);
  std::vector<float> bias = twins::uniforms(out, 11);
  for (float& v : bias) v -= 0.5f;
  float *d_w, *d_previous, *d_x, *d_bias, *d_y, *d_target, *d_delta;
  check(cudaMalloc(&d_w, cells * sizeof(float)), "cudaMalloc");
  check(cudaMalloc(&d_previous, cells * sizeof(float)), "cudaMalloc");
  check(cudaMalloc(&d_x, in * sizeof(float)), "cudaMalloc");
  check(cudaMalloc(&d_bias, out * sizeof(float)), "cudaMalloc");
  check(cudaMalloc(&d_y, out * sizeof(float)), "cudaMalloc");
  check(cudaMalloc(&d_target, out * sizeof(float)), "cudaMalloc");
  check(cudaMalloc(&d_delta, out * sizeof(float)), "cudaMalloc");
  check(cudaMemcpy(d_w, w.data(), cells * sizeof(float), cudaMemcpyHostToDevice), "cudaMemcpy");
  check(cudaMemset(d_previous, 0, cells * sizeof(float)), "cudaMemset");
  check(cudaMemcpy(d_x, x.data(), in * sizeof(float), cudaMemcpyHostToDevice), "cudaMemcpy");
  check(cudaMemcpy(d_bias, bias.data(), out * sizeof(float), cudaMemcpyHostToDevice), "cudaMemcpy");
  check(cudaMemcpy(d_target, target.data(), out * sizeof(float), cudaMemcpyHostToDevice), "cudaMemcpy");

  const twins::Clock clock;
  const dim3 threads(kCols, kRows);
  for (int epoch = 0; epoch < size.epochs; ++epoch) {
    layerForward<<<(out + kRows - 1) / kRows, threads>>>(d_w, d_x, d_bias, d_y, in, out);
    layerErrors<<<(out + 255) / 256, 256>>>(d_y, d_target, d_delta, out);
    layerUpdate<<<dim3((in + kCols - 1) / kCols, (out + kRows - 1) / kRows), threads>>>(
        d_w, d_previous, d_x, d_delta, kRate / in, in, out);
  }
  layerForward<<<(out + kRows - 1) / kRows, threads>>>(d_w, d_x, d_bias, d_y, in, out);
  check(cudaDeviceSynchronize(), "layer");
  clock.report();

  // The outputs of the trained layer, then each row of its weights summed.
  std::vector<float> result(out);
  check(cudaMemcpy(result.data(), d_y, out * sizeof(float), cudaMemcpyDeviceToHost), "cudaMemcpy");
  check(cudaMemcpy(w.data(), d_w, cells * sizeof(float), cudaMemcpyDeviceToHost), "cudaMemcpy");
  for (int o = 0; o < out; ++o) {
    double sum = 0;
    for (int j = 0; j < in; ++j) sum += w[static_cast<std::size_t>(o) * in + j];
    result.push_back(static_cast<float>(sum));
  }
  twins::writeOutput(argv[1], result.data(), result.size());
  for (float* p : {d_w, d_previous, d_x, d_bias, d_y, d_target, d_delta}) check(cudaFree(p), "cudaFree");
  return 0;
}
