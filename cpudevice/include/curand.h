// cuRAND (host interface) on the CPU device.
#pragma once

#include <cpudevice/library_status.h>
#include <cpudevice/startup.h>
