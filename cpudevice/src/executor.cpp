// Blocks are spread over worker threads; the threads of one block run on the
// worker that took the block, one after the other.
//
// A thread runs as a plain function call on the current frame. Only when it
// reaches __syncthreads() does it keep that frame as its own: the thread's
// context is saved there, and the remaining threads start on a fresh stack.
// Kernels without barriers therefore never switch context. Once every thread
// that has not returned waits at the barrier, they are resumed one after the
// other (each switching straight to the next), until all have returned.
#include "executor.h"

#include <signal.h>
#include <sys/mman.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <vector>


#include "settings.h"

#if defined(__SANITIZE_ADDRESS__)
#define CPUDEVICE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CPUDEVICE_ASAN 1
#endif
#endif
#if defined(CPUDEVICE_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#define CPUDEVICE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CPUDEVICE_TSAN 1
#endif
#endif
#if defined(CPUDEVICE_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

thread_local constinit uint3 threadIdx{0, 0, 0};
thread_local constinit uint3 blockIdx{0, 0, 0};
thread_local constinit dim3 blockDim{1, 1, 1};
thread_local constinit dim3 gridDim{1, 1, 1};

namespace cpudevice::detail {
namespace {

#if !defined(__x86_64__)
#error "the CPU device switches contexts with x86-64 code"
#endif

// A context is the stack pointer of a suspended frame; switch_context saves
// the callee-saved registers on the current stack, stores the stack pointer
// in *save and resumes `to`. The floating-point control state is not
// switched: every context of a worker shares it.
extern "C" void cpudevice_switch_context(void** save, void* to);
extern "C" void cpudevice_context_start();
extern "C" [[noreturn]] void cpudevice_runner_entry();
extern "C" [[noreturn]] void cpudevice_block_entry();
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

using Context = void*;

// A new context that starts in `entry` on the stack below `top`.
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

constexpr unsigned max_block_threads = 1024;
#if defined(CPUDEVICE_ASAN)
constexpr std::size_t default_stack_bytes = 512 * 1024;
#else
constexpr std::size_t default_stack_bytes = 128 * 1024;
#endif

// Where a context runs: a stack of its own, or the worker thread's.
struct Frame {
  const void* bottom = nullptr;
  std::size_t size = 0;
#if defined(CPUDEVICE_TSAN)
  void* tsan_fiber = nullptr;  // how ThreadSanitizer knows this stack
#endif
};

struct Stack {
  Frame frame;
  void* mapping = nullptr;
  std::size_t mapping_bytes = 0;
  void* top = nullptr;  // where a new context starts
  std::size_t usable = 0;
};

// A thread waiting at the barrier, or released from it and not yet resumed.
struct Waiter {
  Context context;
  Frame* frame;
  uint3 tid;  // its threadIdx, set again by whoever resumes it
};

struct Job;
struct Worker;
void run_blocks(Worker& w, Job& job);

// Every thread of a block runs on a stack of the same size with a guard page
// below it: the block starts on the worker's block stack, and threads that
// wait at a barrier keep theirs while the others go on on fresh ones.
struct Worker {
  Frame os;                       // the worker thread's own stack
  Context os_context = nullptr;   // the worker thread, while it runs blocks
  Stack* block_stack = nullptr;   // where each block starts
  Frame* base = nullptr;          // its frame
  Context base_context = nullptr;  // parked there while fibers finish a block
  Frame* current = &os;
  Job* job = nullptr;
  Context discarded = nullptr;  // where a finished fiber's last context goes
  std::vector<Stack*> free_stacks;
  std::vector<std::unique_ptr<Stack>> stacks;
  std::unique_ptr<Waiter[]> waiting_buffer{new Waiter[max_block_threads]};
  std::unique_ptr<Waiter[]> ready_buffer{new Waiter[max_block_threads]};
  Waiter* waiting = waiting_buffer.get();
  Waiter* ready = ready_buffer.get();
  unsigned waiting_count = 0, ready_head = 0, ready_count = 0;
  Task* task = nullptr;
  BlockThreads* threads = nullptr;
  bool starting = false;  // some threads of the block have not started yet
  bool shuffle = false;   // release barrier waiters in random order
  std::vector<unsigned> order;
  std::mt19937_64 random;

