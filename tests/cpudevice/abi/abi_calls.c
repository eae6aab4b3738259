/* Host code with no kernels of its own, as a C or C++ program compiled by
   gcc or g++ against either header set would be: it calls the runtime,
   cuBLAS (the handle interface) and cuRAND through their C API, linked with
   the CPU device's libraries, and prints one line for each check that fails
   and "ok" when none does. Valid C99 and C++11 alike. */
#include <stdio.h>
#include <string.h>

#include <cublas_v2.h>
#include <cuda_runtime_api.h>
#include <curand.h>

/* Runs three groups of API calls in turn, for the runtime, cuBLAS and cuRAND, and compares
   statuses and results with the values they must have. The checks end in expect, which prints a
   mismatch and adds to the shared failures count without stopping, so one run can report several.
   main turns that count into the last line and the exit status. Each group creates the buffers,
   streams, handles or generators it uses and releases them itself, so none relies on objects of
   another. */
static int failures = 0;

static void expect(int ok, const char* what, long long got) {
  if (!ok) {
    printf("failed: %s (got %lld)\n", what, got);
    ++failures;
  }
}
/* Both sides arrive widened to long long, so enums, sizes and whole-number floats share one
   comparison: 23.0f from a matrix arrives as 23. */
static void expect_equal(long long got, long long expected, const char* what) {
  expect(got == expected, what, got);
}
/* Each call is made once, its result compared. */
#define EXPECT_EQ(expr, expected) expect_equal((long long)(expr), (long long)(expected), #expr " == " #expected)

