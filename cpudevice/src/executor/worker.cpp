// Each thread that runs blocks gets its worker on first use.
#include "executor/worker.h"

#include "executor/fault.h"

namespace cpudevice::detail {

thread_local constinit Worker* this_worker = nullptr;

[[gnu::noinline]] Worker& new_worker() {
  prepare_for_stack_faults();
  thread_local Worker w;
  this_worker = &w;
  return w;
}

}  // namespace cpudevice::detail