  Worker() {
#if defined(CPUDEVICE_TSAN)
    os.tsan_fiber = __tsan_get_current_fiber();
#endif
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      std::size_t size = 0;
      pthread_attr_getstack(&attr, &addr, &size);
      os.bottom = addr;
      os.size = size;
      pthread_attr_destroy(&attr);
    }
  }
  ~Worker() {
    for (auto& s : stacks) munmap(s->mapping, s->mapping_bytes);
  }
};

thread_local constinit Worker* this_worker = nullptr;

// A thread of a block that runs past the end of its stack touches the guard
// page below it. The handler, on a signal stack of its own, names the
// kernel and the stack size, then lets the fault take its course; faults
// anywhere else go to the handler installed before.
struct sigaction previous_segv, previous_bus;
std::size_t page_bytes = 4096;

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
  const Worker* w = this_worker;
  const auto* address = static_cast<const char*>(info->si_addr);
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

[[gnu::noinline]] Worker& new_worker() {
  static std::once_flag installed;
  std::call_once(installed, install_fault_handler);
  // The fault handler needs a stack of its own: the faulting one is full.
  constexpr std::size_t signal_stack_bytes = 64 * 1024;
  stack_t alternate{};
  alternate.ss_sp = mmap(nullptr, signal_stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  alternate.ss_size = signal_stack_bytes;
  if (alternate.ss_sp != MAP_FAILED) sigaltstack(&alternate, nullptr);
  thread_local Worker w;
  this_worker = &w;
  return w;
}

inline Worker& worker() { return this_worker != nullptr ? *this_worker : new_worker(); }

Stack* take_stack(Worker& w) {
  if (!w.free_stacks.empty()) {
    Stack* s = w.free_stacks.back();
    w.free_stacks.pop_back();
    return s;
  }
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
  const std::size_t shift = (w.stacks.size() % 61) * 64;
  s->top = low + usable - shift;
  s->usable = usable - shift;
  w.stacks.push_back(std::move(s));
  return w.stacks.back().get();
}

// Tells AddressSanitizer that the switch to this context is complete.
inline void arrived(void* fake_stack) {
#if defined(CPUDEVICE_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#else
  (void)fake_stack;
#endif
}

// Switches to `to`, which runs on `to_frame`; our own context is stored in
// *save, or dropped when save is null (a finished fiber). Nothing of the
// switching thread's runs after it, so that the call can end the caller.
inline void jump(Worker& w, Context to, Frame* to_frame, Context* save) {
  void* fake_stack = nullptr;
#if defined(CPUDEVICE_ASAN)
  __sanitizer_start_switch_fiber(save ? &fake_stack : nullptr, to_frame->bottom, to_frame->size);
#endif
#if defined(CPUDEVICE_TSAN)
  if (to_frame->tsan_fiber == nullptr) to_frame->tsan_fiber = __tsan_create_fiber(0);
  __tsan_switch_to_fiber(to_frame->tsan_fiber, 0);
#endif
  w.current = to_frame;
  cpudevice_switch_context(save ? save : &w.discarded, to);
  arrived(fake_stack);
}

// Resumes a thread waiting at, or released from, the barrier.
inline void resume(Worker& w, Waiter& next, Context* save) {
  threadIdx = next.tid;
  jump(w, next.context, next.frame, save);
}

// Leaves the current fiber for good; its stack goes back to the pool at
// once, as nothing else can take it before the switch is done.
[[noreturn]] void exit_to(Worker& w, Context to, Frame* to_frame) {
  w.free_stacks.push_back(reinterpret_cast<Stack*>(w.current));  // a fiber's Frame is the first member of its Stack
  jump(w, to, to_frame, nullptr);
  std::abort();
}

[[noreturn]] void exit_to(Worker& w, Waiter& next) {
  threadIdx = next.tid;
  exit_to(w, next.context, next.frame);
}

// The next thread to resume, or null when no thread is left. When none has
// been released yet, every thread that has not returned waits at the
// barrier: release it.
Waiter* next_ready(Worker& w) {
  if (w.ready_head < w.ready_count) return &w.ready[w.ready_head++];
  if (w.waiting_count == 0) return nullptr;
  std::swap(w.ready, w.waiting);
  w.ready_count = w.waiting_count;
  w.ready_head = 0;
  w.waiting_count = 0;
  w.starting = false;
  if (w.shuffle) std::shuffle(w.ready, w.ready + w.ready_count, w.random);
  return &w.ready[w.ready_head++];
}

}  // namespace
}  // namespace cpudevice::detail

