// The checks of each access a checking build's kernels make. Such a build is
// compiled with gcc's outline address instrumentation (cpudeviceTranslate.cmake):
// before every load or store through a pointer the compiler calls one of the
// __asan_*_noabort functions below, with the address (and the size). No
// sanitizer runtime is linked: these are the CPU device's own. Host code
// returns at once; for a thread of a block they tell what the address is:
//   - the block's shared memory (static variables and the dynamic part);
//   - a checked allocation of device or managed memory (checks.cpp), live or
//     freed, and another device's without peer access;
//   - a __device__ or __constant__ variable;
//   - the thread's local memory: a stack of the worker, its thread-loop
//     slots, the task that holds the kernel's arguments, thread-local storage;
//   - page-locked or mapped host memory, or an allocation outside the
//     checked range;
//   - anything else: host memory no kernel reaches on a GPU.
// memcheck reports an access outside these and stops the kernel, as a GPU
// stops at an illegal address; initcheck reports reads of bytes of checked
// allocations that nothing wrote; racecheck follows each byte of shared
// memory's last write and read in the block's current stretch between
// barriers. Each finding is one line, once per instruction, naming the
// kernel, the block and thread, the access, the memory and the source line.
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <cpudevice/launch.h>

#include "checks/checks.h"
#include "checks/source_lines.h"
#include "executor/fibers.h"
#include "executor/per_thread.h"
#include "executor/sanitizers.h"
#include "executor/shared_memory.h"
#include "executor/warps.h"
#include "executor/worker.h"
#include "runtime/runtime_state.h"

namespace cpudevice::detail {
namespace {

// What the thread-loop slots of the block hold, per worker.
struct LocalRange {
  std::uintptr_t begin, end;
};
PerThread<std::vector<LocalRange>> local_ranges;

// The address of the running thread's latest atomic: its accesses there are
// no hazards.
thread_local std::uintptr_t atomic_address = 0;

// The last range found good, per thread: the next access most often lies there too.
thread_local std::uintptr_t good_begin = 0, good_end = 0;

// Thread-local storage lies around the thread pointer; the runtime's inline
// code reaches its own (a __shared__ variable's place, say) through pointers.
constexpr std::uintptr_t tls_reach = std::uintptr_t{1} << 20;

bool within(std::uintptr_t a, std::size_t n, std::uintptr_t begin, std::uintptr_t end) {
  return a >= begin && a + n <= end && a + n >= a;
}

bool within_frame(std::uintptr_t a, std::size_t n, const Frame* f) {
  if (f == nullptr || f->bottom == nullptr) return false;
  const auto bottom = reinterpret_cast<std::uintptr_t>(f->bottom);
  return within(a, n, bottom, bottom + f->size);
}

// racecheck's record of a byte of shared memory.
struct RaceCell {
  std::uint32_t write_epoch, read_epoch;
  std::uint16_t writer, reader;                 // linear thread indices in the block
  std::uint32_t write_meetings, read_meetings;  // of the accessing thread's warp, then
};
thread_local RaceCell* race_cells = nullptr;  // one per byte of the worker's arena

RaceCell* cells_of_worker() {
  if (race_cells == nullptr) {
    void* m = mmap(nullptr, shared_arena_bytes * sizeof(RaceCell), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m != MAP_FAILED) race_cells = static_cast<RaceCell*>(m);
  }
  return race_cells;
}

std::string hex(std::uintptr_t a) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, a);
  return text;
}

