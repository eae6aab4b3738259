// cpudevice_bench: what kernels cost on the CPU device, next to plain C++
// and, where it is installed, next to PoCL running the same kernels.
//
//   build/cpu/bin/cpudevice_bench
//
// Prints one figure a line, as "name: value", first on one core (the
// process pinned to one core, CPUDEVICE_THREADS=1, POCL_MAX_PTHREAD_COUNT=1
// and OPENBLAS_NUM_THREADS=1), then on all cores (names ending in _all).
// Each kernel and its plain C++ loop run in turn, round after round, so that
// the machine's other load falls on both alike; a figure comes from the
// fastest round of each, and the same name with _median from the median
// rounds. The plain loops are vectorised wherever their loops can be
// (bench/vectorisation_report.py shows each loop's fate) and run on host
// threads started before any timing and woken just before each run.
//   barrier_free_ratio     dst[k] = src[k] + src[k] over 2^24 threads in
//                          blocks of 512, against the same loop (time ratio)
//   tiled_transpose_ratio  a 448 x 448 transpose through a 32 x 33 shared
//                          tile, 32 x 32 blocks, 200 repetitions inside the
//                          kernel with one barrier each, against the plain
//                          tiled loop
//   fiber_barrier_ns_per_thread  the same transpose, 10 repetitions, its
//                          barrier called through a device-function pointer
//                          so that its threads run on fibers: (kernel time -
//                          loop time) per thread and repetition, in ns
//   tiled_matmul_ratio     a 512 x 512 float product through 16 x 16 shared
//                          tiles, two barriers a step, against the plain loop
//                          over the same tiles with the same fmaf order
//   tiled_matmul_vs_blas   the same kernel against OpenBLAS's sgemm
//   lt_gelu_bias_vs_sgemm  a GPT-2 layer's product, 3072 x 1024 x 768 in
//                          fp32, by cublasLtMatmul with the GELU_BIAS
//                          epilogue, against OpenBLAS's sgemm followed by a
//                          plain loop adding the bias and applying GELU on
//                          the host threads (time ratio)
//   lt_gelu_bias_bf16_vs_sgemm  the same product with bf16 A, B and D (and
//                          bias), against the same fp32 sgemm and loop
//   pi_kernel_us           81 blocks of 256 threads, one point each tested
//                          against the unit circle, the block's verdicts in
//                          shared memory, a barrier, one atomicAdd per block:
//                          microseconds per launch and synchronisation
//   pi_plain_us            the same count as a plain loop, per call
//   launch_roundtrip_us    an empty one-thread launch and cudaDeviceSynchronize
//   grid_stride_ratio      dst[k] = src[k] + src[k] over 2^24 elements by a
//                          grid-stride loop, 1024 blocks of 256 threads (a
//                          thread's steps 1 MiB apart), against the same loop
//   diffusion_ratio        two barrier-free 2-D stencil kernels over a
//                          2048 x 2048 grid in 16 x 16 blocks, each thread
//                          reading its 4 neighbours with clamps, launched in
//                          turn 4 times each, against the same plain loops
//   shuffle_vs_barrier     64 blocks of 256 threads, 100 rounds of each lane
//                          taking another lane's value by __shfl_xor_sync,
//                          against the same exchange through shared memory
//                          between two __syncthreads (time ratio; both
//                          kernels run as thread loops, the shuffle a meeting
//                          of each warp's lanes there)
//   vote_vs_barrier        the same rounds with a __ballot_sync each instead,
//                          against the same exchange through shared memory
//   shuffle_vs_fiber_barrier  the shuffle against the same exchange with its
//                          barriers in a device function, which keeps it on
//                          fibers
//   shuffle_ns_per_lane, vote_ns_per_lane, exchange_ns_per_lane,
//   fiber_exchange_ns_per_lane: each of the four per thread and round, in
//                          nanoseconds
//   reduce_while_ratio     the sums of 2^20 ints, a block of 256 each, by a
//                          tree in shared memory halving a local count in a
//                          while loop, against the plain sums of each 256
//   reduce_devfn_ratio     the same tree in a __device__ helper
//   reduce_shfl_ratio      the same sums by __shfl_down_sync in each warp,
//                          one barrier, then the first warp
//   cg_reduce_ratio        the same by cooperative_groups::reduce over each
//                          thread_block_tile<32>, one barrier, the first tile
//   scan_ratio             the exclusive prefix sums of each 512 of 2^20
//                          ints, a block of 256 each (up-sweep, down-sweep),
//                          against the plain scans
//   cub_block_reduce_ratio the block sums by cub::BlockReduce<int, 256>::Sum
//                          against the plain sums of each 256
//   cub_block_scan_ratio   the scans by cub::BlockScan<int, 256>::ExclusiveSum
//                          of two items a thread, against the plain scans
//   stencil_break_ratio    8 time steps of a 3-point average over 2^20
//                          cells, a pyramid over each block's 256-cell tile
//                          that breaks out of its loop between barriers
//                          after the last step, against the same pyramids
//                          as plain loops
// With PoCL (built with OpenCL, and PoCL's platform installed), the kernels
// in OpenCL C, line for line, run in the same rounds; *_vs_pocl is CPU
// device time / PoCL time, and pocl_compute_units the threads PoCL had.
// PoCL compiles each kernel and runs it once before any timing.
//
// Every result is checked against the plain loop's (exactly, except the
// product, which gets a small tolerance); a wrong one is reported on
// standard error and the exit status is 1.
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <execution>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cblas.h>
#include <cooperative_groups.h>
#include <cublasLt.h>
#include <cuda_bf16.h>
#include <cub/cub.cuh>
#include <cooperative_groups/reduce.h>
#include <cub/block/block_reduce.cuh>
#include <cub/block/block_scan.cuh>
#include <cuda_runtime.h>
#include <thrust/copy.h>
#include <thrust/device_vector.h>
#include <thrust/host_vector.h>
#include <thrust/reduce.h>
#include <thrust/sort.h>

#if CUDALAB_HAVE_OPENCL
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#endif

constexpr int kElements = 1 << 24;
constexpr int kBlock = 512;
constexpr int kSide = 448;
constexpr int kTile = 32;
constexpr int kReps = 200;
constexpr int kWidth = 512;
constexpr int kMatTile = 16;
constexpr int kPiBlocks = 81;
constexpr int kPiThreads = 256;
constexpr int kPoints = kPiBlocks * kPiThreads;
constexpr int kPiLaunches = 200;  // launches a round: one is too short to time
constexpr int kRoundtrips = 2000;
constexpr int kRounds = 5;
constexpr int kPiRounds = 9;
// The transpose with its barrier on fibers repeats less: a barrier there
// costs a switch of stacks per thread.
constexpr int kFiberReps = 10;
// The block reductions: each block of kReduceThreads sums as many ints.
constexpr int kReduceElements = 1 << 20;
constexpr int kReduceThreads = 256;
constexpr int kReduceBlocks = kReduceElements / kReduceThreads;
constexpr int kWarp = 32;
// The block scan: each block of kScanThreads scans twice as many ints.
constexpr int kScanElements = 1 << 20;
constexpr int kScanThreads = 256;
constexpr int kScanChunk = 2 * kScanThreads;
constexpr int kScanBlocks = kScanElements / kScanChunk;
// The stencil: kStencilSteps time steps of a 3-point average on cells
// 1 to kStencilCells - 2 (the two end cells stay), a block's tile of
// kStencilThreads cells giving the kStencilOut in its middle.
constexpr int kStencilCells = 1 << 20;
constexpr int kStencilThreads = 256;
constexpr int kStencilSteps = 8;
constexpr int kStencilOut = kStencilThreads - 2 * kStencilSteps;
constexpr int kStencilBlocks = (kStencilCells + kStencilOut - 1) / kStencilOut;

extern char** environ;

// ---- Kernels (their OpenCL C twins are in kOpenClSource, line for line) ----

__global__ void doubleEach(const float* src, float* dst) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  dst[k] = src[k] + src[k];
}

// Every repetition writes the tile with the same values, so it needs no
// second barrier before the next one overwrites it.
// expect: thread loops
__global__ void transposeTiled(const float* in, float* out, int reps) {
  __shared__ float tile[kTile][kTile + 1];
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int x = blockIdx.x * kTile + tx, y = blockIdx.y * kTile + ty;
  const int xo = blockIdx.y * kTile + tx, yo = blockIdx.x * kTile + ty;
  for (int r = 0; r < reps; ++r) {
    tile[ty][tx] = in[y * kSide + x];
    __syncthreads();  // the whole tile is loaded before it is read across
    out[yo * kSide + xo] = tile[tx][ty];
  }
}

// expect: thread loops
__global__ void matmulTiled(const float* a, const float* b, float* c, int n) {
  __shared__ float tileA[kMatTile][kMatTile];
  __shared__ float tileB[kMatTile][kMatTile];
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int row = blockIdx.y * kMatTile + ty, col = blockIdx.x * kMatTile + tx;
  float sum = 0.0f;
  for (int k0 = 0; k0 < n; k0 += kMatTile) {
    tileA[ty][tx] = a[row * n + k0 + tx];
    tileB[ty][tx] = b[(k0 + ty) * n + col];
    __syncthreads();  // both tiles are loaded before any thread reads them
    for (int k = 0; k < kMatTile; ++k) sum = fmaf(tileA[ty][k], tileB[k][tx], sum);
    __syncthreads();  // nobody reads the tiles any more when they are overwritten
  }
  c[row * n + col] = sum;
}

// expect: thread loops
__global__ void countInside(const float* xs, const float* ys, unsigned* inside) {
  __shared__ unsigned hits[kPiThreads];
  const int tx = threadIdx.x;
  const int k = blockIdx.x * kPiThreads + tx;
  hits[tx] = xs[k] * xs[k] + ys[k] * ys[k] <= 1.0f ? 1u : 0u;
  __syncthreads();  // every verdict of the block is in before thread 0 counts them
  if (tx == 0) {
    unsigned count = 0;
    for (int t = 0; t < kPiThreads; ++t) count += hits[t];
    atomicAdd(inside, count);
  }
}

__global__ void empty() {}

// A grid-stride loop: each thread's elements lie a whole grid apart.
constexpr int kStrideBlocks = 1024;
constexpr int kStrideThreads = 256;

// expect: grid-stride loop
__global__ void doubleStrided(const float* src, float* dst, int n) {
  for (int k = blockIdx.x * blockDim.x + threadIdx.x; k < n; k += blockDim.x * gridDim.x)
    dst[k] = src[k] + src[k];
}

// Image diffusion: one explicit step, then one with other weights, from
// one grid to the other and back.
constexpr int kGrid = 2048;
constexpr int kDiffusionSteps = 4;

__global__ void diffuseStep(const float* in, float* out, int w, int h) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x >= w || y >= h) return;
  const int left = x > 0 ? x - 1 : 0, right = x < w - 1 ? x + 1 : w - 1;
  const int up = y > 0 ? y - 1 : 0, down = y < h - 1 ? y + 1 : h - 1;
  out[y * w + x] =
      0.2f * (in[y * w + x] + in[y * w + left] + in[y * w + right] + in[up * w + x] + in[down * w + x]);
}

__global__ void smoothStep(const float* in, float* out, int w, int h) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x >= w || y >= h) return;
  const int left = x > 0 ? x - 1 : 0, right = x < w - 1 ? x + 1 : w - 1;
  const int up = y > 0 ? y - 1 : 0, down = y < h - 1 ? y + 1 : h - 1;
  out[y * w + x] = 0.5f * in[y * w + x] +
                   0.125f * (in[y * w + left] + in[y * w + right] + in[up * w + x] + in[down * w + x]);
}

// The warp functions, each round's lane distance 1 to 31 in turn; the
// exchange through shared memory gives the same values as the shuffle.
constexpr int kWarpBlocks = 64;
constexpr int kWarpThreads = 256;
constexpr int kWarpRounds = 100;

