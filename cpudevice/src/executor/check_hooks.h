// What the executor tells the checking mode (src/checks/), which sees the
// executor and not the other way round: the checking mode sets these as it
// reads its settings, before any kernel runs, and the executor calls them
// only while a check is on. The counts of warp meetings racecheck reads are
// kept by the executor (warps.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace cpudevice::detail {

struct Task;

struct CheckHooks {
  // For the fault handler (async-signal-safe): when `address` is checked
  // memory, records the access, makes its page accessible and returns true,
  // so that the access is done again and succeeds. `pc` is the faulting
  // instruction's address.
  bool (*absorb_fault)(const void* address, bool write, const char* kernel, std::uintptr_t pc) = nullptr;
  // A barrier at `line` that `reached` of the `count` threads of the running
  // block reached, the others having returned.
  void (*divergent_barrier)(Task& task, unsigned line, unsigned reached, unsigned count) = nullptr;
  // Threads of the running block that waited together at two different
  // barriers, at lines `line` and `other` (the two branches of an if, say).
  void (*mismatched_barriers)(Task& task, unsigned line, unsigned other) = nullptr;
  // The thread-loop slots a kernel's threads keep values in: their local
  // memory, as their stacks are; forgotten when the block ends.
  void (*note_local_memory)(const void* p, std::size_t bytes) = nullptr;
  void (*forget_local_memory)() = nullptr;
};
inline constinit CheckHooks check_hooks;

}  // namespace cpudevice::detail