// Reports a finding of the running thread once per instruction and kind
// (once per source line: the compiler may have copied the instruction, as
// in an unrolled loop); the launch then fails with `error`, unless it is
// cudaSuccess (a finding that leaves the run as it is).
void report(Worker& w, std::uintptr_t pc, int kind, cudaError_t error, const std::string& what) {
  if (error != cudaSuccess) w.task->check_error.store(error, std::memory_order_relaxed);
  static std::mutex mutex;
  static auto* seen = new std::set<std::pair<std::uintptr_t, int>>;
  static auto* seen_lines = new std::set<std::pair<std::string, int>>;
  std::string line;
  {
    std::lock_guard lock(mutex);
    if (!seen->insert({pc, kind}).second) return;
    line = source_line(pc);
    if (!seen_lines->insert({line, kind}).second) return;
  }
  say_finding("kernel " + std::string(w.task->name) + " block " + dims(blockIdx) + " thread " +
              dims(threadIdx) + " " + what + ", at " + line);
}

enum Kind { out_of_bounds, unwritten, hazard };

std::string access(std::size_t n, bool write) {
  return std::string(write ? "wrote " : "read ") + std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string where_in(std::int64_t offset, std::size_t size) {
  return offset < 0 ? ", before its start" : static_cast<std::size_t>(offset) >= size ? ", past its end" : "";
}

std::string offset_in(std::uintptr_t a, std::uintptr_t start) {
  return " at offset " + std::to_string(static_cast<std::int64_t>(a - start));
}

// Stops the kernel at an access a GPU would fail.
[[noreturn]] void illegal(Worker& w, std::uintptr_t pc, const std::string& what) {
  report(w, pc, out_of_bounds, cudaErrorIllegalAddress, what);
  stop_kernel(cudaErrorIllegalAddress);
}

unsigned linear_thread() { return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z); }

void check_race(Worker& w, std::uintptr_t a, std::size_t n, bool write, std::uintptr_t pc,
                std::uintptr_t base, std::uintptr_t top) {
  if (a == atomic_address) return;
  RaceCell* cells = cells_of_worker();
  if (cells == nullptr) return;
  const unsigned me = linear_thread();
  const unsigned warp = me / 32 % checked_warps;
  const std::uint32_t epoch = shared_epoch, meetings = warp_meetings[warp];
  // Lanes of one warp that met since the other's access are ordered.
  auto ordered = [&](unsigned other, std::uint32_t other_meetings) {
    return other / 32 % checked_warps == warp && other_meetings != meetings;
  };
  for (std::size_t i = 0; i < n; ++i) {
    RaceCell& c = cells[a + i - (top - shared_arena_bytes)];
    const char* hazard_kind = nullptr;
    unsigned other = 0;
    bool other_read = false;
    if (c.write_epoch == epoch && c.writer != me && !ordered(c.writer, c.write_meetings)) {
      hazard_kind = write ? "write-after-write" : "read-after-write";
      other = c.writer;
    } else if (write && c.read_epoch == epoch && c.reader != me && !ordered(c.reader, c.read_meetings)) {
      hazard_kind = "write-after-read";
      other = c.reader;
      other_read = true;
    }
    if (write) {
      c.write_epoch = epoch;
      c.writer = static_cast<std::uint16_t>(me);
      c.write_meetings = meetings;
    } else {
      c.read_epoch = epoch;
      c.reader = static_cast<std::uint16_t>(me);
      c.read_meetings = meetings;
    }
    if (hazard_kind != nullptr) {
      const dim3 d = blockDim;
      const uint3 t{other % d.x, other / d.x % d.y, other / (d.x * d.y)};
      // Reported, and the kernel goes on, as under a GPU's racecheck.
      report(w, pc, hazard, cudaSuccess,
             access(n, write) + offset_in(a, base) + " of the block's shared memory, which thread " +
                 dims(t) + (other_read ? " read" : " wrote") + " with no barrier between (" + hazard_kind +
                 " hazard)");
      return;
    }
  }
}

