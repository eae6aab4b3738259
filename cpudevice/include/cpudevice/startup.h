// Reads the CPUDEVICE_* settings before main runs, so that a malformed one
// stops the program before it does anything else.
#pragma once

// A program built with cpudevice-cc --check (or the CMake property
// CPUDEVICE_CHECK) has the checking mode on unless CPUDEVICE_CHECK says
// otherwise: the checks chosen, in CPUDEVICE_CHECK's words.
#if defined(CPUDEVICE_CHECK_BUILT_IN)
extern "C" __attribute__((weak, used)) const char cpudevice_check_built_in[] = CPUDEVICE_CHECK_BUILT_IN;
#endif
// Its accesses through pointers are checked one by one (checks.h): the
// checks then need no guard pages to see them.
#if defined(CPUDEVICE_INSTRUMENTED)
extern "C" __attribute__((weak, used)) const bool cpudevice_accesses_checked = true;
#endif

namespace cpudevice::detail {
bool startup();
inline const bool started = startup();
}  // namespace cpudevice::detail
