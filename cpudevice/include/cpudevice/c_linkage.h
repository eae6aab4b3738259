/* What the CPU device's public C headers share: C linkage for their
   functions when C++ includes them, an int beneath their enumerations in
   C++, and default arguments that only C++ sees. They compile as C99 and as
   C++11 and later. */
#pragma once

#ifdef __cplusplus
#define CPUDEVICE_BEGIN_C_API extern "C" {
#define CPUDEVICE_END_C_API }
/* In C++ an enumeration holds any int, so that a call can refuse a value it
   does not know rather than receive one outside its type. */
#define CPUDEVICE_INT_ENUM : int
#define CPUDEVICE_DEFAULT_ARGUMENT(value) = value
#else
#define CPUDEVICE_BEGIN_C_API
#define CPUDEVICE_END_C_API
#define CPUDEVICE_INT_ENUM
#define CPUDEVICE_DEFAULT_ARGUMENT(value)
#endif
