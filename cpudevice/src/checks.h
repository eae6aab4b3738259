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

#include <cpudevice/launch.h>

namespace cpudevice::detail {

// Device or managed memory of `size` bytes (`rounded` up to the allocation
// alignment) placed as above, or null when the reserved range has no room;
// the caller then allocates as usual. `made_by` names the call.
void* place_checked(std::size_t size, std::size_t rounded, int device, const char* made_by);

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
bool absorb_checked_fault(const void* address, bool write, const char* kernel);

// A barrier at `line` that `reached` of the `count` threads of the running
// block reached, the others having returned: the launch fails, and the
// first such launch of each kernel is reported.
void report_divergent_barrier(Task& task, unsigned line, unsigned reached, unsigned count);

// The error the launch's findings leave for the next synchronisation, if any.
cudaError_t check_after_kernel(Task& task);

}  // namespace cpudevice::detail
