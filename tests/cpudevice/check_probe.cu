// A small program for the checking mode's tests: each case runs one kernel
// with one of the usual bugs (or none), then prints what the device said at
// the next synchronisation and what the kernel left.
//   cpudevice_check_probe CASE
#include <cstdio>
#include <cstring>

#include <cuda_runtime.h>

constexpr int N = 64;        // threads of a block
constexpr int blocks = 8;    // blocks of the grids that have several
constexpr int live = N - 8;  // the threads that do not return early

// Writes one int past the 250 asked for: inside cudaMalloc's rounding to 256 bytes.
__global__ void writeIntoRounding(int* a) { a[250 + threadIdx.x] = 7; }

// Reads one int past 256 asked for, where the rounding ends too.
__global__ void readPastRounding(const int* a, int* out) { out[0] = a[256]; }

// Reads the int after the 250 asked for: the allocation ends exactly there.
__global__ void readIntoRounding(const int* a, int* out) { out[0] = a[250]; }

// Reads the last of the 250 ints asked for: inside.
__global__ void readLastInt(const int* a, int* out) { out[0] = a[249]; }

// Reads memory nothing wrote, or a copy, a memset or a kernel (finding: read-unwritten (the next line))
__global__ void readInput(const int* a, int* out) { out[threadIdx.x] = a[threadIdx.x] + 1; }

// Writes what readInput then reads.
__global__ void writeInput(int* a) { a[threadIdx.x] = 5; }

// Reads through a pointer that the launch does not see as one.
struct Reference {
  const int* p;
};
__global__ void readFreed(Reference r, int* out) { out[0] = r.p[0]; }

// Writes the byte after the 100 bytes of a managed allocation.
__global__ void writeManagedByte(char* a) { a[100] = 1; }

// Reads the row after the last of a pitched allocation.
__global__ void readPastLastRow(const char* a, size_t pitch, int* out) { out[0] = a[4 * pitch]; }

// Each thread passes its value to its left neighbour through shared memory,
// with no barrier between the write and the read.
__global__ void shiftWithoutBarrier(const int* in, int* out) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  tile[i] = in[i];
  out[blockIdx.x * N + i] = tile[(i + 1) % N];
}

// The last thread forgets its slot, which thread 0 then reads.
__global__ void readUnwritten(int* out) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  if (i != N - 1) tile[i] = i;
  __syncthreads();
  if (i == 0) out[0] = tile[N - 1];
}

// The threads past `live` return before the barrier the others wait at
// (compiled into thread loops).
__global__ void returnBeforeBarrier(const int* in, int* out) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  if (i >= live) return;
  tile[i] = in[i];
  __syncthreads();
  out[blockIdx.x * N + i] = tile[live - 1 - i];
}

// The same under a condition of threadIdx (on fibers).
__global__ void barrierUnderCondition(const int* in, int* out) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  if (i < live) {
    tile[i] = in[i];
    __syncthreads();
    out[blockIdx.x * N + i] = tile[live - 1 - i];
  }
}

// Different barriers in the two branches of a thread-dependent if: every
// thread waits, but not at the same __syncthreads().
__global__ void barriersInBranches(const int* in, int* out) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  tile[i] = in[i];
  if (i % 2 == 0) {
    __syncthreads();
    out[blockIdx.x * N + i] = tile[N - 1 - i];
  } else {
    __syncthreads();
    out[blockIdx.x * N + i] = -tile[N - 1 - i];
  }
}

// Correct: exact writes of odd-sized allocations and a barrier every thread reaches.
__global__ void correct(const int* in, int* out, char* managed, char* pitched, size_t pitch) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  tile[i] = in[i];
  __syncthreads();
  out[blockIdx.x * N + i] = tile[N - 1 - i];
  if (blockIdx.x == 0 && i < 100) managed[i] = static_cast<char>(i);
  if (blockIdx.x == 0 && i < 4) pitched[i * pitch + 99] = 1;
}

// The kernels of the checks of each access (a checking build): each case
// runs one with a bug and again without it. The line of each finding ends
// with a comment naming the cases that find it, which the test reads.

