// cpudevice_bench: what kernels cost on the CPU device, next to plain C++.
//
//   build/cpu/bin/cpudevice_bench
//
// Prints one figure a line, as "name: value", first on one core
// (CPUDEVICE_THREADS=1), then on all cores (names ending in _all):
//   barrier_free_ratio     a kernel without barriers, dst[k] = src[k] + src[k]
//                          over 2^24 threads in blocks of 512, against the
//                          same loop in plain C++ (time ratio)
//   barrier_ns_per_thread  a 448 x 448 transpose through a shared tile, 32 x 32
//                          blocks, 200 repetitions with one barrier each:
//                          (kernel time - plain tiled loop time) per thread
//                          and repetition, in nanoseconds
//   launch_roundtrip_us    an empty one-thread launch and cudaDeviceSynchronize
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <cuda_runtime.h>

constexpr int kElements = 1 << 24;
constexpr int kBlock = 512;
constexpr int kSide = 448;
constexpr int kTile = 32;
constexpr int kReps = 200;
constexpr int kRoundtrips = 2000;

extern char** environ;

using Clock = std::chrono::steady_clock;

// Best of a few runs, in seconds.
template <class F>
double best_time(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

__global__ void doubleEach(const float* src, float* dst) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  dst[k] = src[k] + src[k];
}

__global__ void transposeShared(const float* in, float* out, int reps) {
  __shared__ float tile[kTile][kTile + 1];
  const int x = blockIdx.x * kTile + threadIdx.x, y = blockIdx.y * kTile + threadIdx.y;
  const int xo = blockIdx.y * kTile + threadIdx.x, yo = blockIdx.x * kTile + threadIdx.y;
  for (int r = 0; r < reps; ++r) {
    tile[threadIdx.y][threadIdx.x] = in[y * kSide + x];
    __syncthreads();  // the whole tile is loaded before it is read across
    out[yo * kSide + xo] = tile[threadIdx.x][threadIdx.y];
  }
}

__global__ void empty() {}

// The plain C++ counterparts, split over `threads` host threads.
template <class F>
void split(unsigned threads, int n, F&& f) {
  if (threads <= 1) {
    f(0, n);
    return;
  }
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] { f(static_cast<int>(n * t / threads), static_cast<int>(n * (t + 1) / threads)); });
  for (auto& th : pool) th.join();
}

void plainDouble(const float* src, float* dst, int begin, int end) {
  for (int k = begin; k < end; ++k) dst[k] = src[k] + src[k];
}

void plainTiledTranspose(const float* in, float* out, int tile_begin, int tile_end) {
  float tile[kTile][kTile + 1];
  const int tiles_x = kSide / kTile;
  for (int t = tile_begin; t < tile_end; ++t) {
    const int bx = t % tiles_x, by = t / tiles_x;
    for (int r = 0; r < kReps; ++r) {
      for (int ty = 0; ty < kTile; ++ty)
        for (int tx = 0; tx < kTile; ++tx) tile[ty][tx] = in[(by * kTile + ty) * kSide + bx * kTile + tx];
      for (int ty = 0; ty < kTile; ++ty)
        for (int tx = 0; tx < kTile; ++tx) out[(bx * kTile + ty) * kSide + by * kTile + tx] = tile[tx][ty];
      asm volatile("" ::: "memory");  // every repetition really moves the data
    }
  }
}

void measure(const char* suffix) {
  cudaDeviceProp prop;
  cudaGetDeviceProperties(&prop, 0);
  const unsigned threads = static_cast<unsigned>(prop.multiProcessorCount);

  std::vector<float> src(kElements, 1.5f), dst(kElements);
  float *d_src, *d_dst;
  cudaMalloc((void**)&d_src, kElements * sizeof(float));
  cudaMalloc((void**)&d_dst, kElements * sizeof(float));
  cudaMemcpy(d_src, src.data(), kElements * sizeof(float), cudaMemcpyHostToDevice);
  const double kernel = best_time(5, [&] {
    doubleEach<<<kElements / kBlock, kBlock>>>(d_src, d_dst);
    cudaDeviceSynchronize();
  });
  const double plain = best_time(5, [&] {
    split(threads, kElements, [&](int b, int e) { plainDouble(src.data(), dst.data(), b, e); });
  });
  printf("barrier_free_ratio%s: %.3f\n", suffix, kernel / plain);

  const int n = kSide * kSide;
  std::vector<float> in(n), out(n);
  for (int i = 0; i < n; ++i) in[i] = static_cast<float>(i);
  float *d_in, *d_out;
  cudaMalloc((void**)&d_in, n * sizeof(float));
  cudaMalloc((void**)&d_out, n * sizeof(float));
  cudaMemcpy(d_in, in.data(), n * sizeof(float), cudaMemcpyHostToDevice);
  const dim3 grid(kSide / kTile, kSide / kTile), block(kTile, kTile);
  const double tiled_kernel = best_time(3, [&] {
    transposeShared<<<grid, block>>>(d_in, d_out, kReps);
    cudaDeviceSynchronize();
  });
  const int tiles = (kSide / kTile) * (kSide / kTile);
  const double tiled_plain = best_time(3, [&] {
    split(threads, tiles, [&](int b, int e) { plainTiledTranspose(in.data(), out.data(), b, e); });
  });
  printf("barrier_ns_per_thread%s: %.2f\n", suffix, (tiled_kernel - tiled_plain) * 1e9 / (double(n) * kReps));

  const double roundtrips = best_time(3, [&] {
    for (int i = 0; i < kRoundtrips; ++i) {
      empty<<<1, 1>>>();
      cudaDeviceSynchronize();
    }
  });
  printf("launch_roundtrip_us%s: %.2f\n", suffix, roundtrips * 1e6 / kRoundtrips);
  fflush(stdout);
  cudaFree(d_src);
  cudaFree(d_dst);
  cudaFree(d_in);
  cudaFree(d_out);
}

// Runs this program again with one more setting in its environment.
int rerun(const char* self, const char* setting, const char* suffix) {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "CPUDEVICE_THREADS=", 18) != 0) env.push_back(*e);
  std::string s = setting;
  if (!s.empty()) env.push_back(s.data());
  env.push_back(nullptr);
  std::string flag = "--measure", suf = suffix;
  char* argv[] = {const_cast<char*>(self), flag.data(), suf.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0) return 1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "--measure") == 0) {
    measure(argc >= 3 ? argv[2] : "");
    return 0;
  }
  if (rerun(argv[0], "CPUDEVICE_THREADS=1", "") != 0) return 1;
  return rerun(argv[0], "", "_all");
}
