// The arena each worker keeps for the shared memory of the block it runs: a
// mapping of its own, whose usable part lies between two inaccessible guard
// regions, so that a kernel reaching past its block's shared memory faults
// there (and stops, fault.h) instead of touching the runtime's state.
#pragma once

#include <cstddef>

namespace cpudevice::detail {

// Static variables and the dynamic part of a block together: more than any
// device's opt-in limit (227K) lets a launch ask for.
constexpr std::size_t shared_arena_bytes = 512 * 1024;
// Each guard region: 256K ints past the end of the last array, more than an
// index a kernel computes by mistake into a small array mostly reaches, and
// little beside a worker's stacks in the address space (worker_pool.cpp
// counts a worker for both).
constexpr std::size_t shared_guard_bytes = std::size_t{1} << 20;

class SharedArena {
 public:
  SharedArena() = default;
  SharedArena(const SharedArena&) = delete;
  SharedArena& operator=(const SharedArena&) = delete;
  ~SharedArena();

  bool mapped() const { return mapping_ != nullptr; }
  bool map();  // false (with errno set) when the system refuses the memory
  // The address space of the mapping, guards included; it makes 3 entries
  // of the memory map.
  static constexpr std::size_t mapping_bytes() {
    return shared_guard_bytes + shared_arena_bytes + shared_guard_bytes;
  }
  static constexpr std::size_t map_entries = 3;

  // Sets the calling worker's shared_block for a new block whose launch asked
  // for `dynamic_bytes`: the dynamic part ends where the upper guard begins.
  void begin_block(std::size_t dynamic_bytes);

 private:
  std::byte* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  std::byte* low_ = nullptr;  // the usable part: [low_, low_ + shared_arena_bytes)
};

}  // namespace cpudevice::detail
