// A launch whose >>> comes from a macro and whose <<< does not.
#pragma once
// clang-format off
#define EMPTY_CONFIG 1, 1>>>

__global__ void emptyKernel() {}

inline void launchEmpty() { emptyKernel<<<EMPTY_CONFIG(); }
// clang-format on
