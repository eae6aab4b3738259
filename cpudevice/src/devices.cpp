// The devices: their table and properties, the current device of each host
// thread, synchronisation and reset, and peer access.
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "executor.h"
#include "gate.h"
#include "library.h"
#include "runtime_state.h"
#include "settings.h"

namespace cpudevice::detail {
namespace {

// The cast comes before the shift because 4 << 30 does not fit in a 32-bit int; the result is
// 4294967296 bytes.
constexpr std::size_t device_memory_bytes = std::size_t{4} << 30;

// Name, version and unified addressing come from the spec; the rest is the same for each device.
// Fields not set here stay zero from the value-initialisation.
cudaDeviceProp properties(const DeviceSpec& spec) {
  cudaDeviceProp p{};
  std::snprintf(p.name, sizeof p.name, "%s", spec.name.c_str());
  p.totalGlobalMem = device_memory_bytes;
  p.sharedMemPerBlock = 48 * 1024;
  p.regsPerBlock = 65536;
  p.warpSize = 32;
  // Equals max_block_threads in executor.cpp, which sizes the buffers of threads waiting at a
  // barrier; raise the two together.
  p.maxThreadsPerBlock = 1024;
  p.maxThreadsDim[0] = 1024;
  p.maxThreadsDim[1] = 1024;
  p.maxThreadsDim[2] = 64;
  p.maxGridSize[0] = 2147483647;
  p.maxGridSize[1] = 65535;
  p.maxGridSize[2] = 65535;
  p.clockRate = 1000000;
  p.totalConstMem = 64 * 1024;
  p.major = spec.major;
  p.minor = spec.minor;
  // The worker pool is shared by all devices, so each one reports the full number of workers.
  p.multiProcessorCount = static_cast<int>(worker_count());
  p.unifiedAddressing = spec.unified_addressing ? 1 : 0;
  p.canMapHostMemory = 1;
  p.concurrentKernels = 0;
  return p;
}

// An ordinal indexes both vectors, so they must keep the same length. The table is not changed
// after construction and is read without a lock; peer_mutex guards only peers.
struct Devices {
  std::vector<std::unique_ptr<Device>> table;
  std::mutex peer_mutex;
  std::vector<std::set<int>> peers;  // peers[d]: the devices whose memory d may access

  Devices() {
    for (const DeviceSpec& spec : settings().devices) {
      table.push_back(std::make_unique<Device>());
      table.back()->prop = properties(spec);
    }
    peers.resize(table.size());
  }
};

Devices& devices() {
  static Devices* d = new Devices;  // lives to the end of the process, like the device
  return *d;
}

// Each host thread starts on device 0, and cudaSetDevice changes only the calling thread's choice.
thread_local int current_ordinal = 0;

bool valid_device(int d) { return d >= 0 && static_cast<std::size_t>(d) < devices().table.size(); }

// Whether CPUDEVICE_NOPEER allows `device` to access `peer`.
bool can_access(int device, int peer) {
  if (device == peer) return true;
  // Entries have a direction: {0, 1} keeps device 0 from accessing 1 but says nothing about 1
  // accessing 0.
  for (auto [a, b] : settings().no_peer)
    if (a == device && b == peer) return false;
  return true;
}

}  // namespace

std::size_t device_count() { return devices().table.size(); }

// The index is not checked, so callers must pass a valid ordinal.
Device& device(int d) { return *devices().table[static_cast<std::size_t>(d)]; }

int current_device() { return current_ordinal; }

// Ordinal 0 is the default even if the table is empty; at() then throws std::out_of_range.
Device& current() { return *devices().table.at(static_cast<std::size_t>(current_ordinal)); }

void wait_for_every_device() {
  for (const auto& d : devices().table) d->stream.wait_all();
}

void wait_for_current_device() { current().stream.wait_all(); }

// Tells whether access is enabled now, whereas can_access() tells whether it may be enabled. After
// device 0 enables peer 1, reaches(0, 1) is true and reaches(1, 0) is still false.
bool reaches(int device, int owner) {
  if (device == owner) return true;
  Devices& all = devices();
  std::lock_guard lock(all.peer_mutex);
  return all.peers[static_cast<std::size_t>(device)].contains(owner);
}

}  // namespace cpudevice::detail

using namespace cpudevice::detail;

