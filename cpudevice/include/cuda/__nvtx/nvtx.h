// Where CCCL opens an NVTX range, at the start of each of Thrust's
// algorithms, the CPU device puts the algorithm in the default stream's
// order: as on a GPU, it runs after the work issued before it on the
// default stream (and so, with the legacy default stream, on the blocking
// streams), such as a kernel that filled its input. The CPU device has no
// NVTX: no range is recorded.
#ifndef _CUDA___NVTX_NVTX_H
#define _CUDA___NVTX_NVTX_H

#include <cpudevice/thrust_order.h>

#define _CCCL_HAS_NVTX3() 0
#define _CCCL_NVTX_RANGE_SCOPE_IF(condition, name) \
  ::cpudevice::thrust_order::Algorithm cpudevice_thrust_algorithm
#define _CCCL_NVTX_RANGE_SCOPE(name) _CCCL_NVTX_RANGE_SCOPE_IF(true, name)

#endif  // _CUDA___NVTX_NVTX_H
