// Device variables on the CPU device: ordinary variables of the program,
// which the translation registers with the runtime (see
// cpudevice/internal/device_variable.h).
#pragma once

#define CPUDEVICE_INCLUDING_INTERNALS
#include <cpudevice/internal/device_variable.h>
#undef CPUDEVICE_INCLUDING_INTERNALS
