// The guard-page handler. It runs on a signal stack of its own (the faulting
// one is full). A fault in the guard of a thread's stack names the kernel and
// the stack size, then lets the fault take its course; one in the guards of
// the worker's shared memory abandons the block and fails the launch; faults
// anywhere else go to the handler installed before.
#include "fault.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>

#include "scheduler.h"
#include "worker.h"

namespace cpudevice::detail {
namespace {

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

void on_fault(int sig, siginfo_t* info, void*) {
  Worker* w = this_worker;
  const auto* address = static_cast<const char*>(info->si_addr);
  if (w != nullptr && w->task != nullptr && w->job != nullptr && w->shared.holds(address)) {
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
    abandon_block(*w, cudaErrorIllegalAddress);
  }
  if (w != nullptr && w->task != nullptr && w->current != nullptr && w->current != &w->os) {
    const auto* bottom = static_cast<const char*>(w->current->bottom);
    if (address < bottom && address >= bottom - page_bytes) {
      char message[512];
      char* out = message;
      const char* end = message + sizeof message;
      append(out, end, "cpudevice: a thread of kernel ");
      append(out, end, w->task->name);
      append(out, end, " overflowed its stack of ");
      append_number(out, end, w->current->size);
      append(out, end, " bytes; set CPUDEVICE_STACK to more (for example CPUDEVICE_STACK=");
      append_number(out, end, w->current->size / 1024 * 4);
      append(out, end, "K)\n");
      [[maybe_unused]] const ssize_t written = write(2, message, static_cast<std::size_t>(out - message));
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
