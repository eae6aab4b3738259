// The checking mode (CPUDEVICE_CHECK=1): device memory placed so that an
// access past the end of an allocation is seen, and barriers that only some
// threads of a block reach. Each finding is one line on standard error, and
// the next synchronisation returns the error a GPU's kernel would give:
// cudaErrorIllegalAddress for memory, cudaErrorLaunchFailure for a barrier.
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
#include <cstdint>

#include <cpudevice/launch.h>

namespace cpudevice::detail {

// The status a process that the checking mode found errors in ends with.
constexpr int check_failed_status = 86;

// Which checks are on (Check bits, settings.h); registers the report at exit.
void set_checks(unsigned checks);

// memcheck and initcheck, which place device memory as above (the flags of
// the others are in cpudevice/internal/checks.h).
extern bool checking_memory;
extern bool checking_initialisation;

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

// A launch's pointer argument (`index` from 0) that no kernel of the device reaches.
void report_unreachable_argument(const char* kernel, unsigned index, const void* pointer);

// A barrier at `line` that `reached` of the `count` threads of the running
// block reached, the others having returned: the launch fails, and the
// first such launch of each kernel is reported.
void report_divergent_barrier(Task& task, unsigned line, unsigned reached, unsigned count);

// The error the launch's findings leave for the next synchronisation, if any.
cudaError_t check_after_kernel(Task& task);

}  // namespace cpudevice::detail