// expect: thread loops
__global__ void exchangeByShuffle(const unsigned* in, unsigned* out, int rounds) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  unsigned v = in[k];
  for (int r = 0; r < rounds; ++r) v = v * 3u + __shfl_xor_sync(0xffffffffu, v, 1 + r % 31);
  out[k] = v;
}

// expect: thread loops
__global__ void exchangeByBarrier(const unsigned* in, unsigned* out, int rounds) {
  __shared__ unsigned values[kWarpThreads];
  const int t = threadIdx.x;
  const int k = blockIdx.x * blockDim.x + t;
  unsigned v = in[k];
  for (int r = 0; r < rounds; ++r) {
    values[t] = v;
    __syncthreads();  // every value is in before any thread reads another's
    v = v * 3u + values[t ^ (1 + r % 31)];
    __syncthreads();  // every value is read before the next round overwrites it
  }
  out[k] = v;
}

// The same on fibers: one of its barriers is in a device function called
// through a pointer, which could reach any function and so keeps the kernel
// on fibers (a call of the function itself would be written out in the
// kernel, and compiled into thread loops).
__device__ void syncBlock() { __syncthreads(); }

// expect: fibers: it calls a function through a pointer
__global__ void exchangeByBarrierOnFibers(const unsigned* in, unsigned* out, int rounds) {
  __shared__ unsigned values[kWarpThreads];
  void (*const sync_block)() = syncBlock;
  const int t = threadIdx.x;
  const int k = blockIdx.x * blockDim.x + t;
  unsigned v = in[k];
  for (int r = 0; r < rounds; ++r) {
    values[t] = v;
    __syncthreads();
    v = v * 3u + values[t ^ (1 + r % 31)];
    sync_block();
  }
  out[k] = v;
}

// A block sum in a shared tree, in a device function as programs write it.
__device__ float blockReduceSum(float v) {
  __shared__ float partial[kWarpThreads];
  const unsigned t = threadIdx.x;
  partial[t] = v;
  __syncthreads();  // every value is in
  for (unsigned half = blockDim.x / 2; half > 0; half /= 2) {
    if (t < half) partial[t] += partial[t + half];
    __syncthreads();  // this round is done
  }
  const float total = partial[0];
  __syncthreads();  // read before the next call writes
  return total;
}

// Each round divides by the block's sum of squares: the calls are written
// out in the kernel, which is compiled into thread loops.
// expect: thread loops
__global__ void normaliseByBlockSum(const float* in, float* out, int rounds) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  float v = in[k];
  for (int r = 0; r < rounds; ++r) v = v / (1.0f + blockReduceSum(v * v));
  out[k] = v;
}

// The same, the function called through a pointer, which keeps it on fibers.
// expect: fibers: it calls a function through a pointer
__global__ void normaliseByBlockSumOnFibers(const float* in, float* out, int rounds) {
  float (*const sum)(float) = blockReduceSum;
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  float v = in[k];
  __syncthreads();
  for (int r = 0; r < rounds; ++r) v = v / (1.0f + sum(v * v));
  out[k] = v;
}

// expect: thread loops
__global__ void countByBallot(const unsigned* in, unsigned* out, int rounds) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  unsigned v = in[k];
  for (int r = 0; r < rounds; ++r) v = v * 3u + __popc(__ballot_sync(0xffffffffu, (v >> (r % 8)) & 1u));
  out[k] = v;
}

// The tiled transpose with its barrier called through a device-function
// pointer. The translator cannot see a barrier behind the call, so it gives
// no verdict (and the kernel no marker): the kernel runs as a plain loop,
// whose threads move onto fibers at the first barrier they reach. Against
// the plain loop this measures a barrier on fibers, whatever the translator
// learns to compile.
__device__ void (*syncThroughPointer)() = syncBlock;

__global__ void transposeTiledOnFibers(const float* in, float* out, int reps) {
  __shared__ float tile[kTile][kTile + 1];
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int x = blockIdx.x * kTile + tx, y = blockIdx.y * kTile + ty;
  const int xo = blockIdx.y * kTile + tx, yo = blockIdx.x * kTile + ty;
  for (int r = 0; r < reps; ++r) {
    tile[ty][tx] = in[y * kSide + x];
    syncThroughPointer();  // the whole tile is loaded before it is read across
    out[yo * kSide + xo] = tile[tx][ty];
  }
}

// ---- Block reductions, scan and stencil: the common shapes ----

// A block's sum as a tree through shared memory, the number of adding
// threads halved each level in a local that every thread holds alike.
// expect: thread loops
__global__ void reduceWhile(const int* in, int* sums) {
  __shared__ int s[kReduceThreads];
  const int t = threadIdx.x;
  s[t] = in[blockIdx.x * blockDim.x + t];
  __syncthreads();  // every value is in before any is added
  int T = blockDim.x / 2;
  while (T != 0) {
    if (t < T) s[t] += s[t + T];
    __syncthreads();  // this level's sums are in before the next level reads them
    T /= 2;
  }
  if (t == 0) sums[blockIdx.x] = s[0];
}

// The same tree in a device function, as a library of block helpers has it.
__device__ int blockSum(int v, int* s) {
  const int t = threadIdx.x;
  s[t] = v;
  __syncthreads();  // every value is in before any is added
  for (int T = blockDim.x / 2; T > 0; T /= 2) {
    if (t < T) s[t] += s[t + T];
    __syncthreads();  // this level's sums are in before the next level reads them
  }
  return s[0];
}

// expect: thread loops
__global__ void reduceDevfn(const int* in, int* sums) {
  __shared__ int s[kReduceThreads];
  const int total = blockSum(in[blockIdx.x * blockDim.x + threadIdx.x], s);
  if (threadIdx.x == 0) sums[blockIdx.x] = total;
}

__device__ int warpSum(int v) {
  for (int d = kWarp / 2; d > 0; d /= 2) v += __shfl_down_sync(0xffffffffu, v, d);
  return v;
}

// Each warp sums by shuffles, its lane 0 leaves the warp's sum in shared
// memory, and after one barrier the first warp sums those.
// expect: thread loops
__global__ void reduceShfl(const int* in, int* sums) {
  __shared__ int warps[kReduceThreads / kWarp];
  const int t = threadIdx.x, lane = t % kWarp, warp = t / kWarp;
  const int v = warpSum(in[blockIdx.x * blockDim.x + t]);
  if (lane == 0) warps[warp] = v;
  __syncthreads();  // every warp's sum is in before the first warp reads them
  if (warp == 0) {
    const int w = warpSum(lane < static_cast<int>(blockDim.x) / kWarp ? warps[lane] : 0);
    if (lane == 0) sums[blockIdx.x] = w;
  }
}

namespace cg = cooperative_groups;

// The same with cooperative groups: each tile of 32 reduces, then the first.
// expect: thread loops
__global__ void cgReduce(const int* in, int* sums) {
  __shared__ int tiles[kReduceThreads / kWarp];
  const cg::thread_block block = cg::this_thread_block();
  const cg::thread_block_tile<kWarp> tile = cg::tiled_partition<kWarp>(block);
  const int v = cg::reduce(tile, in[blockIdx.x * blockDim.x + threadIdx.x], cg::plus<int>());
  if (tile.thread_rank() == 0) tiles[tile.meta_group_rank()] = v;
  block.sync();  // every tile's sum is in before the first tile reads them
  if (tile.meta_group_rank() == 0) {
    const unsigned rank = tile.thread_rank();
    const int w = cg::reduce(tile, rank < tile.meta_group_size() ? tiles[rank] : 0, cg::plus<int>());
    if (rank == 0) sums[blockIdx.x] = w;
  }
}

// A work-efficient exclusive scan of each block's 2 * blockDim.x ints: the
// up-sweep leaves partial sums in a tree in place, the down-sweep turns
// them into each element's prefix.
// expect: thread loops
__global__ void scanBlocks(const int* in, int* out) {
  __shared__ int s[kScanChunk];
  const int t = threadIdx.x, n = 2 * blockDim.x;
  const int base = blockIdx.x * n;
  s[2 * t] = in[base + 2 * t];
  s[2 * t + 1] = in[base + 2 * t + 1];
  int offset = 1;
  for (int d = n / 2; d > 0; d /= 2) {
    __syncthreads();  // the level below is summed before this one reads it
    if (t < d) s[offset * (2 * t + 2) - 1] += s[offset * (2 * t + 1) - 1];
    offset *= 2;
  }
  if (t == 0) s[n - 1] = 0;
  for (int d = 1; d < n; d *= 2) {
    offset /= 2;
    __syncthreads();  // the level above is swept before this one reads it
    if (t < d) {
      const int left = offset * (2 * t + 1) - 1, right = offset * (2 * t + 2) - 1;
      const int x = s[left];
      s[left] = s[right];
      s[right] += x;
    }
  }
  __syncthreads();  // every prefix is in before it is written out
  out[base + 2 * t] = s[2 * t];
  out[base + 2 * t + 1] = s[2 * t + 1];
}

// The same sums by CUB's BlockReduce, as a CUDA program writes them.
using CubBlockReduce = cub::BlockReduce<int, kReduceThreads>;
// expect: fibers: it calls cub::BlockReduce<int, 256>::Sum, which waits for other threads
__global__ void cubReduce(const int* in, int* sums) {
  __shared__ CubBlockReduce::TempStorage temp;
  const int total = CubBlockReduce(temp).Sum(in[blockIdx.x * blockDim.x + threadIdx.x]);
  if (threadIdx.x == 0) sums[blockIdx.x] = total;
}

// The same scans by CUB's BlockScan, two items a thread.
using CubBlockScan = cub::BlockScan<int, kScanThreads>;
// expect: fibers: it calls cub::BlockScan<int, 256>::ExclusiveSum, which waits for other threads
__global__ void cubScan(const int* in, int* out) {
  __shared__ CubBlockScan::TempStorage temp;
  const int base = blockIdx.x * kScanChunk + 2 * threadIdx.x;
  int items[2] = {in[base], in[base + 1]};
  CubBlockScan(temp).ExclusiveSum(items, items);
  out[base] = items[0];
  out[base + 1] = items[1];
}

// Time steps of a 3-point average over a tile in shared memory, as a pyramid:
// each step the tile's valid middle shrinks by a cell at each end, so a
// block of kStencilThreads cells gives the kStencilOut in its middle after
// kStencilSteps steps. The last step leaves the loop between its barriers,
// its values kept in registers.
// expect: thread loops
__global__ void stencilBreak(const float* in, float* out, int n, int steps) {
  __shared__ float cells[kStencilThreads];
  const int t = threadIdx.x, threads = blockDim.x;
  const int g = blockIdx.x * (threads - 2 * steps) + t - steps;
  const bool inner = t > 0 && t < threads - 1 && g > 0 && g < n - 1;
  float v = g >= 0 && g < n ? in[g] : 0.0f;
  cells[t] = v;
  __syncthreads();  // the tile is loaded before any neighbour is read
  for (int i = 0; i < steps; ++i) {
    if (inner) v = 0.25f * cells[t - 1] + 0.5f * cells[t] + 0.25f * cells[t + 1];
    __syncthreads();  // every neighbour is read before any cell is overwritten
    if (i == steps - 1) break;
    cells[t] = v;
    __syncthreads();  // the step is written before the next one reads it
  }
  if (t >= steps && t < threads - steps && g < n) out[g] = v;
}

// The same kernels for PoCL. The constants come in as -D options with the
// C++ names; contraction is off as in the CPU build (-ffp-contract=off), so
// both compute x * x + y * y with the same roundings. The shuffles and
// cooperative groups have no twin: PoCL 3.1's OpenCL C is 1.2, with neither
// sub-group nor work-group functions, so those two reductions are compared
// with the tree in local memory (reduceWhile's twin).
constexpr const char* kOpenClSource = R"(
#pragma OPENCL FP_CONTRACT OFF

