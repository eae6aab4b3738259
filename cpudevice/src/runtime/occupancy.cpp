// The occupancy calculator: how many blocks of a kernel a multiprocessor of
// the device holds, by the rules of a GPU of its compute capability. A block
// takes its threads in whole warps, its registers in whole warps' worth of
// 256, and its shared memory (static, dynamic and what the system keeps of
// each block) in the allocation unit of the architecture; the
// multiprocessor's threads, blocks, registers and shared memory each allow
// some number of blocks, and the least of them is the answer.
#include <algorithm>
#include <climits>

#include "gate/gate.h"
#include "runtime/runtime_state.h"

namespace cpudevice::detail {
namespace {

constexpr int register_allocation_unit = 256;  // registers, per warp
constexpr int warp_allocation_unit = 4;        // warps, in the registers' share of a multiprocessor

// The step shared memory is allocated in: 128 bytes from compute capability 8.0 on, 256 before.
std::size_t shared_allocation_unit(const cudaDeviceProp& p) { return p.major >= 8 ? 128 : 256; }

std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// The blocks of block_size threads a multiprocessor holds by its threads,
// its blocks and its registers: all but shared memory.
int blocks_without_shared(const cudaDeviceProp& p, const KernelLimits& k, int block_size) {
  const int warps = (block_size + p.warpSize - 1) / p.warpSize;
  const int by_threads = p.maxThreadsPerMultiProcessor / p.warpSize / warps;
  const int registers_per_warp = static_cast<int>(
      round_up(static_cast<std::size_t>(k.registers * p.warpSize), register_allocation_unit));
  if (warps * registers_per_warp > p.regsPerBlock) return 0;
  const int warps_by_registers =
      p.regsPerMultiprocessor / registers_per_warp / warp_allocation_unit * warp_allocation_unit;
  return std::min({by_threads, p.maxBlocksPerMultiProcessor, warps_by_registers / warps});
}

// What one block takes of the multiprocessor's shared memory.
std::size_t shared_per_block(const cudaDeviceProp& p, const KernelLimits& k, std::size_t dynamic) {
  return round_up(k.static_shared + dynamic + p.reservedSharedMemPerBlock, shared_allocation_unit(p));
}

bool valid_flags(unsigned flags) {
  return flags == cudaOccupancyDefault || flags == cudaOccupancyDisableCachingOverride;
}

}  // namespace

int blocks_per_multiprocessor(const cudaDeviceProp& p, const KernelLimits& k, int block_size,
                              std::size_t dynamic) {
  // A block the kernel cannot be launched with has no place at all.
  if (block_size > k.max_threads || dynamic > k.max_dynamic_shared) return 0;
  const std::size_t shared = shared_per_block(p, k, dynamic);
  const std::size_t by_shared = p.sharedMemPerMultiprocessor / shared;
  return std::min(blocks_without_shared(p, k, block_size),
                  static_cast<int>(std::min<std::size_t>(by_shared, INT_MAX)));
}

cudaError_t max_potential_block_size(int* minGridSize, int* blockSize, const void* func,
                                     DynamicSharedOfBlockSize dynamic_shared, const void* context,
                                     int blockSizeLimit, unsigned flags) {
  const gate::Args args = {{"minGridSize", minGridSize},
                           {"blockSize", blockSize},
                           {"func", func},
                           {"blockSizeLimit", blockSizeLimit},
                           {"flags", flags}};
  return gate::call<Op::cudaOccupancyMaxPotentialBlockSize>(args, [&]() -> cudaError_t {
    // As the CUDA runtime's own template: a null kernel is an invalid value here.
    if (minGridSize == nullptr || blockSize == nullptr || func == nullptr) return cudaErrorInvalidValue;
    if (blockSizeLimit < 0 || !valid_flags(flags)) return cudaErrorInvalidValue;
    const cudaDeviceProp& p = current().prop;
    const KernelLimits k = kernel_limits(current_device(), func);
    const int limit =
        std::min(blockSizeLimit == 0 ? p.maxThreadsPerBlock : std::min(blockSizeLimit, p.maxThreadsPerBlock),
                 k.max_threads);
    // From the largest size down in whole warps, the first size that keeps
    // the most threads of a multiprocessor busy; none keeps more than all.
    int best_size = 0, best_blocks = 0, best_threads = 0;
    for (int aligned = (limit + p.warpSize - 1) / p.warpSize * p.warpSize; aligned > 0;
         aligned -= p.warpSize) {
      const int size = std::min(limit, aligned);
      const int blocks = blocks_per_multiprocessor(p, k, size, dynamic_shared(context, size));
      if (blocks * size > best_threads) {
        best_size = size;
        best_blocks = blocks;
        best_threads = blocks * size;
      }
      if (best_threads == p.maxThreadsPerMultiProcessor) break;
    }
    *minGridSize = best_blocks * p.multiProcessorCount;
    *blockSize = best_size;
    return cudaSuccess;
  });
}

}  // namespace cpudevice::detail

