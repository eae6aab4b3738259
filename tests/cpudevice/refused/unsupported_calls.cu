// The same calls in a .cu file, through cpudevice-cc.
#include "unsupported_calls.c"
