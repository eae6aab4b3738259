// How Thrust's algorithms on the CPU device keep a stream's order: before
// one runs, the work issued on its stream before it has finished.
#pragma once

#include <cuda_runtime_api.h>
#include <tbb/task.h>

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

// The algorithms a thread is inside.
inline thread_local int depth = 0;

// One of Thrust's algorithms, from its start to its end: the outermost one
// a program calls waits for the default stream's earlier work. Those it
// calls itself, on the calling thread or in the tasks it gives TBB's
// threads, have nothing more to wait for.
class Algorithm {
 public:
  Algorithm() {
    if (depth++ == 0 && tbb::task::current_context() == nullptr) follow_stream(nullptr);
  }
  ~Algorithm() { --depth; }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
};

}  // namespace cpudevice::thrust_order
