// The runtime-call check shared by the programs of this collection.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <cuda_runtime.h>

// Ends the program with status 255 when a runtime call has failed, naming
// the source file and line of the call. Use it through cudaSafeCall(call).
inline void __cudaSafeCall(cudaError_t err, const char* file, const int line) {
  if (err != cudaSuccess) {
    fprintf(stderr, "%s(%i) : cudaSafeCall() Runtime API error %d: %s.\n", file, line, static_cast<int>(err),
            cudaGetErrorString(err));
    exit(-1);
  }
}

#define cudaSafeCall(err) __cudaSafeCall(err, __FILE__, __LINE__)
