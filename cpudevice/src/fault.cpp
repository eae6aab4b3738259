// The guard-page handler. It runs on a signal stack of its own (the faulting
// one is full). A fault in the guard of a thread's stack names the kernel and
// the stack size, then lets the fault take its course; one in the guards of
// the worker's shared memory abandons the block and fails the launch; faults
// anywhere else go to the handler installed before. Where guard pages do not
// fault, the switches away from a stack check it.
#include "fault.h"

#include <signal.h>
#include <ucontext.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>

#include "scheduler.h"
#include "worker.h"

namespace cpudevice::detail {
namespace {

constexpr std::size_t largest_stack_bytes = std::size_t{1024} << 20;  // what CPUDEVICE_STACK takes

struct sigaction previous_segv, previous_bus;
std::size_t page_bytes = 4096;

// Only async-signal-safe calls from here on: the message is built by hand.
void append(char*& out, const char* end, const char* text) {
  while (*text != '\0' && out < end) *out++ = *text++;
}

void append_number(char*& out, const char* end, std::size_t n) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (k > 0 && out < end) *out++ = digits[--k];
}

// Says that the thread of a block that `w` runs overflowed its stack, whose
// frames reach down to `lowest`.
void say_overflow(const Worker& w, const char* lowest) {
  const auto* bottom = static_cast<const char*>(w.current->bottom);
  const std::size_t size = w.current->size;
  const std::size_t needed = size + static_cast<std::size_t>(lowest < bottom ? bottom - lowest : 0);
  std::size_t suggested = needed * 2 > size * 4 ? needed * 2 : size * 4;
  if (suggested > largest_stack_bytes) suggested = largest_stack_bytes;
  char message[512];
  char* out = message;
  const char* end = message + sizeof message;
  append(out, end, "cpudevice: a thread of kernel ");
  append(out, end, w.task->name);
  append(out, end, " overflowed its stack of ");
  append_number(out, end, size);
  append(out, end, " bytes; set CPUDEVICE_STACK to more (for example CPUDEVICE_STACK=");
  append_number(out, end, (suggested + 1023) / 1024);
  append(out, end, "K)\n");
  [[maybe_unused]] const ssize_t written = write(2, message, static_cast<std::size_t>(out - message));
}

bool runs_a_block_thread(const Worker* w) {
  return w != nullptr && w->task != nullptr && w->current != nullptr && w->current != &w->os;
}

// A fault in a guard page below the stack of a thread of a block, or with
// the stack pointer below that stack (a frame larger than what was left,
// whose locals lie beyond the guard page), is that thread's overflow.
void on_fault(int sig, siginfo_t* info, void* context) {
  Worker* w = this_worker;
  if (w != nullptr && w->task != nullptr && w->job != nullptr && w->shared.holds(info->si_addr)) {
    // Past the shared memory of the block, into a guard: the launch fails
    // with an illegal address, as on a GPU, and the worker goes on.
    char message[512];
    char* out = message;
    const char* end = message + sizeof message;
    append(out, end, "cpudevice: a thread of kernel ");
    append(out, end, w->task->name);
    append(out, end,
           " reached outside its block's shared memory; the launch fails with cudaErrorIllegalAddress\n");
    [[maybe_unused]] const ssize_t written = write(2, message, static_cast<std::size_t>(out - message));
    abandon_faulted_block(*w, cudaErrorIllegalAddress);
  }
  if (runs_a_block_thread(w)) {
    const auto* address = static_cast<const char*>(info->si_addr);
    const auto* sp =
        reinterpret_cast<const char*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
    const auto* bottom = static_cast<const char*>(w->current->bottom);
    const bool in_guard = address < bottom && address >= bottom - page_bytes;
    if (in_guard || sp < bottom) {
      say_overflow(*w, sp < address ? sp : address);
      signal(sig, SIG_DFL);
      return;
    }
  }
  sigaction(sig, sig == SIGSEGV ? &previous_segv : &previous_bus, nullptr);
}

void install_fault_handler() {
  page_bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = &on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &previous_segv);
  sigaction(SIGBUS, &action, &previous_bus);
}

}  // namespace

void check_stack_of_block_thread(const Worker& w) {
  char* sp;
  asm volatile("movq %%rsp, %0" : "=r"(sp));
  if (w.stacks.intact(*w.current) && sp >= w.current->bottom) return;
  say_overflow(w, sp);
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  std::abort();
}

void prepare_for_stack_faults() {
  static std::once_flag installed;
  std::call_once(installed, install_fault_handler);
  constexpr std::size_t signal_stack_bytes = 64 * 1024;
  stack_t alternate{};
  alternate.ss_sp =
      mmap(nullptr, signal_stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  alternate.ss_size = signal_stack_bytes;
  if (alternate.ss_sp != MAP_FAILED) sigaltstack(&alternate, nullptr);
}

}  // namespace cpudevice::detail
