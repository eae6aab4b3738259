// The devices: their table and properties, the current device of each host
// thread, synchronisation and reset, and peer access.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "checks/checks.h"
#include "executor/executor.h"
#include "gate/gate.h"
#include "gate/library.h"
#include "gate/settings.h"
#include "runtime/runtime_state.h"

namespace cpudevice::detail {
namespace {

constexpr std::size_t device_memory_bytes = std::size_t{4} << 30;
constexpr int kib = 1024;

// What a multiprocessor of compute capability major.minor holds on a GPU,
// which a program may size its launches by.
struct MultiprocessorLimits {
  int threads;
  int blocks;
  int shared_bytes;
  int block_shared_optin;  // what a block may have once its kernel asks for more than 48K
};

MultiprocessorLimits limits_of(int major, int minor) {
  switch (major * 10 + minor) {
    case 75: return {1024, 16, 64 * kib, 64 * kib};
    case 80: return {2048, 32, 164 * kib, 163 * kib};
    case 86: return {1536, 16, 100 * kib, 99 * kib};
    case 87: return {2048, 16, 164 * kib, 163 * kib};
    case 89: return {1536, 24, 100 * kib, 99 * kib};
  }
  if (major == 1) return {minor < 2 ? 768 : 1024, 8, 16 * kib, 16 * kib};
  if (major <= 2) return {1536, 8, 48 * kib, 48 * kib};
  if (major <= 6) return {2048, major == 3 ? 16 : 32, 64 * kib, 48 * kib};
  if (major == 7) return {2048, 32, 96 * kib, 96 * kib};
  if (major >= 12) return {1536, 24, 100 * kib, 99 * kib};
  return {2048, 32, 228 * kib, 227 * kib};  // 9.0 and 10.x
}

// The host's L2 cache, the nearest thing this device has to a GPU's.
int l2_cache_bytes() {
  const long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
  return bytes > 0 && bytes <= 2147483647 ? static_cast<int>(bytes) : 4 << 20;
}

cudaDeviceProp properties(const DeviceSpec& spec, int ordinal) {
  cudaDeviceProp p{};
  std::snprintf(p.name, sizeof p.name, "%s", spec.name.c_str());
  p.totalGlobalMem = device_memory_bytes;
  // A launch may ask for 48K of shared memory (16K on compute capability
  // 1.x), or up to the opt-in limit once cudaFuncSetAttribute has raised its
  // kernel's limit. 1.x has blocks of 512 threads in a grid of one layer;
  // 2.x blocks of 1024 in a grid of at most 65535 in x.
  const MultiprocessorLimits sm = limits_of(spec.major, spec.minor);
  const bool first_generation = spec.major < 2;
  p.sharedMemPerBlock = first_generation ? 16 * kib : 48 * kib;
  p.sharedMemPerBlockOptin = static_cast<std::size_t>(sm.block_shared_optin);
  // What a GPU keeps of every block's shared memory for itself, from 8.0 on:
  // the occupancy calculator counts it.
  p.reservedSharedMemPerBlock = spec.major >= 8 ? kib : 0;
  p.regsPerBlock = first_generation ? (spec.minor < 2 ? 8192 : 16384) : spec.major == 2 ? 32768 : 65536;
  p.regsPerMultiprocessor = first_generation ? p.regsPerBlock : spec.major == 2 ? 32768 : 65536;
  p.warpSize = 32;
  p.memPitch = 2147483647;
  p.maxThreadsPerBlock = first_generation ? 512 : 1024;
  p.maxThreadsDim[0] = p.maxThreadsPerBlock;
  p.maxThreadsDim[1] = p.maxThreadsPerBlock;
  p.maxThreadsDim[2] = 64;
  p.maxGridSize[0] = spec.major < 3 ? 65535 : 2147483647;
  p.maxGridSize[1] = 65535;
  p.maxGridSize[2] = first_generation ? 1 : 65535;
  p.memoryBusWidth = 64;
  p.totalConstMem = 64 * kib;
  p.major = spec.major;
  p.minor = spec.minor;
  p.textureAlignment = 512;
  p.texturePitchAlignment = 32;
  p.multiProcessorCount = static_cast<int>(worker_count());
  p.maxThreadsPerMultiProcessor = sm.threads;
  p.maxBlocksPerMultiProcessor = sm.blocks;
  p.sharedMemPerMultiprocessor = static_cast<std::size_t>(sm.shared_bytes);
  p.l2CacheSize = l2_cache_bytes();
  p.pciDomainID = 0;
  p.pciBusID = ordinal;
  p.pciDeviceID = 0;
  p.multiGpuBoardGroupID = ordinal;
  // Device memory is the host's own memory, reached at the same addresses.
  p.integrated = 1;
  p.unifiedAddressing = spec.unified_addressing ? 1 : 0;
  p.canMapHostMemory = 1;
  p.canUseHostPointerForRegisteredMem = 1;
  p.hostRegisterSupported = 1;
  p.hostNativeAtomicSupported = 1;
  p.managedMemory = 1;
  p.concurrentManagedAccess = 1;
  p.directManagedMemAccessFromHost = 1;
  p.pageableMemoryAccess = 0;  // ordinary host memory is refused to kernels
  // Every stream has a thread of its own: kernels and copies of different
  // streams run at the same time.
  p.concurrentKernels = 1;
  // Each block of a cooperative launch gets a thread of its own.
  p.cooperativeLaunch = 1;
  p.asyncEngineCount = 2;
  p.globalL1CacheSupported = 1;
  p.localL1CacheSupported = 1;
  return p;
}

// CUDA's default limits, which a new context starts with.
constexpr std::size_t default_limits[] = {
    1024,                  // cudaLimitStackSize
    std::size_t{1} << 20,  // cudaLimitPrintfFifoSize
    std::size_t{8} << 20,  // cudaLimitMallocHeapSize
    2,                     // cudaLimitDevRuntimeSyncDepth
    2048,                  // cudaLimitDevRuntimePendingLaunchCount
    32,                    // cudaLimitMaxL2FetchGranularity
    0,                     // cudaLimitPersistingL2CacheSize
};
constexpr std::size_t limit_count = sizeof default_limits / sizeof default_limits[0];

// What a program sets on a device and reads back.
struct DeviceSettings {
  std::size_t limits[limit_count];
  cudaFuncCache cache_config = cudaFuncCachePreferNone;
  unsigned flags = 0;

