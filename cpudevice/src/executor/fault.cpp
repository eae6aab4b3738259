// The fault handler of the threads of blocks. It runs on a signal stack of
// its own (the faulting one may be full). A fault on a stack's guard page, or
// with the stack pointer below the stack, names the kernel and the stack
// size, then lets the fault take its course. In the checking mode, a fault
// in the range of checked device memory is recorded and the access done
// again (checks.h). Any other fault of a kernel's thread is an illegal
// address, as on a GPU: the handler returns into stop_kernel on the thread's
// own stack, and the kernel stops. Faults anywhere else go to the handler
// installed before. Where guard pages do not fault, the switches away from a
// stack check it.
//
// The same handler takes SIGFPE: an integer division of a kernel's thread
// that faults is finished as a GPU's would be, and the thread goes on
// (division_fault.h); on a processor where the instruction cannot be read,
// the kernel stops with cudaErrorLaunchFailure and a line naming it. A
// SIGFPE anywhere else goes to the handler installed before.
#include "executor/fault.h"

#include <asm/prctl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "executor/check_hooks.h"
#include "executor/division_fault.h"
#include "executor/fibers.h"
#include "executor/worker.h"

namespace cpudevice::detail {
namespace {

constexpr std::size_t largest_stack_bytes = std::size_t{1024} << 20;  // what CPUDEVICE_STACK takes

struct sigaction previous_segv, previous_bus, previous_fpe;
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

[[noreturn]] void stop_after_fault(int code) { stop_kernel(static_cast<cudaError_t>(code)); }

// Makes the interrupted thread resume in stop_after_fault(code), as if it
// had called it, below the red zone of the frame that faulted. False when
// too little of the stack is left for that.
bool resume_in_stop(ucontext_t& context, const Frame& frame, cudaError_t code) {
  constexpr std::uintptr_t red_zone = 128, headroom = 4096;
  const auto bottom = reinterpret_cast<std::uintptr_t>(frame.bottom);
#if defined(__x86_64__)
  greg_t* const registers = context.uc_mcontext.gregs;
  std::uintptr_t sp = static_cast<std::uintptr_t>(registers[REG_RSP]);
  if (sp < bottom + headroom + red_zone || sp > bottom + frame.size) return false;
  sp = ((sp - red_zone) & ~std::uintptr_t{15}) - sizeof(void*);
  *reinterpret_cast<void**>(sp) = nullptr;  // the return address of a call that never returns
  registers[REG_RSP] = static_cast<greg_t>(sp);
  registers[REG_RIP] = reinterpret_cast<greg_t>(&stop_after_fault);
  registers[REG_RDI] = code;
  return true;
#elif defined(__aarch64__)
  auto& registers = context.uc_mcontext;
  std::uintptr_t sp = registers.sp;
  if (sp < bottom + headroom + red_zone || sp > bottom + frame.size) return false;
  registers.sp = (sp - red_zone) & ~std::uintptr_t{15};
  registers.pc = reinterpret_cast<std::uintptr_t>(&stop_after_fault);
  registers.regs[30] = 0;  // the return address of a call that never returns
  registers.regs[0] = static_cast<std::uint64_t>(code);
  return true;
#else
  static_cast<void>(context), static_cast<void>(bottom), static_cast<void>(code);
  return false;  // the fault takes its course
#endif
}

// The faulting instruction.
std::uintptr_t instruction_of(const void* context) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  return 0;
#endif
}

// Whether the faulting access wrote: the processor's error code says so.
bool was_write(const void* context) {
#if defined(__x86_64__)
  constexpr long long write_access = 2;
  return (static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & write_access) != 0;
#else
  return false;
#endif
}

void handle_fault(int sig, siginfo_t* info, void* context);

#if defined(__x86_64__)
// The registers of `context` in x86-64's order, as division_fault.h takes them.
constexpr int register_slots[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                    REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

// Finishes the faulted division of `context`; false when the instruction
// there is none the decoder knows.
bool finish_division(ucontext_t& context) {
  greg_t* const registers = context.uc_mcontext.gregs;
  DivisionContext c{};
  for (int i = 0; i < 16; ++i) c.registers[i] = static_cast<std::uint64_t>(registers[register_slots[i]]);
  c.rip = static_cast<std::uint64_t>(registers[REG_RIP]);
  // The handler runs on the thread that faulted: its segment bases are these.
  syscall(SYS_arch_prctl, ARCH_GET_FS, &c.fs_base);
  syscall(SYS_arch_prctl, ARCH_GET_GS, &c.gs_base);
  if (!finish_faulted_division(c)) return false;
  registers[REG_RAX] = static_cast<greg_t>(c.registers[0]);
  registers[REG_RDX] = static_cast<greg_t>(c.registers[2]);
  registers[REG_RIP] = static_cast<greg_t>(c.rip);
  return true;
}
#else
bool finish_division(ucontext_t&) { return false; }  // the processor's division does not trap
#endif

// A SIGFPE of a thread of a block: an integer division finished as a GPU's,
// or the kernel stopped. False when the signal is not the kernel's.
bool handle_division_fault(const Worker* w, const siginfo_t* info, ucontext_t& context) {
  if (!runs_a_block_thread(w) || w->job == nullptr) return false;
  if (info->si_code != FPE_INTDIV && info->si_code != FPE_INTOVF) return false;
  if (finish_division(context)) return true;
  char message[256];
  char* out = message;
  const char* end = message + sizeof message;
  append(out, end, "cpudevice: a thread of kernel ");
  append(out, end, w->task->name);
  append(out, end, " faulted in an integer division that cannot be finished; the kernel stops\n");
  [[maybe_unused]] const ssize_t written = write(2, message, static_cast<std::size_t>(out - message));
  return resume_in_stop(context, *w->current, cudaErrorLaunchFailure);
}

// The interrupted code's errno survives the handler's own calls (mprotect).
void on_fault(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  handle_fault(sig, info, context);
  errno = saved;
}

// A fault in a guard page below the stack of a thread of a block, or with
// the stack pointer below that stack (a frame larger than what was left,
// whose locals lie beyond the guard page), is that thread's overflow.
void handle_fault(int sig, siginfo_t* info, void* context) {
  const Worker* w = this_worker;
  if (sig == SIGFPE) {
    if (handle_division_fault(w, info, *static_cast<ucontext_t*>(context))) return;
    // The fault takes its course as the instruction runs again; a signal
    // sent by a process is sent again, to the handler installed before.
    sigaction(SIGFPE, &previous_fpe, nullptr);
    if (info->si_code <= 0) raise(SIGFPE);
    return;
  }
  const auto* address = static_cast<const char*>(info->si_addr);
  const bool in_block = runs_a_block_thread(w);
  if (in_block) {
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
  if (checking && sig == SIGSEGV && check_hooks.absorb_fault != nullptr) {
    const char* kernel = w != nullptr && w->task != nullptr ? w->task->name : nullptr;
    if (check_hooks.absorb_fault(address, was_write(context), kernel, instruction_of(context))) return;
  }
  if (in_block && w->job != nullptr &&
      resume_in_stop(*static_cast<ucontext_t*>(context), *w->current, cudaErrorIllegalAddress))
    return;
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
  sigaction(SIGFPE, &action, &previous_fpe);
}

std::once_flag installed;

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

void prepare_for_checked_faults() { std::call_once(installed, install_fault_handler); }

void prepare_for_stack_faults() {
  std::call_once(installed, install_fault_handler);
  constexpr std::size_t signal_stack_bytes = 64 * 1024;
  stack_t alternate{};
  alternate.ss_sp =
      mmap(nullptr, signal_stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  alternate.ss_size = signal_stack_bytes;
  if (alternate.ss_sp != MAP_FAILED) sigaltstack(&alternate, nullptr);
}

}  // namespace cpudevice::detail
