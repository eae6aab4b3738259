// A thread of a block that runs past the end of its stack touches the guard
// page below it, or moves its stack pointer past it; the process then stops
// with a message naming the kernel. A thread of a block that touches memory
// it cannot (null, an unmapped address) stops its kernel with
// cudaErrorIllegalAddress instead. An integer division of such a thread that
// faults (SIGFPE) gives a GPU's values and the thread goes on.
#pragma once

namespace cpudevice::detail {

// Gives the calling thread a signal stack of its own and, once per process,
// installs the SIGSEGV, SIGBUS and SIGFPE handler that recognises such faults.
void prepare_for_stack_faults();

struct Worker;

// Where guard pages do not fault (see StackPool), called as a thread of a
// block leaves its stack: a thread that ran past it stops the program as a
// fault in the guard page would.
void check_stack_of_block_thread(const Worker& w);

// Installs that handler, which also takes the faults of the checking mode (checks.h).
void prepare_for_checked_faults();

}  // namespace cpudevice::detail
