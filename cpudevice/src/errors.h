// The runtime's error codes by name.
#pragma once

#include <optional>
#include <string_view>

namespace cpudevice::detail {

// The code of a failure given by its name, as in CPUDEVICE_FAIL (cudaSuccess is no failure).
std::optional<int> runtime_error_by_name(std::string_view name);

// Whether the number is one of the runtime's failure codes.
bool is_runtime_error_code(int code);

}  // namespace cpudevice::detail
