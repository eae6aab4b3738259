// CubDebug(e): gives back `e`, or the runtime's last error when `e` is
// cudaSuccess (taking the last error either way, so that it does not leak
// into later calls); with CUB_STDERR (or DEBUG, _DEBUG) a failure is also
// said on standard error with the file and line. CubDebugExit(e) ends the
// program on a failure.
#pragma once

#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>

#if (defined(DEBUG) || defined(_DEBUG)) && !defined(CUB_STDERR)
#define CUB_STDERR
#endif

namespace cub {

inline cudaError_t Debug(cudaError_t error, const char* filename, int line) {
  const cudaError_t last_error = cudaGetLastError();
  if (error == cudaSuccess && last_error != cudaSuccess) error = last_error;
#ifdef CUB_STDERR
  if (error != cudaSuccess) {
    std::fprintf(stderr, "CUDA error %d [%s, %d]: %s\n", static_cast<int>(error), filename, line,
                 cudaGetErrorString(error));
    std::fflush(stderr);
  }
#else
  (void)filename;
  (void)line;
#endif
  return error;
}

}  // namespace cub

#ifndef CubDebug
#define CubDebug(e) ::cub::Debug(static_cast<cudaError_t>(e), __FILE__, __LINE__)
#endif

#ifndef CubDebugExit
#define CubDebugExit(e) \
  if (::cub::Debug(static_cast<cudaError_t>(e), __FILE__, __LINE__)) { std::exit(1); }
#endif