cudaError_t cudaGetDeviceCount(int* count) {
  return gate::call<Op::cudaGetDeviceCount>({{"count", count}}, [&]() -> cudaError_t {
    if (count == nullptr) return cudaErrorInvalidValue;
    *count = static_cast<int>(device_count());
    return cudaSuccess;
  });
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  return gate::call<Op::cudaGetDeviceProperties>({{"prop", prop}, {"device", device}}, [&]() -> cudaError_t {
    if (prop == nullptr) return cudaErrorInvalidValue;
    // The parameter hides the function device(), hence the qualified call below.
    if (!valid_device(device)) return cudaErrorInvalidDevice;
    *prop = cpudevice::detail::device(device).prop;
    return cudaSuccess;
  });
}

cudaError_t cudaSetDevice(int device) {
  return gate::call<Op::cudaSetDevice>({{"device", device}}, [&]() -> cudaError_t {
    // A rejected ordinal leaves the thread on the device it had.
    if (!valid_device(device)) return cudaErrorInvalidDevice;
    current_ordinal = device;
    return cudaSuccess;
  });
}

cudaError_t cudaGetDevice(int* device) {
  return gate::call<Op::cudaGetDevice>({{"device", device}}, [&]() -> cudaError_t {
    if (device == nullptr) return cudaErrorInvalidValue;
    *device = current_ordinal;
    return cudaSuccess;
  });
}

cudaError_t cudaDeviceSynchronize(void) {
  return gate::call<Op::cudaDeviceSynchronize>({}, [] { return current().stream.synchronize(); });
}

cudaError_t cudaDeviceReset(void) {
  return gate::call<Op::cudaDeviceReset>({}, [] {
    Device& d = current();
    d.stream.wait_all();
    // Taken after the wait, once the device's own work has finished; the value is dropped and the
    // reset returns cudaSuccess.
    d.stream.take_error();
    wait_for_every_device();  // peers' kernels may still read this device's memory
    release_memory_of(current_ordinal);
    release_events_of(current_ordinal);
    // The device's mappings go both ways: it no longer reaches its peers,
    // and they no longer reach it.
    Devices& all = devices();
    // Locked only after the waits and releases, so they do not hold up other threads' peer calls.
    std::lock_guard lock(all.peer_mutex);
    // With peers[0] = {1} and peers[1] = {0, 2}, resetting device 0 leaves {} and {2}.
    all.peers[static_cast<std::size_t>(current_ordinal)].clear();
    for (auto& reached : all.peers) reached.erase(current_ordinal);
    return cudaSuccess;
  });
}

cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
  const gate::Args args = {{"canAccessPeer", canAccessPeer}, {"device", device}, {"peerDevice", peerDevice}};
  return gate::call<Op::cudaDeviceCanAccessPeer>(args, [&]() -> cudaError_t {
    if (canAccessPeer == nullptr) return cudaErrorInvalidValue;
    // The answer follows the settings alone, whether or not access has been enabled. A device
    // paired with itself gives 0, although can_access() returns true for it.
    if (!valid_device(device) || !valid_device(peerDevice)) return cudaErrorInvalidDevice;
    *canAccessPeer = device != peerDevice && can_access(device, peerDevice) ? 1 : 0;
    return cudaSuccess;
  });
}

cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned flags) {
  const gate::Args args = {{"peerDevice", peerDevice}, {"flags", flags}};
  return gate::call<Op::cudaDeviceEnablePeerAccess>(args, [&]() -> cudaError_t {
    if (flags != 0) return cudaErrorInvalidValue;
    if (!valid_device(peerDevice) || peerDevice == current_ordinal) return cudaErrorInvalidDevice;
    if (!can_access(current_ordinal, peerDevice)) return cudaErrorPeerAccessUnsupported;
    Devices& all = devices();
    std::lock_guard lock(all.peer_mutex);
    // insert() tests and adds in one step under the lock, so of two threads enabling the same pair
    // one succeeds and the other gets the error.
    if (!all.peers[static_cast<std::size_t>(current_ordinal)].insert(peerDevice).second)
      return cudaErrorPeerAccessAlreadyEnabled;
    return cudaSuccess;
  });
}

cudaError_t cudaDeviceDisablePeerAccess(int peerDevice) {
  return gate::call<Op::cudaDeviceDisablePeerAccess>({{"peerDevice", peerDevice}}, [&]() -> cudaError_t {
    if (!valid_device(peerDevice) || peerDevice == current_ordinal) return cudaErrorInvalidDevice;
    Devices& all = devices();
    std::lock_guard lock(all.peer_mutex);
    // Removes only the current device's direction; access the peer enabled for itself stays. A
    // pair the settings forbid was never inserted, so it ends here as not enabled.
    if (all.peers[static_cast<std::size_t>(current_ordinal)].erase(peerDevice) == 0)
      return cudaErrorPeerAccessNotEnabled;
    return cudaSuccess;
  });
}
