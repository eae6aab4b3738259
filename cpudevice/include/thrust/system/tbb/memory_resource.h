// The memory of Thrust's device system on the CPU device (the TBB system,
// see cuda/std/__cccl/compiler.h): device memory from cudaMalloc, so that
// a thrust::device_vector's elements are device memory to copies, kernels,
// cudaPointerGetAttributes and the checking mode; universal memory from
// cudaMallocManaged. Allocating waits for nothing, freeing is cudaFree's.
#pragma once

#include <thrust/detail/config.h>

#include <cuda_runtime_api.h>
#include <thrust/mr/fancy_pointer_resource.h>
#include <thrust/mr/memory_resource.h>
#include <thrust/system/detail/bad_alloc.h>
#include <thrust/system/tbb/pointer.h>

THRUST_NAMESPACE_BEGIN
namespace system::tbb {
namespace detail {

template <bool Managed>
class cpudevice_memory_resource final : public thrust::mr::memory_resource<> {
 public:
  void* do_allocate(std::size_t bytes, std::size_t = THRUST_MR_DEFAULT_ALIGNMENT) override {
    void* p = nullptr;
    const cudaError_t status = Managed ? cudaMallocManaged(&p, bytes) : cudaMalloc(&p, bytes);
    if (status != cudaSuccess) {
      cudaGetLastError();  // as Thrust's CUDA system: the failure is the exception's
      throw thrust::system::detail::bad_alloc(cudaGetErrorString(status));
    }
    return p;
  }
  void do_deallocate(void* p, std::size_t, std::size_t) override { cudaFree(p); }
};

using native_resource =
    thrust::mr::fancy_pointer_resource<cpudevice_memory_resource<false>, thrust::tbb::pointer<void>>;
using universal_native_resource =
    thrust::mr::fancy_pointer_resource<cpudevice_memory_resource<true>, thrust::tbb::universal_pointer<void>>;

}  // namespace detail

using memory_resource = detail::native_resource;
using universal_memory_resource = detail::universal_native_resource;
using universal_host_pinned_memory_resource = universal_memory_resource;

}  // namespace system::tbb
THRUST_NAMESPACE_END
