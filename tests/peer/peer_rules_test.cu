// The CPU device's rules for several devices: peer access and its errors,
// memory owned by the device that was current, kernels handed another
// device's memory, copies whose direction comes from the pointers, the
// current device of each host thread, and what a reset tears down.
//
// The devices are read when the process starts, so main starts the tests
// again in a process that has them: 0 and 1 reach each other, 2 has no
// unified addressing and cannot reach 0.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "gate_opener.h"

namespace {

constexpr const char* kDevices = "Tesla A,2.0;Tesla B,2.0;Tesla C,2.0,nouva";
constexpr const char* kNoPeer = "2>0";

__global__ void copyElements(const int* src, int* dst, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) dst[i] = src[i];  // the last block overhangs
}

class PeerRules : public ::testing::Test {
 protected:
  void SetUp() override {
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(count, 3);
  }
  // Every case starts and ends with all devices fresh.
  void TearDown() override {
    for (int d = 0; d < 3; ++d) {
      cudaSetDevice(d);
      cudaDeviceReset();
    }
    cudaSetDevice(0);
    cudaGetLastError();
  }
};

TEST_F(PeerRules, CanAccessPeerFollowsTheSettings) {
  struct Case {
    int device, peer, expected;
  };
  const Case cases[] = {{0, 1, 1}, {1, 0, 1}, {0, 2, 1}, {2, 0, 0}, {1, 2, 1}, {0, 0, 0}};
  for (const Case& c : cases) {
    int can = -1;
    EXPECT_EQ(cudaDeviceCanAccessPeer(&can, c.device, c.peer), cudaSuccess);
    EXPECT_EQ(can, c.expected) << c.device << ">" << c.peer;
  }
  int can = -1;
  EXPECT_EQ(cudaDeviceCanAccessPeer(&can, 0, 3), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaDeviceCanAccessPeer(&can, -1, 0), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaDeviceCanAccessPeer(nullptr, 0, 1), cudaErrorInvalidValue);
}

TEST_F(PeerRules, EnableAndDisableReturnTheRuntimesErrors) {
  struct Step {
    bool enable;
    int device, peer;
    unsigned flags;
    cudaError_t expected;
  };
  const Step steps[] = {
      {true, 0, 1, 0, cudaSuccess},
      {true, 0, 1, 0, cudaErrorPeerAccessAlreadyEnabled},  // enabling twice
      {true, 0, 0, 0, cudaErrorInvalidDevice},             // a device itself
      {true, 0, 3, 0, cudaErrorInvalidDevice},
      {true, 2, 0, 0, cudaErrorPeerAccessUnsupported},  // cannot access that peer
      {true, 1, 0, 1, cudaErrorInvalidValue},           // flags must be 0
      {false, 1, 0, 0, cudaErrorPeerAccessNotEnabled},  // only 0 reaches 1 so far
      {false, 0, 0, 0, cudaErrorInvalidDevice},
      {false, 0, 1, 0, cudaSuccess},
      {false, 0, 1, 0, cudaErrorPeerAccessNotEnabled},  // disabling what is no longer enabled
      {true, 0, 1, 0, cudaSuccess},                     // and enabled again
  };
  for (const Step& s : steps) {
    ASSERT_EQ(cudaSetDevice(s.device), cudaSuccess);
    const cudaError_t e =
        s.enable ? cudaDeviceEnablePeerAccess(s.peer, s.flags) : cudaDeviceDisablePeerAccess(s.peer);
    EXPECT_EQ(e, s.expected) << (s.enable ? "enable " : "disable ") << s.device << ">" << s.peer;
    EXPECT_EQ(cudaGetLastError(), s.expected);  // a failure is also the thread's last error
  }
}

