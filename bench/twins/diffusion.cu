// Image diffusion that keeps edges: each iteration a first kernel finds each
// pixel's differences to its four neighbours (clamped at the image's
// border) and its diffusion coefficient, small where the gradient is steep;
// a second moves each pixel by the differences weighted by the
// coefficients of the pixel and of its south and east neighbours.
#include <cuda_runtime.h>

#include <cstdio>

#include "twins.h"

namespace {

constexpr int kBlock = 16;
constexpr float kKappa2 = 0.02f;  // the squared gradient at which the coefficient is 1/2
constexpr float kLambda = 0.2f;

__global__ void diffusionCoefficients(const float* image, float* c, float* dN, float* dS, float* dW,
                                      float* dE, int n) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x >= n || y >= n) return;
  const int k = y * n + x;
  const float v = image[k];
  const float north = image[(y > 0 ? y - 1 : 0) * n + x] - v;
  const float south = image[(y < n - 1 ? y + 1 : n - 1) * n + x] - v;
  const float west = image[y * n + (x > 0 ? x - 1 : 0)] - v;
  const float east = image[y * n + (x < n - 1 ? x + 1 : n - 1)] - v;
  dN[k] = north;
  dS[k] = south;
  dW[k] = west;
  dE[k] = east;
  const float g2 = north * north + south * south + west * west + east * east;
  c[k] = 1.0f / (1.0f + g2 / kKappa2);
}

__global__ void diffusionUpdate(float* image, const float* c, const float* dN, const float* dS,
                                const float* dW, const float* dE, int n) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x >= n || y >= n) return;
  const int k = y * n + x;
  const float here = c[k];
  const float south = c[(y < n - 1 ? y + 1 : n - 1) * n + x];
  const float east = c[y * n + (x < n - 1 ? x + 1 : n - 1)];
  image[k] += 0.25f * kLambda * (here * dN[k] + south * dS[k] + here * dW[k] + east * dE[k]);
}

void check(cudaError_t e, const char* what) {
  if (e != cudaSuccess) {
    std::fprintf(stderr, "%s: %s\n", what, cudaGetErrorString(e));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const twins::DiffusionSize size = twins::kDiffusion[twins::sizeIndex(argc, argv)];
  const int n = size.n;
  const std::size_t pixels = static_cast<std::size_t>(n) * n;
  std::vector<float> image = twins::uniforms(pixels, 6);
  float* d[6] = {};
  for (float*& p : d) check(cudaMalloc(&p, pixels * sizeof(float)), "cudaMalloc");
  check(cudaMemcpy(d[0], image.data(), pixels * sizeof(float), cudaMemcpyHostToDevice), "cudaMemcpy");

  const twins::Clock clock;
  const dim3 threads(kBlock, kBlock), blocks((n + kBlock - 1) / kBlock, (n + kBlock - 1) / kBlock);
  for (int i = 0; i < size.iterations; ++i) {
    diffusionCoefficients<<<blocks, threads>>>(d[0], d[1], d[2], d[3], d[4], d[5], n);
    diffusionUpdate<<<blocks, threads>>>(d[0], d[1], d[2], d[3], d[4], d[5], n);
  }
  check(cudaDeviceSynchronize(), "diffusion");
  clock.report();

  check(cudaMemcpy(image.data(), d[0], pixels * sizeof(float), cudaMemcpyDeviceToHost), "cudaMemcpy");
  twins::writeOutput(argv[1], image.data(), pixels);
  for (float* p : d) check(cudaFree(p), "cudaFree");
  return 0;
}
