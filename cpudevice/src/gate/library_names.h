// The names of cuBLAS's and cuRAND's status codes, for the trace and for
// CPUDEVICE_FAIL.
#pragma once

#include <optional>
#include <string_view>

#include <cpudevice/library_status.h>

namespace cpudevice::detail {

const char* status_name(cublasStatus_t s);
const char* status_name(curandStatus_t s);

// The code of a failure status given by its name (success is no failure).
std::optional<int> cublas_status_by_name(std::string_view name);
std::optional<int> curand_status_by_name(std::string_view name);

// Whether the number is one of the library's failure statuses.
bool is_cublas_failure(int code);
bool is_curand_failure(int code);

}  // namespace cpudevice::detail
