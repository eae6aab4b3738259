// The operations of the gate, generated from operations.def: an enumerator
// for each, and its name, family and natural error.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <cpudevice/library_status.h>
#include <cpudevice/runtime_api.h>

namespace cpudevice::detail {

enum class Family { runtime, cublas, curand };

enum class Op : unsigned char {
#define CPUDEVICE_OPERATION(family, name, natural_error) name,
#include "gate/operations.def"
#undef CPUDEVICE_OPERATION
};

struct Operation {
  std::string_view name;
  Family family;
  int natural_error;  // what a CPUDEVICE_FAIL rule without a code makes the call return
};

inline constexpr Operation operations[] = {
#define CPUDEVICE_OPERATION(family, name, natural_error) {#name, Family::family, natural_error},
#include "gate/operations.def"
#undef CPUDEVICE_OPERATION
};
inline constexpr std::size_t operation_count = sizeof operations / sizeof operations[0];

constexpr const Operation& operation(Op op) { return operations[static_cast<std::size_t>(op)]; }

// The operation CPUDEVICE_FAIL names, if it is one.
constexpr std::optional<Op> operation_named(std::string_view name) {
  for (std::size_t i = 0; i < operation_count; ++i)
    if (operations[i].name == name) return static_cast<Op>(i);
  return std::nullopt;
}

}  // namespace cpudevice::detail
