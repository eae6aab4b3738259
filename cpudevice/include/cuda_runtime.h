// The CUDA runtime of the CPU device: what a .cu program of this collection
// uses, run on the host's cores. See cpudevice/runtime_api.h for the host
// API, cpudevice/device_api.h for what kernels see.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <cpudevice/device_api.h>
#include <cpudevice/device_functions.h>
#include <cpudevice/device_variables.h>
#include <cpudevice/launch.h>
#include <cpudevice/runtime_api.h>
#include <cpudevice/startup.h>
#include <cpudevice/vector_types.h>
#include <cpudevice/warp_functions.h>
