// How Thrust's algorithms on the CPU device keep a stream's order: before
// one runs, the work issued on its stream before it has finished.
#pragma once

#include <cuda_runtime_api.h>

namespace cpudevice::thrust_order {

// Waits for what was issued on `stream` so far (null: the default stream,
// whose legacy order includes the blocking streams' earlier work): an event
// recorded on it, waited for.
inline void follow_stream(cudaStream_t stream) {
  cudaEvent_t marker;
  if (cudaEventCreateWithFlags(&marker, cudaEventDisableTiming) != cudaSuccess) return;
  if (cudaEventRecord(marker, stream) == cudaSuccess) cudaEventSynchronize(marker);
  cudaEventDestroy(marker);
}

}  // namespace cpudevice::thrust_order
