// The runtime's error codes by name.
#pragma once

#include <optional>
#include <string_view>

#include <cpudevice/runtime_api.h>

namespace cpudevice::detail {

// The code of a failure given by its name, as in CPUDEVICE_FAIL (cudaSuccess is no failure).
std::optional<int> runtime_error_by_name(std::string_view name);

// Whether a kernel's failure with this code loses the device's context, as
// on a GPU: the error is then returned by every later call that works on
// the device, until cudaDeviceReset. The others (invalid value,
// configuration, allocation...) are reported once.
bool loses_the_context(cudaError_t code);

// Whether the number is one of the runtime's failure codes.
bool is_runtime_error_code(int code);

}  // namespace cpudevice::detail