using namespace cpudevice::detail;

namespace {

cudaError_t max_active_blocks(int* numBlocks, const void* func, int blockSize, size_t dynamicSMemSize,
                              unsigned flags) {
  if (numBlocks == nullptr) return cudaErrorInvalidValue;
  if (func == nullptr) return cudaErrorInvalidDeviceFunction;
  if (blockSize <= 0 || !valid_flags(flags)) return cudaErrorInvalidValue;
  *numBlocks = blocks_per_multiprocessor(current().prop, kernel_limits(current_device(), func), blockSize,
                                         dynamicSMemSize);
  return cudaSuccess;
}

}  // namespace

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize,
                                                          size_t dynamicSMemSize) {
  const gate::Args args = {{"numBlocks", numBlocks},
                           {"func", func},
                           {"blockSize", blockSize},
                           {"dynamicSMemSize", dynamicSMemSize}};
  return gate::call<Op::cudaOccupancyMaxActiveBlocksPerMultiprocessor>(args, [&] {
    return max_active_blocks(numBlocks, func, blockSize, dynamicSMemSize, cudaOccupancyDefault);
  });
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func,
                                                                   int blockSize, size_t dynamicSMemSize,
                                                                   unsigned flags) {
  const gate::Args args = {{"numBlocks", numBlocks},
                           {"func", func},
                           {"blockSize", blockSize},
                           {"dynamicSMemSize", dynamicSMemSize},
                           {"flags", flags}};
  return gate::call<Op::cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags>(
      args, [&] { return max_active_blocks(numBlocks, func, blockSize, dynamicSMemSize, flags); });
}

cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(size_t* dynamicSmemSize, const void* func,
                                                      int numBlocks, int blockSize) {
  const gate::Args args = {{"dynamicSmemSize", dynamicSmemSize},
                           {"func", func},
                           {"numBlocks", numBlocks},
                           {"blockSize", blockSize}};
  return gate::call<Op::cudaOccupancyAvailableDynamicSMemPerBlock>(args, [&]() -> cudaError_t {
    if (dynamicSmemSize == nullptr) return cudaErrorInvalidValue;
    if (func == nullptr) return cudaErrorInvalidDeviceFunction;
    if (numBlocks <= 0 || blockSize <= 0) return cudaErrorInvalidValue;
    const cudaDeviceProp& p = current().prop;
    const KernelLimits k = kernel_limits(current_device(), func);
    // Blocks that cannot all be on a multiprocessor, whatever their shared
    // memory, leave none to have.
    if (blockSize > k.max_threads || blocks_without_shared(p, k, blockSize) < numBlocks) {
      *dynamicSmemSize = 0;
      return cudaSuccess;
    }
    // Each block's share of the multiprocessor, in whole allocation units,
    // less what is not dynamic; no more than a launch of the kernel may ask for.
    const std::size_t unit = shared_allocation_unit(p);
    const std::size_t share =
        p.sharedMemPerMultiprocessor / static_cast<std::size_t>(numBlocks) / unit * unit;
    const std::size_t taken = k.static_shared + p.reservedSharedMemPerBlock;
    *dynamicSmemSize = std::min(share > taken ? share - taken : 0, k.max_dynamic_shared);
    return cudaSuccess;
  });
}
