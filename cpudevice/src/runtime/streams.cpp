// The stream API: streams a program creates, the handles that name default
// streams, and the order between a device's streams. Each stream is a queue
// with a thread of its own (stream.cpp); kernels of all streams share the
// worker pool. The default (legacy) stream of a device waits for the work
// issued before on the device's blocking streams, and they wait for its
// earlier work; non-blocking streams do neither.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "executor/per_thread.h"
#include "gate/gate.h"
#include "runtime/runtime_state.h"

// Defined by the program's sources compiled with
// CUDA_API_PER_THREAD_DEFAULT_STREAM (runtime_api.h), absent otherwise.
extern "C" __attribute__((weak)) const int cpudevice_default_stream_per_thread;

struct cpudevice_stream {
  int device;
  unsigned flags;
  int priority;
  std::shared_ptr<cpudevice::detail::Stream> queue;
  unsigned long long id;
};

namespace cpudevice::detail {
namespace {

// The CPU device runs every stream alike: the one priority there is.
constexpr int least_priority = 0;
constexpr int greatest_priority = 0;

struct Streams {
  std::mutex mutex;  // everything below, and the order of submissions between streams
  std::set<cudaStream_t> live;
  // Destroyed streams whose work may still be running: they stay until it ends.
  std::vector<std::pair<int, std::shared_ptr<Stream>>> retired;
  // Counts resets by device, so that a thread's own stream from before one is made again.
  std::map<int, unsigned> resets;
};

Streams& streams() {
  static Streams* s = new Streams;  // lives to the end of the process, like the device
  return *s;
}

// The default stream of d, as a queue others may hold (the device outlives them).
std::shared_ptr<Stream> default_queue(int d) { return {std::shared_ptr<void>{}, &device(d).stream}; }

// Drops retired streams that have run everything. Called with the lock held.
void reap(Streams& all) {
  std::erase_if(all.retired, [](auto& r) { return r.second->reached(r.second->last_ticket()); });
}

// Ids of streams, unique in the process: each device's default stream has
// its ordinal plus one (there are at most 4096 devices), made streams count
// on from above them.
constexpr unsigned long long first_made_stream_id = 0x10000;
std::atomic<unsigned long long> next_stream_id{first_made_stream_id};

cudaStream_t create(int d, unsigned flags, int priority) {
  auto* s = new cpudevice_stream{d, flags, std::clamp(priority, greatest_priority, least_priority),
                                 std::make_shared<Stream>(), next_stream_id.fetch_add(1)};
  Streams& all = streams();
  std::lock_guard lock(all.mutex);
  reap(all);
  all.live.insert(s);
  return s;
}

// A thread's own default stream on a device, and the device's resets when it was made.
struct OwnStream {
  cudaStream_t stream;
  unsigned generation;
};
PerThread<std::map<int, OwnStream>> own_streams;

// The calling thread's own default stream on the current device, made on first use.
cudaStream_t per_thread_stream() {
  std::map<int, OwnStream>& own = own_streams.get();
  const int d = current_device();
  unsigned generation;
  {
    Streams& all = streams();
    std::lock_guard lock(all.mutex);
    generation = all.resets[d];
    if (auto it = own.find(d); it != own.end() && it->second.generation == generation)
      return it->second.stream;
  }
  cudaStream_t s = create(d, cudaStreamDefault, least_priority);
  own[d] = OwnStream{s, generation};
  return s;
}

// The (queue, ticket) pairs that work on d's default stream issued now must wait for.
std::vector<std::pair<std::shared_ptr<Stream>, std::uint64_t>> default_stream_waits(Streams& all, int d,
                                                                                    bool include_default) {
  std::vector<std::pair<std::shared_ptr<Stream>, std::uint64_t>> waits;
  auto add = [&](const std::shared_ptr<Stream>& q) {
    const std::uint64_t t = q->last_ticket();
    if (!q->reached(t)) waits.emplace_back(q, t);
  };
  if (include_default) add(default_queue(d));
  for (cudaStream_t s : all.live)
    if (s->device == d && !(s->flags & cudaStreamNonBlocking)) add(s->queue);
  for (auto& [owner, q] : all.retired)
    if (owner == d) add(q);  // only blocking streams matter, but a finished one adds nothing
  return waits;
}

// Whether the program's stream 0 is each thread's own (nvcc --default-stream
// per-thread) rather than the legacy stream.
bool null_stream_is_per_thread() {
  return &cpudevice_default_stream_per_thread != nullptr && cpudevice_default_stream_per_thread != 0;
}

}  // namespace

std::optional<StreamRef> find_stream(cudaStream_t handle) {
  if (handle == nullptr && null_stream_is_per_thread()) handle = cudaStreamPerThread;
  if (handle == nullptr || handle == cudaStreamLegacy)
    return StreamRef{current_device(),
                     default_queue(current_device()),
                     true,
                     true,
                     least_priority,
                     static_cast<unsigned long long>(current_device()) + 1};
  if (handle == cudaStreamPerThread) handle = per_thread_stream();
  Streams& all = streams();
  std::lock_guard lock(all.mutex);
  if (!all.live.contains(handle)) return std::nullopt;
  return StreamRef{handle->device,   handle->queue, false, !(handle->flags & cudaStreamNonBlocking),
                   handle->priority, handle->id};
}

std::uint64_t submit_ordered(const StreamRef& s, std::function<void()> op) {
  // Outside the lock: other streams go on meanwhile.
  s.queue->wait_for_room();
  Streams& all = streams();
  std::lock_guard lock(all.mutex);  // no other stream's work slips in between the waits and op
  std::vector<std::pair<std::shared_ptr<Stream>, std::uint64_t>> waits;
  if (s.legacy) {
    waits = default_stream_waits(all, s.device, false);
  } else if (s.blocking) {
    auto q = default_queue(s.device);
    const std::uint64_t t = q->last_ticket();
    if (!q->reached(t)) waits.emplace_back(std::move(q), t);
  }
  if (!waits.empty())
    s.queue->submit([waits = std::move(waits)] {
      for (const auto& [q, t] : waits) q->wait(t);
    });
  return s.queue->submit(std::move(op));
}

void wait_for_default_stream(int d) {
  std::vector<std::pair<std::shared_ptr<Stream>, std::uint64_t>> waits;
  {
    Streams& all = streams();
    std::lock_guard lock(all.mutex);
    waits = default_stream_waits(all, d, true);
  }
  for (const auto& [q, t] : waits) q->wait(t);
}

void wait_for_null_stream(int d) {
  if (!null_stream_is_per_thread() || d != current_device()) {
    wait_for_default_stream(d);
    return;
  }
  // The thread's own stream, which waits for the legacy stream's earlier work.
  if (const auto s = find_stream(cudaStreamPerThread)) s->queue->wait(submit_ordered(*s, [] {}));
}

void wait_for_streams_of(int d) {
  std::vector<std::shared_ptr<Stream>> queues{default_queue(d)};
  {
    Streams& all = streams();
    std::lock_guard lock(all.mutex);
    for (cudaStream_t s : all.live)
      if (s->device == d) queues.push_back(s->queue);
    for (auto& [owner, q] : all.retired)
      if (owner == d) queues.push_back(q);
  }
  for (const auto& q : queues) q->wait_all();
  Streams& all = streams();
  std::lock_guard lock(all.mutex);
  reap(all);
}

void release_streams_of(int d) {
  wait_for_streams_of(d);
  std::vector<cudaStream_t> doomed;
  {
    Streams& all = streams();
    std::lock_guard lock(all.mutex);
    for (auto it = all.live.begin(); it != all.live.end();) {
      if ((*it)->device == d) {
        doomed.push_back(*it);
        it = all.live.erase(it);
      } else {
        ++it;
      }
    }
    ++all.resets[d];
  }
  for (cudaStream_t s : doomed) delete s;  // outside the lock: each joins its idle thread
}

}  // namespace cpudevice::detail

