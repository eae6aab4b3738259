// Execution contexts and the stacks they run on. A context is the stack
// pointer of a suspended frame; a switch saves the callee-saved registers on
// the current stack and resumes another one.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "executor/sanitizers.h"

namespace cpudevice::detail {

using Context = void*;

// Saves the callee-saved registers on the current stack, stores the stack
// pointer in *save and resumes `to`. The floating-point control state is not
// switched: every context of a worker shares it.
extern "C" void cpudevice_switch_context(Context* save, Context to);

// A new context that starts in `entry` on the stack below `top`; `entry`
// must never return.
Context make_context(void* top, void (*entry)());

// Where a context runs: a stack of its own, or a thread's.
struct Frame {
  const void* bottom = nullptr;
  std::size_t size = 0;
#if defined(CPUDEVICE_TSAN)
  void* tsan_fiber = nullptr;  // how ThreadSanitizer knows this stack
#endif

  static Frame of_this_thread();
};

// A stack of the pool. Below each one lies a guard page.
struct Stack {
  Frame frame;          // first, so that a frame known to be a stack's leads back to it
  void* top = nullptr;  // where a new context starts
};

inline Stack& stack_of(Frame& frame) { return *reinterpret_cast<Stack*>(&frame); }

// A thread's stacks for the threads of blocks, all of the size
// CPUDEVICE_STACK asks for. They are laid out side by side in a few large
// mappings, grown as the blocks run need more, so that a 1024-thread block
// costs its worker one or two entries of the process's memory map, not two
// for each thread. Where the kernel offers guard pages that do not split a
// mapping (MADV_GUARD_INSTALL, Linux 6.13), each stack's guard page faults;
// elsewhere the guard page holds a pattern that the switches away from a
// stack check (see intact).
class StackPool {
 public:
  StackPool() = default;
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;
  ~StackPool();

  // Makes room for `count` stacks in all; false, with errno set, when the
  // system refuses the memory.
  bool reserve(std::size_t count);
  // A free stack, or null when none can be had.
  Stack* take() {
    if (free_.empty() && !reserve(all_.size() + 1)) return nullptr;
    Stack* s = free_.back();
    free_.pop_back();
    return s;
  }
  void give_back(Stack& s) { free_.push_back(&s); }
  // Every stack but `kept` free again, for a block left unfinished.
  void reclaim_all_but(const Stack* kept);

  // The stack each block starts on, where kernels without barriers and
  // kernels compiled into thread loops run whole: the larger of the stack
  // size and a thread's usual 8 MiB, in a mapping of its own made on first
  // use. Null when the system refuses the memory.
  Stack* block_stack();
  static std::size_t block_stack_bytes();

  std::size_t stacks() const { return all_.size(); }
  bool patterned() const { return patterned_; }
  // Whether the pattern below the stack of `frame` is untouched (always, with
  // faulting guard pages).
  bool intact(const Frame& frame) const;

  // The size of every stack (CPUDEVICE_STACK or the default), page-rounded.
  static std::size_t stack_bytes();

 private:
  struct Mapping {
    void* base;
    std::size_t bytes;
  };
  std::vector<Mapping> mappings_;
  std::vector<Stack*> free_;
  std::vector<std::unique_ptr<Stack>> all_;
  std::unique_ptr<Stack> block_stack_;
  bool patterned_ = false;  // guard pages are patterns, not faulting pages
};

// Where a context that is left for good is stored: nothing reads it.
inline thread_local constinit Context dropped_context = nullptr;

// Tells AddressSanitizer that the switch to this context is complete; on a
// context's first entry, `fake_stack` is null.
inline void finish_switch(void* fake_stack) {
#if defined(CPUDEVICE_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#else
  (void)fake_stack;
#endif
}

// A context left for good leaves its frames' redzones poisoned; the next
// context on that stack would trip over them in uninstrumented code (the
// sanitizer's own, say), so they are cleared from the stack pointer up.
inline void clear_left_frames([[maybe_unused]] const Frame& from) {
#if defined(CPUDEVICE_ASAN)
  char* sp;
  asm volatile("movq %%rsp, %0" : "=r"(sp));
  char* const top = static_cast<char*>(const_cast<void*>(from.bottom)) + from.size;
  if (sp >= from.bottom && sp < top) __asan_unpoison_memory_region(sp, static_cast<std::size_t>(top - sp));
#endif
}

// A stack whose frames are abandoned without returning (a kernel stopped
// midway) keeps their redzones poisoned: cleared whole before it is reused.
inline void forget_frames([[maybe_unused]] const Frame& frame) {
#if defined(CPUDEVICE_ASAN)
  __asan_unpoison_memory_region(frame.bottom, frame.size);
#endif
}

// Switches from `from` to `to`, which runs on `to_frame`; our own context is
// stored in *save, or dropped when save is null (a context that is never
// resumed). Nothing of the switching context runs after it, so that the
// call can end its caller.
inline void switch_frame(const Frame& from, Context to, [[maybe_unused]] Frame& to_frame, Context* save) {
  if (save == nullptr) clear_left_frames(from);
  void* fake_stack = nullptr;
#if defined(CPUDEVICE_ASAN)
  __sanitizer_start_switch_fiber(save ? &fake_stack : nullptr, to_frame.bottom, to_frame.size);
#endif
#if defined(CPUDEVICE_TSAN)
  if (to_frame.tsan_fiber == nullptr) to_frame.tsan_fiber = __tsan_create_fiber(0);
  __tsan_switch_to_fiber(to_frame.tsan_fiber, 0);
#endif
  cpudevice_switch_context(save ? save : &dropped_context, to);
  finish_switch(fake_stack);
}

}  // namespace cpudevice::detail