TEST_F(PeerRules, AKernelRunsWhateverDevicesMemoryItIsHanded) {
  constexpr int n = 1000;
  std::vector<int> host(n);
  for (int i = 0; i < n; ++i) host[i] = 3 * i + 1;
  int *on0 = nullptr, *on1 = nullptr, *out = nullptr;
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&on0, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(on0, host.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  // Page-locked host memory, which every device reaches.
  ASSERT_EQ(cudaHostAlloc((void**)&out, n * sizeof(int), cudaHostAllocMapped), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);

  // Device 1 runs the kernel; the source belongs to device 0. No launch is
  // refused for what its pointers point into: with peer access or without
  // it (an access a GPU fails, which the checking mode reports,
  // tests/cpudevice/check_test.cpp), the kernel runs.
  for (const bool peer : {false, true}) {
    SCOPED_TRACE(peer ? "with peer access" : "without");
    if (peer) { ASSERT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaSuccess); }
    std::fill(out, out + n, 0);
    copyElements<<<4, 256>>>(on0, out, n);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(std::vector<int>(out, out + n), host);
  }
  ASSERT_EQ(cudaDeviceDisablePeerAccess(0), cudaSuccess);

  // Memory belongs to the device that was current: freeing works from any device.
  ASSERT_EQ(cudaMalloc((void**)&on1, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaFree(on0), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaFree(on1), cudaSuccess);
  ASSERT_EQ(cudaFreeHost(out), cudaSuccess);
}

TEST_F(PeerRules, DefaultCopiesFindTheirDirectionAndNeedUnifiedAddressing) {
  constexpr int n = 256;
  std::vector<int> host(n), back(n, 0);
  for (int i = 0; i < n; ++i) host[i] = i * i;
  int *on0 = nullptr, *on1 = nullptr, *on2 = nullptr, *locked = nullptr;
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&on0, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&on1, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaHostAlloc((void**)&locked, n * sizeof(int), cudaHostAllocDefault), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&on2, n * sizeof(int)), cudaSuccess);

  // Host to device 0, device 0 to device 1 (no peer access needed for a
  // copy), device 1 to page-locked memory, and on to ordinary host memory,
  // all issued while device 1 is current.
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(on0, host.data(), n * sizeof(int), cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(on1, on0, n * sizeof(int), cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(locked, on1, n * sizeof(int), cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(back.data(), locked, n * sizeof(int), cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(back, host);

  // Device 2 has no unified addressing: a copy that involves it, or that it
  // issues, is refused and moves nothing.
  std::vector<int> untouched(n, 7);
  const struct {
    int current;
    void* dst;
    const void* src;
  } refused[] = {
      {1, on2, on1},
      {0, untouched.data(), on2},
      {2, untouched.data(), on0},
  };
  for (const auto& c : refused) {
    ASSERT_EQ(cudaSetDevice(c.current), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(c.dst, c.src, n * sizeof(int), cudaMemcpyDefault), cudaErrorInvalidValue)
        << c.current;
  }
  EXPECT_EQ(untouched, std::vector<int>(n, 7));
  // With the direction given, device 2 copies as any device does.
  EXPECT_EQ(cudaMemcpy(on2, host.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);

  // A copy that runs past the end of an allocation is refused.
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(on1, on0, (n + 1) * sizeof(int), cudaMemcpyDefault), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeHost(locked), cudaSuccess);
}

TEST_F(PeerRules, EachHostThreadHasItsOwnCurrentDeviceAndEventsBelongToOne) {
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  int seen = -1;
  std::thread other([&] {
    cudaGetDevice(&seen);  // a new thread starts on device 0
    cudaSetDevice(2);
  });
  other.join();
  EXPECT_EQ(seen, 0);
  int mine = -1;
  ASSERT_EQ(cudaGetDevice(&mine), cudaSuccess);
  EXPECT_EQ(mine, 1);

  cudaEvent_t event;
  ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventBlockingSync), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(event, 0), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(event, 0), cudaErrorInvalidResourceHandle);  // device 1's event
  EXPECT_EQ(cudaEventSynchronize(event), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
  EXPECT_EQ(cudaEventCreateWithFlags(&event, 4), cudaErrorInvalidValue);
}

TEST_F(PeerRules, AResetEndsPeerAccessBothWays) {
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaSuccess);
  int* on1 = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&on1, 64), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaFree(on1), cudaErrorInvalidValue);  // released by the reset
  EXPECT_EQ(cudaDeviceDisablePeerAccess(0), cudaErrorPeerAccessNotEnabled);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaDeviceDisablePeerAccess(1), cudaErrorPeerAccessNotEnabled);
  EXPECT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaSuccess);
}

// Waits for the gate, then copies one value and says it has finished.
__global__ void copyAfterGate(std::atomic<int>* gate, const int* src, int* dst, std::atomic<int>* done) {
  while (gate->load() == 0) std::this_thread::yield();
  *dst = *src;
  done->store(1);
}

TEST_F(PeerRules, FreeingWaitsForAPeersKernelThatStillReadsTheMemory) {
  std::atomic<int>* flags = nullptr;  // gate and done, page-locked so kernels reach them
  ASSERT_EQ(cudaHostAlloc((void**)&flags, 2 * sizeof(std::atomic<int>), cudaHostAllocDefault), cudaSuccess);
  std::atomic<int>& gate = *new (flags) std::atomic<int>(0);
  std::atomic<int>& done = *new (flags + 1) std::atomic<int>(0);
  int *on0 = nullptr, *on1 = nullptr;
  const int value = 42;
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&on0, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(on0, &value, sizeof value, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&on1, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaSuccess);
  copyAfterGate<<<1, 1>>>(&gate, on0, on1, &done);  // cannot end before the gate opens
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  cudalab::test::GateOpener opener(gate);
  EXPECT_TRUE(opener.call_waits([&] { EXPECT_EQ(cudaFree(on0), cudaSuccess); }))
      << "the free returned with the peer's kernel held";
  EXPECT_EQ(done.load(), 1);  // the kernel on device 1 had finished with it
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  int result = 0;
  ASSERT_EQ(cudaMemcpy(&result, on1, sizeof result, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(cudaFreeHost(flags), cudaSuccess);
}

}  // namespace

int main(int argc, char** argv) {
  const char* devices = std::getenv("CPUDEVICE_DEVICES");
  if (devices == nullptr || std::strcmp(devices, kDevices) != 0) {
    setenv("CPUDEVICE_DEVICES", kDevices, 1);
    setenv("CPUDEVICE_NOPEER", kNoPeer, 1);
    for (const char* name : {"CPUDEVICE_FAIL", "CPUDEVICE_CORRUPT", "CPUDEVICE_TRACE"}) unsetenv(name);
    execv("/proc/self/exe", argv);
    std::perror("peer_rules_test: restarting with several devices");
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
