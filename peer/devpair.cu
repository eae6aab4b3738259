// devpair: direct transfers between two GPUs. It picks two Tesla GPUs of
// compute capability 2.0 or more, checks that each can reach the other's
// memory and that both share one unified address space with the host, times
// 100 copies between them, runs a kernel on each GPU that reads the other
// GPU's buffer, and checks the result on the host.
//
//   devpair [qatest] [prompt]
//
// "qatest" (anywhere) prints "&&&&" start and result lines; the program waits
// for ENTER at the end when it has no arguments or when the last one is
// "prompt". Leading dashes and the case of a flag do not matter. Without a
// suitable pair of GPUs the test is waived and reported as passed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <vector>

#include <cuda_runtime.h>

#include "exit_prompt.h"
#include "safe_call.h"

constexpr int BUF_FLOATS = 1 << 24;                       // 16M floats per buffer
constexpr size_t BUF_BYTES = BUF_FLOATS * sizeof(float);  // 64 MiB
constexpr int BUF_MB = 64;                                // the size as printed
constexpr int COPIES = 100;                               // timed copies between the GPUs
constexpr int THREADS_PER_BLOCK = 512;
constexpr int BLOCKS = BUF_FLOATS / THREADS_PER_BLOCK;  // one thread per element
constexpr int PATTERN_PERIOD = 4096;                    // element i holds i mod 4096
constexpr int MAX_REPORTED = 12;                        // verification lines at most

// True when arg, without its leading dashes, is flag in any case.
static bool isFlag(const char* arg, const char* flag) {
  while (*arg == '-') arg++;
  return strcasecmp(arg, flag) == 0;
}

static bool qaMode(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (isFlag(argv[i], "qatest")) return true;
  return false;
}

// The final report waits for ENTER without arguments, or when the last one is "prompt".
static bool promptWanted(int argc, char** argv) { return argc <= 1 || isFlag(argv[argc - 1], "prompt"); }

// The part of path after its last '/' or '\'.
static const char* programName(const char* path) {
  size_t i = strlen(path);
  while (i > 0 && path[i] != '/' && path[i] != '\\') i--;
  if (path[i] == '/' || path[i] == '\\') return path + i + 1;
  return path + i;
}

// Prints the verdict, waits for ENTER unless told not to, and ends the program.
[[noreturn]] static void finalReport(int argc, char** argv, const char* name, bool passed) {
  const char* status = passed ? "PASSED" : "FAILED";
  if (qaMode(argc, argv)) {
    printf("&&&& %s %s", status, name);
    for (int i = 1; i < argc; i++) printf(" %s", argv[i]);
    printf("\n");
  } else {
    printf("[%s] test results...\n%s\n", name, status);
  }
  if (promptWanted(argc, argv)) {
    fflush(stderr);
    exitPrompt();  // flushes standard output before it waits
  }
  exit(passed ? 0 : 1);
}

// Each thread doubles one element; the grid covers the buffer exactly, so there is no bounds test.
__global__ void SimpleKernel(float* src, float* dst) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  dst[k] = src[k] + src[k];
}

