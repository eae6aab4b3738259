// transpose: how fast a 448 x 448 matrix of floats moves through device
// memory. A plain copy sets the yardstick; three transposes follow, each
// improving one access pattern of the one before: naive (scattered writes),
// coalesced (through a shared-memory tile), and without shared-memory bank
// conflicts (a tile one column wider). Each kernel is timed as one launch that
// repeats the whole move 200 times, reported in GB/s (2^30 bytes) with the
// time of one repetition, and checked exactly against the host.
//
//   transpose
//
// Arguments are ignored; the last line is PASSED or FAILED.
#include <cstdio>
#include <cstdlib>

#include <cuda_runtime.h>

#include "cutil.h"
#include "safe_call.h"

constexpr int MATRIX_WIDTH = 448;   // columns
constexpr int MATRIX_HEIGHT = 448;  // rows
constexpr int TILE_SIZE = 32;       // a block moves one 32 x 32 tile, one thread per element
constexpr int TIMED_REPS = 200;     // repetitions inside the timed launch

// reference = input transposed: element (row y, column x) of the height x
// width input lands at row x, column y of the width x height reference.
void computeTransposeGold(float* reference, const float* input, int width, int height) {
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) reference[x * height + y] = input[y * width + x];
}

// The kernels. Each repeats its whole move reps times within one launch, so
// that one pair of events times many moves. The repetition loops reach global
// memory through volatile pointers: every repetition must load and store
// again, and no compiler may merge the repetitions or lift an access out of
// the loop, although each one moves the same values.

// output = input, element by element: the traffic of a transpose without the
// transposition. height is not needed.
__global__ void copy(float* output, float* input, int width, [[maybe_unused]] int height, int reps) {
  int bx = blockIdx.x, by = blockIdx.y, tx = threadIdx.x, ty = threadIdx.y;
  int x = bx * TILE_SIZE + tx;
  int y = by * TILE_SIZE + ty;
  int i = x + width * y;
  volatile float* out = output;  // volatile: a real load and store in every repetition
  const volatile float* in = input;
  for (int r = 0; r < reps; r++) out[i] = in[i];
}

// output = input transposed, straight from global memory: a warp reads 32
// consecutive floats of a row and writes them down a column, height apart.
__global__ void transposeNaive(float* output, float* input, int width, int height, int reps) {
  int bx = blockIdx.x, by = blockIdx.y, tx = threadIdx.x, ty = threadIdx.y;
  int x = bx * TILE_SIZE + tx;
  int y = by * TILE_SIZE + ty;
  int i_in = x + width * y;
  int i_out = y + height * x;
  volatile float* out = output;  // volatile: a real load and store in every repetition
  const volatile float* in = input;
  for (int r = 0; r < reps; r++) out[i_out] = in[i_in];
}

// output = input transposed through a shared tile: a warp reads a row of the
// input tile and writes a row of the output tile, so both global accesses are
// consecutive; the tile's columns are read with 32-way bank conflicts.
// expect: thread loops
__global__ void transposeCoalesced(float* output, float* input, int width, int height, int reps) {
  __shared__ float tile[TILE_SIZE][TILE_SIZE];
  int bx = blockIdx.x, by = blockIdx.y, tx = threadIdx.x, ty = threadIdx.y;
  int i_in = (bx * TILE_SIZE + tx) + (by * TILE_SIZE + ty) * width;
  // The block's tile lands with the block indices swapped; tx stays the fast axis.
  int i_out = (by * TILE_SIZE + tx) + (bx * TILE_SIZE + ty) * height;
  volatile float* out = output;  // volatile: a real load and store in every repetition
  const volatile float* in = input;
  for (int r = 0; r < reps; r++) {
    tile[ty][tx] = in[i_in];
    __syncthreads();  // the whole tile is stored before any thread reads a column of it
    out[i_out] = tile[tx][ty];
    // A closing barrier: the next repetition stores the same values, but
    // without it those stores race with slower warps' reads of this one, and
    // the time would count overlapping repetitions instead of whole moves.
    __syncthreads();  // every column is read before the next repetition stores the tile
  }
}

// As transposeCoalesced, on a tile one column wider: a column of the tile
// then lies in 32 different banks, and a warp reads it without conflicts.
// The extra column is never used.
// expect: thread loops
__global__ void transposeNoBankConflicts(float* output, float* input, int width, int height, int reps) {
  __shared__ float tile[TILE_SIZE][TILE_SIZE + 1];
  int bx = blockIdx.x, by = blockIdx.y, tx = threadIdx.x, ty = threadIdx.y;
  int i_in = (bx * TILE_SIZE + tx) + (by * TILE_SIZE + ty) * width;
  // The block's tile lands with the block indices swapped; tx stays the fast axis.
  int i_out = (by * TILE_SIZE + tx) + (bx * TILE_SIZE + ty) * height;
  volatile float* out = output;  // volatile: a real load and store in every repetition
  const volatile float* in = input;
  for (int r = 0; r < reps; r++) {
    tile[ty][tx] = in[i_in];
    __syncthreads();  // the whole tile is stored before any thread reads a column of it
    out[i_out] = tile[tx][ty];
    __syncthreads();  // every column is read before the next repetition stores the tile (see above)
  }
}

