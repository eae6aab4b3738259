// Whether AddressSanitizer or ThreadSanitizer instruments this build: both
// must be told when a worker switches between the stacks of a block's threads.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define CPUDEVICE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CPUDEVICE_ASAN 1
#endif
#endif
#if defined(CPUDEVICE_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define CPUDEVICE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CPUDEVICE_TSAN 1
#endif
#endif
#if defined(CPUDEVICE_TSAN)
#include <sanitizer/tsan_interface.h>
#endif