  DeviceSettings() { reset(); }
  // A new context: its limits and cache preference are the defaults again
  // (the flags belong to the device and stay).
  void reset() {
    std::copy(std::begin(default_limits), std::end(default_limits), limits);
    cache_config = cudaFuncCachePreferNone;
  }
};

struct Devices {
  std::vector<std::unique_ptr<Device>> table;
  std::mutex settings_mutex;
  std::vector<DeviceSettings> configured;  // by device
  std::mutex peer_mutex;
  std::vector<std::set<int>> peers;  // peers[d]: the devices whose memory d may access

  Devices() {
    for (const DeviceSpec& spec : settings().devices) {
      table.push_back(std::make_unique<Device>());
      table.back()->prop = properties(spec, static_cast<int>(table.size()) - 1);
    }
    peers.resize(table.size());
    configured.resize(table.size());
  }
};

cudaError_t current_lost_context();

Devices& devices() {
  static Devices* d = [] {
    read_check_settings();     // before any memory or kernel of the devices
    auto* made = new Devices;  // lives to the end of the process, like the device
    // From now on the gate asks every call whether a kernel lost the context.
    gate::ask_for_lost_contexts(current_lost_context);
    return made;
  }();
  return *d;
}

thread_local int current_ordinal = 0;

bool valid_device(int d) { return d >= 0 && static_cast<std::size_t>(d) < devices().table.size(); }

// Whether CPUDEVICE_NOPEER allows `device` to access `peer`.
bool can_access(int device, int peer) {
  if (device == peer) return true;
  for (auto [a, b] : settings().no_peer)
    if (a == device && b == peer) return false;
  return true;
}

}  // namespace

std::size_t device_count() { return devices().table.size(); }

Device& device(int d) { return *devices().table[static_cast<std::size_t>(d)]; }

int current_device() { return current_ordinal; }

Device& current() { return *devices().table.at(static_cast<std::size_t>(current_ordinal)); }

namespace {

// Asked by every call once the devices are made: one before (a library's
// set-up) makes none, nor starts the workers a device's properties count.
cudaError_t current_lost_context() { return current().lost_to(); }

}  // namespace

void wait_for_every_device() {
  for (std::size_t d = 0; d < devices().table.size(); ++d) wait_for_streams_of(static_cast<int>(d));
}

// The libraries' calls work on the default stream.
void wait_for_current_device() { wait_for_null_stream(current_ordinal); }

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
    if (!valid_device(device)) return cudaErrorInvalidDevice;
    *prop = cpudevice::detail::device(device).prop;
    return cudaSuccess;
  });
}

