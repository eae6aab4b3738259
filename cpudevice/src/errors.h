#pragma once

#include <optional>
#include <string_view>

namespace cpudevice::detail {
std::optional<int> runtime_error_by_name(std::string_view name);
}
