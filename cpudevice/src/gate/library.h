// What the CPU device's cuBLAS and cuRAND share: a library's state and the
// lock its calls hold, and what they use of the runtime.
#pragma once

#include <cstddef>
#include <mutex>

#include "gate/gate.h"

namespace cpudevice::detail {

// One library: its State, one for the process, and the lock every call holds
// whole. Calls pass through the gate first, so an injected failure leaves the
// state alone.
template <class State>
class Library {
 public:
  template <Op op, class Body>
  static auto call(gate::Args args, Body&& body) {
    return gate::call<op>(args, [&] { return locked(body); });
  }

  // Runs body(state) under the lock.
  template <class Body>
  static auto locked(Body&& body) {
    Instance& i = instance();
    std::lock_guard lock(i.mutex);
    return body(i.state);
  }

 private:
  struct Instance {
    std::mutex mutex;
    State state;
  };
  static Instance& instance() {
    static Instance* i = new Instance;  // lives to the end of the process, like what it holds
    return *i;
  }
};

// devices.cpp: waits until the current device has done all the work issued
// to it, as a library call that reads or writes device memory must; an error
// a kernel raised meanwhile stays for the next synchronisation.
void wait_for_current_device();

// memory.cpp: whether [p, p + bytes) lies inside one allocation of the current device.
bool is_device_range(const void* p, std::size_t bytes);

}  // namespace cpudevice::detail
