// What the legacy cuBLAS (cublas.cpp) and the handle interface
// (cublas_v2.cpp) share: the extents of operands and OpenBLAS's threads.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>

#include <cuda_runtime_api.h>

namespace cpudevice::detail {

// Bytes from the first element of a rows x cols column-major matrix to the
// end of its last element; nothing when rows or cols is 0; no value when the
// count does not fit in 64 bits.
inline std::optional<std::uint64_t> span_bytes(int rows, int cols, int ld, int elemSize) {
  if (rows == 0 || cols == 0) return 0;
  const std::uint64_t elements = std::uint64_t(cols - 1) * std::uint64_t(ld) + std::uint64_t(rows);
  std::uint64_t bytes;
  if (__builtin_mul_overflow(elements, std::uint64_t(elemSize), &bytes)) return std::nullopt;
  return bytes;
}

// The same for n elements, every inc-th (an increment of 0 reads one
// element n times). A negative increment walks the same memory from its far
// end, so the span starts at the pointer either way.
inline std::optional<std::uint64_t> vector_bytes(int n, int inc, int elemSize) {
  if (n <= 0) return 0;
  const std::uint64_t step = inc < 0 ? std::uint64_t(-std::int64_t(inc)) : std::uint64_t(inc);
  const std::uint64_t elements = std::uint64_t(n - 1) * step + 1;  // below 2^62
  std::uint64_t bytes;
  if (__builtin_mul_overflow(elements, std::uint64_t(elemSize), &bytes)) return std::nullopt;
  return bytes;
}

// cublas_v2.cpp: whether a handle from cublasCreate lives; copies then take
// any device memory of the current device.
bool any_handle_alive();

// cublas_v2.cpp: orders work of the library after the work issued before it
// to the device on `stream` (and what the default stream's order adds).
void wait_for_stream(int device_index, cudaStream_t stream);

// openblas_threads.cpp: OpenBLAS runs on as many threads as the CPU device
// has workers, unless the user chose OpenBLAS's own count; once per process.
// False, said on standard error, when the address space limit leaves no
// room for OpenBLAS's work (the library then fails to start with
// CUBLAS_STATUS_ALLOC_FAILED).
bool use_the_devices_threads();

}  // namespace cpudevice::detail
