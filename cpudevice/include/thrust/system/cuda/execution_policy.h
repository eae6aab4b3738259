// Thrust's CUDA execution policies on the CPU device: thrust::cuda::par,
// thrust::cuda::par_nosync and their .on(stream) run the algorithms on the
// host's cores through Thrust's TBB system, the CPU device's device system
// (see cuda/std/__cccl/compiler.h), over device memory. An algorithm runs
// after the work issued before it on the default stream (cuda/__nvtx/nvtx.h)
// and, given a stream, after the work issued on that stream before the
// policy is made, as thrust::cuda::par.on(stream) in the call itself is.
// The algorithms are synchronous, as CUDA's are: done when they return, for
// par_nosync too.
#pragma once

#include <thrust/detail/config.h>

#include <cpudevice/thrust_order.h>
#include <cuda_runtime_api.h>
#include <thrust/detail/allocator_aware_execution_policy.h>
#include <thrust/system/tbb/execution_policy.h>

THRUST_NAMESPACE_BEGIN
namespace system::cuda {
namespace detail {

using thrust::system::tbb::detail::tag;

// A policy bound to a stream.
struct execute_on_stream : thrust::system::tbb::detail::execution_policy<execute_on_stream> {
  execute_on_stream() = default;
  explicit execute_on_stream(cudaStream_t s) : stream_(s) {}
  cudaStream_t stream() const { return stream_; }

 private:
  cudaStream_t stream_ = nullptr;
};

template <bool Sync>
struct par_t
    : thrust::system::tbb::detail::execution_policy<par_t<Sync>>,
      thrust::detail::allocator_aware_execution_policy<thrust::system::tbb::detail::execution_policy> {
  constexpr par_t() = default;
  execute_on_stream on(cudaStream_t stream) const {
    cpudevice::thrust_order::follow_stream(stream);
    return execute_on_stream(stream);
  }
};

}  // namespace detail

using detail::tag;
template <typename Derived>
using execution_policy = thrust::system::tbb::detail::execution_policy<Derived>;
using detail::execute_on_stream;
inline constexpr detail::par_t<true> par;
inline constexpr detail::par_t<false> par_nosync;

}  // namespace system::cuda

namespace cuda_cub = system::cuda;
namespace cuda = system::cuda;
THRUST_NAMESPACE_END