using namespace cpudevice::detail;

namespace {

cudaError_t create_stream(cudaStream_t* pStream, unsigned flags, int priority) {
  if (pStream == nullptr) return cudaErrorInvalidValue;
  if (flags > cudaStreamNonBlocking) return cudaErrorInvalidValue;
  *pStream = create(current_device(), flags, priority);
  return cudaSuccess;
}

// The handles that name default streams, which cannot be destroyed.
bool names_a_default_stream(cudaStream_t s) {
  return s == nullptr || s == cudaStreamLegacy || s == cudaStreamPerThread;
}

}  // namespace

cudaError_t cudaStreamCreate(cudaStream_t* pStream) {
  return gate::call<Op::cudaStreamCreate>(
      {{"pStream", pStream}}, [&] { return create_stream(pStream, cudaStreamDefault, least_priority); });
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned flags) {
  return gate::call<Op::cudaStreamCreateWithFlags>({{"pStream", pStream}, {"flags", flags}}, [&] {
    return create_stream(pStream, flags, least_priority);
  });
}

cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned flags, int priority) {
  const gate::Args args = {{"pStream", pStream}, {"flags", flags}, {"priority", priority}};
  return gate::call<Op::cudaStreamCreateWithPriority>(
      args, [&] { return create_stream(pStream, flags, priority); });
}

cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority) {
  const gate::Args args = {{"leastPriority", leastPriority}, {"greatestPriority", greatestPriority}};
  return gate::call<Op::cudaDeviceGetStreamPriorityRange>(args, [&] {
    // Either may be null: the caller wants only the other.
    if (leastPriority != nullptr) *leastPriority = least_priority;
    if (greatestPriority != nullptr) *greatestPriority = greatest_priority;
    return cudaSuccess;
  });
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  return gate::call<Op::cudaStreamDestroy>({{"stream", stream}}, [&]() -> cudaError_t {
    if (names_a_default_stream(stream)) return cudaErrorInvalidResourceHandle;
    Streams& all = streams();
    {
      std::lock_guard lock(all.mutex);
      if (all.live.erase(stream) == 0) return cudaErrorInvalidResourceHandle;
      // The work already issued still runs; the queue stays until it has.
      all.retired.emplace_back(stream->device, std::move(stream->queue));
      reap(all);
    }
    delete stream;
    return cudaSuccess;
  });
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  return gate::call<Op::cudaStreamSynchronize>({{"stream", stream}}, [&]() -> cudaError_t {
    const auto s = find_stream(stream);
    if (!s) return cudaErrorInvalidResourceHandle;
    if (s->legacy)
      wait_for_default_stream(s->device);
    else
      s->queue->wait_all();
    return device(s->device).take_error();
  });
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
  return gate::call<Op::cudaStreamQuery>({{"stream", stream}}, [&]() -> cudaError_t {
    const auto s = find_stream(stream);
    if (!s) return cudaErrorInvalidResourceHandle;
    if (s->legacy) {
      Streams& all = streams();
      std::lock_guard lock(all.mutex);
      if (!default_stream_waits(all, s->device, true).empty()) return cudaErrorNotReady;
    } else if (!s->queue->reached(s->queue->last_ticket())) {
      return cudaErrorNotReady;
    }
    // Done: a kernel's failure among the work is the answer.
    return device(s->device).take_error();
  });
}

cudaError_t cudaStreamGetFlags(cudaStream_t hStream, unsigned* flags) {
  return gate::call<Op::cudaStreamGetFlags>({{"hStream", hStream}, {"flags", flags}}, [&]() -> cudaError_t {
    if (flags == nullptr) return cudaErrorInvalidValue;
    const auto s = find_stream(hStream);
    if (!s) return cudaErrorInvalidResourceHandle;
    *flags = s->blocking ? cudaStreamDefault : cudaStreamNonBlocking;
    return cudaSuccess;
  });
}