// Writes the int at `i` of `a`.
__global__ void writeAt(int* a, int i) { a[i] = 7; }  // finding: before-start

// Reads the int at `i` of `a`.
__global__ void readAt(const int* a, int i, int* out) {
  out[0] = a[i];  // finding: past-end, freed, read-past-memset
}

// Writes byte `i` of the block's dynamic shared memory.
__global__ void writeDynamicShared(int i) {
  extern __shared__ char bytes[];
  bytes[i] = 1;  // finding: dynamic-shared-past-end
}

// Each thread writes its slot `shift` along in a tile of the block's size.
__global__ void shiftedTile(int shift, int* out) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  tile[i + shift] = i;  // finding: shared-past-end
  __syncthreads();
  out[i] = tile[i];
}

__device__ int table[8];

// Reads entry `i` of an 8-entry table.
__global__ void readTable(int i, int* out) { out[0] = table[i]; }  // finding: device-variable-past-end

// Reads through the pointer a struct argument holds.
__global__ void readThrough(Reference r, int* out) {
  // finding: host-pointer-in-struct, uninitialised-managed, peer-without-access (the next line)
  out[threadIdx.x] = r.p[threadIdx.x];
}

// Each thread passes its value to its left neighbour through shared memory,
// with no barrier between the write and the read, and with one.
__global__ void shiftLeft(const int* in, int* out) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  tile[i] = in[i];
  out[blockIdx.x * N + i] = tile[(i + 1) % N];  // finding: race-read-after-write
}
__global__ void shiftLeftAfterBarrier(const int* in, int* out) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  tile[i] = in[i];
  __syncthreads();
  out[blockIdx.x * N + i] = tile[(i + 1) % N];
}

// Each thread reads its right neighbour's value, then overwrites its own
// slot, with no barrier between the read and the write, and with one.
__global__ void readThenOverwrite(const int* in, int* out) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  tile[i] = in[i];
  __syncthreads();
  const int right = tile[(i + 1) % N];
  tile[i] = right;  // finding: race-write-after-read
  out[i] = right;
}
__global__ void readThenOverwriteAfterBarrier(const int* in, int* out) {
  __shared__ int tile[N];
  const int i = threadIdx.x;
  tile[i] = in[i];
  __syncthreads();
  const int right = tile[(i + 1) % N];
  __syncthreads();
  tile[i] = right;
  out[i] = right;
}

// The lanes of one warp pass values through shared memory, meeting at
// __syncwarp between the write and the read, or not.
__global__ void shiftInWarp(const int* in, int* out, bool meet) {
  __shared__ int lanes[32];
  const int i = threadIdx.x;
  lanes[i] = in[i];
  if (meet) __syncwarp();
  out[i] = lanes[(i + 1) % 32];  // finding: race-without-syncwarp
}

// Every thread of a block updates shared counters through atomics, the
// scoped ones among them, with no barrier between: atomics are no race.
__global__ void sharedAtomics(int* out) {
  __shared__ int counter;
  __shared__ unsigned long long bits;
  if (threadIdx.x == 0) counter = 0, bits = 0;
  __syncthreads();
  atomicAdd(&counter, 1);
  __nv_atomic_fetch_add(&counter, 1, __NV_ATOMIC_RELAXED, __NV_THREAD_SCOPE_BLOCK);
  __nv_atomic_fetch_or(&bits, 1ull << (threadIdx.x % 64), __NV_ATOMIC_RELEASE, __NV_THREAD_SCOPE_BLOCK);
  int seen = __nv_atomic_load_n(&counter, __NV_ATOMIC_ACQUIRE, __NV_THREAD_SCOPE_BLOCK);
  while (!__nv_atomic_compare_exchange_n(&counter, &seen, seen + 1, false, __NV_ATOMIC_ACQ_REL,
                                         __NV_ATOMIC_ACQUIRE, __NV_THREAD_SCOPE_BLOCK)) {}
  __syncthreads();
  if (threadIdx.x == 0) out[blockIdx.x] = counter == 3 * static_cast<int>(blockDim.x) && bits == ~0ull;
}

