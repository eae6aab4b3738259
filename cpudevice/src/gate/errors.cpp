// The runtime's errors: the names and texts of its codes, and the calling
// thread's last-error record (kept by the gate).
#include "gate/errors.h"

#include <cuda_runtime.h>

#include "gate/gate.h"

namespace cpudevice::detail {
namespace {

// One row of the table. Both strings are literals, so the pointers that the lookups hand out stay
// valid for the whole run.
struct ErrorText {
  cudaError_t code;
  const char* name;
  const char* text;
};

// The list behind the lookups below, except loses_the_context, which keeps its own. Each search
// runs from the top and compares row by row, so the rows need no order; were a code listed twice,
// the first row would win. A code without a row reads as "unrecognized error code", cannot be
// found by name and is refused by is_runtime_error_code.
constexpr ErrorText errors[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
    {cudaErrorLaunchTimeout, "cudaErrorLaunchTimeout", "the launch timed out and was terminated"},
    {cudaErrorLaunchOutOfResources, "cudaErrorLaunchOutOfResources",
     "too many resources requested for launch"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorInvalidPitchValue, "cudaErrorInvalidPitchValue", "invalid pitch argument"},
    {cudaErrorInvalidSymbol, "cudaErrorInvalidSymbol", "invalid device symbol"},
    {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer", "invalid device pointer"},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {cudaErrorNotReady, "cudaErrorNotReady", "device not ready"},
    {cudaErrorIllegalAddress, "cudaErrorIllegalAddress", "an illegal memory access was encountered"},
    {cudaErrorAssert, "cudaErrorAssert", "device-side assert triggered"},
    {cudaErrorHardwareStackError, "cudaErrorHardwareStackError", "hardware stack error"},
    {cudaErrorIllegalInstruction, "cudaErrorIllegalInstruction", "an illegal instruction was encountered"},
    {cudaErrorMisalignedAddress, "cudaErrorMisalignedAddress", "misaligned address"},
    {cudaErrorInvalidAddressSpace, "cudaErrorInvalidAddressSpace",
     "operation not supported on global/shared address space"},
    {cudaErrorInvalidPc, "cudaErrorInvalidPc", "invalid program counter"},
    {cudaErrorUnsupportedLimit, "cudaErrorUnsupportedLimit", "limit is not supported on this architecture"},
    {cudaErrorPeerAccessUnsupported, "cudaErrorPeerAccessUnsupported",
     "peer access is not supported between these two devices"},
    {cudaErrorPeerAccessAlreadyEnabled, "cudaErrorPeerAccessAlreadyEnabled",
     "peer access is already enabled"},
    {cudaErrorPeerAccessNotEnabled, "cudaErrorPeerAccessNotEnabled", "peer access has not been enabled"},
    {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction", "invalid device function"},
    {cudaErrorHostMemoryAlreadyRegistered, "cudaErrorHostMemoryAlreadyRegistered",
     "part or all of the requested memory range is already mapped"},
    {cudaErrorHostMemoryNotRegistered, "cudaErrorHostMemoryNotRegistered",
     "pointer does not correspond to a registered memory region"},
    {cudaErrorInvalidHostPointer, "cudaErrorInvalidHostPointer", "invalid host pointer"},
    {cudaErrorNotYetImplemented, "cudaErrorNotYetImplemented", "feature not yet implemented"},
    {cudaErrorInsufficientDriver, "cudaErrorInsufficientDriver",
     "CUDA driver version is insufficient for CUDA runtime version"},
    {cudaErrorDevicesUnavailable, "cudaErrorDevicesUnavailable",
     "CUDA-capable device(s) is/are busy or unavailable"},
    {cudaErrorMissingConfiguration, "cudaErrorMissingConfiguration",
     "__global__ function call is not configured"},
    {cudaErrorInvalidKernelImage, "cudaErrorInvalidKernelImage", "device kernel image is invalid"},
    {cudaErrorNoKernelImageForDevice, "cudaErrorNoKernelImageForDevice",
     "no kernel image is available for execution on the device"},
    {cudaErrorIllegalState, "cudaErrorIllegalState",
     "the operation cannot be performed in the present state"},
    {cudaErrorSymbolNotFound, "cudaErrorSymbolNotFound", "named symbol not found"},
    {cudaErrorContextIsDestroyed, "cudaErrorContextIsDestroyed", "context is destroyed"},
    {cudaErrorNotPermitted, "cudaErrorNotPermitted", "operation not permitted"},
    {cudaErrorNotSupported, "cudaErrorNotSupported", "operation not supported"},
    {cudaErrorStreamCaptureUnsupported, "cudaErrorStreamCaptureUnsupported",
     "operation not permitted when stream is capturing"},
    {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
    {cudaErrorCooperativeLaunchTooLarge, "cudaErrorCooperativeLaunchTooLarge",
     "too many blocks in cooperative launch"},
};

// Null for a code without a row. Callers have to test for it, as a cudaError_t can hold numbers
// that the table does not list.
const ErrorText* find(cudaError_t code) {
  for (const ErrorText& e : errors)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

// Compares as integers, so the caller need not turn an unchecked number into a cudaError_t first.
// 0 gives false although cudaSuccess has a row; 1, which is cudaErrorInvalidValue, gives true.
bool is_runtime_error_code(int code) {
  for (const ErrorText& e : errors)
    if (e.code != cudaSuccess && static_cast<int>(e.code) == code) return true;
  return false;
}

// These are the same nine codes that reported_as_failed_call in gate/gate.h holds back from the
// failed-call hook as a kernel's failures, so the two lists have to change together. The codes
// that a block is abandoned with, cudaErrorIllegalAddress for a shared memory guard and
// cudaErrorIllegalInstruction for stuck warps, are both among them. Any other number, known or
// not, takes the default.
bool loses_the_context(cudaError_t code) {
  switch (code) {
    case cudaErrorLaunchFailure:
    case cudaErrorLaunchTimeout:
    case cudaErrorIllegalAddress:
    case cudaErrorAssert:
    case cudaErrorHardwareStackError:
    case cudaErrorIllegalInstruction:
    case cudaErrorMisalignedAddress:
    case cudaErrorInvalidAddressSpace:
    case cudaErrorInvalidPc: return true;
    default: return false;
  }
}

// The whole name has to match, case included, and the view need not end in a null character.
// "cudaErrorNotReady" gives 600; "cudaSuccess" and an unknown name both give nothing, so the
// caller cannot tell those two apart.
std::optional<int> runtime_error_by_name(std::string_view name) {
  for (const ErrorText& e : errors)
    if (e.code != cudaSuccess && name == e.name) return e.code;
  return std::nullopt;
}

}  // namespace cpudevice::detail

using namespace cpudevice::detail;

// Answers straight from the table without passing the gate: the call is not counted, traced or
// made to fail, and the last error stays as it was.
const char* cudaGetErrorString(cudaError_t error) {
  const auto* e = find(error);
  return e ? e->text : "unrecognized error code";
}

// Has to stay outside the gate: gate::call names the result of a traced call through result_name,
// which calls this function, so a gated version would call itself without end while tracing.
const char* cudaGetErrorName(cudaError_t error) {
  const auto* e = find(error);
  return e ? e->name : "unrecognized error code";
}

cudaError_t cudaGetLastError(void) {
  // The body only reads the record; gate::call clears it afterwards, which it does for this
  // operation alone. With cudaErrorInvalidValue recorded, the first call returns it and a second
  // returns cudaSuccess. Once the context is lost, the body is skipped and the error that lost it
  // is returned instead.
  return gate::call<Op::cudaGetLastError>({}, [] { return gate::last_error(); });
}

// Reads the record and keeps it; failing, it leaves its own error there.
cudaError_t cudaPeekAtLastError(void) {
  // gate::call takes a recorded error returned here for a failure of this call and records it
  // again. The value is the same, so repeated peeks agree.
  return gate::call<Op::cudaPeekAtLastError>({}, [] { return gate::last_error(); });
}