__kernel void doubleEach(__global const float* src, __global float* dst) {
  const int k = get_group_id(0) * get_local_size(0) + get_local_id(0);
  dst[k] = src[k] + src[k];
}

__kernel void transposeTiled(__global const float* in, __global float* out, int reps) {
  __local float tile[kTile][kTile + 1];
  const int tx = get_local_id(0), ty = get_local_id(1);
  const int x = get_group_id(0) * kTile + tx, y = get_group_id(1) * kTile + ty;
  const int xo = get_group_id(1) * kTile + tx, yo = get_group_id(0) * kTile + ty;
  for (int r = 0; r < reps; ++r) {
    tile[ty][tx] = in[y * kSide + x];
    barrier(CLK_LOCAL_MEM_FENCE);
    out[yo * kSide + xo] = tile[tx][ty];
  }
}

__kernel void matmulTiled(__global const float* a, __global const float* b, __global float* c, int n) {
  __local float tileA[kMatTile][kMatTile];
  __local float tileB[kMatTile][kMatTile];
  const int tx = get_local_id(0), ty = get_local_id(1);
  const int row = get_group_id(1) * kMatTile + ty, col = get_group_id(0) * kMatTile + tx;
  float sum = 0.0f;
  for (int k0 = 0; k0 < n; k0 += kMatTile) {
    tileA[ty][tx] = a[row * n + k0 + tx];
    tileB[ty][tx] = b[(k0 + ty) * n + col];
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int k = 0; k < kMatTile; ++k) sum = fma(tileA[ty][k], tileB[k][tx], sum);
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  c[row * n + col] = sum;
}

__kernel void countInside(__global const float* xs, __global const float* ys, __global unsigned* inside) {
  __local unsigned hits[kPiThreads];
  const int tx = get_local_id(0);
  const int k = get_group_id(0) * kPiThreads + tx;
  hits[tx] = xs[k] * xs[k] + ys[k] * ys[k] <= 1.0f ? 1u : 0u;
  barrier(CLK_LOCAL_MEM_FENCE);
  if (tx == 0) {
    unsigned count = 0;
    for (int t = 0; t < kPiThreads; ++t) count += hits[t];
    atomic_add(inside, count);
  }
}

__kernel void reduceWhile(__global const int* in, __global int* sums) {
  __local int s[kReduceThreads];
  const int t = get_local_id(0);
  s[t] = in[get_group_id(0) * get_local_size(0) + t];
  barrier(CLK_LOCAL_MEM_FENCE);
  int T = get_local_size(0) / 2;
  while (T != 0) {
    if (t < T) s[t] += s[t + T];
    barrier(CLK_LOCAL_MEM_FENCE);
    T /= 2;
  }
  if (t == 0) sums[get_group_id(0)] = s[0];
}

int blockSum(int v, __local int* s) {
  const int t = get_local_id(0);
  s[t] = v;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int T = get_local_size(0) / 2; T > 0; T /= 2) {
    if (t < T) s[t] += s[t + T];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  return s[0];
}

__kernel void reduceDevfn(__global const int* in, __global int* sums) {
  __local int s[kReduceThreads];
  const int total = blockSum(in[get_group_id(0) * get_local_size(0) + get_local_id(0)], s);
  if (get_local_id(0) == 0) sums[get_group_id(0)] = total;
}