// How many blocks of `out` differ from the left shift of 1..N.
int wrong_blocks(const int* out, int shift_from) {
  int wrong = 0;
  for (int b = 0; b < blocks; ++b) {
    bool differs = false;
    for (int i = 0; i < shift_from; ++i) differs |= out[b * N + i] != (i + 1) % N + 1;
    wrong += differs;
  }
  return wrong;
}

// The cases of the checks of each access: NAME runs the kernel with its bug,
// NAME:clean without it. False for a name that is none of them.
bool run_access_case(const char* name, int* d_in, int* d_out, void*& extra) {
  const char* colon = strchr(name, ':');
  const bool clean = colon != nullptr && strcmp(colon, ":clean") == 0;
  const size_t length = colon == nullptr ? strlen(name) : static_cast<size_t>(colon - name);
  auto is = [&](const char* what) { return strlen(what) == length && strncmp(name, what, length) == 0; };
  auto allocate = [&](size_t bytes) { return cudaMalloc(&extra, bytes) == cudaSuccess; };
  if (is("before-start")) {
    if (!allocate(250 * sizeof(int))) return false;
    writeAt<<<1, 1>>>(static_cast<int*>(extra), clean ? 0 : -1);
  } else if (is("past-end")) {
    if (!allocate(250 * sizeof(int)) || cudaMemset(extra, 0, 250 * sizeof(int)) != cudaSuccess) return false;
    readAt<<<1, 1>>>(static_cast<const int*>(extra), clean ? 249 : 250, d_out);
  } else if (is("freed")) {
    if (!allocate(1024) || cudaMemset(extra, 0, 1024) != cudaSuccess) return false;
    if (!clean && cudaFree(extra) != cudaSuccess) return false;
    readAt<<<1, 1>>>(static_cast<const int*>(extra), 0, d_out);
    if (!clean) extra = nullptr;
  } else if (is("read-past-memset")) {
    // Host writes count by the byte: the memset's half is written, the other half is not.
    if (!allocate(4096) || cudaMemset(extra, 0, clean ? 4096 : 2048) != cudaSuccess) return false;
    readAt<<<1, 1>>>(static_cast<const int*>(extra), 750, d_out);
  } else if (is("dynamic-shared-past-end")) {
    // 100 bytes end at 100, whatever the rounding of their area.
    writeDynamicShared<<<1, 1, 100>>>(clean ? 99 : 100);
  } else if (is("shared-past-end")) {
    shiftedTile<<<1, N>>>(clean ? 0 : 1, d_out);
  } else if (is("device-variable-past-end")) {
    readTable<<<1, 1>>>(clean ? 7 : 8, d_out);
  } else if (is("host-pointer-in-struct")) {
    static int* host = new int[N]();
    readThrough<<<1, N>>>(Reference{clean ? d_in : host}, d_out);
  } else if (is("uninitialised-managed")) {
    if (cudaMallocManaged(&extra, N * sizeof(int)) != cudaSuccess) return false;
    int* managed = static_cast<int*>(extra);
    if (clean)
      for (int i = 0; i < N; ++i) managed[i] = i;
    readThrough<<<1, N>>>(Reference{managed}, d_out);
  } else if (is("peer-without-access")) {
    // Device 0's memory, read by a kernel of device 1.
    if (cudaSetDevice(1) != cudaSuccess || (clean && cudaDeviceEnablePeerAccess(0, 0) != cudaSuccess))
      return false;
    int* on1 = nullptr;
    if (cudaMalloc((void**)&on1, N * sizeof(int)) != cudaSuccess) return false;
    readThrough<<<1, N>>>(Reference{d_in}, on1);
  } else if (is("read-unwritten")) {
    if (!allocate(N * sizeof(int)) ||
        (clean && cudaMemcpy(extra, d_in, N * sizeof(int), cudaMemcpyDeviceToDevice) != cudaSuccess))
      return false;
    readInput<<<1, N>>>(static_cast<const int*>(extra), d_out);
  } else if (is("race-read-after-write")) {
    if (clean)
      shiftLeftAfterBarrier<<<blocks, N>>>(d_in, d_out);
    else
      shiftLeft<<<blocks, N>>>(d_in, d_out);
  } else if (is("race-write-after-read")) {
    if (clean)
      readThenOverwriteAfterBarrier<<<1, N>>>(d_in, d_out);
    else
      readThenOverwrite<<<1, N>>>(d_in, d_out);
  } else if (is("race-without-syncwarp")) {
    shiftInWarp<<<1, 32>>>(d_in, d_out, clean);
  } else {
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* name = argv[1];
  int in[N], out[N * blocks] = {};
  for (int i = 0; i < N; ++i) in[i] = i + 1;
  int *d_in = nullptr, *d_out = nullptr;
  if (cudaMalloc((void**)&d_in, sizeof in) != cudaSuccess ||
      cudaMalloc((void**)&d_out, sizeof out) != cudaSuccess ||
      cudaMemcpy(d_in, in, sizeof in, cudaMemcpyHostToDevice) != cudaSuccess)
    return 3;
  void* extra = nullptr;
  size_t pitch = 0;
  if (strcmp(name, "write-into-rounding") == 0) {
    if (cudaMalloc(&extra, 250 * sizeof(int)) != cudaSuccess) return 3;
    writeIntoRounding<<<1, 1>>>(static_cast<int*>(extra));
  } else if (strcmp(name, "read-past-rounding") == 0) {
    if (cudaMalloc(&extra, 256 * sizeof(int)) != cudaSuccess) return 3;
    readPastRounding<<<1, 1>>>(static_cast<const int*>(extra), d_out);
  } else if (strcmp(name, "read-into-rounding") == 0) {
    if (cudaMalloc(&extra, 250 * sizeof(int)) != cudaSuccess ||
        cudaMemset(extra, 0, 250 * sizeof(int)) != cudaSuccess)
      return 3;
    readIntoRounding<<<1, 1>>>(static_cast<const int*>(extra), d_out);
  } else if (strcmp(name, "read-last-int") == 0) {
    if (cudaMalloc(&extra, 250 * sizeof(int)) != cudaSuccess ||
        cudaMemset(extra, 0, 250 * sizeof(int)) != cudaSuccess)
      return 3;
    readLastInt<<<1, 1>>>(static_cast<const int*>(extra), d_out);
  } else if (strcmp(name, "read-unwritten") == 0) {
    if (cudaMalloc(&extra, N * sizeof(int)) != cudaSuccess) return 3;
    readInput<<<1, N>>>(static_cast<const int*>(extra), d_out);
  } else if (strcmp(name, "read-copied") == 0 || strcmp(name, "read-memset") == 0 ||
             strcmp(name, "read-kernel-written") == 0) {
    if (cudaMalloc(&extra, N * sizeof(int)) != cudaSuccess) return 3;
    const cudaError_t e = name[5] == 'c'   ? cudaMemcpy(extra, in, sizeof in, cudaMemcpyHostToDevice)
                          : name[5] == 'm' ? cudaMemset(extra, 0, N * sizeof(int))
                                           : (writeInput<<<1, N>>>(static_cast<int*>(extra)), cudaSuccess);
    if (e != cudaSuccess) return 3;
    readInput<<<1, N>>>(static_cast<const int*>(extra), d_out);
  } else if (strcmp(name, "shared-atomics") == 0) {
    sharedAtomics<<<blocks, N>>>(d_out);
  } else if (strcmp(name, "host-pointer") == 0) {
    static int host[N];
    readInput<<<1, N>>>(host, d_out);
  } else if (strcmp(name, "write-managed-byte") == 0) {
    if (cudaMallocManaged(&extra, 100) != cudaSuccess) return 3;
    writeManagedByte<<<1, 1>>>(static_cast<char*>(extra));
  } else if (strcmp(name, "host-writes-managed-byte") == 0) {
    if (cudaMallocManaged(&extra, 100) != cudaSuccess) return 3;
    static_cast<char*>(extra)[100] = 1;
    if (cudaFree(extra) != cudaSuccess) return 3;
    extra = nullptr;
  } else if (strcmp(name, "host-reads-past-managed") == 0) {
    if (cudaMallocManaged(&extra, 256) != cudaSuccess) return 3;
    out[0] = static_cast<volatile char*>(extra)[256];
    if (cudaFree(extra) != cudaSuccess) return 3;
    extra = nullptr;
  } else if (strcmp(name, "read-after-free") == 0) {
    if (cudaMalloc(&extra, 1024) != cudaSuccess || cudaFree(extra) != cudaSuccess) return 3;
    readFreed<<<1, 1>>>(Reference{static_cast<const int*>(extra)}, d_out);
    extra = nullptr;
  } else if (strcmp(name, "read-past-last-row") == 0) {
    if (cudaMallocPitch(&extra, &pitch, 100, 4) != cudaSuccess) return 3;
    readPastLastRow<<<1, 1>>>(static_cast<const char*>(extra), pitch, d_out);
  } else if (strcmp(name, "missing-barrier") == 0) {
    shiftWithoutBarrier<<<blocks, N>>>(d_in, d_out);
  } else if (strcmp(name, "unwritten-shared") == 0) {
    readUnwritten<<<1, N>>>(d_out);
  } else if (strcmp(name, "return-before-barrier") == 0) {
    returnBeforeBarrier<<<blocks, N>>>(d_in, d_out);
  } else if (strcmp(name, "return-before-barrier-twice") == 0) {
    returnBeforeBarrier<<<blocks, N>>>(d_in, d_out);
    const cudaError_t first = cudaDeviceSynchronize();
    printf("first synchronize %s\n", cudaGetErrorName(first));
    if (first != cudaSuccess) {
      // The failure lost the device's context: a fresh one, fresh memory.
      if (cudaDeviceReset() != cudaSuccess || cudaMalloc((void**)&d_in, sizeof in) != cudaSuccess ||
          cudaMalloc((void**)&d_out, sizeof out) != cudaSuccess ||
          cudaMemcpy(d_in, in, sizeof in, cudaMemcpyHostToDevice) != cudaSuccess)
        return 3;
    }
    returnBeforeBarrier<<<blocks, N>>>(d_in, d_out);
  } else if (strcmp(name, "barrier-under-condition") == 0) {
    barrierUnderCondition<<<blocks, N>>>(d_in, d_out);
  } else if (strcmp(name, "barriers-in-branches") == 0) {
    barriersInBranches<<<blocks, N>>>(d_in, d_out);
  } else if (run_access_case(name, d_in, d_out, extra)) {
  } else if (strcmp(name, "correct") == 0) {
    void* pitched = nullptr;
    if (cudaMallocManaged(&extra, 100) != cudaSuccess ||
        cudaMallocPitch(&pitched, &pitch, 100, 4) != cudaSuccess)
      return 3;
    correct<<<blocks, N>>>(d_in, d_out, static_cast<char*>(extra), static_cast<char*>(pitched), pitch);
    if (cudaDeviceSynchronize() != cudaSuccess || cudaFree(pitched) != cudaSuccess) return 3;
  } else {
    return 2;
  }
  const cudaError_t launched = cudaGetLastError();
  const cudaError_t synchronised = cudaDeviceSynchronize();
  printf("launch %s\nsynchronize %s\n", cudaGetErrorName(launched), cudaGetErrorName(synchronised));
  if (synchronised != cudaSuccess) {
    // The kernel's fault lost the device's context, its memory with it.
    if (cudaDeviceReset() != cudaSuccess) return 3;
    printf("reset\n");
    return 0;
  }
  if (cudaMemcpy(out, d_out, sizeof out, cudaMemcpyDeviceToHost) != cudaSuccess) return 3;
  if (strcmp(name, "missing-barrier") == 0)
    printf("%d of %d blocks wrong\n", wrong_blocks(out, N - 1), blocks);
  if (strcmp(name, "unwritten-shared") == 0) printf("unwritten slot holds %d\n", out[0]);
  if (cudaFree(extra) != cudaSuccess || cudaFree(d_in) != cudaSuccess || cudaFree(d_out) != cudaSuccess)
    return 3;
  printf("freed\n");
  return 0;
}
