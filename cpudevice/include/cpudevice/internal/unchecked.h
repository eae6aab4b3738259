// What a checking build's checks of each access leave alone: the CPU
// device's own inline code that kernels run and that reaches the runtime's
// state through pointers (a table made once for the whole program, say),
// which is no memory of the program's. The compiler instruments no access
// of a function so marked, and inlines none into one it instruments.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#define CPUDEVICE_UNCHECKED __attribute__((no_sanitize_address))
