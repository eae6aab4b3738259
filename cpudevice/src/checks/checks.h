// The checking mode (CPUDEVICE_CHECK=1): device memory placed so that an
// access past the end of an allocation is seen, and barriers that only some
// threads of a block reach. Each finding is one line on standard error, and
// the next synchronisation returns the error a GPU's kernel would give:
// cudaErrorIllegalAddress for memory, cudaErrorLaunchFailure for a barrier
// (a read of unwritten bytes or a race is reported, and the kernel's run
// stands). A checking build checks each access of its kernels besides
// (access_checks.cpp), with the allocations' records kept here.
//
// An allocation ends where its size, rounded up to 256 bytes, ends, right
// against a page no one may touch, so that its start keeps CUDA's 256-byte
// alignment: an access past the rounded size faults, and the fault handler
// records it, opens the page and lets the kernel go on. The bytes between
// the size asked for and the rounded size, and those of the allocation's
// first page before its start, hold a pattern, looked at after each kernel
// and when the allocation is freed.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <string>

#include <cpudevice/launch.h>

#include "gate/gate.h"

namespace cpudevice::detail {

// A checked allocation as the access checks see it (access_checks.cpp).
// Kept when freed, until its pages are taken again, to name it then.
struct CheckedAllocation {
  std::uintptr_t start;
  std::size_t size;
  int device;
  const char* made_by;
  bool device_memory;  // device memory, not managed
  std::atomic<bool> freed{false};
  // initcheck, in a program whose accesses are checked: a byte per byte,
  // nonzero once written.
  unsigned char* written = nullptr;
};

// Whether the program's accesses are checked one by one (built with
// cpudevice-cc --check or the CMake property, not under a whole-build
// sanitizer): the callbacks of access_checks.cpp then see every access of
// its kernels.
bool accesses_checked();

// The checked allocation whose pages (or the inaccessible page after them)
// hold `address`, live or freed; null for any other address.
CheckedAllocation* checked_allocation_at(std::uintptr_t address);

// initcheck: makes the pages of [address, address + bytes) that nothing has
// touched yet accessible, for a kernel's checked access (which says itself
// what it wrote).
void open_for_checked_access(std::uintptr_t address, std::size_t bytes);

// initcheck in a checking build: the runtime's own copy or fill of
// [address, address + bytes) (cudaMemcpy, cudaMemset and their kin). The
// bytes count as written, exactly; their pages are opened without the rest
// of each counting as written, as host code's first touch of a page does.
void note_runtime_write(void* address, std::size_t bytes);

// A checking build's atomic on `address` (device_api.h): the running
// thread's accesses there are no races.
void note_atomic(const volatile void* address);

// The thread-loop slots a kernel's threads keep values in: their local
// memory, as their stacks are.
void note_local_memory(const void* p, std::size_t bytes);
void forget_local_memory();

// The status a process that the checking mode found errors in ends with.
constexpr int check_failed_status = 86;

// Reads which checks the settings turn on (CPUDEVICE_CHECK, or the checks
// the program was built with), once, and registers the report at exit when
// any is on. Called before main (startup) and as the devices are made, so
// before anything the checks watch.
void read_check_settings();

// memcheck and initcheck, which place device memory as above (the flags of
// the others are in cpudevice/internal/checks.h).
extern bool checking_memory;
extern bool checking_initialisation;
extern bool checking_races;

// Device or managed memory (`device_memory` false) of `size` bytes placed as
// above, or null when the reserved range has no room; the caller then
// allocates as usual. `made_by` names the call.
void* place_checked(std::size_t size, int device, const char* made_by, bool device_memory);

// Frees memory place_checked gave, looking at its pattern a last time; false
// when `p` did not come from there.
bool release_checked(void* p);

// Reports what kernels and host code did to checked memory since the last
// look (named after `kernel`, which has just finished, where the handler
// knew no better); true when there was anything.
bool check_memory_after(const char* kernel);

// For the fault handler (async-signal-safe): when `address` lies in the
// reserved range, records the access, makes its page accessible and returns
// true, so that the access is done again and succeeds.
// `pc` is the faulting instruction's address.
bool absorb_checked_fault(const void* address, bool write, const char* kernel, std::uintptr_t pc);

// One finding: a line on standard error, counted for the summary at exit.
void say_finding(const std::string& line);
// A block or thread index as findings write it: (x,y,z).
std::string dims(uint3 d);

// A runtime call's failure, set as the gate's failed_call_hook while any
// check is on: one finding naming the call and where the program made it
// (failed_calls.cpp).
void report_failed_call(Op op, gate::Args args, cudaError_t e);

// A barrier at `line` that `reached` of the `count` threads of the running
// block reached, the others having returned: the launch fails, and the
// first such launch of each kernel is reported.
void report_divergent_barrier(Task& task, unsigned line, unsigned reached, unsigned count);
// Threads of the running block that waited together at the barriers at
// lines `line` and `other`: the launch fails, and the first such launch of
// each kernel is reported.
void report_mismatched_barriers(Task& task, unsigned line, unsigned other);

// The error the launch's findings leave for the next synchronisation, if any.
cudaError_t check_after_kernel(Task& task);

}  // namespace cpudevice::detail