static void runtime_calls(void) {
  int count = 0;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  expect(count >= 1, "a device", count);

  struct cudaDeviceProp prop;
  /* Cleared first, so a field the query leaves unset reads as zero and fails the checks for a
     name, a warp size or a memory size. */
  memset(&prop, 0, sizeof prop);
  EXPECT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
  expect(prop.name[0] != '\0', "the device has a name", 0);
  EXPECT_EQ(prop.warpSize, 32);
  expect(prop.major >= 1, "a compute capability", prop.major);
  expect(prop.multiProcessorCount >= 1, "multiprocessors", prop.multiProcessorCount);
  expect(prop.totalGlobalMem > 0, "global memory", (long long)prop.totalGlobalMem);
  EXPECT_EQ(prop.maxThreadsDim[2], 64);
  int value = 0;
  EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrMaxThreadsPerBlock, 0), cudaSuccess);
  EXPECT_EQ(value, prop.maxThreadsPerBlock);
  EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
  EXPECT_EQ(value, prop.multiProcessorCount);
  EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrUnifiedAddressing, 0), cudaSuccess);
  EXPECT_EQ(value, prop.unifiedAddressing);

  /* Copies there and back, a fill, on the default stream and on one of its own. */
  int host[64], back[64];
  /* The values run 1, 4, 7 up to 190 and none is zero, so neither a cleared back nor a zeroed
     device block can pass for them. */
  for (int i = 0; i < 64; ++i) host[i] = i * 3 + 1;
  void* device = NULL;
  EXPECT_EQ(cudaMalloc(&device, sizeof host), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(device, host, sizeof host, cudaMemcpyHostToDevice), cudaSuccess);
  memset(back, 0, sizeof back);
  EXPECT_EQ(cudaMemcpy(back, device, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(memcmp(host, back, sizeof host), 0);
  /* Wipes the first copy from the device; otherwise the comparison after the asynchronous copy
     would pass even if that copy moved nothing. */
  EXPECT_EQ(cudaMemset(device, 0, sizeof host), cudaSuccess);
  cudaStream_t stream = NULL;
  EXPECT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t start = NULL, end = NULL;
  EXPECT_EQ(cudaEventCreate(&start), cudaSuccess);
  EXPECT_EQ(cudaEventCreate(&end), cudaSuccess);
  /* The two events bracket the copy on one stream. The synchronize must come before the elapsed
     time is asked for, since events still pending would give cudaErrorNotReady instead of a time. */
  EXPECT_EQ(cudaEventRecord(start, stream), cudaSuccess);
  EXPECT_EQ(cudaMemcpyAsync(device, host, sizeof host, cudaMemcpyHostToDevice, stream), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(end, stream), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  /* Starts negative, so a call that does not write it fails the check. */
  float ms = -1;
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, end), cudaSuccess);
  expect(ms >= 0, "an elapsed time", (long long)ms);
  memset(back, 0, sizeof back);
  EXPECT_EQ(cudaMemcpy(back, device, sizeof back, cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(memcmp(host, back, sizeof host), 0);
  struct cudaPointerAttributes attributes;
  EXPECT_EQ(cudaPointerGetAttributes(&attributes, device), cudaSuccess);
  EXPECT_EQ(attributes.type, cudaMemoryTypeDevice);
  EXPECT_EQ(attributes.device, 0);
  expect(attributes.devicePointer == device, "the device pointer", 0);

  /* A box of a pitched 3-D block, through the 3-D copy's own structure. */
  struct cudaPitchedPtr block;
  /* The extent's width is in bytes: with 4-byte ints, 16 bytes by 4 rows by 4 slices is 64 ints,
     all of host. The block's own pitch may be wider than 16, so both copies take it from block. */
  EXPECT_EQ(cudaMalloc3D(&block, make_cudaExtent(4 * sizeof(int), 4, 4)), cudaSuccess);
  struct cudaMemcpy3DParms there;
  /* Zeroing leaves the array members null and the positions at the origin, so the pitched pointers
     alone name the two ends. */
  memset(&there, 0, sizeof there);
  /* Host memory is described as tightly packed: a pitch of 16 bytes and 4 rows put slice z at byte
     z * 64, so int (x, y, z) is host[z * 16 + y * 4 + x]. */
  there.srcPtr = make_cudaPitchedPtr(host, 4 * sizeof(int), 4 * sizeof(int), 4);
  there.dstPtr = block;
  there.extent = make_cudaExtent(4 * sizeof(int), 4, 4);
  there.kind = cudaMemcpyHostToDevice;
  EXPECT_EQ(cudaMemcpy3D(&there), cudaSuccess);
  /* The copied structure keeps the extent and the zero positions; only the two ends and the
     direction change. */
  struct cudaMemcpy3DParms back_again = there;
  back_again.srcPtr = block;
  back_again.dstPtr = make_cudaPitchedPtr(back, 4 * sizeof(int), 4 * sizeof(int), 4);
  back_again.kind = cudaMemcpyDeviceToHost;
  memset(back, 0, sizeof back);
  EXPECT_EQ(cudaMemcpy3D(&back_again), cudaSuccess);
  EXPECT_EQ(memcmp(host, back, sizeof host), 0);
  EXPECT_EQ(cudaFree(block.ptr), cudaSuccess);

  /* Errors come back as CUDA numbers them, with their names. */
  EXPECT_EQ(cudaSetDevice(count + 7), cudaErrorInvalidDevice);
  /* The first read returns the stored error and resets it, so the second finds success. */
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(strcmp(cudaGetErrorName(cudaErrorInvalidDevice), "cudaErrorInvalidDevice"), 0);
  /* Pointers and size are valid here, which leaves the direction as the reason to refuse. */
  EXPECT_EQ(cudaMemcpy(back, device, sizeof back, (enum cudaMemcpyKind)77), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaFree(host), cudaErrorInvalidValue);
  /* No kernel is at this address; the launch's dim3 arguments pass by value. */
  dim3 grid = {2, 1, 1}, threads = {32, 1, 1};
  /* The address is that of an ordinary variable, not registered as a kernel, so the launch has
     nothing to run and must report it. */
  EXPECT_EQ(cudaLaunchKernel((const void*)&failures, grid, threads, NULL, 0, 0), cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(cudaStreamQuery(stream), cudaSuccess);
  (void)cudaGetLastError();

  EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(end), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  EXPECT_EQ(cudaFree(device), cudaSuccess);
}

static void cublas_calls(void) {
  cublasHandle_t handle = NULL;
  EXPECT_EQ(cublasCreate(&handle), CUBLAS_STATUS_SUCCESS);
  /* C = A B, 2 x 2, column-major. */
  const float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  float c[4] = {0, 0, 0, 0};
  float *da = NULL, *db = NULL, *dc = NULL;
  EXPECT_EQ(cudaMalloc((void**)&da, sizeof a), cudaSuccess);
  EXPECT_EQ(cudaMalloc((void**)&db, sizeof b), cudaSuccess);
  EXPECT_EQ(cudaMalloc((void**)&dc, sizeof c), cudaSuccess);
  EXPECT_EQ(cublasSetMatrix(2, 2, sizeof(float), a, 2, da, 2), CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasSetMatrix(2, 2, sizeof(float), b, 2, db, 2), CUBLAS_STATUS_SUCCESS);
  /* Passed by address, which fits a new handle's default of reading scalars from host memory. With
     beta zero the product does not read dc, which has not been filled yet. */
  const float one = 1, zero = 0;
  EXPECT_EQ(cublasSgemm(handle, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &one, da, 2, db, 2, &zero, dc, 2),
            CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasGetMatrix(2, 2, sizeof(float), dc, 2, c, 2), CUBLAS_STATUS_SUCCESS);
  /* Entries come column by column: c[0] = 1*5 + 3*6 = 23, c[1] = 2*5 + 4*6 = 34, c[2] = 1*7 + 3*8
     = 31. */
  EXPECT_EQ(c[0], 23);
  EXPECT_EQ(c[1], 34);
  EXPECT_EQ(c[2], 31);
  EXPECT_EQ(c[3], 46);
  /* The 64-bit form, C = A^T B; sizes beyond int's range are refused. */
  EXPECT_EQ(cublasSgemm_64(handle, CUBLAS_OP_T, CUBLAS_OP_N, 2, 2, 2, &one, da, 2, db, 2, &zero, dc, 2),
            CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(cublasGetMatrix(2, 2, sizeof(float), dc, 2, c, 2), CUBLAS_STATUS_SUCCESS);
  /* With A transposed, c[0] = 1*5 + 2*6 = 17 and c[3] = 3*7 + 4*8 = 53. Both differ from the
     product before, so a call that left dc alone would be caught. */
  EXPECT_EQ(c[0], 17);
  EXPECT_EQ(c[3], 53);
  /* 2^40 rows also exceed the leading dimension 2, yet the expected status is the one for the
     size, so the range has to be checked first. */
  EXPECT_EQ(cublasSgemm_64(handle, CUBLAS_OP_N, CUBLAS_OP_N, (int64_t)1 << 40, 2, 2, &one, da, 2, db, 2, &zero,
                           dc, 2),
            CUBLAS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(cublasSgemm(handle, CUBLAS_OP_N, CUBLAS_OP_N, -1, 2, 2, &one, da, 2, db, 2, &zero, dc, 2),
            CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasSgemm(handle, (cublasOperation_t)9, CUBLAS_OP_N, 2, 2, 2, &one, da, 2, db, 2, &zero, dc, 2),
            CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(strcmp(cublasGetStatusName(CUBLAS_STATUS_INVALID_VALUE), "CUBLAS_STATUS_INVALID_VALUE"), 0);
  int version = 0;
  EXPECT_EQ(cublasGetVersion(handle, &version), CUBLAS_STATUS_SUCCESS);
  expect(version > 0, "a version", version);
  EXPECT_EQ(cublasDestroy(handle), CUBLAS_STATUS_SUCCESS);
  /* The buffers belong to the runtime, not to the handle, so they outlive cublasDestroy and are
     freed here. */
  cudaFree(da);
  cudaFree(db);
  cudaFree(dc);
}

static void curand_calls(void) {
  curandGenerator_t generator = NULL;
  EXPECT_EQ(curandCreateGeneratorHost(&generator, CURAND_RNG_PSEUDO_XORWOW), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(curandSetGeneratorOrdering(generator, CURAND_ORDERING_PSEUDO_LEGACY), CURAND_STATUS_SUCCESS);
  /* A quasi-random ordering does not fit a pseudo-random generator, and the refusal must not
     disturb the numbers compared next. */
  EXPECT_EQ(curandSetGeneratorOrdering(generator, CURAND_ORDERING_QUASI_DEFAULT), CURAND_STATUS_OUT_OF_RANGE);
  /* cuRAND's own first numbers for XORWOW's default seed. */
  unsigned int numbers[2] = {0, 0};
  EXPECT_EQ(curandGenerate(generator, numbers, 2), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(numbers[0], 3179217846u);
  EXPECT_EQ(numbers[1], 3955638199u);
  float uniform[8];
  EXPECT_EQ(curandGenerateUniform(generator, uniform, 8), CURAND_STATUS_SUCCESS);
  /* Zero is excluded and one allowed. The message gets the index, as a fraction cast to long long
     would show 0. */
  for (int i = 0; i < 8; ++i) expect(uniform[i] > 0 && uniform[i] <= 1, "a uniform in (0, 1]", i);
  /* Normals are made in pairs from pseudo-random numbers, so the odd count 3 is refused. */
  EXPECT_EQ(curandGenerateNormal(generator, uniform, 3, 0, 1), CURAND_STATUS_LENGTH_NOT_MULTIPLE);
  EXPECT_EQ(curandDestroyGenerator(generator), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(curandCreateGeneratorHost(&generator, (curandRngType_t)5), CURAND_STATUS_TYPE_ERROR);
  /* And MRG32k3a's, from the published initial words of seed 0. */
  EXPECT_EQ(curandCreateGeneratorHost(&generator, CURAND_RNG_PSEUDO_MRG32K3A), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(curandSetGeneratorOrdering(generator, CURAND_ORDERING_PSEUDO_SEEDED), CURAND_STATUS_OUT_OF_RANGE);
  EXPECT_EQ(curandGenerate(generator, numbers, 2), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(numbers[0], 545508615u);
  EXPECT_EQ(numbers[1], 341016064u);
  EXPECT_EQ(curandDestroyGenerator(generator), CURAND_STATUS_SUCCESS);
}

int main(void) {
  runtime_calls();
  cublas_calls();
  curand_calls();
  if (failures == 0) printf("ok\n");
  return failures == 0 ? 0 : 1;
}