__kernel void scanBlocks(__global const int* in, __global int* out) {
  __local int s[kScanChunk];
  const int t = get_local_id(0), n = 2 * get_local_size(0);
  const int base = get_group_id(0) * n;
  s[2 * t] = in[base + 2 * t];
  s[2 * t + 1] = in[base + 2 * t + 1];
  int offset = 1;
  for (int d = n / 2; d > 0; d /= 2) {
    barrier(CLK_LOCAL_MEM_FENCE);
    if (t < d) s[offset * (2 * t + 2) - 1] += s[offset * (2 * t + 1) - 1];
    offset *= 2;
  }
  if (t == 0) s[n - 1] = 0;
  for (int d = 1; d < n; d *= 2) {
    offset /= 2;
    barrier(CLK_LOCAL_MEM_FENCE);
    if (t < d) {
      const int left = offset * (2 * t + 1) - 1, right = offset * (2 * t + 2) - 1;
      const int x = s[left];
      s[left] = s[right];
      s[right] += x;
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  out[base + 2 * t] = s[2 * t];
  out[base + 2 * t + 1] = s[2 * t + 1];
}

__kernel void stencilBreak(__global const float* in, __global float* out, int n, int steps) {
  __local float cells[kStencilThreads];
  const int t = get_local_id(0), threads = get_local_size(0);
  const int g = get_group_id(0) * (threads - 2 * steps) + t - steps;
  const bool inner = t > 0 && t < threads - 1 && g > 0 && g < n - 1;
  float v = g >= 0 && g < n ? in[g] : 0.0f;
  cells[t] = v;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int i = 0; i < steps; ++i) {
    if (inner) v = 0.25f * cells[t - 1] + 0.5f * cells[t] + 0.25f * cells[t + 1];
    barrier(CLK_LOCAL_MEM_FENCE);
    if (i == steps - 1) break;
    cells[t] = v;
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (t >= steps && t < threads - steps && g < n) out[g] = v;
}
)";

// ---- Plain C++ ----

using Clock = std::chrono::steady_clock;

// How long a waiting host thread spins before it sleeps: long enough that a
// loop called again and again finds its threads awake, short enough that
// they are asleep by the time the next contender starts.
constexpr auto kSpin = std::chrono::microseconds(50);
constexpr auto kSettle = std::chrono::milliseconds(2);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until `value` is no longer `old` and returns the new value.
template <class T>
T await_change(const std::atomic<T>& value, T old) {
  const auto give_up = Clock::now() + kSpin;
  for (unsigned i = 1;; ++i) {
    const T now = value.load(std::memory_order_acquire);
    if (now != old) return now;
    if (i % 256 == 0 && Clock::now() > give_up) break;
    cpu_relax();
  }
  value.wait(old, std::memory_order_acquire);
  return value.load(std::memory_order_acquire);
}

// Host threads for the plain loops, started before any timing: a run hands
// each thread its job and waits until all are done, as an OpenMP team would.
class HostPool {
 public:
  explicit HostPool(unsigned threads) {
    for (unsigned t = 1; t < threads; ++t) workers_.emplace_back([this, t] { serve(t); });
  }
  ~HostPool() {
    stop_ = true;
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (auto& w : workers_) w.join();
  }
  HostPool(const HostPool&) = delete;
  HostPool& operator=(const HostPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Runs job(t) on every thread t of the pool, the calling one as thread 0.
  void run(const std::function<void(unsigned)>& job) {
    job_ = &job;
    running_.store(size() - 1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    job(0);
    for (unsigned left = running_.load(std::memory_order_acquire); left != 0;)
      left = await_change(running_, left);
  }

  // Wakes every thread with an empty job: for kSpin after it they spin,
  // awake, so that a plain loop started at once runs on a pool that is
  // running already, as an OpenMP team between two parallel loops is, not
  // on threads that have to be woken first. (Spinning for longer, on a
  // machine shared with other work, leaves a spinning thread on a busy core
  // where a woken one would have gone to an idle one.)
  void warm() {
    run([](unsigned) {});
  }

  // part(begin, end, t) on every thread t, the shares of [0, n) in order.
  template <class F>
  void split(int n, F&& part) {
    const std::int64_t threads = size();
    run([&](unsigned t) {
      part(static_cast<int>(n * std::int64_t{t} / threads),
           static_cast<int>(n * (std::int64_t{t} + 1) / threads), t);
    });
  }

 private:
  void serve(unsigned t) {
    for (std::uint64_t seen = 0;;) {
      seen = await_change(generation_, seen);
      if (stop_) return;
      (*job_)(t);
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) running_.notify_all();
    }
  }

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<unsigned> running_{0};
  const std::function<void(unsigned)>* job_ = nullptr;
  bool stop_ = false;  // read after generation_ changes, written before
  std::vector<std::thread> workers_;
};

void plainDouble(const float* src, float* dst, int begin, int end) {
  for (int k = begin; k < end; ++k) dst[k] = src[k] + src[k];
}

// The baselines are vectorised wherever their loops can be (each loop's
// fate: bench/vectorisation_report.py): the loads of a tile are one copy a
// line, the stores read across the tile (one gather a line).
void plainTiledTranspose(const float* in, float* out, int tile_begin, int tile_end, int reps) {
  float tile[kTile][kTile + 1];
  constexpr int tiles_x = kSide / kTile;
  for (int t = tile_begin; t < tile_end; ++t) {
    const int bx = t % tiles_x, by = t / tiles_x;
    for (int r = 0; r < reps; ++r) {
      for (int ty = 0; ty < kTile; ++ty)
        for (int tx = 0; tx < kTile; ++tx) tile[ty][tx] = in[(by * kTile + ty) * kSide + bx * kTile + tx];
      for (int ty = 0; ty < kTile; ++ty)
        for (int tx = 0; tx < kTile; ++tx) out[(bx * kTile + ty) * kSide + by * kTile + tx] = tile[tx][ty];
      asm volatile("" ::: "memory");  // every repetition really moves the data
    }
  }
}

// Each element sums over k0 and then k in the kernel's order, one fmaf a
// term; only the loops over an output tile are turned round (tx innermost).
void plainTiledMatmul(const float* a, const float* b, float* c, int tile_begin, int tile_end) {
  float tileA[kMatTile][kMatTile], tileB[kMatTile][kMatTile], sum[kMatTile][kMatTile];
  constexpr int tiles_x = kWidth / kMatTile;
  for (int t = tile_begin; t < tile_end; ++t) {
    const int bx = t % tiles_x, by = t / tiles_x;
    for (auto& line : sum) std::fill(std::begin(line), std::end(line), 0.0f);
    for (int k0 = 0; k0 < kWidth; k0 += kMatTile) {
      for (int ty = 0; ty < kMatTile; ++ty)
        for (int tx = 0; tx < kMatTile; ++tx) {
          tileA[ty][tx] = a[(by * kMatTile + ty) * kWidth + k0 + tx];
          tileB[ty][tx] = b[(k0 + ty) * kWidth + bx * kMatTile + tx];
        }
      // Without the pragma g++ finds the access pattern too complicated and
      // leaves this loop scalar.
      for (int ty = 0; ty < kMatTile; ++ty)
        for (int k = 0; k < kMatTile; ++k)
#pragma omp simd
          for (int tx = 0; tx < kMatTile; ++tx) sum[ty][tx] = fmaf(tileA[ty][k], tileB[k][tx], sum[ty][tx]);
    }
    for (int ty = 0; ty < kMatTile; ++ty)
      for (int tx = 0; tx < kMatTile; ++tx)
        c[(by * kMatTile + ty) * kWidth + bx * kMatTile + tx] = sum[ty][tx];
  }
}

// Rows begin to end - 1 of one step of each kernel above.
void plainDiffuseStep(const float* in, float* out, int begin, int end) {
  for (int y = begin; y < end; ++y) {
    const int up = y > 0 ? y - 1 : 0, down = y < kGrid - 1 ? y + 1 : kGrid - 1;
    for (int x = 0; x < kGrid; ++x) {
      const int left = x > 0 ? x - 1 : 0, right = x < kGrid - 1 ? x + 1 : kGrid - 1;
      out[y * kGrid + x] = 0.2f * (in[y * kGrid + x] + in[y * kGrid + left] + in[y * kGrid + right] +
                                   in[up * kGrid + x] + in[down * kGrid + x]);
    }
  }
}
void plainSmoothStep(const float* in, float* out, int begin, int end) {
  for (int y = begin; y < end; ++y) {
    const int up = y > 0 ? y - 1 : 0, down = y < kGrid - 1 ? y + 1 : kGrid - 1;
    for (int x = 0; x < kGrid; ++x) {
      const int left = x > 0 ? x - 1 : 0, right = x < kGrid - 1 ? x + 1 : kGrid - 1;
      out[y * kGrid + x] = 0.5f * in[y * kGrid + x] + 0.125f * (in[y * kGrid + left] + in[y * kGrid + right] +
                                                                in[up * kGrid + x] + in[down * kGrid + x]);
    }
  }
}

unsigned plainCountInside(const float* xs, const float* ys, int begin, int end) {
  unsigned count = 0;
  for (int k = begin; k < end; ++k) count += xs[k] * xs[k] + ys[k] * ys[k] <= 1.0f ? 1u : 0u;
  return count;
}

// The sum of each block's kReduceThreads ints, for blocks [begin, end).
void plainBlockSums(const int* in, int* sums, int begin, int end) {
  for (int b = begin; b < end; ++b) {
    const int* x = in + std::size_t{unsigned(b)} * kReduceThreads;
    int sum = 0;
#pragma omp simd reduction(+ : sum)
    for (int i = 0; i < kReduceThreads; ++i) sum += x[i];
    sums[b] = sum;
  }
}

// The exclusive prefix sums of each chunk of kScanChunk ints, for chunks
// [begin, end).
void plainScanBlocks(const int* in, int* out, int begin, int end) {
  for (int c = begin; c < end; ++c) {
    const int* x = in + std::size_t{unsigned(c)} * kScanChunk;
    int* y = out + std::size_t{unsigned(c)} * kScanChunk;
    int sum = 0;
#pragma omp simd reduction(inscan, + : sum)
    for (int i = 0; i < kScanChunk; ++i) {
      y[i] = sum;
#pragma omp scan exclusive(sum)
      sum += x[i];
    }
  }
}

// The stencil's pyramids for blocks [begin, end): the same tile and steps as
// the kernel, each step a vector loop over the cells that change.
float plainSum(const float* in, int begin, int end) {
  float s = 0;
#pragma omp simd reduction(+ : s)
  for (int i = begin; i < end; ++i) s += in[i];
  return s;
}

void plainStencil(const float* in, float* out, int begin, int end) {
  float cells[kStencilThreads], next[kStencilThreads];
  for (int b = begin; b < end; ++b) {
    const int first = b * kStencilOut - kStencilSteps;  // the tile's first cell
    for (int t = 0; t < kStencilThreads; ++t) {
      const int g = first + t;
      cells[t] = g >= 0 && g < kStencilCells ? in[g] : 0.0f;
    }
    const int low = std::max(1, 1 - first), high = std::min(kStencilThreads - 1, kStencilCells - 1 - first);
    for (int i = 0; i < kStencilSteps; ++i) {
#pragma omp simd
      for (int t = low; t < high; ++t)
        next[t] = 0.25f * cells[t - 1] + 0.5f * cells[t] + 0.25f * cells[t + 1];
#pragma omp simd
      for (int t = low; t < high; ++t) cells[t] = next[t];
    }
    const int last = std::min(kStencilThreads - kStencilSteps, kStencilCells - first);
    for (int t = kStencilSteps; t < last; ++t) out[first + t] = cells[t];
  }
}

// ---- PoCL ----

#if CUDALAB_HAVE_OPENCL
void clCheck(cl_int status, const char* what) {
  if (status != CL_SUCCESS)
    throw std::runtime_error(std::string(what) + " failed: OpenCL error " + std::to_string(status));
}

// PoCL's CPU device with one in-order queue and the kernels built.
class Pocl {
 public:
  // Null when the OpenCL loader knows no PoCL platform.
  static std::unique_ptr<Pocl> open() {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return nullptr;
    std::vector<cl_platform_id> platforms(count);
    clCheck(clGetPlatformIDs(count, platforms.data(), nullptr), "clGetPlatformIDs");
    for (cl_platform_id platform : platforms) {
      char name[256] = {};
      clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof name - 1, name, nullptr);
      if (std::strstr(name, "Portable Computing Language") != nullptr)
        return std::unique_ptr<Pocl>(new Pocl(platform));
    }
    return nullptr;
  }

  ~Pocl() {
    for (cl_mem m : buffers_) clReleaseMemObject(m);
    for (cl_kernel k : kernels_) clReleaseKernel(k);
    clReleaseProgram(program_);
    clReleaseCommandQueue(queue_);
    clReleaseContext(context_);
  }
  Pocl(const Pocl&) = delete;
  Pocl& operator=(const Pocl&) = delete;

  unsigned compute_units() const {
    cl_uint units = 0;
    clCheck(clGetDeviceInfo(device_, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr),
            "clGetDeviceInfo");
    return units;
  }

  // A kernel with its arguments set, in order.
  template <class... Args>
  cl_kernel kernel(const char* name, const Args&... args) {
    cl_int status;
    cl_kernel k = clCreateKernel(program_, name, &status);
    clCheck(status, "clCreateKernel");
    kernels_.push_back(k);
    cl_uint index = 0;
    (clCheck(clSetKernelArg(k, index++, sizeof(Args), &args), "clSetKernelArg"), ...);
    return k;
  }

  // A buffer holding a copy of `init`, or zeros.
  cl_mem buffer(std::size_t bytes, const void* init = nullptr) {
    cl_int status;
    cl_mem m = clCreateBuffer(context_, CL_MEM_READ_WRITE | (init ? CL_MEM_COPY_HOST_PTR : 0), bytes,
                              const_cast<void*>(init), &status);
    clCheck(status, "clCreateBuffer");
    buffers_.push_back(m);
    if (init == nullptr) zero(m, bytes);
    return m;
  }

  void zero(cl_mem m, std::size_t bytes) {
    const cl_uint nothing = 0;
    clCheck(clEnqueueFillBuffer(queue_, m, &nothing, sizeof nothing, 0, bytes, 0, nullptr, nullptr),
            "clEnqueueFillBuffer");
    finish();
  }

  void read(cl_mem m, std::size_t bytes, void* dst) {
    clCheck(clEnqueueReadBuffer(queue_, m, CL_TRUE, 0, bytes, dst, 0, nullptr, nullptr),
            "clEnqueueReadBuffer");
  }

  // One launch and its completion, as a kernel launch and cudaDeviceSynchronize.
  void run(cl_kernel k, dim3 grid, dim3 block) {
    const std::size_t local[2] = {block.x, block.y};
    const std::size_t global[2] = {std::size_t{grid.x} * block.x, std::size_t{grid.y} * block.y};
    clCheck(clEnqueueNDRangeKernel(queue_, k, 2, nullptr, global, local, 0, nullptr, nullptr),
            "clEnqueueNDRangeKernel");
    finish();
  }

 private:
  explicit Pocl(cl_platform_id platform) {
    clCheck(clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device_, nullptr), "clGetDeviceIDs");
    cl_int status;
    context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
    clCheck(status, "clCreateContext");
    queue_ = clCreateCommandQueue(context_, device_, 0, &status);
    clCheck(status, "clCreateCommandQueue");
    const char* source = kOpenClSource;
    program_ = clCreateProgramWithSource(context_, 1, &source, nullptr, &status);
    clCheck(status, "clCreateProgramWithSource");
    const std::string options = "-D kTile=" + std::to_string(kTile) + " -D kSide=" + std::to_string(kSide) +
                                " -D kMatTile=" + std::to_string(kMatTile) +
                                " -D kPiThreads=" + std::to_string(kPiThreads) +
                                " -D kReduceThreads=" + std::to_string(kReduceThreads) +
                                " -D kScanChunk=" + std::to_string(kScanChunk) +
                                " -D kStencilThreads=" + std::to_string(kStencilThreads);
    if (clBuildProgram(program_, 1, &device_, options.c_str(), nullptr, nullptr) != CL_SUCCESS) {
      std::size_t size = 0;
      clGetProgramBuildInfo(program_, device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
      std::string log(size, '\0');
      clGetProgramBuildInfo(program_, device_, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
      throw std::runtime_error("PoCL could not build the kernels:\n" + log);
    }
  }

  void finish() { clCheck(clFinish(queue_), "clFinish"); }

  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  cl_program program_ = nullptr;
  std::vector<cl_kernel> kernels_;
  std::vector<cl_mem> buffers_;
};
#else
// Built without OpenCL: nothing to compare with.
struct Pocl {};
#endif

// ---- Timing and reporting ----

// The times of one contender over the rounds, in seconds.
struct Series {
  std::vector<double> times;
  double min() const { return *std::min_element(times.begin(), times.end()); }
  double median() const {
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

// What one contender runs, and the host pool its plain loop runs on, if it
// is one: that pool is woken before the clock starts.
struct Contender {
  template <class F>
  Contender(F f) : run(std::move(f)) {}
  Contender(HostPool& p, std::function<void()> f) : run(std::move(f)), pool(&p) {}
  std::function<void()> run;
  HostPool* pool = nullptr;
};

// Runs each contender once, in turn, `rounds` times; after one untimed run
// each, so that first-touch page faults, stacks and PoCL's compilation of
// the kernel for its work-group size stay out of the figures. Between runs
// a pause lets the last contender's threads stop spinning and fall asleep;
// then a plain loop's pool is woken, untimed.
std::vector<Series> rounds(int rounds, const std::vector<Contender>& contenders) {
  for (const auto& c : contenders) c.run();
  std::vector<Series> series(contenders.size());
  for (int r = 0; r < rounds; ++r)
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      std::this_thread::sleep_for(kSettle);
      if (contenders[c].pool) contenders[c].pool->warm();
      const auto start = Clock::now();
      contenders[c].run();
      series[c].times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  return series;
}

class Report {
 public:
  explicit Report(std::string suffix) : suffix_(std::move(suffix)) {}

  void figure(const std::string& name, double value, int decimals = 3) {
    printf("%s%s: %.*f\n", name.c_str(), suffix_.c_str(), decimals, value);
    fflush(stdout);
  }
  // name: the ratio of the fastest rounds; name_median: of the median ones.
  void ratio(const std::string& name, const Series& num, const Series& den) {
    figure(name, num.min() / den.min());
    figure(name + "_median", num.median() / den.median());
  }
  // name and name_median in microseconds per call.
  void per_call_us(const std::string& name, const Series& s, int calls) {
    figure(name, s.min() * 1e6 / calls, 2);
    figure(name + "_median", s.median() * 1e6 / calls, 2);
  }

  void fail(const std::string& message) {
    fprintf(stderr, "cpudevice_bench%s: %s\n", suffix_.c_str(), message.c_str());
    failed_ = true;
  }
  void wrong(const std::string& what) { fail("wrong result: " + what); }
  // A failed runtime call ends the measurement.
  void cuda(cudaError_t status, const char* what) {
    if (status != cudaSuccess)
      throw std::runtime_error(std::string(what) + " failed: " + cudaGetErrorString(status));
  }
  bool failed() const { return failed_; }

 private:
  std::string suffix_;
  bool failed_ = false;
};

// Reports the first element where `got` is not `want` (within `tolerance`,
// relative to the size of the element, when one is given).
void compare(Report& report, const char* what, const std::vector<float>& got, const std::vector<float>& want,
             float tolerance = 0.0f) {
  for (std::size_t i = 0; i < want.size(); ++i) {
    const bool equal = tolerance == 0.0f
                           ? got[i] == want[i]
                           : std::fabs(got[i] - want[i]) <= tolerance * std::max(1.0f, std::fabs(want[i]));
    if (!equal) {
      report.wrong(std::string(what) + ": element " + std::to_string(i) + " is " + std::to_string(got[i]) +
                   " instead of " + std::to_string(want[i]));
      return;
    }
  }
}

std::vector<float> uniform(std::size_t n, float low, float high, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> pick(low, high);
  std::vector<float> v(n);
  for (float& x : v) x = pick(engine);
  return v;
}

// Device memory holding a copy of `host`; device_zeros: n zeros.
float* device_copy(Report& report, const std::vector<float>& host) {
  float* d = nullptr;
  report.cuda(cudaMalloc((void**)&d, host.size() * sizeof(float)), "cudaMalloc");
  report.cuda(cudaMemcpy(d, host.data(), host.size() * sizeof(float), cudaMemcpyHostToDevice), "cudaMemcpy");
  return d;
}
template <class T>
T* device_zeros(Report& report, std::size_t n) {
  T* d = nullptr;
  report.cuda(cudaMalloc((void**)&d, n * sizeof(T)), "cudaMalloc");
  report.cuda(cudaMemset(d, 0, n * sizeof(T)), "cudaMemset");
  return d;
}
std::vector<float> from_device(Report& report, const float* d, std::size_t n) {
  std::vector<float> host(n);
  report.cuda(cudaMemcpy(host.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost), "cudaMemcpy");
  return host;
}

// ---- The benchmarks ----

void barrierFree(Report& report, HostPool& pool, [[maybe_unused]] Pocl* pocl) {
  const std::vector<float> src = uniform(kElements, -1.0f, 1.0f, 1);
  std::vector<float> dst(kElements);
  const float* d_src = device_copy(report, src);
  float* d_dst = device_zeros<float>(report, kElements);
  const dim3 grid(kElements / kBlock), block(kBlock);
  std::vector<Contender> contenders = {[&] {
                                         doubleEach<<<grid, block>>>(d_src, d_dst);
                                         report.cuda(cudaDeviceSynchronize(), "doubleEach");
                                       },
                                       {pool, [&] {
                                          pool.split(kElements, [&](int begin, int end, unsigned) {
                                            plainDouble(src.data(), dst.data(), begin, end);
                                          });
                                        }}};
#if CUDALAB_HAVE_OPENCL
  cl_mem p_dst = nullptr;
  if (pocl) {
    cl_mem p_src = pocl->buffer(kElements * sizeof(float), src.data());
    p_dst = pocl->buffer(kElements * sizeof(float));
    cl_kernel k = pocl->kernel("doubleEach", p_src, p_dst);
    contenders.push_back([=] { pocl->run(k, grid, block); });
  }
#endif
  const std::vector<Series> t = rounds(kRounds, contenders);
  report.ratio("barrier_free_ratio", t[0], t[1]);
  compare(report, "barrier_free (CPU device)", from_device(report, d_dst, kElements), dst);
#if CUDALAB_HAVE_OPENCL
  if (pocl) {
    report.ratio("barrier_free_vs_pocl", t[0], t[2]);
    std::vector<float> got(kElements);
    pocl->read(p_dst, kElements * sizeof(float), got.data());
    compare(report, "barrier_free (PoCL)", got, dst);
  }
#endif
  cudaFree((void*)d_src);
  cudaFree(d_dst);
}

void tiledTranspose(Report& report, HostPool& pool, [[maybe_unused]] Pocl* pocl) {
  constexpr int n = kSide * kSide;
  constexpr int tiles = (kSide / kTile) * (kSide / kTile);
  std::vector<float> in(n), out(n);
  for (int i = 0; i < n; ++i) in[i] = static_cast<float>(i);
  const float* d_in = device_copy(report, in);
  float* d_out = device_zeros<float>(report, n);
  const dim3 grid(kSide / kTile, kSide / kTile), block(kTile, kTile);
  std::vector<Contender> contenders = {[&] {
                                         transposeTiled<<<grid, block>>>(d_in, d_out, kReps);
                                         report.cuda(cudaDeviceSynchronize(), "transposeTiled");
                                       },
                                       {pool, [&] {
                                          pool.split(tiles, [&](int begin, int end, unsigned) {
                                            plainTiledTranspose(in.data(), out.data(), begin, end, kReps);
                                          });
                                        }}};
#if CUDALAB_HAVE_OPENCL
  cl_mem p_out = nullptr;
  if (pocl) {
    cl_mem p_in = pocl->buffer(n * sizeof(float), in.data());
    p_out = pocl->buffer(n * sizeof(float));
    cl_kernel k = pocl->kernel("transposeTiled", p_in, p_out, cl_int{kReps});
    contenders.push_back([=] { pocl->run(k, grid, block); });
  }
#endif
  const std::vector<Series> t = rounds(kRounds, contenders);
  report.ratio("tiled_transpose_ratio", t[0], t[1]);
  std::vector<float> transposed(n);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) transposed[x * kSide + y] = in[y * kSide + x];
  compare(report, "tiled_transpose (plain loop)", out, transposed);
  compare(report, "tiled_transpose (CPU device)", from_device(report, d_out, n), out);
#if CUDALAB_HAVE_OPENCL
  if (pocl) {
    report.ratio("tiled_transpose_vs_pocl", t[0], t[2]);
    std::vector<float> got(n);
    pocl->read(p_out, n * sizeof(float), got.data());
    compare(report, "tiled_transpose (PoCL)", got, out);
  }
#endif
  // The same kernel with its barrier on fibers, against the plain loop of
  // as many repetitions: what a barrier costs there, per thread.
  report.cuda(cudaMemset(d_out, 0, n * sizeof(float)), "cudaMemset");
  std::fill(out.begin(), out.end(), 0.0f);
  const std::vector<Series> f =
      rounds(kRounds, {[&] {
                         transposeTiledOnFibers<<<grid, block>>>(d_in, d_out, kFiberReps);
                         report.cuda(cudaDeviceSynchronize(), "transposeTiledOnFibers");
                       },
                       {pool, [&] {
                          pool.split(tiles, [&](int begin, int end, unsigned) {
                            plainTiledTranspose(in.data(), out.data(), begin, end, kFiberReps);
                          });
                        }}});
  report.figure("fiber_barrier_ns_per_thread", (f[0].min() - f[1].min()) * 1e9 / (double(n) * kFiberReps), 2);
  compare(report, "tiled_transpose on fibers (CPU device)", from_device(report, d_out, n), transposed);
  cudaFree((void*)d_in);
  cudaFree(d_out);
}

void tiledMatmul(Report& report, HostPool& pool, [[maybe_unused]] Pocl* pocl) {
  constexpr int n = kWidth * kWidth;
  constexpr int tiles = (kWidth / kMatTile) * (kWidth / kMatTile);
  constexpr float tolerance = 1e-5f;  // the same sums in the same order; only the compilers may differ
  const std::vector<float> a = uniform(n, -1.0f, 1.0f, 2), b = uniform(n, -1.0f, 1.0f, 3);
  std::vector<float> c(n), blas(n);
  const float* d_a = device_copy(report, a);
  const float* d_b = device_copy(report, b);
  float* d_c = device_zeros<float>(report, n);
  const dim3 grid(kWidth / kMatTile, kWidth / kMatTile), block(kMatTile, kMatTile);
  std::vector<Contender> contenders = {[&] {
                                         matmulTiled<<<grid, block>>>(d_a, d_b, d_c, kWidth);
                                         report.cuda(cudaDeviceSynchronize(), "matmulTiled");
                                       },
                                       {pool, [&] {
                                          pool.split(tiles, [&](int begin, int end, unsigned) {
                                            plainTiledMatmul(a.data(), b.data(), c.data(), begin, end);
                                          });
                                        }}};
#if CUDALAB_HAVE_OPENCL
  cl_mem p_c = nullptr;
  if (pocl) {
    cl_mem p_a = pocl->buffer(n * sizeof(float), a.data());
    cl_mem p_b = pocl->buffer(n * sizeof(float), b.data());
    p_c = pocl->buffer(n * sizeof(float));
    cl_kernel k = pocl->kernel("matmulTiled", p_a, p_b, p_c, cl_int{kWidth});
    contenders.push_back([=] { pocl->run(k, grid, block); });
  }
#endif
  const std::vector<Series> t = rounds(kRounds, contenders);
  report.ratio("tiled_matmul_ratio", t[0], t[1]);
  // OpenBLAS's threads spin for a long while after a product (far longer
  // than the pause between runs), so its rounds come after the others', in
  // the last of the benchmarks.
  const std::vector<Series> blas_times =
      rounds(kRounds, {[&] {
               cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kWidth, kWidth, kWidth, 1.0f, a.data(),
                           kWidth, b.data(), kWidth, 0.0f, blas.data(), kWidth);
             }});
  report.ratio("tiled_matmul_vs_blas", t[0], blas_times[0]);
  compare(report, "tiled_matmul (CPU device)", from_device(report, d_c, n), c, tolerance);
  // OpenBLAS sums in an order of its own.
  compare(report, "tiled_matmul (OpenBLAS)", blas, c, 1e-4f);
#if CUDALAB_HAVE_OPENCL
  if (pocl) {
    report.ratio("tiled_matmul_vs_pocl", t[0], t[2]);
    std::vector<float> got(n);
    pocl->read(p_c, n * sizeof(float), got.data());
    compare(report, "tiled_matmul (PoCL)", got, c, tolerance);
  }
#endif
  cudaFree((void*)d_a);
  cudaFree((void*)d_b);
  cudaFree(d_c);
}

// The count accumulates over the launches of a round; the total after the
// untimed run and the rounds is checked, not each launch.
void piCount(Report& report, HostPool& pool, [[maybe_unused]] Pocl* pocl) {
  const std::vector<float> xs = uniform(kPoints, 0.0f, 1.0f, 4), ys = uniform(kPoints, 0.0f, 1.0f, 5);
  const float* d_xs = device_copy(report, xs);
  const float* d_ys = device_copy(report, ys);
  unsigned* d_inside = device_zeros<unsigned>(report, 1);
  std::vector<unsigned> partial(pool.size());
  unsigned plain_inside = 0;
  std::vector<Contender> contenders = {[&] {
                                         for (int i = 0; i < kPiLaunches; ++i) {
                                           countInside<<<kPiBlocks, kPiThreads>>>(d_xs, d_ys, d_inside);
                                           report.cuda(cudaDeviceSynchronize(), "countInside");
                                         }
                                       },
                                       {pool, [&] {
                                          for (int i = 0; i < kPiLaunches; ++i) {
                                            pool.split(kPoints, [&](int begin, int end, unsigned t) {
                                              partial[t] = plainCountInside(xs.data(), ys.data(), begin, end);
                                            });
                                            plain_inside = 0;
                                            for (unsigned p : partial) plain_inside += p;
                                          }
                                        }}};
#if CUDALAB_HAVE_OPENCL
  cl_mem p_inside = nullptr;
  if (pocl) {
    cl_mem p_xs = pocl->buffer(kPoints * sizeof(float), xs.data());
    cl_mem p_ys = pocl->buffer(kPoints * sizeof(float), ys.data());
    p_inside = pocl->buffer(sizeof(cl_uint));
    cl_kernel k = pocl->kernel("countInside", p_xs, p_ys, p_inside);
    contenders.push_back([=] {
      for (int i = 0; i < kPiLaunches; ++i) pocl->run(k, dim3(kPiBlocks), dim3(kPiThreads));
    });
  }
#endif
  const std::vector<Series> t = rounds(kPiRounds, contenders);
  report.per_call_us("pi_kernel_us", t[0], kPiLaunches);
  report.per_call_us("pi_plain_us", t[1], kPiLaunches);
  if (plain_inside != plainCountInside(xs.data(), ys.data(), 0, kPoints))
    report.wrong("pi count (plain loop): the threads' shares do not add up");
  const unsigned long long launches = (kPiRounds + 1ull) * kPiLaunches;
  auto check = [&](const char* what, unsigned total) {
    if (total != static_cast<unsigned>(launches * plain_inside))
      report.wrong(std::string(what) + ": " + std::to_string(total) + " points inside over " +
                   std::to_string(launches) + " launches instead of " + std::to_string(plain_inside) +
                   " each");
  };
  unsigned total = 0;
  report.cuda(cudaMemcpy(&total, d_inside, sizeof total, cudaMemcpyDeviceToHost), "cudaMemcpy");
  check("pi count (CPU device)", total);
#if CUDALAB_HAVE_OPENCL
  if (pocl) {
    report.ratio("pi_vs_pocl", t[0], t[2]);
    pocl->read(p_inside, sizeof total, &total);
    check("pi count (PoCL)", total);
  }
#endif
  cudaFree((void*)d_xs);
  cudaFree((void*)d_ys);
  cudaFree(d_inside);
}

void launchRoundtrip(Report& report) {
  const std::vector<Series> t = rounds(kRounds, {[&] {
                                         for (int i = 0; i < kRoundtrips; ++i) {
                                           empty<<<1, 1>>>();
                                           report.cuda(cudaDeviceSynchronize(), "empty");
                                         }
                                       }});
  report.per_call_us("launch_roundtrip_us", t[0], kRoundtrips);
}

// The ballot rounds on the host, warp by warp.
std::vector<unsigned> plainBallotRounds(const std::vector<unsigned>& in) {
  std::vector<unsigned> v = in;
  for (std::size_t warp = 0; warp < v.size(); warp += 32)
    for (int r = 0; r < kWarpRounds; ++r) {
      unsigned ballot = 0;
      for (int lane = 0; lane < 32; ++lane) ballot |= ((v[warp + lane] >> (r % 8)) & 1u) << lane;
      for (int lane = 0; lane < 32; ++lane)
        v[warp + lane] = v[warp + lane] * 3u + static_cast<unsigned>(__builtin_popcount(ballot));
    }
  return v;
}

void warpFunctions(Report& report) {
  constexpr int n = kWarpBlocks * kWarpThreads;
  std::vector<unsigned> in(n);
  std::mt19937 engine(6);
  for (unsigned& x : in) x = static_cast<unsigned>(engine());
  unsigned* d_in = nullptr;
  report.cuda(cudaMalloc((void**)&d_in, n * sizeof(unsigned)), "cudaMalloc");
  report.cuda(cudaMemcpy(d_in, in.data(), n * sizeof(unsigned), cudaMemcpyHostToDevice), "cudaMemcpy");
  unsigned* d_out[4];
  for (unsigned*& d : d_out) d = device_zeros<unsigned>(report, n);
  void (*const kernels[4])(const unsigned*, unsigned*, int) = {exchangeByShuffle, countByBallot,
                                                               exchangeByBarrier, exchangeByBarrierOnFibers};
  std::vector<Contender> contenders;
  for (int i = 0; i < 4; ++i)
    contenders.push_back([&, i] {
      kernels[i]<<<kWarpBlocks, kWarpThreads>>>(d_in, d_out[i], kWarpRounds);
      report.cuda(cudaDeviceSynchronize(), "warp functions");
    });
  const std::vector<Series> t = rounds(kRounds, contenders);
  report.ratio("shuffle_vs_barrier", t[0], t[2]);
  report.ratio("vote_vs_barrier", t[1], t[2]);
  report.ratio("shuffle_vs_fiber_barrier", t[0], t[3]);
  const double per_lane = 1e9 / (double(n) * kWarpRounds);
  report.figure("shuffle_ns_per_lane", t[0].min() * per_lane, 2);
  report.figure("vote_ns_per_lane", t[1].min() * per_lane, 2);
  report.figure("exchange_ns_per_lane", t[2].min() * per_lane, 2);
  report.figure("fiber_exchange_ns_per_lane", t[3].min() * per_lane, 2);
  std::vector<unsigned> got[4];
  for (int i = 0; i < 4; ++i) {
    got[i].resize(n);
    report.cuda(cudaMemcpy(got[i].data(), d_out[i], n * sizeof(unsigned), cudaMemcpyDeviceToHost),
                "cudaMemcpy");
  }
  if (got[3] != got[2]) report.wrong("the exchange on fibers and the one in thread loops differ");
  if (got[0] != got[2]) report.wrong("the shuffle's rounds and the exchange's through shared memory differ");
  if (got[1] != plainBallotRounds(in)) report.wrong("the ballot's rounds differ from the host's");
  cudaFree(d_in);
  for (unsigned* d : d_out) cudaFree(d);
}

// Device memory holding a copy of `host`, and the host copy of n ints.
int* device_ints(Report& report, const std::vector<int>& host) {
  int* d = nullptr;
  report.cuda(cudaMalloc((void**)&d, host.size() * sizeof(int)), "cudaMalloc");
  report.cuda(cudaMemcpy(d, host.data(), host.size() * sizeof(int), cudaMemcpyHostToDevice), "cudaMemcpy");
  return d;
}
std::vector<int> ints_from_device(Report& report, const int* d, std::size_t n) {
  std::vector<int> host(n);
  report.cuda(cudaMemcpy(host.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost), "cudaMemcpy");
  return host;
}
void compare_ints(Report& report, const std::string& what, const std::vector<int>& got,
                  const std::vector<int>& want) {
  const auto bad = std::mismatch(want.begin(), want.end(), got.begin());
  if (bad.first != want.end())
    report.wrong(what + ": element " + std::to_string(bad.first - want.begin()) + " is " +
                 std::to_string(*bad.second) + " instead of " + std::to_string(*bad.first));
}
std::vector<int> small_ints(std::size_t n, int high, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> pick(0, high);
  std::vector<int> v(n);
  for (int& x : v) x = pick(engine);
  return v;
}

// The four block reductions, each against the same plain loop.
void blockReductions(Report& report, HostPool& pool, [[maybe_unused]] Pocl* pocl) {
  const std::vector<int> in = small_ints(kReduceElements, 1000, 7);
  std::vector<int> sums(kReduceBlocks);
  const int* d_in = device_ints(report, in);
  using Kernel = void (*)(const int*, int*);
  constexpr Kernel kernels[] = {reduceWhile, reduceDevfn, reduceShfl, cgReduce, cubReduce};
  constexpr const char* names[] = {"reduce_while", "reduce_devfn", "reduce_shfl", "cg_reduce",
                                   "cub_block_reduce"};
  constexpr int count = 5;
  int* d_sums[count];
  for (int*& d : d_sums) d = device_zeros<int>(report, kReduceBlocks);
  std::vector<Contender> contenders = {{pool, [&] {
                                          pool.split(kReduceBlocks, [&](int begin, int end, unsigned) {
                                            plainBlockSums(in.data(), sums.data(), begin, end);
                                          });
                                        }}};
  for (int i = 0; i < count; ++i)
    contenders.push_back([&, i] {
      kernels[i]<<<kReduceBlocks, kReduceThreads>>>(d_in, d_sums[i]);
      report.cuda(cudaDeviceSynchronize(), names[i]);
    });
#if CUDALAB_HAVE_OPENCL
  constexpr const char* twins[] = {"reduceWhile", "reduceDevfn"};
  cl_mem p_sums[2] = {};
  if (pocl) {
    cl_mem p_in = pocl->buffer(kReduceElements * sizeof(int), in.data());
    for (int i = 0; i < 2; ++i) {
      p_sums[i] = pocl->buffer(kReduceBlocks * sizeof(int));
      cl_kernel k = pocl->kernel(twins[i], p_in, p_sums[i]);
      contenders.push_back([=] { pocl->run(k, dim3(kReduceBlocks), dim3(kReduceThreads)); });
    }
  }
#endif
  const std::vector<Series> t = rounds(kRounds, contenders);
  std::vector<int> want(kReduceBlocks);
  plainBlockSums(in.data(), want.data(), 0, kReduceBlocks);
  compare_ints(report, "block sums (plain loop)", sums, want);
  for (int i = 0; i < count; ++i) {
    report.ratio(std::string(names[i]) + "_ratio", t[1 + i], t[0]);
    compare_ints(report, std::string(names[i]) + " (CPU device)",
                 ints_from_device(report, d_sums[i], kReduceBlocks), want);
  }
#if CUDALAB_HAVE_OPENCL
  if (pocl) {
    // The shuffles and the tile have no twin in OpenCL C 1.2: against the tree.
    constexpr int twin_of[count] = {0, 1, 0, 0, 0};
    for (int i = 0; i < count; ++i)
      report.ratio(std::string(names[i]) + "_vs_pocl", t[1 + i], t[1 + count + twin_of[i]]);
    for (int i = 0; i < 2; ++i) {
      std::vector<int> got(kReduceBlocks);
      pocl->read(p_sums[i], kReduceBlocks * sizeof(int), got.data());
      compare_ints(report, std::string(twins[i]) + " (PoCL)", got, want);
    }
  }
#endif
  cudaFree((void*)d_in);
  for (int* d : d_sums) cudaFree(d);
}

void blockScan(Report& report, HostPool& pool, [[maybe_unused]] Pocl* pocl) {
  const std::vector<int> in = small_ints(kScanElements, 15, 8);
  std::vector<int> out(kScanElements);
  const int* d_in = device_ints(report, in);
  int* d_out = device_zeros<int>(report, kScanElements);
  int* d_cub = device_zeros<int>(report, kScanElements);
  std::vector<Contender> contenders = {[&] {
                                         scanBlocks<<<kScanBlocks, kScanThreads>>>(d_in, d_out);
                                         report.cuda(cudaDeviceSynchronize(), "scanBlocks");
                                       },
                                       {pool,
                                        [&] {
                                          pool.split(kScanBlocks, [&](int begin, int end, unsigned) {
                                            plainScanBlocks(in.data(), out.data(), begin, end);
                                          });
                                        }},
                                       [&] {
                                         cubScan<<<kScanBlocks, kScanThreads>>>(d_in, d_cub);
                                         report.cuda(cudaDeviceSynchronize(), "cubScan");
                                       }};
#if CUDALAB_HAVE_OPENCL
  cl_mem p_out = nullptr;
  if (pocl) {
    cl_mem p_in = pocl->buffer(kScanElements * sizeof(int), in.data());
    p_out = pocl->buffer(kScanElements * sizeof(int));
    cl_kernel k = pocl->kernel("scanBlocks", p_in, p_out);
    contenders.push_back([=] { pocl->run(k, dim3(kScanBlocks), dim3(kScanThreads)); });
  }
#endif
  const std::vector<Series> t = rounds(kRounds, contenders);
  report.ratio("scan_ratio", t[0], t[1]);
  report.ratio("cub_block_scan_ratio", t[2], t[1]);
  std::vector<int> want(kScanElements);
  for (int c = 0; c < kScanBlocks; ++c)
    for (int i = 0, sum = 0; i < kScanChunk; ++i) {
      want[c * kScanChunk + i] = sum;
      sum += in[c * kScanChunk + i];
    }
  compare_ints(report, "scan (plain loop)", out, want);
  compare_ints(report, "scan (CPU device)", ints_from_device(report, d_out, kScanElements), want);
  compare_ints(report, "scan by cub::BlockScan", ints_from_device(report, d_cub, kScanElements), want);
#if CUDALAB_HAVE_OPENCL
  if (pocl) {
    report.ratio("scan_vs_pocl", t[0], t[3]);
    std::vector<int> got(kScanElements);
    pocl->read(p_out, kScanElements * sizeof(int), got.data());
    compare_ints(report, "scan (PoCL)", got, want);
  }
#endif
  cudaFree((void*)d_in);
  cudaFree(d_out);
  cudaFree(d_cub);
}

void stencil(Report& report, HostPool& pool, [[maybe_unused]] Pocl* pocl) {
  const std::vector<float> in = uniform(kStencilCells, 0.0f, 1.0f, 9);
  std::vector<float> out(kStencilCells);
  const float* d_in = device_copy(report, in);
  float* d_out = device_zeros<float>(report, kStencilCells);
  std::vector<Contender> contenders = {
      [&] {
        stencilBreak<<<kStencilBlocks, kStencilThreads>>>(d_in, d_out, kStencilCells, kStencilSteps);
        report.cuda(cudaDeviceSynchronize(), "stencilBreak");
      },
      {pool, [&] {
         pool.split(kStencilBlocks,
                    [&](int begin, int end, unsigned) { plainStencil(in.data(), out.data(), begin, end); });
       }}};
#if CUDALAB_HAVE_OPENCL
  cl_mem p_out = nullptr;
  if (pocl) {
    cl_mem p_in = pocl->buffer(kStencilCells * sizeof(float), in.data());
    p_out = pocl->buffer(kStencilCells * sizeof(float));
    cl_kernel k = pocl->kernel("stencilBreak", p_in, p_out, cl_int{kStencilCells}, cl_int{kStencilSteps});
    contenders.push_back([=] { pocl->run(k, dim3(kStencilBlocks), dim3(kStencilThreads)); });
  }
#endif
  const std::vector<Series> t = rounds(kRounds, contenders);
  report.ratio("stencil_break_ratio", t[0], t[1]);
  // The same steps over the whole line, one after the other.
  std::vector<float> want = in, next = in;
  for (int i = 0; i < kStencilSteps; ++i) {
    for (int g = 1; g < kStencilCells - 1; ++g)
      next[g] = 0.25f * want[g - 1] + 0.5f * want[g] + 0.25f * want[g + 1];
    want.swap(next);
  }
  compare(report, "stencil (plain loop)", out, want);
  compare(report, "stencil (CPU device)", from_device(report, d_out, kStencilCells), want);
#if CUDALAB_HAVE_OPENCL
  if (pocl) {
    report.ratio("stencil_break_vs_pocl", t[0], t[2]);
    std::vector<float> got(kStencilCells);
    pocl->read(p_out, kStencilCells * sizeof(float), got.data());
    compare(report, "stencil (PoCL)", got, want);
  }
#endif
  cudaFree((void*)d_in);
  cudaFree(d_out);
}

// Keeps this process, and every thread it starts from now on, on the first
// core it may run on.
void pin_to_one_core(Report& report) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return report.fail("sched_getaffinity failed");
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) report.fail("sched_setaffinity failed");
      return;
    }
}