cudaError_t cudaSetDevice(int device) {
  return gate::call<Op::cudaSetDevice>({{"device", device}}, [&]() -> cudaError_t {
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
  return gate::call<Op::cudaDeviceSynchronize>({}, [] {
    wait_for_streams_of(current_ordinal);
    return current().take_error();
  });
}

cudaError_t cudaDeviceReset(void) {
  return gate::call<Op::cudaDeviceReset>({}, [] {
    release_streams_of(current_ordinal);
    // A new context: the error it was lost to is gone, from the calling
    // thread's record too.
    current().forget_errors();
    gate::record_error(cudaSuccess);
    wait_for_every_device();  // peers' kernels may still read this device's memory
    release_memory_of(current_ordinal);
    release_events_of(current_ordinal);
    release_kernel_attributes_of(current_ordinal);
    // The device's mappings go both ways: it no longer reaches its peers,
    // and they no longer reach it.
    Devices& all = devices();
    std::lock_guard lock(all.peer_mutex);
    all.peers[static_cast<std::size_t>(current_ordinal)].clear();
    for (auto& reached : all.peers) reached.erase(current_ordinal);
    std::lock_guard settings_lock(all.settings_mutex);
    all.configured[static_cast<std::size_t>(current_ordinal)].reset();
    return cudaSuccess;
  });
}

cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
  const gate::Args args = {{"canAccessPeer", canAccessPeer}, {"device", device}, {"peerDevice", peerDevice}};
  return gate::call<Op::cudaDeviceCanAccessPeer>(args, [&]() -> cudaError_t {
    if (canAccessPeer == nullptr) return cudaErrorInvalidValue;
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
    if (all.peers[static_cast<std::size_t>(current_ordinal)].erase(peerDevice) == 0)
      return cudaErrorPeerAccessNotEnabled;
    return cudaSuccess;
  });
}

namespace {

// The clocks CUDA 13's properties no longer carry, which the attributes
// still give: 1 GHz, for a program's bandwidth and rate estimates.
constexpr int clock_rate_khz = 1000000;

// The value of one attribute, read from the device's properties (or, for
// the few the properties do not carry, fixed).
std::optional<int> attribute(const cudaDeviceProp& p, cudaDeviceAttr attr) {
  auto narrow = [](std::size_t v) { return static_cast<int>(std::min<std::size_t>(v, 2147483647)); };
  switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock: return p.maxThreadsPerBlock;
    case cudaDevAttrMaxBlockDimX: return p.maxThreadsDim[0];
    case cudaDevAttrMaxBlockDimY: return p.maxThreadsDim[1];
    case cudaDevAttrMaxBlockDimZ: return p.maxThreadsDim[2];
    case cudaDevAttrMaxGridDimX: return p.maxGridSize[0];
    case cudaDevAttrMaxGridDimY: return p.maxGridSize[1];
    case cudaDevAttrMaxGridDimZ: return p.maxGridSize[2];
    case cudaDevAttrMaxSharedMemoryPerBlock: return narrow(p.sharedMemPerBlock);
    case cudaDevAttrTotalConstantMemory: return narrow(p.totalConstMem);
    case cudaDevAttrWarpSize: return p.warpSize;
    case cudaDevAttrMaxPitch: return narrow(p.memPitch);
    case cudaDevAttrMaxRegistersPerBlock: return p.regsPerBlock;
    case cudaDevAttrClockRate: return clock_rate_khz;
    case cudaDevAttrTextureAlignment: return narrow(p.textureAlignment);
    case cudaDevAttrGpuOverlap: return 1;  // copies overlap kernels
    case cudaDevAttrMultiProcessorCount: return p.multiProcessorCount;
    case cudaDevAttrKernelExecTimeout: return 0;
    case cudaDevAttrIntegrated: return p.integrated;
    case cudaDevAttrCanMapHostMemory: return p.canMapHostMemory;
    case cudaDevAttrComputeMode: return cudaComputeModeDefault;
    case cudaDevAttrConcurrentKernels: return p.concurrentKernels;
    case cudaDevAttrEccEnabled: return p.ECCEnabled;
    case cudaDevAttrPciBusId: return p.pciBusID;
    case cudaDevAttrPciDeviceId: return p.pciDeviceID;
    case cudaDevAttrTccDriver: return p.tccDriver;
    case cudaDevAttrMemoryClockRate: return clock_rate_khz;
    case cudaDevAttrGlobalMemoryBusWidth: return p.memoryBusWidth;
    case cudaDevAttrL2CacheSize: return p.l2CacheSize;
    case cudaDevAttrMaxThreadsPerMultiProcessor: return p.maxThreadsPerMultiProcessor;
    case cudaDevAttrAsyncEngineCount: return p.asyncEngineCount;
    case cudaDevAttrUnifiedAddressing: return p.unifiedAddressing;
    case cudaDevAttrPciDomainId: return p.pciDomainID;
    case cudaDevAttrTexturePitchAlignment: return narrow(p.texturePitchAlignment);
    case cudaDevAttrComputeCapabilityMajor: return p.major;
    case cudaDevAttrComputeCapabilityMinor: return p.minor;
    case cudaDevAttrStreamPrioritiesSupported: return p.streamPrioritiesSupported;
    case cudaDevAttrGlobalL1CacheSupported: return p.globalL1CacheSupported;
    case cudaDevAttrLocalL1CacheSupported: return p.localL1CacheSupported;
    case cudaDevAttrMaxSharedMemoryPerMultiprocessor: return narrow(p.sharedMemPerMultiprocessor);
    case cudaDevAttrMaxRegistersPerMultiprocessor: return p.regsPerMultiprocessor;
    case cudaDevAttrManagedMemory: return p.managedMemory;
    case cudaDevAttrIsMultiGpuBoard: return p.isMultiGpuBoard;
    case cudaDevAttrMultiGpuBoardGroupID: return p.multiGpuBoardGroupID;
    case cudaDevAttrHostNativeAtomicSupported: return p.hostNativeAtomicSupported;
    case cudaDevAttrPageableMemoryAccess: return p.pageableMemoryAccess;
    case cudaDevAttrConcurrentManagedAccess: return p.concurrentManagedAccess;
    case cudaDevAttrComputePreemptionSupported: return p.computePreemptionSupported;
    case cudaDevAttrCanUseHostPointerForRegisteredMem: return p.canUseHostPointerForRegisteredMem;
    case cudaDevAttrCooperativeLaunch: return p.cooperativeLaunch;
    case cudaDevAttrMaxSharedMemoryPerBlockOptin: return narrow(p.sharedMemPerBlockOptin);
    case cudaDevAttrHostRegisterSupported: return p.hostRegisterSupported;
    case cudaDevAttrPageableMemoryAccessUsesHostPageTables: return p.pageableMemoryAccessUsesHostPageTables;
    case cudaDevAttrDirectManagedMemAccessFromHost: return p.directManagedMemAccessFromHost;
    case cudaDevAttrMaxBlocksPerMultiprocessor: return p.maxBlocksPerMultiProcessor;
    case cudaDevAttrMaxPersistingL2CacheSize: return p.persistingL2CacheMaxSize;
    case cudaDevAttrMaxAccessPolicyWindowSize: return p.accessPolicyMaxWindowSize;
    case cudaDevAttrReservedSharedMemoryPerBlock: return narrow(p.reservedSharedMemPerBlock);
  }
  return std::nullopt;
}

// The version the CPU device's runtime answers to: CUDA 13.0.
constexpr int runtime_version = CUDART_VERSION;

}  // namespace

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  const gate::Args args = {{"value", value}, {"attr", attr}, {"device", device}};
  return gate::call<Op::cudaDeviceGetAttribute>(args, [&]() -> cudaError_t {
    if (value == nullptr) return cudaErrorInvalidValue;
    if (!valid_device(device)) return cudaErrorInvalidDevice;
    const auto v = attribute(cpudevice::detail::device(device).prop, attr);
    if (!v) return cudaErrorInvalidValue;
    *value = *v;
    return cudaSuccess;
  });
}

