// How many threads OpenBLAS runs cuBLAS's work on: as many as the CPU
// device has workers (CPUDEVICE_THREADS), unless OPENBLAS_NUM_THREADS or
// OMP_NUM_THREADS says otherwise, and no more than an address space limit
// (ulimit -v) leaves room for.
//
// OpenBLAS starts a thread per core as it is loaded, before any code of the
// program runs, and each one takes a work buffer at once; one that cannot
// get its buffer retries for ever. Under an address space limit that cannot
// hold them all, the program's pre-initialisation (which runs before the
// libraries') starts the program again with OPENBLAS_NUM_THREADS set to
// what fits: the C library's initialisation would drop a variable set in
// the running process. The program then does not see the variable.
#include <sys/resource.h>
#include <unistd.h>

#include <cblas.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cublas/cublas_common.h"
#include "executor/executor.h"

namespace cpudevice::detail {
namespace {

// What each thread of OpenBLAS takes of the address space: its work buffer
// (128 MiB in Debian's builds) and its stack. A quarter of the limit is
// left to them.
constexpr std::size_t openblas_thread_bytes = (128u << 20) + (8u << 20);

unsigned threads_the_address_space_allows(unsigned wanted) {
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return wanted;
  return static_cast<unsigned>(
      std::clamp<std::size_t>(static_cast<std::size_t>(as.rlim_cur) / 4 / openblas_thread_bytes, 1, wanted));
}

// The value of `name` in `env` (an environment as execve takes it), or null.
const char* lookup(char** env, const char* name) {
  const std::size_t length = std::strlen(name);
  for (char** e = env; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=') return *e + length + 1;
  return nullptr;
}

bool chosen_by_the_user(char** env) {
  return lookup(env, "OPENBLAS_NUM_THREADS") != nullptr || lookup(env, "OMP_NUM_THREADS") != nullptr;
}

// The workers CPUDEVICE_THREADS asks for, read before the settings are (a
// malformed value is left to them to refuse).
unsigned workers_asked_for(char** env) {
  if (const char* v = lookup(env, "CPUDEVICE_THREADS")) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= 4096) return static_cast<unsigned>(n);
  }
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? static_cast<unsigned>(cores) : 1u;
}

// Set in the environment of the program started again, for it to take the
// count out.
constexpr const char* restarted_marker = "CPUDEVICE_OPENBLAS_THREADS_SET";

// Runs before the C library has set up its environment: it reads and passes
// on the one the program was started with.
void start_again_with_fewer_threads(int, char** argv, char** env) {
  if (chosen_by_the_user(env) || lookup(env, restarted_marker) != nullptr) return;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned threads = threads_the_address_space_allows(workers_asked_for(env));
  if (cores <= 0 || threads >= static_cast<unsigned long>(cores)) return;
  std::size_t count = 0;
  while (env != nullptr && env[count] != nullptr) ++count;
  std::vector<char*> again(env, env + count);
  again.resize(count + 3);
  char threads_setting[40];
  std::snprintf(threads_setting, sizeof threads_setting, "OPENBLAS_NUM_THREADS=%u", threads);
  char marker_setting[48];
  std::snprintf(marker_setting, sizeof marker_setting, "%s=1", restarted_marker);
  again[count] = threads_setting;
  again[count + 1] = marker_setting;
  again[count + 2] = nullptr;
  execve("/proc/self/exe", argv, again.data());
  // Not started again: OpenBLAS starts as it would have.
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const before_the_libraries)(int, char**, char**) =
    &start_again_with_fewer_threads;

// The program does not see settings it never made.
[[gnu::constructor]] void take_count_out_again() {
  if (std::getenv(restarted_marker) == nullptr) return;
  unsetenv("OPENBLAS_NUM_THREADS");
  unsetenv(restarted_marker);
}

// Whether the address space limit leaves room for the work buffer OpenBLAS
// takes on its first product, which it would otherwise wait for for ever.
// Said on standard error when it does not.
bool room_for_a_work_buffer() {
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return true;
  std::size_t pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const std::size_t used = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t limit = static_cast<std::size_t>(as.rlim_cur);
  const std::size_t left = limit > used ? limit - used : 0;
  if (left >= openblas_thread_bytes) return true;
  std::fprintf(
      stderr,
      "cpudevice: cuBLAS cannot get the %zu MiB of address space OpenBLAS works in: the address space "
      "limit (ulimit -v) leaves %zu MiB; raise ulimit -v\n",
      openblas_thread_bytes >> 20, left >> 20);
  return false;
}

}  // namespace

bool use_the_devices_threads() {
  if (!room_for_a_work_buffer()) return false;
  static const bool done = [] {
    if (chosen_by_the_user(environ)) return true;
    const unsigned workers = worker_count();
    const unsigned threads = threads_the_address_space_allows(workers);
    if (threads < workers)
      std::fprintf(
          stderr,
          "cpudevice: cuBLAS runs on %u of the %u worker threads: the address space limit (ulimit -v) "
          "leaves room for no more; set CPUDEVICE_THREADS lower\n",
          threads, workers);
    openblas_set_num_threads(static_cast<int>(threads));
    return true;
  }();
  return done;
}

}  // namespace cpudevice::detail