// A device function with barriers, its calls written out in the kernel's
// thread loops, against the same kernel on fibers.
void deviceFunctionBarriers(Report& report) {
  constexpr int n = kWarpBlocks * kWarpThreads, sums = 20;  // calls of the function in each thread
  std::vector<float> in(n);
  for (int i = 0; i < n; ++i) in[i] = static_cast<float>(i % 17) / 16.0f;
  float* d_in = nullptr;
  report.cuda(cudaMalloc((void**)&d_in, n * sizeof(float)), "cudaMalloc");
  report.cuda(cudaMemcpy(d_in, in.data(), n * sizeof(float), cudaMemcpyHostToDevice), "cudaMemcpy");
  float* d_out[2];
  for (float*& d : d_out) d = device_zeros<float>(report, n);
  void (*const kernels[2])(const float*, float*, int) = {normaliseByBlockSum, normaliseByBlockSumOnFibers};
  std::vector<Contender> contenders;
  for (int i = 0; i < 2; ++i)
    contenders.push_back([&, i] {
      kernels[i]<<<kWarpBlocks, kWarpThreads>>>(d_in, d_out[i], sums);
      report.cuda(cudaDeviceSynchronize(), "device function barriers");
    });
  const std::vector<Series> t = rounds(kRounds, contenders);
  report.ratio("fiber_vs_inlined_barrier_function", t[1], t[0]);
  std::vector<float> got[2];
  for (int i = 0; i < 2; ++i) {
    got[i].resize(n);
    report.cuda(cudaMemcpy(got[i].data(), d_out[i], n * sizeof(float), cudaMemcpyDeviceToHost), "cudaMemcpy");
  }
  if (got[0] != got[1]) report.wrong("the block sums in thread loops and on fibers differ");
  cudaFree(d_in);
  for (float* d : d_out) cudaFree(d);
}

