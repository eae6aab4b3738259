// The checking mode: placement of checked device memory in a range reserved
// for it, the record of faults in that range, the patterns around each
// allocation, and the reports of barriers only some threads reached.
#include "checks/checks.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "executor/check_hooks.h"
#include "executor/fault.h"
#include "executor/worker.h"
#include "gate/settings.h"
#include "runtime/runtime_state.h"

// Defined by a program whose accesses are checked (startup.h).
extern "C" __attribute__((weak)) const bool cpudevice_accesses_checked;

namespace cpudevice::detail {

bool checking = false;
bool filling_shared = false;
bool checking_barriers = false;
bool checking_memory = false;
bool checking_initialisation = false;
bool checking_races = false;

namespace {
std::atomic<unsigned> findings{0};
}  // namespace

void say_finding(const std::string& line) {
  findings.fetch_add(1, std::memory_order_relaxed);
  std::fprintf(stderr, "cpudevice: CPUDEVICE_CHECK: %s\n", line.c_str());
  std::fflush(stderr);
}

std::string dims(uint3 d) {
  return "(" + std::to_string(d.x) + "," + std::to_string(d.y) + "," + std::to_string(d.z) + ")";
}

bool accesses_checked() { return &cpudevice_accesses_checked != nullptr && cpudevice_accesses_checked; }

namespace {

// Address space only; pages get memory as allocations take them. Room for
// every device's memory many times over, freed ranges being taken again
// only once the rest is used up (so that a late access to freed memory
// still faults for as long as possible).
constexpr std::size_t wanted_reserve_bytes = std::size_t{64} << 30;
// The least worth reserving: below, device memory is not placed at all.
constexpr std::size_t least_reserve_bytes = std::size_t{16} << 20;
std::size_t reserved_bytes = 0;  // what was reserved
// What the bytes around an allocation hold.
constexpr unsigned char slack_pattern = 0x5a;
// Faults recorded between two looks; later ones are counted only.
constexpr unsigned fault_records = 64;

struct Placed {
  std::size_t size;
  std::size_t rounded;        // the bytes from the start to the inaccessible page: the size itself
  std::uintptr_t first_page;  // the allocation's pages begin here, then one inaccessible page
  std::size_t pages;
  int device;
  const char* made_by;
  CheckedAllocation* record;
};

// What a fault in the reserved range was: an access outside every live
// allocation, or the first access to a page of device memory that nothing
// had written yet (initcheck).
enum class FaultKind : unsigned char { outside, unwritten };

struct FaultRecord {
  std::atomic<bool> published{false};
  const void* address = nullptr;
  bool write = false;
  FaultKind kind = FaultKind::outside;
  const char* kernel = nullptr;  // null for host code
  uint3 block{}, thread{};
  std::uintptr_t pc = 0;  // the faulting instruction
};

// For initcheck, a byte per page of the reserved range: device memory's
// pages stay inaccessible until first touched, so that the first access
// says whether a page was read before anything wrote it.
enum PageState : unsigned char {
  no_state = 0,  // not a page of device memory that initcheck follows
  unwritten_page = 1,
  opening_page = 2,  // a thread's fault on it is opening it
  opened_page = 3,   // touched, and accessible since
};
std::atomic<unsigned char>* page_states = nullptr;
// For the access checks: the allocation each page of the range belongs to.
std::atomic<CheckedAllocation*>* page_owners = nullptr;

std::atomic<std::uintptr_t> reserved_begin{0}, reserved_end{0};
std::size_t page_bytes = 4096;
FaultRecord records[fault_records];
std::atomic<unsigned> fault_count{0};

struct Checked {
  std::mutex mutex;  // everything below
  bool reserved = false;
  std::uintptr_t next = 0;                       // first page never taken yet
  std::map<std::uintptr_t, std::size_t> freed;   // freed ranges: first page, page count
  std::map<std::uintptr_t, Placed> allocations;  // by start
  // Every allocation's record, freed ones too: the page table points there.
  std::vector<std::unique_ptr<CheckedAllocation>> records;
  unsigned faults_seen = 0;
};

Checked& checked() {
  static Checked* c = new Checked;  // lives to the end of the process, like the device
  return *c;
}

void reserve(Checked& c) {
  c.reserved = true;
  prepare_for_checked_faults();
  page_bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Under an address space limit (ulimit -v) a quarter of what it leaves,
  // halved until the mapping and its tables fit: fewer bytes of device
  // memory are then checked at once, which is said.
  std::size_t bytes = wanted_reserve_bytes;
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
    bytes = std::min(bytes, static_cast<std::size_t>(as.rlim_cur) / 4 / page_bytes * page_bytes);
  void* p = MAP_FAILED;
  for (; bytes >= least_reserve_bytes; bytes = bytes / 2 / page_bytes * page_bytes) {
    p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) break;
  }
  if (p == MAP_FAILED) {
    std::fprintf(
        stderr,
        "cpudevice: CPUDEVICE_CHECK: cannot reserve address space for device memory (%s); memcheck and "
        "initcheck do not see device memory\n",
        std::strerror(errno));
    return;
  }
  reserved_bytes = bytes;
  if (bytes < wanted_reserve_bytes)
    std::fprintf(
        stderr,
        "cpudevice: CPUDEVICE_CHECK: the address space limit (ulimit -v) leaves room to check %zu MiB of "
        "device memory; allocations beyond are not checked\n",
        bytes >> 20);
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  if (checking_initialisation) {
    void* table = mmap(nullptr, reserved_bytes / page_bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (table != MAP_FAILED) page_states = static_cast<std::atomic<unsigned char>*>(table);
  }
  if (accesses_checked()) {
    void* table = mmap(nullptr, reserved_bytes / page_bytes * sizeof(void*), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (table != MAP_FAILED) page_owners = static_cast<std::atomic<CheckedAllocation*>*>(table);
  }
  c.next = begin + page_bytes;  // the first allocation has an inaccessible page before it too
  reserved_end.store(begin + reserved_bytes, std::memory_order_release);
  reserved_begin.store(begin, std::memory_order_release);
}

// `pages` pages followed by an inaccessible one, from the never-used part
// of the range first, then from freed ranges.
std::uintptr_t take_pages(Checked& c, std::size_t pages) {
  const std::size_t bytes = (pages + 1) * page_bytes;
  const std::uintptr_t end = reserved_end.load(std::memory_order_relaxed);
  if (c.next != 0 && end - c.next >= bytes) {
    const std::uintptr_t at = c.next;
    c.next += bytes;
    return at;
  }
  for (auto it = c.freed.begin(); it != c.freed.end(); ++it) {
    if (it->second < pages + 1) continue;
    const std::uintptr_t at = it->first;
    const std::size_t left = it->second - (pages + 1);
    c.freed.erase(it);
    if (left != 0) c.freed[at + bytes] = left;
    return at;
  }
  return 0;
}

std::size_t page_index(std::uintptr_t address) {
  return (address - reserved_begin.load(std::memory_order_relaxed)) / page_bytes;
}

bool unwritten(std::uintptr_t page) {
  return page_states != nullptr &&
         page_states[page_index(page)].load(std::memory_order_acquire) == unwritten_page;
}

void set_page_states(std::uintptr_t first, std::size_t pages, PageState state) {
  if (page_states == nullptr) return;
  for (std::size_t i = 0; i < pages; ++i)
    page_states[page_index(first) + i].store(state, std::memory_order_release);
}

void give_back_pages(Checked& c, std::uintptr_t first, std::size_t pages) {
  set_page_states(first, pages, no_state);
  // Inaccessible again, and without memory behind it.
  mmap(reinterpret_cast<void*>(first), pages * page_bytes, PROT_NONE,
       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  auto [it, inserted] = c.freed.emplace(first, pages);
  if (auto after = std::next(it); after != c.freed.end() && first + pages * page_bytes == after->first) {
    it->second += after->second;
    c.freed.erase(after);
  }
  if (it != c.freed.begin()) {
    auto before = std::prev(it);
    if (before->first + before->second * page_bytes == first) {
      before->second += it->second;
      c.freed.erase(it);
    }
  }
}

// The first byte around the allocation that lost its pattern, as an
// offset from its start (negative before it); false when there is none.
bool first_changed(std::uintptr_t start, const Placed& a, std::int64_t& offset) {
  const auto* head = reinterpret_cast<const unsigned char*>(a.first_page);
  // A page nothing has touched yet holds its pattern still (and reading it
  // here would count as its first access).
  if (!unwritten(a.first_page))
    for (std::uintptr_t p = a.first_page; p < start; ++p)
      if (head[p - a.first_page] != slack_pattern) {
        offset = static_cast<std::int64_t>(p) - static_cast<std::int64_t>(start);
        return true;
      }
  const auto* tail = reinterpret_cast<const unsigned char*>(start);
  for (std::size_t i = a.size; i < a.rounded; ++i)
    if (tail[i] != slack_pattern) {
      offset = static_cast<std::int64_t>(i);
      return true;
    }
  return false;
}

void fill_pattern(std::uintptr_t start, const Placed& a) {
  std::memset(reinterpret_cast<void*>(a.first_page), slack_pattern, start - a.first_page);
  std::memset(reinterpret_cast<void*>(start + a.size), slack_pattern, a.rounded - a.size);
}

std::string describe(std::uintptr_t start, const Placed& a) {
  char text[160];
  std::snprintf(text, sizeof text, "allocation %p (%s of %zu bytes)", reinterpret_cast<void*>(start),
                a.made_by, a.size);
  return text;
}

const char* where_in(std::int64_t offset) { return offset < 0 ? "before its start" : "past its end"; }

// Who made the access: the kernel, its block and thread, or host code.
std::string actor(const FaultRecord& r) {
  if (r.kernel == nullptr) return "host code";
  return "kernel " + std::string(r.kernel) + " block " + dims(r.block) + " thread " + dims(r.thread);
}

// Where the faulting instruction is, for addr2line (with -g it names the line).
std::string instruction(std::uintptr_t pc) {
  Dl_info info{};
  if (pc == 0 || dladdr(reinterpret_cast<void*>(pc), &info) == 0 || info.dli_fname == nullptr) return "";
  char text[80];
  std::snprintf(text, sizeof text, "+0x%zx",
                static_cast<std::size_t>(pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
  return " (instruction at " + std::string(info.dli_fname) + text + ")";
}

// The allocation whose pages (or the inaccessible page after them) hold `address`.
const std::pair<const std::uintptr_t, Placed>* placed_around(Checked& c, std::uintptr_t address) {
  auto it = c.allocations.upper_bound(address + page_bytes);
  while (it != c.allocations.begin()) {
    --it;
    const Placed& a = it->second;
    if (address >= a.first_page && address < a.first_page + (a.pages + 1) * page_bytes) return &*it;
    if (a.first_page + (a.pages + 1) * page_bytes <= address) break;
  }
  return nullptr;
}

// Reports the faults recorded since the last look; true when there was an
// access a GPU would fail (a read of bytes nothing wrote is reported, and
// the kernel's run stands, as with a GPU's initcheck).
bool report_faults(Checked& c) {
  bool found = false;
  const unsigned count = fault_count.load(std::memory_order_acquire);
  for (; c.faults_seen < count && c.faults_seen < fault_records; ++c.faults_seen) {
    FaultRecord& r = records[c.faults_seen];
    while (!r.published.load(std::memory_order_acquire)) {}  // the handler is writing it
    const std::string verb = r.write ? " wrote" : " read";
    const auto address = reinterpret_cast<std::uintptr_t>(r.address);
    const auto* placed = placed_around(c, address);
    const std::int64_t offset =
        placed == nullptr ? 0 : static_cast<std::int64_t>(address) - static_cast<std::int64_t>(placed->first);
    const bool inside =
        placed != nullptr && offset >= 0 && static_cast<std::size_t>(offset) < placed->second.size;
    if (r.kind == FaultKind::unwritten && inside) {
      say_finding(actor(r) + " read at offset " + std::to_string(offset) + " of " +
                  describe(placed->first, placed->second) + ", bytes nothing had written" +
                  instruction(r.pc));
      continue;
    } else if (!checking_memory) {
      continue;  // initcheck alone: an access outside is not its concern
    } else if (placed != nullptr) {
      say_finding(actor(r) + verb + " at offset " + std::to_string(offset) + " of " +
                  describe(placed->first, placed->second) + ", " + where_in(offset) + instruction(r.pc));
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "%p", r.address);
      say_finding(actor(r) + verb + " at " + text +
                  ", in no live allocation (freed memory, or beyond every allocation)" + instruction(r.pc));
    }
    found = true;
  }
  if (count > c.faults_seen && c.faults_seen >= fault_records) {
    say_finding(std::to_string(count - c.faults_seen) + " more accesses outside allocations, not described");
    c.faults_seen = count;
    found = true;
  }
  return found;
}

// Reports the recorded faults and the changed patterns; true when there were any.
bool look(Checked& c, const std::string& who) {
  bool found = report_faults(c);
  for (const auto& [start, a] : c.allocations) {
    std::int64_t offset = 0;
    if (!first_changed(start, a, offset)) continue;
    say_finding("found after " + who + ": a write at offset " + std::to_string(offset) + " of " +
                describe(start, a) + ", " + where_in(offset));
    fill_pattern(start, a);  // reported once
    found = true;
  }
  return found;
}

}  // namespace

void* place_checked(std::size_t size, int device, const char* made_by, bool device_memory) {
  Checked& c = checked();
  std::lock_guard lock(c.mutex);
  if (!c.reserved) reserve(c);
  const std::size_t pages = (size + page_bytes - 1) / page_bytes;
  const std::uintptr_t first = take_pages(c, pages);
  if (first == 0) {
    // The allocation comes from the heap, unchecked: said once.
    static std::once_flag said;
    if (reserved_bytes != 0)
      std::call_once(said, [] {
        std::fprintf(
            stderr,
            "cpudevice: CPUDEVICE_CHECK: the %zu MiB reserved for checked device memory are used up; "
            "allocations from here on are not checked\n",
            reserved_bytes >> 20);
      });
    return nullptr;
  }
  // The page after stays (or becomes again) inaccessible.
  if (mprotect(reinterpret_cast<void*>(first), pages * page_bytes, PROT_READ | PROT_WRITE) != 0 ||
      mprotect(reinterpret_cast<void*>(first + pages * page_bytes), page_bytes, PROT_NONE) != 0) {
    give_back_pages(c, first, pages + 1);
    return nullptr;
  }
  // The allocation ends at the inaccessible page: its start is then aligned
  // to the largest power of two, up to 256, that divides the size.
  const std::uintptr_t start = first + pages * page_bytes - size;
  auto* record =
      c.records.emplace_back(new CheckedAllocation{start, size, device, made_by, device_memory}).get();
  const bool followed = checking_initialisation && accesses_checked();
  if (followed) record->written = static_cast<unsigned char*>(std::calloc(size, 1));
  const Placed a{size, size, first, pages, device, made_by, record};
  fill_pattern(start, a);
  if (page_owners != nullptr)
    for (std::size_t i = 0; i <= pages; ++i)
      page_owners[page_index(first) + i].store(record, std::memory_order_release);
  // Managed memory too once accesses are checked: host code's first touch
  // of a page counts as writing it all.
  if (checking_initialisation && (device_memory || followed) && page_states != nullptr) {
    // Inaccessible until first touched; the pattern before the start stays.
    mprotect(reinterpret_cast<void*>(first), pages * page_bytes, PROT_NONE);
    set_page_states(first, pages, unwritten_page);
  }
  c.allocations.emplace(start, a);
  return reinterpret_cast<void*>(start);
}

bool release_checked(void* p) {
  Checked& c = checked();
  std::lock_guard lock(c.mutex);
  auto it = c.allocations.find(reinterpret_cast<std::uintptr_t>(p));
  if (it == c.allocations.end()) return false;
  const Placed a = it->second;
  std::int64_t offset = 0;
  if (first_changed(it->first, a, offset)) {
    say_finding("found when it was freed: a write at offset " + std::to_string(offset) + " of " +
                describe(it->first, a) + ", " + where_in(offset));
    device(a.device).stream.raise(cudaErrorIllegalAddress);
  }
  // Host code's accesses (to managed memory, say) are not followed by a kernel's check.
  if (report_faults(c)) device(a.device).stream.raise(cudaErrorIllegalAddress);
  c.allocations.erase(it);
  a.record->freed.store(true, std::memory_order_release);
  // Nothing reads the bytes' record of a freed allocation (cudaFree waits
  // for the device's kernels first).
  std::free(a.record->written);
  a.record->written = nullptr;
  give_back_pages(c, a.first_page, a.pages + 1);
  return true;
}

bool check_memory_after(const char* kernel) {
  Checked& c = checked();
  std::lock_guard lock(c.mutex);
  return look(c, "kernel " + std::string(kernel));
}

bool absorb_checked_fault(const void* address, bool write, const char* kernel, std::uintptr_t pc) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t begin = reserved_begin.load(std::memory_order_acquire);
  if (begin == 0 || at < begin || at >= reserved_end.load(std::memory_order_acquire)) return false;
  const std::uintptr_t page = at / page_bytes * page_bytes;
  FaultKind kind = FaultKind::outside;
  if (page_states != nullptr) {
    std::atomic<unsigned char>& state = page_states[page_index(page)];
    unsigned char expected = unwritten_page;
    if (state.compare_exchange_strong(expected, opening_page, std::memory_order_acq_rel)) {
      kind = FaultKind::unwritten;
    } else if (expected == opening_page || expected == opened_page) {
      // Another thread's first access to the page opens it (or has, after
      // this access faulted).
      while (state.load(std::memory_order_acquire) == opening_page) {}
      return true;
    }
  }
  // A write is the page's first content; host code's reads (a copy out of
  // memory never written) are no kernel's reads.
  if (kind == FaultKind::outside || (!write && kernel != nullptr)) {
    const unsigned claimed = fault_count.fetch_add(1, std::memory_order_acq_rel);
    if (claimed < fault_records) {
      FaultRecord& r = records[claimed];
      r.address = address;
      r.write = write;
      r.kind = kind;
      r.kernel = kernel;
      r.block = blockIdx;
      r.thread = threadIdx;
      r.pc = pc;
      r.published.store(true, std::memory_order_release);
    }
  }
  bool opened = mprotect(reinterpret_cast<void*>(page), page_bytes, PROT_READ | PROT_WRITE) == 0;
  if (!opened && kind == FaultKind::unwritten) {
    // Too many separate ranges for the kernel's map: the pages around that
    // initcheck still follows, the allocation's, open together.
    std::uintptr_t first = page, last = page;
    while (first > begin && unwritten(first - page_bytes)) first -= page_bytes;
    while (unwritten(last + page_bytes)) last += page_bytes;
    set_page_states(first, (last - first) / page_bytes + 1, opening_page);
    opened = mprotect(reinterpret_cast<void*>(first), last - first + page_bytes, PROT_READ | PROT_WRITE) == 0;
    set_page_states(first, (last - first) / page_bytes + 1, opened_page);
  }
  if (kind == FaultKind::unwritten) {
    // Host code's touch (a copy, a memset, a library's writes): the page
    // counts as written.
    CheckedAllocation* owner = page_owners == nullptr ? nullptr : page_owners[page_index(page)].load();
    if (kernel == nullptr && owner != nullptr && owner->written != nullptr) {
      const std::uintptr_t from = std::max(page, owner->start),
                           to = std::min(page + page_bytes, owner->start + owner->size);
      if (from < to) std::memset(owner->written + (from - owner->start), 1, to - from);
    }
    page_states[page_index(page)].store(opened_page, std::memory_order_release);
  }
  return opened;
}

void note_runtime_write(void* address, std::size_t bytes) {
  if (!checking_initialisation || !accesses_checked() || bytes == 0) return;
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  for (std::uintptr_t page = a / page_bytes * page_bytes; page < a + bytes; page += page_bytes) {
    CheckedAllocation* owner = checked_allocation_at(page);
    if (owner == nullptr || owner->written == nullptr) continue;
    const std::uintptr_t from = std::max({page, a, owner->start}),
                         to = std::min({page + page_bytes, a + bytes, owner->start + owner->size});
    if (from >= to) continue;
    std::memset(owner->written + (from - owner->start), 1, to - from);
    open_for_checked_access(from, to - from);
  }
}

CheckedAllocation* checked_allocation_at(std::uintptr_t address) {
  const std::uintptr_t begin = reserved_begin.load(std::memory_order_acquire);
  if (page_owners == nullptr || address < begin || address >= reserved_end.load(std::memory_order_relaxed))
    return nullptr;
  return page_owners[page_index(address)].load(std::memory_order_acquire);
}

void open_for_checked_access(std::uintptr_t address, std::size_t bytes) {
  if (page_states == nullptr) return;
  for (std::uintptr_t page = address / page_bytes * page_bytes; page < address + bytes; page += page_bytes) {
    std::atomic<unsigned char>& state = page_states[page_index(page)];
    unsigned char expected = state.load(std::memory_order_acquire);
    if (expected == opened_page || expected == no_state) continue;  // most often: nothing to write
    if (expected == unwritten_page &&
        state.compare_exchange_strong(expected, opening_page, std::memory_order_acq_rel)) {
      mprotect(reinterpret_cast<void*>(page), page_bytes, PROT_READ | PROT_WRITE);
      state.store(opened_page, std::memory_order_release);
    } else {
      while (state.load(std::memory_order_acquire) == opening_page) {}
    }
  }
}

void report_divergent_barrier(Task& task, unsigned line, unsigned reached, unsigned count) {
  if (task.divergent_barrier.exchange(true)) return;  // the launch fails once
  {
    // Said once per kernel, however often it is launched.
    static std::mutex mutex;
    static auto* said = new std::set<std::string>;
    std::lock_guard lock(mutex);
    if (!said->insert(task.name).second) return;
  }
  char text[320];
  std::snprintf(text, sizeof text,
                "kernel %s: __syncthreads() at line %u reached by %u of the %u threads of block (%u,%u,%u); "
                "the others had returned",
                task.name, line, reached, count, blockIdx.x, blockIdx.y, blockIdx.z);
  say_finding(text);
}

void report_mismatched_barriers(Task& task, unsigned line, unsigned other) {
  if (task.divergent_barrier.exchange(true)) return;  // the launch fails once
  {
    static std::mutex mutex;
    static auto* said = new std::set<std::string>;
    std::lock_guard lock(mutex);
    if (!said->insert(task.name).second) return;
  }
  char text[320];
  std::snprintf(text, sizeof text,
                "kernel %s: threads of block (%u,%u,%u) waited together at __syncthreads() at line %u and at "
                "line %u, different barriers",
                task.name, blockIdx.x, blockIdx.y, blockIdx.z, std::min(line, other), std::max(line, other));
  say_finding(text);
}

void check_thread_loop_barrier(const unsigned char* alive, int count, unsigned line) {
  unsigned reached = 0;
  for (int t = 0; t < count; ++t) reached += alive[t] != 0;
  Worker& w = worker();
  if (reached != 0 && reached != static_cast<unsigned>(count) && w.task != nullptr)
    report_divergent_barrier(*w.task, line, reached, static_cast<unsigned>(count));
}

namespace {

// At the program's end: what live allocations show, a line that sums up,
// and a status that says so however the program meant to end.
void finish_checks() {
  {
    Checked& c = checked();
    std::lock_guard lock(c.mutex);
    if (c.reserved) look(c, "the last kernel");
  }
  const unsigned n = findings.load(std::memory_order_relaxed);
  if (n == 0) return;
  std::fprintf(stderr, "cpudevice: CPUDEVICE_CHECK: %u error%s found; the process exits with status %d\n", n,
               n == 1 ? "" : "s", check_failed_status);
  std::fflush(nullptr);  // what the program printed is not lost
  std::_Exit(check_failed_status);
}

}  // namespace

void read_check_settings() {
  static const bool read = [] {
    const unsigned checks = settings().checks;
    checking_memory = (checks & memcheck) != 0;
    checking_initialisation = (checks & initcheck) != 0;
    filling_shared = checking_initialisation;
    checking_barriers = (checks & synccheck) != 0;
    checking_races = (checks & racecheck) != 0;
    checking = checks != 0;
    if (checking) {
      check_hooks = {absorb_checked_fault, report_divergent_barrier, report_mismatched_barriers,
                     note_local_memory, forget_local_memory};
      if ((checks & apicheck) != 0) gate::failed_call_hook = report_failed_call;
      std::atexit(finish_checks);
    }
    return true;
  }();
  (void)read;
}

cudaError_t check_after_kernel(Task& task) {
  if (check_memory_after(task.name)) return cudaErrorIllegalAddress;
  if (const int e = task.check_error.load(); e != 0) return static_cast<cudaError_t>(e);
  if (task.divergent_barrier.load()) return cudaErrorLaunchFailure;
  return cudaSuccess;
}

}  // namespace cpudevice::detail
