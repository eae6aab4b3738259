// Kernels whose shared-memory races hang on whether a barrier runs, for
// racecheck on both paths: this file is built into thread loops and, a copy
// of it translated with --fibers, on fibers. `race_paths_probe CASE` runs the
// case's kernel with its race, `CASE:clean` with the barrier that orders it.
#include <cstdio>
#include <cstring>

constexpr int N = 64;

// A barrier under a uniform condition: when it does not run, the read of a
// neighbour's slot races with the neighbour's write.
// expect: thread loops
__global__ void shiftIfSynced(const int* in, int* out, bool sync) {
  __shared__ int tile[N];
  const int t = threadIdx.x;
  tile[t] = in[t];  // race: skipped-barrier
  if (sync) __syncthreads();
  out[t] = tile[(t + 1) % N];  // race: skipped-barrier
}

// A loop whose closing barrier is missing: the read of one round races with
// the write of the next.
// expect: thread loops
__global__ void passAlong(const int* in, int* out, int rounds, bool close) {
  __shared__ int tile[N];
  const int t = threadIdx.x;
  int v = in[t];
  for (int r = 0; r < rounds; ++r) {
    tile[t] = v;  // race: loop-without-closing-barrier
    __syncthreads();
    v = tile[(t + 1) % N];  // race: loop-without-closing-barrier
    if (close) __syncthreads();
  }
  out[t] = v;
}

// A loop of barriers that runs no round: nothing orders the write and the read.
// expect: thread loops
__global__ void shiftAfterBarriers(const int* in, int* out, int barriers) {
  __shared__ int tile[N];
  const int t = threadIdx.x;
  tile[t] = in[t];  // race: zero-round-loop
  for (int b = 0; b < barriers; ++b) __syncthreads();
  out[t] = tile[(t + 1) % N];  // race: zero-round-loop
}

// A barrier in the branch not taken of a uniform if, the taken one without.
// expect: thread loops
__global__ void shiftInBranch(const int* in, int* out, int mode) {
  __shared__ int tile[N];
  const int t = threadIdx.x;
  tile[t] = in[t];  // race: barrier-in-other-branch
  if (mode == 0) {
    __syncthreads();
  } else {
    out[t] = 0;
  }
  out[t] += tile[(t + 1) % N];  // race: barrier-in-other-branch
}

// Each thread keeps to its own slot: split by barriers that may not run,
// and no race however few run.
// expect: thread loops
__global__ void ownSlots(const int* in, int* out, bool sync, int rounds) {
  __shared__ int tile[N];
  const int t = threadIdx.x;
  tile[t] = in[t];
  if (sync) __syncthreads();
  for (int r = 0; r < rounds; ++r) {
    tile[t] += r;
    __syncthreads();
    tile[t] *= 2;
  }
  out[t] = tile[t];
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: race_paths_probe CASE[:clean]\n");
    return 2;
  }
  const char* colon = std::strchr(argv[1], ':');
  const bool clean = colon != nullptr && std::strcmp(colon, ":clean") == 0;
  const std::size_t length =
      colon == nullptr ? std::strlen(argv[1]) : static_cast<std::size_t>(colon - argv[1]);
  auto is = [&](const char* name) {
    return std::strlen(name) == length && std::strncmp(argv[1], name, length) == 0;
  };
  int host[N];
  for (int i = 0; i < N; ++i) host[i] = i + 1;
  int *in = nullptr, *out = nullptr;
  cudaMalloc(&in, sizeof host);
  cudaMalloc(&out, sizeof host);
  cudaMemcpy(in, host, sizeof host, cudaMemcpyHostToDevice);
  cudaMemset(out, 0, sizeof host);
  if (is("skipped-barrier")) {
    shiftIfSynced<<<1, N>>>(in, out, clean);
  } else if (is("loop-without-closing-barrier")) {
    passAlong<<<1, N>>>(in, out, 3, clean);
  } else if (is("zero-round-loop")) {
    shiftAfterBarriers<<<1, N>>>(in, out, clean ? 1 : 0);
  } else if (is("barrier-in-other-branch")) {
    shiftInBranch<<<1, N>>>(in, out, clean ? 0 : 1);
  } else if (is("own-slots")) {
    ownSlots<<<1, N>>>(in, out, clean, 3);
  } else {
    std::fprintf(stderr, "race_paths_probe: no case %s\n", argv[1]);
    return 2;
  }
  std::printf("synchronize %s\n", cudaGetErrorName(cudaDeviceSynchronize()));
  cudaFree(in);
  cudaFree(out);
  return 0;
}
