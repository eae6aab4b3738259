// A thread of a block that runs past the end of its stack touches the guard
// page below it; the process then stops with a message naming the kernel. A
// thread that reaches past its block's shared memory touches a guard of the
// worker's shared arena; its launch then fails with cudaErrorIllegalAddress.
#pragma once

namespace cpudevice::detail {

// Gives the calling thread a signal stack of its own and, once per process,
// installs the SIGSEGV and SIGBUS handler that recognises such faults.
void prepare_for_stack_faults();

}  // namespace cpudevice::detail
