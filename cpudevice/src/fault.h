// A thread of a block that runs past the end of its stack touches the guard
// page below it; the process then stops with a message naming the kernel.
#pragma once

namespace cpudevice::detail {

// Gives the calling thread a signal stack of its own and, once per process,
// installs the SIGSEGV and SIGBUS handler that recognises such faults.
void prepare_for_stack_faults();

// Installs that handler, which also takes the faults of the checking mode (checks.h).
void prepare_for_checked_faults();

}  // namespace cpudevice::detail
