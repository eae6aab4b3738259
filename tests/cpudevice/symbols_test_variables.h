// Device variables of a header, which the translation of the file that
// includes it registers too.
#pragma once

#include <cuda_runtime.h>

static __device__ int from_header[5];

namespace named {
inline namespace versioned {
__constant__ short in_inline_namespace[3];
}
}  // namespace named
