// The x86-64 context switch, and the stacks of the threads of blocks.
#include "context.h"

#include <sys/mman.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "settings.h"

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
  for (auto& s : all_) munmap(s->mapping, s->mapping_bytes);
}

Stack* StackPool::map_new() {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t wanted = settings().stack_bytes ? settings().stack_bytes : default_stack_bytes;
  const std::size_t usable = (wanted + page - 1) / page * page;
  auto s = std::make_unique<Stack>();
  s->mapping_bytes = usable + page;
  s->mapping = mmap(nullptr, s->mapping_bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (s->mapping == MAP_FAILED) {
    std::fprintf(stderr, "cpudevice: cannot map a %zu-byte stack for a thread of a block\n", usable);
    std::abort();
  }
  mprotect(s->mapping, page, PROT_NONE);  // guard page below the stack
  char* low = static_cast<char*>(s->mapping) + page;
  s->frame.bottom = low;
  s->frame.size = usable;
  // Stacks whose tops lie a power of two apart compete for the same cache
  // sets; shift each one by a different multiple of 64 bytes.
  const std::size_t shift = (all_.size() % 61) * 64;
  s->top = low + usable - shift;
  all_.push_back(std::move(s));
  return all_.back().get();
}

}  // namespace cpudevice::detail
