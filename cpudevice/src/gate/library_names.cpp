/*
 * Keeps one constant table per library that pairs each status code with its spelling, and scans it
 * from the front to find the name of a code, the code of a failure's name, or whether a number is
 * a failure. The templates in the unnamed namespace do the scanning for either table, and the
 * exported functions at the end only choose the table. Nothing here changes at run time, so calls
 * need no order and no lock.
 */
#include "gate/library_names.h"

namespace cpudevice::detail {
namespace {

template <class Status>
struct Named {
  Status code;
  const char* name;
};

constexpr Named<cublasStatus_t> cublas_statuses[] = {
    {CUBLAS_STATUS_SUCCESS, "CUBLAS_STATUS_SUCCESS"},
    {CUBLAS_STATUS_NOT_INITIALIZED, "CUBLAS_STATUS_NOT_INITIALIZED"},
    {CUBLAS_STATUS_ALLOC_FAILED, "CUBLAS_STATUS_ALLOC_FAILED"},
    {CUBLAS_STATUS_INVALID_VALUE, "CUBLAS_STATUS_INVALID_VALUE"},
    {CUBLAS_STATUS_ARCH_MISMATCH, "CUBLAS_STATUS_ARCH_MISMATCH"},
    {CUBLAS_STATUS_MAPPING_ERROR, "CUBLAS_STATUS_MAPPING_ERROR"},
    {CUBLAS_STATUS_EXECUTION_FAILED, "CUBLAS_STATUS_EXECUTION_FAILED"},
    {CUBLAS_STATUS_INTERNAL_ERROR, "CUBLAS_STATUS_INTERNAL_ERROR"},
    {CUBLAS_STATUS_NOT_SUPPORTED, "CUBLAS_STATUS_NOT_SUPPORTED"},
};

constexpr Named<curandStatus_t> curand_statuses[] = {
    {CURAND_STATUS_SUCCESS, "CURAND_STATUS_SUCCESS"},
    {CURAND_STATUS_VERSION_MISMATCH, "CURAND_STATUS_VERSION_MISMATCH"},
    {CURAND_STATUS_NOT_INITIALIZED, "CURAND_STATUS_NOT_INITIALIZED"},
    {CURAND_STATUS_ALLOCATION_FAILED, "CURAND_STATUS_ALLOCATION_FAILED"},
    {CURAND_STATUS_TYPE_ERROR, "CURAND_STATUS_TYPE_ERROR"},
    {CURAND_STATUS_OUT_OF_RANGE, "CURAND_STATUS_OUT_OF_RANGE"},
    {CURAND_STATUS_LENGTH_NOT_MULTIPLE, "CURAND_STATUS_LENGTH_NOT_MULTIPLE"},
    {CURAND_STATUS_DOUBLE_PRECISION_REQUIRED, "CURAND_STATUS_DOUBLE_PRECISION_REQUIRED"},
    {CURAND_STATUS_LAUNCH_FAILURE, "CURAND_STATUS_LAUNCH_FAILURE"},
    {CURAND_STATUS_PREEXISTING_FAILURE, "CURAND_STATUS_PREEXISTING_FAILURE"},
    {CURAND_STATUS_INITIALIZATION_FAILED, "CURAND_STATUS_INITIALIZATION_FAILED"},
    {CURAND_STATUS_ARCH_MISMATCH, "CURAND_STATUS_ARCH_MISMATCH"},
    {CURAND_STATUS_INTERNAL_ERROR, "CURAND_STATUS_INTERNAL_ERROR"},
};

// Taking the table as a reference to an array lets N be deduced, so a row can be added without a
// count to update.
template <class Status, std::size_t N>
const char* name_of(const Named<Status> (&table)[N], Status s) {
  for (const auto& e : table)
    if (e.code == s) return e.name;
  // A code with no row still gives printable text, so a caller need not test for null.
  return "unknown status";
}

// Failure codes only: success is no failure to inject.
template <class Status, std::size_t N>
std::optional<int> code_of(const Named<Status> (&table)[N], std::string_view name) {
  // The match is on the whole name and is case-sensitive. CUBLAS_STATUS_SUCCESS finds its row but
  // is passed over because its code is 0, so it gives the same empty result as an unknown name.
  for (const auto& e : table)
    if (e.code != 0 && name == e.name) return static_cast<int>(e.code);
  return std::nullopt;
}

template <class Status, std::size_t N>
bool is_failure(const Named<Status> (&table)[N], int code) {
  // Code 0 and a number with no row both end in false.
  for (const auto& e : table)
    if (e.code != 0 && static_cast<int>(e.code) == code) return true;
  return false;
}

}  // namespace

bool is_cublas_failure(int code) { return is_failure(cublas_statuses, code); }
bool is_curand_failure(int code) { return is_failure(curand_statuses, code); }
const char* status_name(cublasStatus_t s) { return name_of(cublas_statuses, s); }
const char* status_name(curandStatus_t s) { return name_of(curand_statuses, s); }
std::optional<int> cublas_status_by_name(std::string_view name) { return code_of(cublas_statuses, name); }
std::optional<int> curand_status_by_name(std::string_view name) { return code_of(curand_statuses, name); }

}  // namespace cpudevice::detail