void check_initialised(Worker& w, CheckedAllocation& owner, std::uintptr_t a, std::size_t n, bool write,
                       std::uintptr_t pc) {
  open_for_checked_access(a, n);
  if (owner.written == nullptr) return;
  unsigned char* bytes = owner.written + (a - owner.start);
  if (write) {
    for (std::size_t i = 0; i < n; ++i) __atomic_store_n(bytes + i, 1, __ATOMIC_RELAXED);
    return;
  }
  // A scalar with any byte unwritten is read uninitialised; a larger read
  // (a structure copied whole) only when nothing wrote any of it, as its
  // padding is never written.
  std::size_t unwritten_bytes = 0;
  for (std::size_t i = 0; i < n; ++i) unwritten_bytes += __atomic_load_n(bytes + i, __ATOMIC_RELAXED) == 0;
  if (unwritten_bytes != 0 && (n <= sizeof(std::uint64_t) || unwritten_bytes == n))
    report(w, pc, unwritten, cudaSuccess,  // reported; the kernel goes on, as under a GPU's initcheck
           access(n, false) + offset_in(a, owner.start) + " of allocation " + hex(owner.start) + " (" +
               owner.made_by + " of " + std::to_string(owner.size) + " bytes), bytes nothing had written");
}

void check_access(std::uintptr_t a, std::size_t n, bool write, std::uintptr_t pc) {
  Worker* const w = this_worker;
  if (w == nullptr || w->task == nullptr || w->current == &w->os) [[likely]]
    return;  // host code
  if (within(a, n, good_begin, good_end)) return;
  // The block's shared memory: the static variables placed so far below the dynamic part.
  const SharedBlock& b = shared_block;
  const auto floor = reinterpret_cast<std::uintptr_t>(b.floor);
  // Its guard regions too: an index past either end lands there first.
  if (floor != 0 && a + n > floor - shared_guard_bytes &&
      a < floor + shared_arena_bytes + shared_guard_bytes) {
    // Its end is that of the dynamic part's bytes, not of their rounding.
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(b.dynamic_end),
                         base = reinterpret_cast<std::uintptr_t>(b.lowest);
    if (checking_memory && !within(a, n, base, top))
      illegal(*w, pc,
              access(n, write) + offset_in(a, base) + " of the block's shared memory (" +
                  std::to_string(top - base) + " bytes)" +
                  where_in(static_cast<std::int64_t>(a - base), top - base));
    if (checking_races && within(a, n, base, top)) check_race(*w, a, n, write, pc, base, top);
    return;
  }
  if (within_frame(a, n, w->current) || within_frame(a, n, &w->os) || within_frame(a, n, w->base)) return;
  const auto task = reinterpret_cast<std::uintptr_t>(w->task);
  if (within(a, n, task, task + w->task->bytes)) return;
  if (const BlockThreads* threads = running_block; threads != nullptr && threads->order != nullptr) {
    const auto order = reinterpret_cast<std::uintptr_t>(threads->order);  // the schedule's order
    if (within(a, n, order, order + threads->count * sizeof(unsigned))) return;
  }
  if (const auto* ranges = local_ranges.existing())
    for (const LocalRange& r : *ranges)
      if (within(a, n, r.begin, r.end)) return;
  const auto tp = reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
  if (within(a, n, tp - tls_reach, tp + tls_reach)) return;
  if (CheckedAllocation* owner = checked_allocation_at(a)) {
    // Said only once there is something to say.
    auto what = [&] {
      return access(n, write) + offset_in(a, owner->start) + " of allocation " + hex(owner->start) + " (" +
             owner->made_by + " of " + std::to_string(owner->size) + " bytes)";
    };
    if (checking_memory && owner->freed.load(std::memory_order_acquire)) illegal(*w, pc, what() + ", freed");
    if (checking_memory && !within(a, n, owner->start, owner->start + owner->size))
      illegal(*w, pc, what() + where_in(static_cast<std::int64_t>(a - owner->start), owner->size));
    if (checking_memory && owner->device_memory && owner->device != w->task->device &&
        !reaches(w->task->device, owner->device))
      illegal(*w, pc,
              what() + ", memory of device " + std::to_string(owner->device) + " that device " +
                  std::to_string(w->task->device) + " has no peer access to");
    if (checking_initialisation) check_initialised(*w, *owner, a, n, write, pc);
    if (!checking_initialisation) {
      good_begin = owner->start;
      good_end = owner->start + owner->size;
    }
    return;
  }
  if (!checking_memory) return;
  if (const auto symbol = symbol_holding(reinterpret_cast<const void*>(a), n)) {
    good_begin = reinterpret_cast<std::uintptr_t>(symbol->address);
    good_end = good_begin + symbol->size;
    return;
  }
  if (const auto symbol = symbol_near(reinterpret_cast<const void*>(a))) {
    const auto start = reinterpret_cast<std::uintptr_t>(symbol->address);
    illegal(*w, pc,
            access(n, write) + offset_in(a, start) + " of device variable " + hex(start) + " (" +
                std::to_string(symbol->size) + " bytes)" +
                where_in(static_cast<std::int64_t>(a - start), symbol->size));
  }
  if (const auto where = placement_of(reinterpret_cast<const void*>(a), n)) {
    if (where->kind == MemoryKind::device && where->device != w->task->device &&
        !reaches(w->task->device, where->device))
      illegal(*w, pc,
              access(n, write) + " at " + hex(a) + ", memory of device " + std::to_string(where->device) +
                  " that device " + std::to_string(w->task->device) + " has no peer access to");
    return;  // page-locked or mapped host memory, or an allocation outside the checked range
  }
  illegal(*w, pc,
          access(n, write) + " at " + hex(a) +
              ", host memory that is neither page-locked nor mapped (or no memory at all)");
}

}  // namespace