void gridStride(Report& report, HostPool& pool) {
  const std::vector<float> src = uniform(kElements, -1.0f, 1.0f, 6);
  std::vector<float> dst(kElements);
  const float* d_src = device_copy(report, src);
  float* d_dst = device_zeros<float>(report, kElements);
  std::vector<Contender> contenders = {
      [&] {
        doubleStrided<<<kStrideBlocks, kStrideThreads>>>(d_src, d_dst, kElements);
        report.cuda(cudaDeviceSynchronize(), "doubleStrided");
      },
      {pool, [&] {
         pool.split(kElements,
                    [&](int begin, int end, unsigned) { plainDouble(src.data(), dst.data(), begin, end); });
       }}};
  const std::vector<Series> t = rounds(kRounds, contenders);
  report.ratio("grid_stride_ratio", t[0], t[1]);
  compare(report, "grid_stride (CPU device)", from_device(report, d_dst, kElements), dst);
  cudaFree((void*)d_src);
  cudaFree(d_dst);
}

void diffusion(Report& report, HostPool& pool) {
  constexpr int n = kGrid * kGrid;
  const std::vector<float> start = uniform(n, 0.0f, 1.0f, 5);
  std::vector<float> a = start, b(n);
  float* d_a = device_copy(report, start);
  float* d_b = device_zeros<float>(report, n);
  const dim3 block(16, 16), grid(kGrid / 16, kGrid / 16);
  std::vector<Contender> contenders = {[&] {
                                         for (int s = 0; s < kDiffusionSteps; ++s) {
                                           diffuseStep<<<grid, block>>>(d_a, d_b, kGrid, kGrid);
                                           smoothStep<<<grid, block>>>(d_b, d_a, kGrid, kGrid);
                                         }
                                         report.cuda(cudaDeviceSynchronize(), "diffusion");
                                       },
                                       {pool, [&] {
                                          for (int s = 0; s < kDiffusionSteps; ++s) {
                                            pool.split(kGrid, [&](int begin, int end, unsigned) {
                                              plainDiffuseStep(a.data(), b.data(), begin, end);
                                            });
                                            pool.split(kGrid, [&](int begin, int end, unsigned) {
                                              plainSmoothStep(b.data(), a.data(), begin, end);
                                            });
                                          }
                                        }}};
  const std::vector<Series> t = rounds(kRounds, contenders);
  report.ratio("diffusion_ratio", t[0], t[1]);
  compare(report, "diffusion (CPU device)", from_device(report, d_a, n), a);
  cudaFree(d_a);
  cudaFree(d_b);
}

