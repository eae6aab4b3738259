// assert and __trap in device code. The C library's assert calls
// __assert_fail, which the runtime defines: in a thread of a block, a failed
// assert does what it does on a GPU: the thread prints where it failed, with
// its block and thread, and ends; the launch fails with cudaErrorAssert
// (which loses the device's context) and no block starts after it, while
// the other threads of the blocks already running go on, each failing
// thread printing its own line (the first shown_failures of a launch, then
// one line counting the rest). In a kernel compiled into thread loops the
// block stops at its first failure (fibers.h, end_failed_thread). Anywhere
// else the C library's own __assert_fail runs. __trap stops the kernel with
// cudaErrorLaunchFailure.
#include <assert.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <cpudevice/launch.h>

#include "executor/fibers.h"
#include "executor/scheduler.h"

namespace cpudevice::detail {
namespace {

// A kernel compiled into thread loops runs each stretch in a lambda, whose
// name is the kernel's (without its return type, void) and this.
constexpr std::string_view stretch_suffix = "::<lambda(int, int, int, int)>";

// The failed asserts of a launch said one by one, enough to see a pattern
// and few enough not to bury what the host says.
constexpr unsigned shown_failures = 64;

[[noreturn]] void fail_in_device(const char* assertion, const char* file, unsigned line,
                                 const char* function) {
  std::string_view name = function;
  const char* returns = "";
  if (running_block->whole_block && name.ends_with(stretch_suffix)) {
    name.remove_suffix(stretch_suffix.size());
    returns = "void ";
  }
  Job& job = *worker().job;
  int none = cudaSuccess;
  job.failure.compare_exchange_strong(none, cudaErrorAssert);
  stop_handing_out(job);
  if (job.failed_asserts.fetch_add(1, std::memory_order_relaxed) >= shown_failures) end_failed_thread();
  char message[2048];
  const int n = std::snprintf(message, sizeof message,
                              "%s:%u: %s%.*s: block: [%u,%u,%u], thread: [%u,%u,%u] Assertion `%s` failed.\n",
                              file, line, returns, static_cast<int>(name.size()), name.data(), blockIdx.x,
                              blockIdx.y, blockIdx.z, threadIdx.x, threadIdx.y, threadIdx.z, assertion);
  if (n > 0)
    std::fwrite(message, 1, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof message - 1), stderr);
  end_failed_thread();
}

}  // namespace

void say_unshown_assert_failures(const Job& job) {
  const unsigned failed = job.failed_asserts.load(std::memory_order_relaxed);
  if (failed <= shown_failures) return;
  std::fprintf(stderr, "cpudevice: %u more threads of kernel %s failed an assert\n", failed - shown_failures,
               job.task->name);
}

void trap_kernel() {
  if (running_block == nullptr) std::abort();  // not in a kernel's thread
  stop_kernel(cudaErrorLaunchFailure);
}

}  // namespace cpudevice::detail

extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept {
  if (cpudevice::detail::running_block != nullptr)
    cpudevice::detail::fail_in_device(assertion, file, line, function);
  using CLibrary = void (*)(const char*, const char*, unsigned int, const char*);
  static const auto c_library = reinterpret_cast<CLibrary>(dlsym(RTLD_NEXT, "__assert_fail"));
  if (c_library != nullptr) c_library(assertion, file, line, function);
  std::abort();
}
