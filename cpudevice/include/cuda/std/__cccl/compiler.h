// libcu++ and Thrust (the CCCL headers of PyPI's cuda-cccl, found after the
// CPU device's own folder) compiled for the host. cpudevice-cc defines
// __CUDACC__ for the host compiler, as nvcc does for CUDA sources; CCCL
// would take it for a CUDA compiler building device code (PTX, address
// spaces, the GPU's builtins). Its compiler detection, the only place that
// reads the macro, sees a host compilation that has the CUDA runtime's
// headers, which is what the CPU device is. The macro is back for the
// program after it.
#pragma once

#include <cuda_runtime.h>

// Thrust's device system: the CPU device, whose algorithms run on the
// host's cores through Thrust's TBB system (a program asking for the CUDA
// system gets it, as that is the CPU device here; OMP and CPP stay theirs).
#if !defined(THRUST_DEVICE_SYSTEM) || THRUST_DEVICE_SYSTEM == 1
#undef THRUST_DEVICE_SYSTEM
#define THRUST_DEVICE_SYSTEM 3
#endif
// The 8-, 6- and 4-bit floating-point types are not given to libcu++.
#ifndef CCCL_DISABLE_NVFP8_SUPPORT
#define CCCL_DISABLE_NVFP8_SUPPORT
#endif
#ifndef CCCL_DISABLE_NVFP6_SUPPORT
#define CCCL_DISABLE_NVFP6_SUPPORT
#endif
#ifndef CCCL_DISABLE_NVFP4_SUPPORT
#define CCCL_DISABLE_NVFP4_SUPPORT
#endif

#pragma push_macro("__CUDACC__")
#undef __CUDACC__
#include_next <cuda/std/__cccl/compiler.h>
#pragma pop_macro("__CUDACC__")