cudaError_t cudaDriverGetVersion(int* driverVersion) {
  return gate::call<Op::cudaDriverGetVersion>({{"driverVersion", driverVersion}}, [&]() -> cudaError_t {
    if (driverVersion == nullptr) return cudaErrorInvalidValue;
    *driverVersion = runtime_version;
    return cudaSuccess;
  });
}

cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
  return gate::call<Op::cudaRuntimeGetVersion>({{"runtimeVersion", runtimeVersion}}, [&]() -> cudaError_t {
    if (runtimeVersion == nullptr) return cudaErrorInvalidValue;
    *runtimeVersion = runtime_version;
    return cudaSuccess;
  });
}

namespace cpudevice::detail {

namespace {

// The blocks of a cooperative launch the host runs at once: each is a
// worker thread of its own, which takes some ten memory mappings (its
// stacks, its signal stack, a malloc arena), so that they stay within half
// the system's limit on mappings, as the worker pool's threads do.
int resident_blocks() {
  static const int blocks = [] {
    long mappings = 65530;  // Linux's default vm.max_map_count
    if (std::FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
      if (std::fscanf(f, "%ld", &mappings) != 1) mappings = 65530;
      std::fclose(f);
    }
    return static_cast<int>(std::clamp(mappings / 20, 64L, 1L << 16));
  }();
  return blocks;
}

}  // namespace

int host_blocks_per_multiprocessor(const cudaDeviceProp& p) {
  return std::max(1, resident_blocks() / std::max(1, p.multiProcessorCount));
}

}  // namespace cpudevice::detail