// The kernels in the order of the run, with the label each is reported under.
struct TransposeKernel {
  void (*kernel)(float* output, float* input, int width, int height, int reps);
  const char* label;
};

const TransposeKernel kernels[] = {
    {copy, "simple copy       "},
    {transposeNaive, "naive             "},
    {transposeCoalesced, "coalesced         "},
    {transposeNoBankConflicts, "optimized         "},
};

// Returns when width and height are whole multiples of the tile, which the
// kernels rely on; otherwise says so and ends the program (status 0, after the
// exit prompt unless the command line holds -noprompt).
void checkSize(int width, int height, int argc, char** argv) {
  if (width % TILE_SIZE == 0 && height % TILE_SIZE == 0) return;
  printf("\nMatrix size must be integral multiple of tile size\nExiting...\n\n");
  printf("FAILED\n\n");
  cudaDeviceReset();
  __cutilExit(argc, argv);
}

// One host matrix of the given size; without one the program stops here.
float* allocHostMatrix(int bytes, const char* what) {
  float* p = (float*)malloc(bytes);
  if (p == NULL) {
    fprintf(stderr, "transpose: malloc of %d bytes for the %s failed: out of host memory\n", bytes, what);
    exit(1);
  }
  return p;
}

int main(int argc, char** argv) {
  checkSize(MATRIX_WIDTH, MATRIX_HEIGHT, argc, argv);

  dim3 threads(TILE_SIZE, TILE_SIZE, 1);
  dim3 grid(MATRIX_WIDTH / TILE_SIZE, MATRIX_HEIGHT / TILE_SIZE, 1);

  const int mem_size = (int)sizeof(float) * MATRIX_WIDTH * MATRIX_HEIGHT;
  const unsigned elements = MATRIX_WIDTH * MATRIX_HEIGHT;
  float* h_idata = allocHostMatrix(mem_size, "host input");
  float* h_odata = allocHostMatrix(mem_size, "host output");
  float* h_reference = allocHostMatrix(mem_size, "host reference");

  float *d_idata, *d_odata;
  cudaSafeCall(cudaMalloc((void**)&d_idata, mem_size));
  cudaSafeCall(cudaMalloc((void**)&d_odata, mem_size));

  // Distinct values, all exact in single precision: a misplaced element shows.
  for (unsigned i = 0; i < elements; i++) h_idata[i] = (float)i;
  cudaSafeCall(cudaMemcpy(d_idata, h_idata, mem_size, cudaMemcpyHostToDevice));

  computeTransposeGold(h_reference, h_idata, MATRIX_WIDTH, MATRIX_HEIGHT);

  printf("\nMatrix size: %dx%d (%dx%d tiles), tile size: %dx%d, block size: %dx%d\n\n", MATRIX_WIDTH,
         MATRIX_HEIGHT, MATRIX_WIDTH / TILE_SIZE, MATRIX_HEIGHT / TILE_SIZE, TILE_SIZE, TILE_SIZE, TILE_SIZE,
         TILE_SIZE);

  cudaEvent_t start, stop;
  cudaSafeCall(cudaEventCreate(&start));
  cudaSafeCall(cudaEventCreate(&stop));

  bool success = true;
  for (const TransposeKernel& k : kernels) {
    // copy leaves the matrix as it is; the others transpose it.
    const float* expected = k.kernel == copy ? h_idata : h_reference;

    // Once untimed, then one timed launch of TIMED_REPS repetitions.
    k.kernel<<<grid, threads>>>(d_odata, d_idata, MATRIX_WIDTH, MATRIX_HEIGHT, 1);
    cudaSafeCall(cudaEventRecord(start, 0));
    k.kernel<<<grid, threads>>>(d_odata, d_idata, MATRIX_WIDTH, MATRIX_HEIGHT, TIMED_REPS);
    cudaSafeCall(cudaEventRecord(stop, 0));
    cudaSafeCall(cudaEventSynchronize(stop));
    float elapsed;
    cudaSafeCall(cudaEventElapsedTime(&elapsed, start, stop));

    cudaSafeCall(cudaMemcpy(h_odata, d_odata, mem_size, cudaMemcpyDeviceToHost));
    if (cutComparef(expected, h_odata, elements) == 0) {
      printf("*** %s kernel FAILED ***\n", k.label);
      success = false;
    }

    // Every repetition reads and writes each element once; ms become s.
    float rep_ms = elapsed / (float)TIMED_REPS;
    float throughput = (float)mem_size * 2000.0f / 1073741824.0f / rep_ms;
    printf("transpose-Inner-%s, Throughput = %9.4f GB/s, Time = %.5f s, Size = %u fp32 elements\n", k.label,
           throughput, rep_ms / 1000.0f, elements);
  }

  printf("\n%s\n\n", success ? "PASSED" : "FAILED");

  free(h_idata);
  free(h_odata);
  free(h_reference);
  cudaSafeCall(cudaFree(d_idata));
  cudaSafeCall(cudaFree(d_odata));
  cudaSafeCall(cudaEventDestroy(start));
  cudaSafeCall(cudaEventDestroy(stop));

  cudaDeviceReset();
  return 0;
}
