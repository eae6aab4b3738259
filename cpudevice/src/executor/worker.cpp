// Each thread that runs blocks gets its worker on first use.
#include "executor/worker.h"

#include "executor/fault.h"
#include "executor/per_thread.h"

namespace cpudevice::detail {

thread_local constinit Worker* this_worker = nullptr;
thread_local constinit bool in_worker_pool = false;

namespace {
PerThread<Worker> workers;
thread_local constinit bool ready_for_stack_faults = false;
}  // namespace

[[gnu::noinline]] Worker& new_worker() {
  if (!ready_for_stack_faults) {
    prepare_for_stack_faults();
    ready_for_stack_faults = true;
  }
  this_worker = &workers.get();
  return *this_worker;
}

}  // namespace cpudevice::detail