namespace {

// The settings of the calling thread's current device, under their lock.
template <typename F>
cudaError_t with_settings(F f) {
  Devices& all = devices();
  std::lock_guard lock(all.settings_mutex);
  return f(all.configured[static_cast<std::size_t>(current_device())]);
}

constexpr std::size_t max_l2_fetch_granularity = 128;

}  // namespace

cudaError_t cudaDeviceSetLimit(cudaLimit limit, size_t value) {
  return gate::call<Op::cudaDeviceSetLimit>({{"limit", limit}, {"value", value}}, [&]() -> cudaError_t {
    const auto index = static_cast<std::size_t>(limit);
    if (index >= limit_count) return cudaErrorUnsupportedLimit;
    const cudaDeviceProp& p = current().prop;
    // The L2 limits are bounded by the device: a fetch granularity is a
    // hint of at most 128 bytes, the persisting set at most what the
    // device keeps aside for it.
    if (limit == cudaLimitMaxL2FetchGranularity && value > max_l2_fetch_granularity)
      return cudaErrorInvalidValue;
    if (limit == cudaLimitPersistingL2CacheSize &&
        value > static_cast<std::size_t>(p.persistingL2CacheMaxSize))
      return cudaErrorInvalidValue;
    return with_settings([&](DeviceSettings& s) {
      s.limits[index] = value;
      return cudaSuccess;
    });
  });
}

cudaError_t cudaDeviceGetLimit(size_t* pValue, cudaLimit limit) {
  return gate::call<Op::cudaDeviceGetLimit>({{"pValue", pValue}, {"limit", limit}}, [&]() -> cudaError_t {
    const auto index = static_cast<std::size_t>(limit);
    if (index >= limit_count) return cudaErrorUnsupportedLimit;
    if (pValue == nullptr) return cudaErrorInvalidValue;
    return with_settings([&](DeviceSettings& s) {
      *pValue = s.limits[index];
      return cudaSuccess;
    });
  });
}

cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig) {
  return gate::call<Op::cudaDeviceSetCacheConfig>({{"cacheConfig", cacheConfig}}, [&]() -> cudaError_t {
    if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual)
      return cudaErrorInvalidValue;
    return with_settings([&](DeviceSettings& s) {
      s.cache_config = cacheConfig;
      return cudaSuccess;
    });
  });
}

cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* pCacheConfig) {
  return gate::call<Op::cudaDeviceGetCacheConfig>({{"pCacheConfig", pCacheConfig}}, [&]() -> cudaError_t {
    if (pCacheConfig == nullptr) return cudaErrorInvalidValue;
    return with_settings([&](DeviceSettings& s) {
      *pCacheConfig = s.cache_config;
      return cudaSuccess;
    });
  });
}

