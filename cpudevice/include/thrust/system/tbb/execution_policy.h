// Thrust's TBB system is the CPU device's device system: with its policies,
// those of Thrust's CUDA system (thrust::cuda::par...), which programs
// written for CUDA name after including <thrust/execution_policy.h>.
#pragma once

#include_next <thrust/system/tbb/execution_policy.h>

#include <thrust/system/cuda/execution_policy.h>
