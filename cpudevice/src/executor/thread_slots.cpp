// The per-thread values of a kernel compiled into thread loops that live
// across a barrier: one arena per worker, emptied as each block starts.
#include <cpudevice/launch.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "executor/check_hooks.h"
#include "executor/fibers.h"
#include "executor/per_thread.h"
#include "executor/worker.h"

namespace cpudevice::detail {
namespace {

struct SlotArena {
  std::unique_ptr<std::byte[]> chunk;
  std::size_t capacity = 0, used = 0;
  // Chunks outgrown during the current block: its slots stay valid.
  std::vector<std::unique_ptr<std::byte[]>> outgrown;
};

PerThread<SlotArena> arenas;

constexpr std::size_t first_chunk_bytes = 64 * 1024;

}  // namespace

// The offset in the current chunk where `bytes` aligned to `alignment` fit.
std::size_t aligned_offset(const SlotArena& a, std::size_t alignment) {
  const auto base = reinterpret_cast<std::uintptr_t>(a.chunk.get());
  return (base + a.used + alignment - 1) / alignment * alignment - base;
}

// The worker's arena; a worker that cannot get one abandons its block.
SlotArena& arena() {
  try {
    return arenas.get();
  } catch (const std::bad_alloc&) {
    abandon_block("cpudevice: cannot allocate the values the threads of kernel " +
                  std::string(worker().task->name) + " keep across barriers; set CPUDEVICE_THREADS lower");
  }
}

void* take_thread_slots(std::size_t bytes, std::size_t alignment) {
  SlotArena& a = arena();
  std::size_t at = a.chunk ? aligned_offset(a, alignment) : 0;
  if (a.chunk == nullptr || at + bytes > a.capacity) {
    if (a.chunk != nullptr) a.outgrown.push_back(std::move(a.chunk));
    a.capacity = std::max(first_chunk_bytes, 2 * (a.capacity + bytes + alignment));
    a.chunk.reset(new (std::nothrow) std::byte[a.capacity]);
    if (a.chunk == nullptr)
      abandon_block("cpudevice: cannot allocate " + std::to_string(a.capacity) +
                    " bytes for the values the threads of kernel " + worker().task->name +
                    " keep across barriers; set CPUDEVICE_THREADS lower");
    a.used = 0;
    at = aligned_offset(a, alignment);
  }
  a.used = at + bytes;
  if (checking && check_hooks.note_local_memory != nullptr)
    check_hooks.note_local_memory(a.chunk.get() + at, bytes);
  return a.chunk.get() + at;
}

void release_thread_slots() {
  if (SlotArena* a = arenas.existing()) {
    a->used = 0;
    a->outgrown.clear();
  }
  if (checking && check_hooks.forget_local_memory != nullptr) check_hooks.forget_local_memory();
}

}  // namespace cpudevice::detail