void note_atomic(const volatile void* address) { atomic_address = reinterpret_cast<std::uintptr_t>(address); }

void note_local_memory(const void* p, std::size_t bytes) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  local_ranges.get().push_back({a, a + bytes});
}

void forget_local_memory() {
  if (auto* ranges = local_ranges.existing()) ranges->clear();
  good_begin = good_end = 0;
}

}  // namespace cpudevice::detail

// What gcc's outline instrumentation calls. Under a whole-build address
// sanitizer its runtime has these (and under the thread sanitizer the
// compiler declares them its own way); checking builds are not instrumented
// under either.
#if !defined(CPUDEVICE_ASAN) && !defined(CPUDEVICE_TSAN)
using cpudevice::detail::check_access;

#define CPUDEVICE_ACCESS_CHECKS(n)                                               \
  extern "C" void __asan_load##n##_noabort(void* p) {                            \
    check_access(reinterpret_cast<std::uintptr_t>(p), n, false,                  \
                 reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))); \
  }                                                                              \
  extern "C" void __asan_store##n##_noabort(void* p) {                           \
    check_access(reinterpret_cast<std::uintptr_t>(p), n, true,                   \
                 reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))); \
  }
CPUDEVICE_ACCESS_CHECKS(1)
CPUDEVICE_ACCESS_CHECKS(2)
CPUDEVICE_ACCESS_CHECKS(4)
CPUDEVICE_ACCESS_CHECKS(8)
CPUDEVICE_ACCESS_CHECKS(16)
#undef CPUDEVICE_ACCESS_CHECKS

extern "C" void __asan_loadN_noabort(void* p, long n) {
  check_access(reinterpret_cast<std::uintptr_t>(p), static_cast<std::size_t>(n), false,
               reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}
extern "C" void __asan_storeN_noabort(void* p, long n) {
  check_access(reinterpret_cast<std::uintptr_t>(p), static_cast<std::size_t>(n), true,
               reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}
// What the instrumentation says around calls that do not return and around
// the dynamic initialisation of a file's globals: nothing to follow here.
extern "C" void __asan_handle_no_return() {}
extern "C" void __asan_before_dynamic_init(const char*) {}
extern "C" void __asan_after_dynamic_init() {}
#endif
