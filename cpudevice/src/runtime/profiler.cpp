// The profiler's switches: there is no profiler on the CPU device to start
// or stop, so both succeed and do nothing.
#include <cuda_profiler_api.h>

#include "gate/gate.h"

using namespace cpudevice::detail;

cudaError_t cudaProfilerStart(void) {
  return gate::call<Op::cudaProfilerStart>({}, [] { return cudaSuccess; });
}

cudaError_t cudaProfilerStop(void) {
  return gate::call<Op::cudaProfilerStop>({}, [] { return cudaSuccess; });
}