// GELU's tanh form, as cuBLASLt's epilogue computes it.
inline float plainGelu(float x) {
  return 0.5f * x * (1.0f + std::tanh(0.7978845608028654f * (x + 0.044715f * x * x * x)));
}

void plainBiasGelu(float* d, const float* bias, int rows, int col_begin, int col_end) {
  for (int j = col_begin; j < col_end; ++j) {
    float* column = d + std::size_t(j) * rows;
    for (int i = 0; i < rows; ++i) column[i] = plainGelu(column[i] + bias[i]);
  }
}

// One cuBLASLt product with its epilogue, the types given.
struct LtGeluBias {
  cublasLtHandle_t handle = nullptr;
  cublasLtMatmulDesc_t desc = nullptr;
  cublasLtMatrixLayout_t a = nullptr, b = nullptr, d = nullptr;
  LtGeluBias(int m, int n, int k, cudaDataType type, const void* bias) {
    cublasLtCreate(&handle);
    cublasLtMatmulDescCreate(&desc, CUBLAS_COMPUTE_32F, CUDA_R_32F);
    const uint32_t epilogue = CUBLASLT_EPILOGUE_GELU_BIAS;
    cublasLtMatmulDescSetAttribute(desc, CUBLASLT_MATMUL_DESC_EPILOGUE, &epilogue, sizeof epilogue);
    cublasLtMatmulDescSetAttribute(desc, CUBLASLT_MATMUL_DESC_BIAS_POINTER, &bias, sizeof bias);
    cublasLtMatrixLayoutCreate(&a, type, m, k, m);
    cublasLtMatrixLayoutCreate(&b, type, k, n, k);
    cublasLtMatrixLayoutCreate(&d, type, m, n, m);
  }
  ~LtGeluBias() {
    cublasLtMatrixLayoutDestroy(a);
    cublasLtMatrixLayoutDestroy(b);
    cublasLtMatrixLayoutDestroy(d);
    cublasLtMatmulDescDestroy(desc);
    cublasLtDestroy(handle);
  }
  cublasStatus_t run(const void* A, const void* B, void* D) const {
    const float one = 1, zero = 0;
    return cublasLtMatmul(handle, desc, &one, A, a, B, b, &zero, D, d, D, d, nullptr, nullptr, 0, nullptr);
  }
};

template <class T>
T* device_converted(Report& report, const std::vector<float>& host) {
  std::vector<T> converted(host.begin(), host.end());
  T* d = nullptr;
  report.cuda(cudaMalloc((void**)&d, converted.size() * sizeof(T)), "cudaMalloc");
  report.cuda(cudaMemcpy(d, converted.data(), converted.size() * sizeof(T), cudaMemcpyHostToDevice),
              "cudaMemcpy");
  return d;
}

void ltGeluBias(Report& report, HostPool& pool) {
  constexpr int m = 3072, n = 1024, k = 768;
  const std::vector<float> a = uniform(std::size_t(m) * k, -1.0f, 1.0f, 11),
                           b = uniform(std::size_t(k) * n, -1.0f, 1.0f, 12),
                           bias = uniform(m, -1.0f, 1.0f, 13);
  std::vector<float> plain(std::size_t(m) * n);
  const float* d_a = device_copy(report, a);
  const float* d_b = device_copy(report, b);
  const float* d_bias = device_copy(report, bias);
  float* d_d = device_zeros<float>(report, plain.size());
  const __nv_bfloat16* h_a = device_converted<__nv_bfloat16>(report, a);
  const __nv_bfloat16* h_b = device_converted<__nv_bfloat16>(report, b);
  const __nv_bfloat16* h_bias = device_converted<__nv_bfloat16>(report, bias);
  __nv_bfloat16* h_d = device_zeros<__nv_bfloat16>(report, plain.size());
  const LtGeluBias single(m, n, k, CUDA_R_32F, d_bias), half(m, n, k, CUDA_R_16BF, h_bias);
  const std::vector<Series> t =
      rounds(kRounds, {[&] {
                         if (single.run(d_a, d_b, d_d) != CUBLAS_STATUS_SUCCESS)
                           report.fail("cublasLtMatmul (fp32)");
                       },
                       {pool,
                        [&] {
                          cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a.data(), m,
                                      b.data(), k, 0.0f, plain.data(), m);
                          pool.split(n, [&](int begin, int end, unsigned) {
                            plainBiasGelu(plain.data(), bias.data(), m, begin, end);
                          });
                        }},
                       [&] {
                         if (half.run(h_a, h_b, h_d) != CUBLAS_STATUS_SUCCESS)
                           report.fail("cublasLtMatmul (bf16)");
                       }});
  report.ratio("lt_gelu_bias_vs_sgemm", t[0], t[1]);
  report.ratio("lt_gelu_bias_bf16_vs_sgemm", t[2], t[1]);
  // OpenBLAS sums in an order of its own, and the two GELUs may round apart.
  compare(report, "lt_gelu_bias (fp32)", from_device(report, d_d, plain.size()), plain, 1e-4f);
  cudaFree((void*)d_a);
  cudaFree((void*)d_b);
  cudaFree((void*)d_bias);
  cudaFree(d_d);
  cudaFree((void*)h_a);
  cudaFree((void*)h_b);
  cudaFree((void*)h_bias);
  cudaFree(h_d);
}