cudaError_t cudaSetDeviceFlags(unsigned flags) {
  return gate::call<Op::cudaSetDeviceFlags>({{"flags", flags}}, [&]() -> cudaError_t {
    const unsigned schedule = flags & cudaDeviceScheduleMask;
    const bool one_schedule = schedule == cudaDeviceScheduleAuto || schedule == cudaDeviceScheduleSpin ||
                              schedule == cudaDeviceScheduleYield ||
                              schedule == cudaDeviceScheduleBlockingSync;
    constexpr unsigned known =
        cudaDeviceScheduleMask | cudaDeviceMapHost | cudaDeviceLmemResizeToMax | cudaDeviceSyncMemops;
    if (!one_schedule || (flags & ~known) != 0) return cudaErrorInvalidValue;
    return with_settings([&](DeviceSettings& s) {
      s.flags = flags;
      return cudaSuccess;
    });
  });
}

cudaError_t cudaGetDeviceFlags(unsigned* flags) {
  return gate::call<Op::cudaGetDeviceFlags>({{"flags", flags}}, [&]() -> cudaError_t {
    if (flags == nullptr) return cudaErrorInvalidValue;
    return with_settings([&](DeviceSettings& s) {
      *flags = s.flags | cudaDeviceMapHost;
      return cudaSuccess;
    });
  });
}

cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop) {
  return gate::call<Op::cudaChooseDevice>({{"device", device}, {"prop", prop}}, [&]() -> cudaError_t {
    if (device == nullptr || prop == nullptr) return cudaErrorInvalidValue;
    int chosen = 0;
    for (int d = 0; d < static_cast<int>(device_count()); ++d) {
      const cudaDeviceProp& p = cpudevice::detail::device(d).prop;
      const cudaDeviceProp& best = cpudevice::detail::device(chosen).prop;
      const bool exact = p.major == prop->major && p.minor == prop->minor;
      if (exact) {
        chosen = d;
        break;
      }
      if (p.major * 10 + p.minor > best.major * 10 + best.minor) chosen = d;
    }
    *device = chosen;
    return cudaSuccess;
  });
}

cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device) {
  const gate::Args args = {{"pciBusId", pciBusId}, {"len", len}, {"device", device}};
  return gate::call<Op::cudaDeviceGetPCIBusId>(args, [&]() -> cudaError_t {
    if (pciBusId == nullptr || len <= 0) return cudaErrorInvalidValue;
    if (!valid_device(device)) return cudaErrorInvalidDevice;
    const cudaDeviceProp& p = cpudevice::detail::device(device).prop;
    std::snprintf(pciBusId, static_cast<std::size_t>(len), "%04x:%02x:%02x.0", p.pciDomainID, p.pciBusID,
                  p.pciDeviceID);
    return cudaSuccess;
  });
}

cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId) {
  return gate::call<Op::cudaDeviceGetByPCIBusId>(
      {{"device", device}, {"pciBusId", pciBusId}}, [&]() -> cudaError_t {
        if (device == nullptr || pciBusId == nullptr) return cudaErrorInvalidValue;
        // domain:bus:device.function, domain:bus:device or bus:device.function, in hex.
        unsigned domain = 0, bus = 0, slot = 0, function = 0;
        char end = 0;
        const bool read =
            std::sscanf(pciBusId, "%x:%x:%x.%x%c", &domain, &bus, &slot, &function, &end) == 4 ||
            std::sscanf(pciBusId, "%x:%x:%x%c", &domain, &bus, &slot, &end) == 3 ||
            (domain = 0, std::sscanf(pciBusId, "%x:%x.%x%c", &bus, &slot, &function, &end) == 3);
        if (!read) return cudaErrorInvalidValue;
        for (int d = 0; d < static_cast<int>(device_count()); ++d) {
          const cudaDeviceProp& p = cpudevice::detail::device(d).prop;
          if (static_cast<unsigned>(p.pciDomainID) == domain && static_cast<unsigned>(p.pciBusID) == bus &&
              static_cast<unsigned>(p.pciDeviceID) == slot && function == 0) {
            *device = d;
            return cudaSuccess;
          }
        }
        return cudaErrorInvalidDevice;
      });
}

cudaError_t cudaSetValidDevices(int* device_arr, int len) {
  return gate::call<Op::cudaSetValidDevices>({{"device_arr", device_arr}, {"len", len}},
                                             [&]() -> cudaError_t {
                                               if (len < 0 || (len > 0 && device_arr == nullptr))
                                                 return cudaErrorInvalidValue;
                                               for (int i = 0; i < len; ++i)
                                                 if (!valid_device(device_arr[i]))
                                                   return cudaErrorInvalidDevice;
                                               if (len > 0) current_ordinal = device_arr[0];
                                               return cudaSuccess;
                                             });
}