int main(int argc, char** argv) {
  const char* path = argc > 0 && argv[0] != NULL ? argv[0] : "";
  const char* name = programName(path);

  if (qaMode(argc, argv)) {
    printf("&&&& RUNNING %s", name);
    for (int i = 1; i < argc; i++) printf(" %s", argv[i]);
    printf("\n");
  } else {
    printf("[%s] starting...\n", name);
  }

  // Find the devices, and the two lowest Tesla ordinals of compute capability 2.0 or more.
  printf("Checking for multiple GPUs...\n");
  int deviceCount = 0;
  cudaSafeCall(cudaGetDeviceCount(&deviceCount));
  printf("CUDA-capable device count: %i\n", deviceCount);
  if (deviceCount < 2) {
    printf("Two or more Tesla(s) with (SM 2.0) class GPUs are required for %s.\n", path);
    printf("Waiving test.\n");
    finalReport(argc, argv, name, true);
  }

  std::vector<cudaDeviceProp> props(deviceCount);  // sized to the devices present
  std::vector<int> selected;
  for (int i = 0; i < deviceCount; i++) {
    cudaSafeCall(cudaGetDeviceProperties(&props[i], i));
    if (strncasecmp(props[i].name, "Tesla", 5) == 0 && props[i].major >= 2) selected.push_back(i);
    printf("> GPU%d = \"%15s\" %s capable of Peer-to-Peer (P2P)\n", i, props[i].name,
           props[i].major >= 2 ? "IS " : "NOT");
  }
  if (selected.size() < 2) {
    printf("\nThis sample requires 2 Tesla GPUs to use P2P/UVA functionality.\n");
    finalReport(argc, argv, name, true);
  }
  const int gpuA = selected[0], gpuB = selected[1];

  // Can each of the two reach the other's memory?
  printf("\nChecking GPU(s) for support of peer to peer memory access...\n");
  int aToB = 0, bToA = 0;
  cudaSafeCall(cudaDeviceCanAccessPeer(&aToB, gpuA, gpuB));
  cudaSafeCall(cudaDeviceCanAccessPeer(&bToA, gpuB, gpuA));
  printf("> Peer access from %s (GPU%d) -> %s (GPU%d) : %s\n", props[gpuA].name, gpuA, props[gpuB].name, gpuB,
         aToB ? "Yes" : "No");
  printf("> Peer access from %s (GPU%d) -> %s (GPU%d) : %s\n", props[gpuB].name, gpuB, props[gpuA].name, gpuA,
         bToA ? "Yes" : "No");
  if (!aToB || !bToA) {
    printf("Two or more Tesla(s) with class GPUs are required for %s to run.\n", path);
    printf("Support for UVA requires a Tesla with SM 2.0 capabilities.\n");
    printf("Peer to Peer access is not available between GPU%d <-> GPU%d, waiving test.\n", gpuA, gpuB);
    printf("PASSED\n");
    exit(0);
  }

  printf("Enabling peer access between GPU%d and GPU%d...\n", gpuA, gpuB);
  cudaSafeCall(cudaSetDevice(gpuA));
  cudaSafeCall(cudaDeviceEnablePeerAccess(gpuB, 0));
  cudaSafeCall(cudaSetDevice(gpuB));
  cudaSafeCall(cudaDeviceEnablePeerAccess(gpuA, 0));

  // cudaMemcpyDefault below needs one address space for the host and both GPUs.
  printf("Checking GPU%d and GPU%d for UVA capabilities...\n", gpuA, gpuB);
  printf("> %s (GPU%d) supports UVA: %s\n", props[gpuA].name, gpuA,
         props[gpuA].unifiedAddressing ? "Yes" : "No");
  printf("> %s (GPU%d) supports UVA: %s\n", props[gpuB].name, gpuB,
         props[gpuB].unifiedAddressing ? "Yes" : "No");
  if (!props[gpuA].unifiedAddressing || !props[gpuB].unifiedAddressing) {
    printf("At least one of the two GPUs does NOT support UVA, waiving test.\n");
    printf("PASSED\n");
    exit(0);
  }
  printf("Both GPUs can support UVA, enabling...\n");

  // One buffer on each GPU and a page-locked one on the host.
  printf("Allocating buffers (%iMB on GPU%d, GPU%d and CPU Host)...\n", BUF_MB, gpuA, gpuB);
  float* g0 = NULL;
  float* g1 = NULL;
  float* h0 = NULL;
  cudaSafeCall(cudaSetDevice(gpuA));
  cudaSafeCall(cudaMalloc((void**)&g0, BUF_BYTES));
  cudaSafeCall(cudaSetDevice(gpuB));
  cudaSafeCall(cudaMalloc((void**)&g1, BUF_BYTES));
  cudaSafeCall(cudaHostAlloc((void**)&h0, BUF_BYTES, cudaHostAllocDefault));

  printf("Creating event handles...\n");
  cudaEvent_t startEvent, stopEvent;
  cudaSafeCall(cudaEventCreateWithFlags(&startEvent, cudaEventBlockingSync));
  cudaSafeCall(cudaEventCreateWithFlags(&stopEvent, cudaEventBlockingSync));

  // Time copies back and forth; the runtime finds direction and devices from the pointers.
  cudaSafeCall(cudaEventRecord(startEvent, 0));
  for (int i = 0; i < COPIES; i++) {
    if (i % 2 == 0)
      cudaSafeCall(cudaMemcpy(g1, g0, BUF_BYTES, cudaMemcpyDefault));
    else
      cudaSafeCall(cudaMemcpy(g0, g1, BUF_BYTES, cudaMemcpyDefault));
  }
  cudaSafeCall(cudaEventRecord(stopEvent, 0));
  cudaSafeCall(cudaEventSynchronize(stopEvent));
  float elapsedMs = 0.0f;
  cudaSafeCall(cudaEventElapsedTime(&elapsedMs, startEvent, stopEvent));

  // Bytes per second, in units of 2^30 bytes.
  float seconds = elapsedMs / 1000.0f;
  float rate = 1.0f / seconds;
  rate = rate * (float)(COPIES * BUF_BYTES);
  rate = rate * 0.0009765625f;
  rate = rate * 0.0009765625f;
  rate = rate * 0.0009765625f;
  printf("cudaMemcpyPeer / cudaMemcpy between GPU%d and GPU%d: %.2fGB/s\n", gpuA, gpuB, rate);

  printf("Preparing host buffer and memcpy to GPU%d...\n", gpuA);
  for (int i = 0; i < BUF_FLOATS; i++) h0[i] = (float)(i % PATTERN_PERIOD);
  cudaSafeCall(cudaSetDevice(gpuA));
  cudaSafeCall(cudaMemcpy(g0, h0, BUF_BYTES, cudaMemcpyDefault));

  // Each GPU reads the other's buffer through peer access and writes its own.
  printf("Run kernel on GPU%d, taking source data from GPU%d and writing to GPU%d...\n", gpuB, gpuA, gpuB);
  cudaSafeCall(cudaSetDevice(gpuB));
  SimpleKernel<<<BLOCKS, THREADS_PER_BLOCK>>>(g0, g1);
  cudaSafeCall(cudaDeviceSynchronize());

  printf("Run kernel on GPU%d, taking source data from GPU%d and writing to GPU%d...\n", gpuA, gpuB, gpuA);
  cudaSafeCall(cudaSetDevice(gpuA));
  SimpleKernel<<<BLOCKS, THREADS_PER_BLOCK>>>(g1, g0);
  cudaSafeCall(cudaDeviceSynchronize());

  // Doubled twice: every element should be four times its pattern value.
  printf("Copy data back to host from GPU%d and verify results...\n", gpuA);
  cudaSafeCall(cudaMemcpy(h0, g0, BUF_BYTES, cudaMemcpyDefault));
  int errorCount = 0;
  for (int i = 0; i < BUF_FLOATS; i++) {
    float ref = (float)(i % PATTERN_PERIOD);
    ref = ref + ref;
    ref = ref + ref;
    if (h0[i] != ref) {  // a NaN differs too
      printf("Verification error @ element %i: val = %f, ref = %f\n", i, h0[i], ref);
      if (++errorCount >= MAX_REPORTED) break;
    }
  }

  cudaSafeCall(cudaSetDevice(gpuA));
  cudaSafeCall(cudaDeviceDisablePeerAccess(gpuB));
  cudaSafeCall(cudaSetDevice(gpuB));
  cudaSafeCall(cudaDeviceDisablePeerAccess(gpuA));

  printf("Shutting down...\n");
  cudaSafeCall(cudaEventDestroy(startEvent));
  cudaSafeCall(cudaEventDestroy(stopEvent));
  cudaSafeCall(cudaSetDevice(gpuA));
  cudaSafeCall(cudaFree(g0));
  cudaSafeCall(cudaSetDevice(gpuB));
  cudaSafeCall(cudaFree(g1));
  cudaSafeCall(cudaFreeHost(h0));

  // Release every device's state, not only the pair's; a reset's result is not examined.
  for (int d = 0; d < deviceCount; d++) {
    cudaSafeCall(cudaSetDevice(d));
    cudaDeviceReset();
  }

  finalReport(argc, argv, name, errorCount == 0);
}
