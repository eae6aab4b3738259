// Events: points in a stream, the time the stream reached them, and other
// streams' waits for them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "gate/gate.h"
#include "runtime/runtime_state.h"

struct cpudevice_event {
  int device;
  unsigned flags;
  std::shared_ptr<cpudevice::detail::Stream>
      queue;                                   // the stream of the latest record, null if never recorded
  std::uint64_t ticket = 0;                    // its position in that stream
  std::chrono::steady_clock::time_point time;  // written by the stream when it reaches the record
};

namespace cpudevice::detail {
namespace {

struct Events {
  std::mutex mutex;
  std::set<cudaEvent_t> live;
};

Events& events() {
  static Events* e = new Events;  // lives to the end of the process, like the device
  return *e;
}

// The event if it is a live one.
cudaEvent_t live_event(cudaEvent_t e) {
  Events& all = events();
  std::lock_guard lock(all.mutex);
  return all.live.contains(e) ? e : nullptr;
}

cudaError_t create_event(cudaEvent_t* event, unsigned flags) {
  if (event == nullptr) return cudaErrorInvalidValue;
  if (flags > (cudaEventBlockingSync | cudaEventDisableTiming)) return cudaErrorInvalidValue;
  auto* e = new cpudevice_event{current_device(), flags, nullptr, 0, {}};
  Events& all = events();
  std::lock_guard lock(all.mutex);
  all.live.insert(e);
  *event = e;
  return cudaSuccess;
}

}  // namespace

void release_events_of(int d) {
  Events& all = events();
  std::lock_guard lock(all.mutex);
  for (auto it = all.live.begin(); it != all.live.end();) {
    if ((*it)->device == d) {
      delete *it;
      it = all.live.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace cpudevice::detail

using namespace cpudevice::detail;

cudaError_t cudaEventCreate(cudaEvent_t* event) {
  return gate::call<Op::cudaEventCreate>({{"event", event}},
                                         [&] { return create_event(event, cudaEventDefault); });
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned flags) {
  return gate::call<Op::cudaEventCreateWithFlags>({{"event", event}, {"flags", flags}},
                                                  [&] { return create_event(event, flags); });
}

namespace {

cudaError_t record(cudaEvent_t event, cudaStream_t stream) {
  if (live_event(event) == nullptr) return cudaErrorInvalidResourceHandle;
  const auto s = find_stream(stream);
  // An event records on streams of the device it was made on.
  if (!s || event->device != s->device) return cudaErrorInvalidResourceHandle;
  event->ticket = submit_ordered(*s, [event] { event->time = std::chrono::steady_clock::now(); });
  event->queue = s->queue;
  return cudaSuccess;
}

}  // namespace

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  return gate::call<Op::cudaEventRecord>({{"event", event}, {"stream", stream}},
                                         [&] { return record(event, stream); });
}

cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream, unsigned flags) {
  const gate::Args args = {{"event", event}, {"stream", stream}, {"flags", flags}};
  return gate::call<Op::cudaEventRecordWithFlags>(args, [&]() -> cudaError_t {
    if (flags != cudaEventRecordDefault && flags != cudaEventRecordExternal) return cudaErrorInvalidValue;
    return record(event, stream);
  });
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  return gate::call<Op::cudaEventSynchronize>({{"event", event}}, [&]() -> cudaError_t {
    if (live_event(event) == nullptr) return cudaErrorInvalidResourceHandle;
    if (event->queue) event->queue->wait(event->ticket);
    return device(event->device).take_error();
  });
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
  return gate::call<Op::cudaEventQuery>({{"event", event}}, [&]() -> cudaError_t {
    if (live_event(event) == nullptr) return cudaErrorInvalidResourceHandle;
    if (event->queue && !event->queue->reached(event->ticket)) return cudaErrorNotReady;
    return device(event->device).take_error();  // done: a kernel's failure before it is the answer
  });
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  return gate::call<Op::cudaEventElapsedTime>(
      {{"ms", ms}, {"start", start}, {"end", end}}, [&]() -> cudaError_t {
        if (ms == nullptr) return cudaErrorInvalidValue;
        if (live_event(start) == nullptr || live_event(end) == nullptr) return cudaErrorInvalidResourceHandle;
        if (!start->queue || !end->queue) return cudaErrorInvalidResourceHandle;
        if ((start->flags | end->flags) & cudaEventDisableTiming) return cudaErrorInvalidResourceHandle;
        if (!start->queue->reached(start->ticket) || !end->queue->reached(end->ticket))
          return cudaErrorNotReady;
        *ms = std::chrono::duration<float, std::milli>(end->time - start->time).count();
        return cudaSuccess;
      });
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  return gate::call<Op::cudaEventDestroy>({{"event", event}}, [&]() -> cudaError_t {
    {
      Events& all = events();
      std::lock_guard lock(all.mutex);
      if (all.live.erase(event) == 0) return cudaErrorInvalidResourceHandle;
    }
    // A record still queued writes into the event: let it land first.
    if (event->queue) event->queue->wait(event->ticket);
    delete event;
    return cudaSuccess;
  });
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned flags) {
  const gate::Args args = {{"stream", stream}, {"event", event}, {"flags", flags}};
  return gate::call<Op::cudaStreamWaitEvent>(args, [&]() -> cudaError_t {
    if (flags != 0) return cudaErrorInvalidValue;
    const auto s = find_stream(stream);
    if (!s || live_event(event) == nullptr) return cudaErrorInvalidResourceHandle;
    // The wait is for the record latest at this call; an event never
    // recorded, or recorded on this same stream, asks for nothing more.
    if (!event->queue || event->queue == s->queue) return cudaSuccess;
    submit_ordered(*s, [queue = event->queue, ticket = event->ticket] { queue->wait(ticket); });
    return cudaSuccess;
  });
}