// CUB's device-wide algorithms against what a C++ program on the host would
// call. cub_sort_pairs_vs_std_par: DeviceRadixSort::SortPairs of 2^24 random
// 32-bit keys with 32-bit values against std::sort(std::execution::par)
// (TBB's) of the pairs by key; each round of both first copies the unsorted
// input into place, in parallel. cub_reduce_gbps: DeviceReduce::Sum of 2^25
// floats, in GB/s read, beside plain_sum_gbps, the same sum by the host
// pool's threads (cub_reduce_vs_plain_sum the ratio of their times).
void cubAlgorithms(Report& report, HostPool& pool) {
  constexpr int kSortItems = 1 << 24;
  std::mt19937 g(29);
  std::vector<std::uint32_t> keys(kSortItems), values(kSortItems);
  for (int i = 0; i < kSortItems; ++i) {
    keys[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(g());
    values[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
  }
  std::uint32_t *d_keys = nullptr, *d_values = nullptr, *d_keys_out = nullptr, *d_values_out = nullptr;
  const std::size_t bytes = sizeof(std::uint32_t) * kSortItems;
  report.cuda(cudaMalloc(&d_keys, bytes), "cudaMalloc");
  report.cuda(cudaMalloc(&d_values, bytes), "cudaMalloc");
  report.cuda(cudaMalloc(&d_keys_out, bytes), "cudaMalloc");
  report.cuda(cudaMalloc(&d_values_out, bytes), "cudaMalloc");
  void* temp = nullptr;
  std::size_t temp_bytes = 0;
  report.cuda(cub::DeviceRadixSort::SortPairs(temp, temp_bytes, d_keys, d_keys_out, d_values, d_values_out,
                                              kSortItems),
              "cub::DeviceRadixSort::SortPairs");
  report.cuda(cudaMalloc(&temp, temp_bytes), "cudaMalloc");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(kSortItems), unsorted(kSortItems);
  for (int i = 0; i < kSortItems; ++i)
    unsorted[static_cast<std::size_t>(i)] = {keys[static_cast<std::size_t>(i)],
                                             values[static_cast<std::size_t>(i)]};
  std::vector<Contender> sorts = {
      [&] {
        std::copy(std::execution::par, keys.begin(), keys.end(), d_keys);
        std::copy(std::execution::par, values.begin(), values.end(), d_values);
        report.cuda(cub::DeviceRadixSort::SortPairs(temp, temp_bytes, d_keys, d_keys_out, d_values,
                                                    d_values_out, kSortItems),
                    "cub::DeviceRadixSort::SortPairs");
        report.cuda(cudaDeviceSynchronize(), "cub::DeviceRadixSort::SortPairs");
      },
      [&] {
        std::copy(std::execution::par, unsorted.begin(), unsorted.end(), pairs.begin());
        std::sort(std::execution::par, pairs.begin(), pairs.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
      }};
  const std::vector<Series> sort_times = rounds(kRounds, sorts);
  report.ratio("cub_sort_pairs_vs_std_par", sort_times[0], sort_times[1]);
  {
    std::vector<std::uint32_t> got_keys(kSortItems), got_values(kSortItems);
    report.cuda(cudaMemcpy(got_keys.data(), d_keys_out, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy");
    report.cuda(cudaMemcpy(got_values.data(), d_values_out, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy");
    for (int i = 0; i < kSortItems; ++i) {
      const std::size_t at = static_cast<std::size_t>(i);
      if (got_keys[at] != pairs[at].first || keys[got_values[at]] != got_keys[at]) {
        report.wrong("cub_sort_pairs: place " + std::to_string(i));
        break;
      }
    }
  }
  cudaFree(temp);
  cudaFree(d_keys);
  cudaFree(d_values);
  cudaFree(d_keys_out);
  cudaFree(d_values_out);

  constexpr int kSumItems = 1 << 25;
  const std::vector<float> numbers = uniform(kSumItems, 0.0f, 1.0f, 8);
  float* d_numbers = device_copy(report, numbers);
  float* d_sum = device_zeros<float>(report, 1);
  temp = nullptr;
  temp_bytes = 0;
  report.cuda(cub::DeviceReduce::Sum(temp, temp_bytes, d_numbers, d_sum, kSumItems),
              "cub::DeviceReduce::Sum");
  report.cuda(cudaMalloc(&temp, temp_bytes), "cudaMalloc");
  std::vector<double> partial(pool.size());
  double plain = 0;
  std::vector<Contender> sums = {[&] {
                                   report.cuda(
                                       cub::DeviceReduce::Sum(temp, temp_bytes, d_numbers, d_sum, kSumItems),
                                       "cub::DeviceReduce::Sum");
                                   report.cuda(cudaDeviceSynchronize(), "cub::DeviceReduce::Sum");
                                 },
                                 {pool, [&] {
                                    pool.split(kSumItems, [&](int begin, int end, unsigned t) {
                                      partial[t] = plainSum(numbers.data(), begin, end);
                                    });
                                    plain = 0;
                                    for (double p : partial) plain += p;
                                  }}};
  const std::vector<Series> sum_times = rounds(kRounds, sums);
  const double gigabytes = sizeof(float) * double{kSumItems} / 1e9;
  report.figure("cub_reduce_gbps", gigabytes / sum_times[0].median(), 1);
  report.figure("plain_sum_gbps", gigabytes / sum_times[1].median(), 1);
  report.ratio("cub_reduce_vs_plain_sum", sum_times[0], sum_times[1]);
  float got = 0;
  report.cuda(cudaMemcpy(&got, d_sum, sizeof got, cudaMemcpyDeviceToHost), "cudaMemcpy");
  if (std::fabs(got - plain) > 1e-3 * plain)
    report.wrong("cub_reduce: " + std::to_string(got) + " instead of " + std::to_string(plain));
  cudaFree(temp);
  cudaFree(d_numbers);
  cudaFree(d_sum);
}

// Thrust on the device: thrust::sort of 2^24 keys against the C++ library's
// parallel sort (std::execution::par, on TBB) of the same keys, each copying
// its unsorted input first; thrust::reduce of 2^25 floats against a plain
// parallel sum on the host pool, in GB/s of input read.
void thrustAlgorithms(Report& report, HostPool& pool) {
  constexpr std::size_t keys = std::size_t{1} << 24;
  std::vector<unsigned> unsorted(keys), host_sorted(keys);
  std::mt19937 generator(8);
  for (unsigned& k : unsorted) k = generator();
  thrust::device_vector<unsigned> d_unsorted(unsorted.begin(), unsorted.end()), d_sorted(keys);
  const std::vector<Series> sorts = rounds(
      kRounds, {[&] {
                  thrust::copy(d_unsorted.begin(), d_unsorted.end(), d_sorted.begin());
                  thrust::sort(d_sorted.begin(), d_sorted.end());
                },
                [&] {
                  std::copy(std::execution::par, unsorted.begin(), unsorted.end(), host_sorted.begin());
                  std::sort(std::execution::par, host_sorted.begin(), host_sorted.end());
                }});
  report.ratio("thrust_sort_vs_std_par", sorts[0], sorts[1]);
  const thrust::host_vector<unsigned> got = d_sorted;
  if (!std::equal(got.begin(), got.end(), host_sorted.begin()))
    report.wrong("thrust::sort differs from std::sort");

  constexpr int values = 1 << 25;
  std::vector<float> h(values);
  for (int i = 0; i < values; ++i) h[i] = static_cast<float>(i % 8);  // exact sums in double
  const thrust::device_vector<float> d(h.begin(), h.end());
  double thrust_sum = 0, plain_sum = 0;
  std::vector<double> partial(pool.size());
  const std::vector<Series> sums =
      rounds(kRounds, {[&] { thrust_sum = thrust::reduce(d.begin(), d.end(), 0.0); }, Contender(pool, [&] {
                         pool.split(values, [&](int begin, int end, unsigned t) {
                           double s = 0;
                           for (int i = begin; i < end; ++i) s += h[i];
                           partial[t] = s;
                         });
                         plain_sum = 0;
                         for (double s : partial) plain_sum += s;
                       })});
  const double bytes = static_cast<double>(values) * sizeof(float);
  report.figure("thrust_reduce_gbps", bytes / sums[0].min() / 1e9, 1);
  report.figure("plain_double_sum_gbps", bytes / sums[1].min() / 1e9, 1);
  report.ratio("thrust_reduce_vs_plain_sum", sums[0], sums[1]);
  if (thrust_sum != plain_sum) report.wrong("thrust::reduce differs from the plain sum");
}

int measure(const std::string& suffix, bool one_core) {
  Report report(suffix);
  try {
    // Before any thread starts: the CPU device's workers, PoCL's and
    // OpenBLAS's threads all inherit the one core.
    if (one_core) pin_to_one_core(report);
    cudaDeviceProp prop;
    report.cuda(cudaGetDeviceProperties(&prop, 0), "cudaGetDeviceProperties");
    HostPool pool(static_cast<unsigned>(std::max(1, prop.multiProcessorCount)));
    openblas_set_num_threads(static_cast<int>(pool.size()));
    std::unique_ptr<Pocl> pocl;
#if CUDALAB_HAVE_OPENCL
    pocl = Pocl::open();
    if (pocl)
      report.figure("pocl_compute_units", pocl->compute_units(), 0);
    else if (suffix.empty())
      printf("pocl: not found (no PoCL platform; Debian: apt-get install pocl-opencl-icd)\n");
#else
    if (suffix.empty())
      printf(
          "pocl: not found (built without OpenCL; Debian: apt-get install pocl-opencl-icd ocl-icd-opencl-dev "
          "opencl-headers, then configure again)\n");
#endif
    barrierFree(report, pool, pocl.get());
    tiledTranspose(report, pool, pocl.get());
    piCount(report, pool, pocl.get());
    launchRoundtrip(report);
    gridStride(report, pool);
    diffusion(report, pool);
    warpFunctions(report);
    blockReductions(report, pool, pocl.get());
    blockScan(report, pool, pocl.get());
    stencil(report, pool, pocl.get());
    deviceFunctionBarriers(report);
    cubAlgorithms(report, pool);
    thrustAlgorithms(report, pool);
    tiledMatmul(report, pool, pocl.get());  // last but the next: see there
    ltGeluBias(report, pool);               // OpenBLAS again
  } catch (const std::exception& e) { report.fail(e.what()); }
  return report.failed() ? 1 : 0;
}

// Runs this program again to measure, with its thread settings replaced by
// `settings`.
int rerun(const char* self, std::vector<std::string> settings, const char* suffix, bool one_core) {
  constexpr const char* kThreadSettings[] = {
      "CPUDEVICE_THREADS=", "POCL_MAX_PTHREAD_COUNT=", "POCL_CPU_MAX_CU_COUNT=", "OPENBLAS_NUM_THREADS="};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::none_of(std::begin(kThreadSettings), std::end(kThreadSettings),
                     [&](const char* s) { return std::strncmp(*e, s, std::strlen(s)) == 0; }))
      env.push_back(*e);
  for (std::string& s : settings) env.push_back(s.data());
  env.push_back(nullptr);
  std::string flag = "--measure", suf = suffix, pin = one_core ? "--one-core" : "";
  char* argv[] = {const_cast<char*>(self), flag.data(), suf.data(), one_core ? pin.data() : nullptr, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0) return 1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "--measure") == 0)
    return measure(argc >= 3 ? argv[2] : "", argc >= 4 && strcmp(argv[3], "--one-core") == 0);
  // PoCL 3.1 (Debian 12) sizes its thread pool by POCL_MAX_PTHREAD_COUNT;
  // later versions read POCL_CPU_MAX_CU_COUNT.
  const int one = rerun(argv[0],
                        {"CPUDEVICE_THREADS=1", "POCL_MAX_PTHREAD_COUNT=1", "POCL_CPU_MAX_CU_COUNT=1",
                         "OPENBLAS_NUM_THREADS=1"},
                        "", true);
  const int all = rerun(argv[0], {}, "_all", false);
  return one == 0 && all == 0 ? 0 : 1;
}