extern "C" [[noreturn]] void cpudevice_runner_entry() {
  using namespace cpudevice::detail;
  Worker& w = worker();
  arrived(nullptr);
  w.task->run_threads(*w.threads);
  // Every thread has started; this fiber's own threads have all returned.
  Waiter* next = next_ready(w);
  if (next == nullptr) {
    std::fprintf(stderr, "cpudevice: internal error: a block ended on a fiber\n");
    std::abort();
  }
  exit_to(w, *next);
}

extern "C" [[noreturn]] void cpudevice_block_entry() {
  using namespace cpudevice::detail;
  Worker& w = worker();
  arrived(nullptr);
  run_blocks(w, *w.job);
  jump(w, w.os_context, &w.os, nullptr);  // this context is not resumed: the next job starts afresh
  std::abort();
}

namespace cpudevice::detail {
namespace {

void run_block(Worker& w, Task& task, unsigned thread_count, Schedule schedule, std::uint64_t seed) {
  const unsigned* order = nullptr;
  if (schedule != Schedule::forward) {
    w.order.resize(thread_count);
    std::iota(w.order.begin(), w.order.end(), 0u);
    if (schedule == Schedule::reverse) {
      std::reverse(w.order.begin(), w.order.end());
    } else {
      w.random.seed(seed);
      std::shuffle(w.order.begin(), w.order.end(), w.random);
    }
    order = w.order.data();
  }
  BlockThreads threads{0, thread_count, 0, order};
  w.task = &task;
  w.threads = &threads;
  w.waiting_count = w.ready_head = w.ready_count = 0;
  w.starting = true;
  w.shuffle = schedule == Schedule::random;
  w.current = w.base;
  task.run_threads(threads);
  w.threads = nullptr;
  w.task = nullptr;
}

// A permutation of [0, n) for the order of blocks.
struct BlockOrder {
  std::uint64_t n, a = 1, c = 0;
  bool reverse = false;
  BlockOrder(std::uint64_t count, Schedule s, std::uint64_t seed) : n(count) {
    if (s == Schedule::reverse) reverse = true;
    if (s == Schedule::random && n > 1) {
      std::mt19937_64 g(seed ^ 0x9e3779b97f4a7c15ull);
      c = g() % n;
      a = g() % n | 1;
      while (std::gcd(a, n) != 1) a = (a + 2) % n | 1;
    }
  }
  std::uint64_t operator()(std::uint64_t i) const {
    if (reverse) return n - 1 - i;
    if (a == 1 && c == 0) return i;
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * i + c) % n);
  }
};

struct Job {
  Task* task;
  dim3 grid, block;
  std::uint64_t total;
  BlockOrder order;
  std::atomic<std::uint64_t> next{0};
  std::atomic<unsigned> active{0};
};

void run_blocks(Worker& w, Job& job) {
  gridDim = job.grid;
  blockDim = job.block;
  const unsigned thread_count = job.block.x * job.block.y * job.block.z;
  const std::uint64_t seed = settings().schedule_seed;
  const Schedule schedule = settings().schedule;
  const std::uint64_t gx = job.grid.x, gxy = gx * job.grid.y;
  const bool one_dimensional = job.grid.y == 1 && job.grid.z == 1;
  blockIdx = uint3{0, 0, 0};
  while (true) {
    const std::uint64_t i = job.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= job.total) break;
    const std::uint64_t b = job.order(i);
    if (one_dimensional)
      blockIdx.x = static_cast<unsigned>(b);
    else
      blockIdx = uint3{static_cast<unsigned>(b % gx), static_cast<unsigned>(b / gx % job.grid.y),
                       static_cast<unsigned>(b / gxy)};
    run_block(w, *job.task, thread_count, schedule, seed * 0x100000001b3ull + b);
  }
}

