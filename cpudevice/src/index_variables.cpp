// The built-in index variables of device code. Each worker thread has its
// own: the scheduler sets the grid's and the block's, the barrier and the
// loop over a block's threads set threadIdx.
#include <cpudevice/device_api.h>

thread_local constinit uint3 threadIdx{0, 0, 0};
thread_local constinit uint3 blockIdx{0, 0, 0};
thread_local constinit dim3 blockDim{1, 1, 1};
thread_local constinit dim3 gridDim{1, 1, 1};
