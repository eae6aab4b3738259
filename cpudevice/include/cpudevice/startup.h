// Reads the CPUDEVICE_* settings before main runs, so that a malformed one
// stops the program before it does anything else.
#pragma once

namespace cpudevice::detail {
bool startup();
inline const bool started = startup();
}  // namespace cpudevice::detail