// Takes blocks of the job until none is left, on the worker's block stack.
void work(Job& job) {
  Worker& w = worker();
  if (w.block_stack == nullptr) {
    w.block_stack = take_stack(w);
    w.base = &w.block_stack->frame;
  }
  w.job = &job;
  jump(w, make_context(w.block_stack->top, &cpudevice_block_entry), w.base, &w.os_context);
  w.job = nullptr;
}

class Pool {
 public:
  explicit Pool(unsigned helpers) {
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void run(Job& job) {
    const std::uint64_t helpers_wanted = std::min<std::uint64_t>(job.total - 1, threads_.size());
    if (helpers_wanted == 0) {
      work(job);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(&job);
    }
    if (helpers_wanted == threads_.size()) cv_.notify_all();
    else
      for (std::uint64_t i = 0; i < helpers_wanted; ++i) cv_.notify_one();
    work(job);
    {
      std::lock_guard lock(mutex_);
      std::erase(jobs_, &job);
    }
    for (unsigned a = job.active.load(); a != 0; a = job.active.load()) job.active.wait(a);
  }

 private:
  void loop() {
    while (true) {
      Job* job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        job = jobs_.front();
        job->active.fetch_add(1);
      }
      work(*job);
      {
        std::lock_guard lock(mutex_);
        std::erase(jobs_, job);
      }
      if (job->active.fetch_sub(1) == 1) job->active.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job*> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

Pool& pool() {
  // Never destroyed: worker threads may still be parked when the process exits.
  static Pool* p = new Pool(worker_count() - 1);
  return *p;
}

}  // namespace

unsigned worker_count() { return settings().threads; }

void run_grid(Task& task, dim3 grid, dim3 block) {
  Job job{&task, grid, block, std::uint64_t{grid.x} * grid.y * grid.z,
          BlockOrder(std::uint64_t{grid.x} * grid.y * grid.z, settings().schedule,
                     settings().schedule_seed)};
  pool().run(job);
}

void block_barrier() {
  Worker& w = worker();
  if (w.threads == nullptr) return;  // not inside a kernel
  BlockThreads& threads = *w.threads;
  Waiter& self = w.waiting[w.waiting_count++];
  self.frame = w.current;
  self.tid = threadIdx;
  ++threads.suspensions;
  if (w.starting && threads.order == nullptr)
    threads.next = self.tid.x + blockDim.x * (self.tid.y + blockDim.y * self.tid.z) + 1;
  if (threads.next < threads.count) {
    // Threads are left to start: they go on on a fresh stack, this one stays ours.
    Stack* s = take_stack(w);
    jump(w, make_context(s->top, &cpudevice_runner_entry), &s->frame, &self.context);
    return;
  }
  Frame* const frame = self.frame;
  Waiter* next = next_ready(w);
  // Releasing the barrier may shuffle the waiters: this thread's entry is
  // the one on its own frame, and its context has yet to be saved there.
  Waiter* mine = &self;
  if (mine->frame != frame)
    mine = std::find_if(w.ready, w.ready + w.ready_count, [frame](const Waiter& x) { return x.frame == frame; });
  if (next != mine) resume(w, *next, &mine->context);
}

void finish_resumed_thread(BlockThreads&) {
  Worker& w = worker();
  Waiter* next = next_ready(w);
  if (w.current == w.base) {
    if (next == nullptr) return;  // the block is done, and we are on the worker's own frame
    resume(w, *next, &w.base_context);
    return;  // resumed once the block is done
  }
  if (next != nullptr) exit_to(w, *next);
  exit_to(w, w.base_context, w.base);
}

}  // namespace cpudevice::detail
