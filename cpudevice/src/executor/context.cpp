// The x86-64 context switch, and the stacks of the threads of blocks.
#include "executor/context.h"

#include <sys/mman.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "gate/settings.h"

#if !defined(__x86_64__)
#error "the CPU device switches contexts with x86-64 code"
#endif

asm(R"(
  .text
  .globl cpudevice_switch_context
  .type cpudevice_switch_context, @function
cpudevice_switch_context:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size cpudevice_switch_context, .-cpudevice_switch_context
  .globl cpudevice_context_start
  .type cpudevice_context_start, @function
cpudevice_context_start:
  call *%rbx
  ud2
  .size cpudevice_context_start, .-cpudevice_context_start
)");

extern "C" void cpudevice_context_start();

namespace cpudevice::detail {
namespace {

#if defined(CPUDEVICE_ASAN)
constexpr std::size_t default_stack_bytes = 512 * 1024;
#else
constexpr std::size_t default_stack_bytes = 128 * 1024;
#endif

// The stacks a pool maps at once, at most: a block's threads and the stack it starts on.
constexpr std::size_t max_stacks = 1025;

constexpr std::size_t least_block_stack_bytes = 8 * 1024 * 1024;

// madvise's request for guard pages that fault without a mapping of their
// own (Linux 6.13; older kernels refuse it).
constexpr int madvise_guard_install = 102;

// What fills the top of a guard page that does not fault.
constexpr std::uint64_t guard_pattern = 0x5f636b617473aa55ull;
constexpr std::size_t pattern_words = 32;

std::size_t page_bytes() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// Whether this kernel installs guard pages inside a mapping.
bool guard_pages_fault() {
  static const bool fault = [] {
    void* probe = mmap(nullptr, 2 * page_bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    const bool installed = madvise(probe, page_bytes(), madvise_guard_install) == 0;
    munmap(probe, 2 * page_bytes());
    return installed;
  }();
  return fault;
}

static_assert(std::is_standard_layout_v<Stack> && offsetof(Stack, frame) == 0,
              "stack_of finds a stack from its frame");

}  // namespace

Context make_context(void* top, void (*entry)()) {
  auto* sp = reinterpret_cast<void**>(reinterpret_cast<std::uintptr_t>(top) & ~std::uintptr_t{15});
  // Returning into the trampoline leaves the stack 16-byte aligned, so the
  // entry it calls starts as after any call.
  *--sp = reinterpret_cast<void*>(&cpudevice_context_start);
  // The registers switch_context pops: rbp, rbx (the entry), r12 to r15.
  *--sp = nullptr;
  *--sp = reinterpret_cast<void*>(entry);
  for (int i = 0; i < 4; ++i) *--sp = nullptr;
  return sp;
}

Frame Frame::of_this_thread() {
  Frame f;
#if defined(CPUDEVICE_TSAN)
  f.tsan_fiber = __tsan_get_current_fiber();
#endif
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attr, &addr, &size);
    f.bottom = addr;
    f.size = size;
    pthread_attr_destroy(&attr);
  }
  return f;
}

StackPool::~StackPool() {
  for (const Mapping& m : mappings_) munmap(m.base, m.bytes);
}

std::size_t StackPool::stack_bytes() {
  const std::size_t wanted = settings().stack_bytes ? settings().stack_bytes : default_stack_bytes;
  return (wanted + page_bytes() - 1) / page_bytes() * page_bytes();
}

bool StackPool::reserve(std::size_t count) {
  if (all_.size() >= count) return true;
  const std::size_t page = page_bytes(), usable = stack_bytes(), slot = page + usable;
  // Growing by at least what there is keeps the mappings few; a block never
  // needs more stacks than it has threads.
  const std::size_t needed = count - all_.size();
  std::size_t added = std::min(std::max(needed, all_.size()), std::max<std::size_t>(needed, max_stacks));
  void* base = MAP_FAILED;
  while (true) {
    base = mmap(nullptr, added * slot, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base != MAP_FAILED || added == needed) break;
    added = needed;
  }
  if (base == MAP_FAILED) return false;
  mappings_.push_back(Mapping{base, added * slot});
  patterned_ = !guard_pages_fault();
  for (std::size_t i = 0; i < added; ++i) {
    char* guard = static_cast<char*>(base) + i * slot;
    if (patterned_)
      std::fill_n(reinterpret_cast<std::uint64_t*>(guard + page) - pattern_words, pattern_words,
                  guard_pattern);
    else
      madvise(guard, page, madvise_guard_install);
    auto s = std::make_unique<Stack>();
    char* low = guard + page;
    s->frame.bottom = low;
    s->frame.size = usable;
    // Stacks whose tops lie a power of two apart compete for the same cache
    // sets; shift each one by a different multiple of 64 bytes.
    const std::size_t shift = (all_.size() % 61) * 64;
    s->top = low + usable - shift;
    free_.push_back(s.get());
    all_.push_back(std::move(s));
  }
  // Taken from the back: the first stacks of the mapping go first.
  std::reverse(free_.end() - static_cast<std::ptrdiff_t>(added), free_.end());
  return true;
}

std::size_t StackPool::block_stack_bytes() { return std::max(stack_bytes(), least_block_stack_bytes); }

Stack* StackPool::block_stack() {
  if (block_stack_) return block_stack_.get();
  const std::size_t page = page_bytes(), usable = block_stack_bytes();
  void* base = mmap(nullptr, page + usable, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  mappings_.push_back(Mapping{base, page + usable});
  // A mapping of its own: a guard page that splits it costs one entry more, once.
  if (!guard_pages_fault() || madvise(base, page, madvise_guard_install) != 0)
    mprotect(base, page, PROT_NONE);
  block_stack_ = std::make_unique<Stack>();
  block_stack_->frame.bottom = static_cast<char*>(base) + page;
  block_stack_->frame.size = usable;
  block_stack_->top = static_cast<char*>(base) + page + usable;
  return block_stack_.get();
}

void StackPool::reclaim_all_but(const Stack* kept) {
  free_.clear();
  for (auto it = all_.rbegin(); it != all_.rend(); ++it) {
    Stack* s = it->get();
    if (s == kept) continue;
#if defined(CPUDEVICE_ASAN)
    // Frames left on it for good keep their redzones poisoned.
    __asan_unpoison_memory_region(s->frame.bottom, s->frame.size);
#endif
    free_.push_back(s);
  }
}

bool StackPool::intact(const Frame& frame) const {
  if (!patterned_ || (block_stack_ && &frame == &block_stack_->frame)) return true;
  const auto* words = static_cast<const std::uint64_t*>(frame.bottom) - pattern_words;
  for (std::size_t i = 0; i < pattern_words; ++i)
    if (words[i] != guard_pattern) return false;
  return true;
}

}  // namespace cpudevice::detail
