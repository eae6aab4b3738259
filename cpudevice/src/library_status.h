// What the CPU device's cuBLAS and cuRAND share: the names of their status
// codes, and the way every library call is made.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <cpudevice/library_status.h>

#include "settings.h"

namespace cpudevice::detail {

const char* status_name(cublasStatus_t s);
const char* status_name(curandStatus_t s);

// The code of a cuBLAS or cuRAND status given by its name, as in CPUDEVICE_FAIL.
std::optional<int> cublas_status_by_name(std::string_view name);
std::optional<int> curand_status_by_name(std::string_view name);

// Every library call: an injected failure first, then the call itself;
// traced with its arguments when CPUDEVICE_TRACE is set.
template <class Status, class Body>
Status library_call(const char* name, const std::string& args, Body&& body) {
  const auto code = injected_failure(name);
  const Status s = code ? static_cast<Status>(*code) : body();
  if (settings().trace) trace_call(name, args, status_name(s));
  return s;
}

}  // namespace cpudevice::detail