cudaError_t cudaStreamGetPriority(cudaStream_t hStream, int* priority) {
  return gate::call<Op::cudaStreamGetPriority>({{"hStream", hStream}, {"priority", priority}},
                                               [&]() -> cudaError_t {
                                                 if (priority == nullptr) return cudaErrorInvalidValue;
                                                 const auto s = find_stream(hStream);
                                                 if (!s) return cudaErrorInvalidResourceHandle;
                                                 *priority = s->priority;
                                                 return cudaSuccess;
                                               });
}

cudaError_t cudaStreamGetId(cudaStream_t hStream, unsigned long long* streamId) {
  return gate::call<Op::cudaStreamGetId>({{"hStream", hStream}, {"streamId", streamId}},
                                         [&]() -> cudaError_t {
                                           if (streamId == nullptr) return cudaErrorInvalidValue;
                                           const auto s = find_stream(hStream);
                                           if (!s) return cudaErrorInvalidResourceHandle;
                                           *streamId = s->id;
                                           return cudaSuccess;
                                         });
}

cudaError_t cudaStreamGetDevice(cudaStream_t hStream, int* device) {
  return gate::call<Op::cudaStreamGetDevice>({{"hStream", hStream}, {"device", device}},
                                             [&]() -> cudaError_t {
                                               if (device == nullptr) return cudaErrorInvalidValue;
                                               const auto s = find_stream(hStream);
                                               if (!s) return cudaErrorInvalidResourceHandle;
                                               *device = s->device;
                                               return cudaSuccess;
                                             });
}

cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr, size_t length, unsigned flags) {
  const gate::Args args = {{"stream", stream}, {"devPtr", devPtr}, {"length", length}, {"flags", flags}};
  return gate::call<Op::cudaStreamAttachMemAsync>(args, [&]() -> cudaError_t {
    const auto s = find_stream(stream);
    if (!s) return cudaErrorInvalidResourceHandle;
    if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost && flags != cudaMemAttachSingle)
      return cudaErrorInvalidValue;
    // One stream's own memory: never the default stream's.
    if (flags == cudaMemAttachSingle && s->legacy) return cudaErrorInvalidValue;
    // The whole of a managed allocation, from its start (length 0 says so).
    const auto size = managed_size_at(devPtr);
    if (!size || (length != 0 && length != *size)) return cudaErrorInvalidValue;
    submit_ordered(*s, [] {});
    return cudaSuccess;
  });
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
  const gate::Args args = {{"stream", stream}, {"fn", reinterpret_cast<void*>(fn)}, {"userData", userData}};
  return gate::call<Op::cudaLaunchHostFunc>(args, [&]() -> cudaError_t {
    if (fn == nullptr) return cudaErrorInvalidValue;
    const auto s = find_stream(stream);
    if (!s) return cudaErrorInvalidResourceHandle;
    submit_ordered(*s, [fn, userData] { fn(userData); });
    return cudaSuccess;
  });
}

cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags) {
  const gate::Args args = {{"stream", stream},
                           {"callback", reinterpret_cast<void*>(callback)},
                           {"userData", userData},
                           {"flags", flags}};
  return gate::call<Op::cudaStreamAddCallback>(args, [&]() -> cudaError_t {
    if (callback == nullptr || flags != 0) return cudaErrorInvalidValue;
    const auto s = find_stream(stream);
    if (!s) return cudaErrorInvalidResourceHandle;
    // The callback is told the stream's status when it runs: a failed
    // kernel before it has lost the context.
    submit_ordered(*s,
                   [stream, callback, userData] { callback(stream, gate::lost_context_error(), userData); });
    return cudaSuccess;
  });
}
