// cooperative_groups::memcpy_async from global to shared memory by a block
// and by its tiles, sized in bytes, as a cuda::aligned_size_t and as two
// counts of elements, then cg::wait and cg::wait_prior: after the wait
// every thread reads what any thread of its group copied. Checked against
// the host's copy; the kernels are compiled into thread loops, and run
// under every schedule (CMakeLists.txt).
#include <gtest/gtest.h>

#include <cooperative_groups.h>
#include <cooperative_groups/memcpy_async.h>
#include <cuda_runtime.h>

#include <vector>

namespace cg = cooperative_groups;

namespace {

constexpr int kBlocks = 4;
constexpr int kThreads = 96;
constexpr int kRoom = 256;   // the shared array's elements
constexpr int kCount = 250;  // the elements each block copies: not a multiple of the block's threads

// Each thread writes the copy read backwards, so that it reads what others copied.
__device__ void writeBackwards(const int* s, int n, int* out) {
  for (int k = static_cast<int>(threadIdx.x); k < n; k += static_cast<int>(blockDim.x))
    out[blockIdx.x * kRoom + k] = s[n - 1 - k];
}

// expect: thread loops
__global__ void copyBytes(const int* in, int* out) {
  __shared__ int s[kRoom];
  const cg::thread_block block = cg::this_thread_block();
  cg::memcpy_async(block, s, in + blockIdx.x * kRoom, sizeof(int) * kCount);
  cg::wait(block);
  writeBackwards(s, kCount, out);
}

// expect: thread loops
__global__ void copyAligned(const int* in, int* out) {
  alignas(16) __shared__ int s[kRoom];
  const cg::thread_block block = cg::this_thread_block();
  cg::memcpy_async(block, s, in + blockIdx.x * kRoom, cuda::aligned_size_t<16>(sizeof(int) * 248));
  cg::wait_prior<0>(block);
  writeBackwards(s, 248, out);
}

// Of the destination's room and the source's elements, the smaller is copied.
// expect: thread loops
__global__ void copyCounts(const int* in, int* out, int room, int available) {
  __shared__ int s[kRoom];
  const cg::thread_block block = cg::this_thread_block();
  for (int k = static_cast<int>(threadIdx.x); k < kRoom; k += static_cast<int>(blockDim.x)) s[k] = -1;
  block.sync();
  cg::memcpy_async(block, s, room, in + blockIdx.x * kRoom, available);
  cg::wait(block);
  writeBackwards(s, kCount, out);
}

// Two copies in flight: wait_prior<1> lets the last go on, wait ends both.
// expect: thread loops
__global__ void copyTwo(const int* in, int* out) {
  __shared__ int first[kRoom / 2], second[kRoom / 2];
  const cg::thread_block block = cg::this_thread_block();
  const int* from = in + blockIdx.x * kRoom;
  cg::memcpy_async(block, first, from, sizeof(int) * (kRoom / 2));
  cg::memcpy_async(block, second, from + kRoom / 2, sizeof(int) * (kRoom / 2));
  cg::wait_prior<1>(block);
  const int t = static_cast<int>(threadIdx.x);
  for (int k = t; k < kRoom / 2; k += static_cast<int>(blockDim.x))
    out[blockIdx.x * kRoom + kRoom / 2 - 1 - k] = first[k];
  cg::wait(block);
  for (int k = t; k < kRoom / 2; k += static_cast<int>(blockDim.x))
    out[blockIdx.x * kRoom + kRoom - 1 - k] = second[k];
}

// Each tile of 32 copies its own 32 elements and waits for its own lanes.
// expect: thread loops
__global__ void copyByTiles(const int* in, int* out) {
  __shared__ int s[kThreads];
  const cg::thread_block_tile<32> tile = cg::tiled_partition<32>(cg::this_thread_block());
  const unsigned first = static_cast<unsigned>(tile.meta_group_rank()) * 32;
  cg::memcpy_async(tile, s + first, in + blockIdx.x * kRoom + first, sizeof(int) * 32);
  cg::wait(tile);
  out[blockIdx.x * kRoom + threadIdx.x] = s[first + 31 - tile.thread_rank()];
}

struct CopyCase {
  const char* kernel;
  void (*launch)(const int*, int*);
  // What out[b * kRoom + k] holds, given the block's input.
  int (*expected)(const int* block, int k);
};

const CopyCase copyCases[] = {
    {"copyBytes", [](const int* in, int* out) { copyBytes<<<kBlocks, kThreads>>>(in, out); },
     [](const int* b, int k) { return k < kCount ? b[kCount - 1 - k] : 0; }},
    {"copyAligned", [](const int* in, int* out) { copyAligned<<<kBlocks, kThreads>>>(in, out); },
     [](const int* b, int k) { return k < 248 ? b[247 - k] : 0; }},
    {"copyCounts, the room smaller",
     [](const int* in, int* out) { copyCounts<<<kBlocks, kThreads>>>(in, out, 100, kCount); },
     [](const int* b, int k) { return k >= kCount            ? 0
                                      : kCount - 1 - k < 100 ? b[kCount - 1 - k]
                                                             : -1; }},
    {"copyCounts, the source smaller",
     [](const int* in, int* out) { copyCounts<<<kBlocks, kThreads>>>(in, out, kRoom, 7); },
     [](const int* b, int k) { return k >= kCount          ? 0
                                      : kCount - 1 - k < 7 ? b[kCount - 1 - k]
                                                           : -1; }},
    {"copyTwo", [](const int* in, int* out) { copyTwo<<<kBlocks, kThreads>>>(in, out); },
     [](const int* b, int k) { return k < kRoom / 2 ? b[kRoom / 2 - 1 - k] : b[kRoom / 2 + kRoom - 1 - k]; }},
    {"copyByTiles", [](const int* in, int* out) { copyByTiles<<<kBlocks, kThreads>>>(in, out); },
     [](const int* b, int k) { return k < kThreads ? b[k / 32 * 32 + 31 - k % 32] : 0; }},
};

TEST(GroupCopies, AfterTheWaitEveryThreadReadsTheWholeCopy) {
  std::vector<int> values(kBlocks * kRoom);
  for (int i = 0; i < kBlocks * kRoom; ++i) values[i] = i * 7 + 1;
  int *in = nullptr, *out = nullptr;
  ASSERT_EQ(cudaMalloc(&in, values.size() * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&out, values.size() * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(in, values.data(), values.size() * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  for (const CopyCase& c : copyCases) {
    SCOPED_TRACE(c.kernel);
    ASSERT_EQ(cudaMemset(out, 0, values.size() * sizeof(int)), cudaSuccess);
    c.launch(in, out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> got(values.size());
    ASSERT_EQ(cudaMemcpy(got.data(), out, got.size() * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int b = 0; b < kBlocks; ++b)
      for (int k = 0; k < kRoom; ++k)
        ASSERT_EQ(got[b * kRoom + k], c.expected(values.data() + b * kRoom, k))
            << "block " << b << " at " << k;
  }
  cudaFree(in);
  cudaFree(out);
}

}  // namespace
