// The gate every runtime, cuBLAS and cuRAND call passes through: failure
// injection (CPUDEVICE_FAIL), the runtime's last-error record and the trace
// (CPUDEVICE_TRACE); and the corruption of transfers into host memory
// (CPUDEVICE_CORRUPT), which the calls that make them ask for.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <cpudevice/library_status.h>
#include <cpudevice/runtime_api.h>

#include "gate/library_names.h"
#include "gate/operations.h"

namespace cpudevice::detail::gate {

// Three extents (a grid or a block), as the trace shows them: (x,y,z).
struct Dims {
  unsigned x, y, z;
};

// One argument of a call, kept as it is and written out only for the trace.
class Arg {
 public:
  template <class T>
  Arg(const char* name, T value) : name_(name) {
    if constexpr (std::is_same_v<T, char>) {
      kind_ = Kind::character;
      c_ = value;
    } else if constexpr (std::is_same_v<T, std::string_view>) {
      kind_ = Kind::text;
      s_ = value;
    } else if constexpr (std::is_same_v<T, Dims>) {
      kind_ = Kind::dims;
      d_ = value;
    } else if constexpr (std::is_pointer_v<T>) {
      kind_ = Kind::pointer;
      p_ = static_cast<const void*>(value);
    } else if constexpr (std::is_enum_v<T>) {
      set_integer(static_cast<std::underlying_type_t<T>>(value));
    } else {
      static_assert(std::is_integral_v<T>,
                    "a traced argument is a number, a character, a pointer, text or Dims");
      set_integer(value);
    }
  }

  void append_to(std::string& out) const;

 private:
  template <class I>
  void set_integer(I value) {
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::signed_integer;
      i_ = value;
    } else {
      kind_ = Kind::unsigned_integer;
      u_ = value;
    }
  }

  enum class Kind : unsigned char { signed_integer, unsigned_integer, character, text, dims, pointer };
  const char* name_;
  Kind kind_;
  union {
    long long i_;
    unsigned long long u_;
    char c_;
    std::string_view s_;
    Dims d_;
    const void* p_;
  };
};

using Args = std::initializer_list<Arg>;

// Counts one call of `op` and tells whether CPUDEVICE_FAIL makes it fail,
// with which code. Calls count only when there are rules to count for.
std::optional<int> injected_failure(Op op);

// Counts one transfer into host memory and applies CPUDEVICE_CORRUPT to it.
void corrupt_host_transfer(void* destination, std::size_t bytes);

// The calling thread's last-error record, as cudaGetLastError returns it.
cudaError_t last_error();

// Whether CPUDEVICE_TRACE is set, and one line of it on standard error.
bool tracing();
void trace(Op op, Args args, const char* result);
// The call as the trace writes it: cudaFree(devPtr=0x10) -> cudaErrorInvalidValue.
std::string call_text(Op op, Args args, const char* result);

// Told of every runtime call that fails for a reason of its own (its
// arguments, the state it finds), when set: the checking mode reports them.
// Not told of cudaErrorNotReady (an answer), of what cudaGetLastError and
// cudaPeekAtLastError hand back, nor of a kernel's failure that a
// synchronisation returns (the checking mode has said it).
// Only the outermost call is told: a call made inside another (a launch
// inside cudaLaunchKernel, a copy inside a cuBLAS call) is the CPU device's.
using FailedCallHook = void (*)(Op op, Args args, cudaError_t e);
inline FailedCallHook failed_call_hook = nullptr;
inline thread_local unsigned call_depth = 0;  // calls of this thread under way
constexpr bool reported_as_failed_call(Op op, cudaError_t e) {
  switch (e) {
    case cudaSuccess:
    case cudaErrorNotReady:
    // A kernel's failures, sticky in its context.
    case cudaErrorIllegalAddress:
    case cudaErrorLaunchFailure:
    case cudaErrorAssert:
    case cudaErrorMisalignedAddress:
    case cudaErrorIllegalInstruction:
    case cudaErrorHardwareStackError:
    case cudaErrorInvalidAddressSpace:
    case cudaErrorInvalidPc:
    case cudaErrorLaunchTimeout: return false;
    default: return op != Op::cudaGetLastError && op != Op::cudaPeekAtLastError;
  }
}

template <Family f>
struct StatusOf;
template <>
struct StatusOf<Family::runtime> {
  using type = cudaError_t;
};
template <>
struct StatusOf<Family::cublas> {
  using type = cublasStatus_t;
};
template <>
struct StatusOf<Family::curand> {
  using type = curandStatus_t;
};

void record_error(cudaError_t e);  // call() keeps the record

// A call whose body could not get host memory or a thread: said on standard
// error, naming the call; returns the status its library has for that
// (cudaErrorLaunchOutOfResources for a launch, cudaErrorMemoryAllocation,
// CUBLAS_STATUS_ALLOC_FAILED, CURAND_STATUS_ALLOCATION_FAILED).
int out_of_resources(Op op, const char* what);

// The error the calling thread's current device lost its context to, or
// cudaSuccess. The devices tell the gate how to ask them once they are made
// (runtime/devices.cpp); until then no kernel has run, nor lost a context.
cudaError_t lost_context_error();
using LostContextQuery = cudaError_t (*)();
void ask_for_lost_contexts(LostContextQuery query);

// The runtime calls that still work once a kernel has lost the device's
// context: those that ask about the devices, choose one, or reset it.
constexpr bool survives_a_lost_context(Op op) {
  switch (op) {
    case Op::cudaGetDeviceCount:
    case Op::cudaGetDeviceProperties:
    case Op::cudaSetDevice:
    case Op::cudaGetDevice:
    case Op::cudaDeviceGetAttribute:
    case Op::cudaDeviceCanAccessPeer:
    case Op::cudaDriverGetVersion:
    case Op::cudaRuntimeGetVersion:
    case Op::cudaDeviceReset: return true;
    default: return false;
  }
}

// The calls that wait for the device: with the context lost they still
// wait for the work issued before (copies may still be landing), then
// return the error.
constexpr bool synchronises(Op op) {
  return op == Op::cudaDeviceSynchronize || op == Op::cudaStreamSynchronize || op == Op::cudaEventSynchronize;
}

// The body of a runtime call, or the error a lost context gives instead.
template <Op op, class Body>
cudaError_t unless_context_lost(Body& body) {
  if constexpr (!survives_a_lost_context(op)) {
    if (const cudaError_t lost = lost_context_error(); lost != cudaSuccess) {
      if constexpr (synchronises(op)) body();
      return lost;
    }
  }
  return body();
}

// What a cuBLAS or cuRAND call returns once the current device's context is
// lost, as the library's documentation names the failure of what the call
// does on the device: the work it launches fails (CUBLAS_STATUS_EXECUTION_FAILED,
// CURAND_STATUS_LAUNCH_FAILURE), so do its copies (CUBLAS_STATUS_MAPPING_ERROR),
// allocations and frees, and setting the library up on the device
// (cublasInit, cublasCreate: CUBLAS_STATUS_NOT_INITIALIZED, "the CUDA runtime
// initialization failed"; curandCreateGenerator: CURAND_STATUS_INITIALIZATION_FAILED,
// "a problem setting up the GPU"). Nothing for the calls that keep to the
// host: a handle's or generator's settings, cublasGetError, shutting down
// and destroying, and a host generator's creation.
constexpr std::optional<int> status_in_a_lost_context(Op op) {
  switch (op) {
    case Op::cublasShutdown:
    case Op::cublasGetError:
    case Op::cublasDestroy_v2:
    case Op::cublasGetVersion_v2:
    case Op::cublasSetStream_v2:
    case Op::cublasGetStream_v2:
    case Op::cublasSetPointerMode_v2:
    case Op::cublasGetPointerMode_v2:
    case Op::cublasSetMathMode:
    case Op::cublasGetMathMode:
    case Op::curandCreateGeneratorHost:
    case Op::curandDestroyGenerator:
    case Op::curandSetPseudoRandomGeneratorSeed:
    case Op::curandSetGeneratorOffset: return std::nullopt;
    case Op::cublasInit:
    case Op::cublasCreate_v2: return CUBLAS_STATUS_NOT_INITIALIZED;
    case Op::cublasAlloc: return CUBLAS_STATUS_ALLOC_FAILED;
    case Op::cublasFree: return CUBLAS_STATUS_INTERNAL_ERROR;  // "the memory could not be deallocated"
    case Op::cublasSetMatrix:
    case Op::cublasGetMatrix:
    case Op::cublasSetVector:
    case Op::cublasGetVector: return CUBLAS_STATUS_MAPPING_ERROR;
    case Op::curandCreateGenerator: return CURAND_STATUS_INITIALIZATION_FAILED;
    default:
      if (operation(op).family == Family::cublas) return CUBLAS_STATUS_EXECUTION_FAILED;
      if (operation(op).family == Family::curand) return CURAND_STATUS_LAUNCH_FAILURE;
      return std::nullopt;
  }
}

// The body of a library call, or the status a lost context gives instead.
template <Op op, class Status, class Body>
Status unless_library_context_lost(Body& body) {
  if constexpr (constexpr auto lost_status = status_in_a_lost_context(op); lost_status.has_value()) {
    if (lost_context_error() != cudaSuccess) return static_cast<Status>(*lost_status);
  }
  return body();
}

inline const char* result_name(cudaError_t e) { return cudaGetErrorName(e); }
inline const char* result_name(cublasStatus_t s) { return status_name(s); }
inline const char* result_name(curandStatus_t s) { return status_name(s); }

// Every call: an injected failure instead of the body, the error of a lost
// context (or its status, for a library call), or the body (a body that runs out of memory
// or threads fails as out_of_resources says); then a runtime call's failure
// (other than cudaErrorNotReady) is left for cudaGetLastError, and the call
// is traced with its arguments.
template <Op op, class Body>
auto call(Args args, Body&& body) {
  using Status = typename StatusOf<operation(op).family>::type;
  static_assert(std::is_same_v<decltype(body()), Status>,
                "an operation returns the status of its own library");
  struct Depth {
    Depth() { ++call_depth; }
    ~Depth() { --call_depth; }
  } depth;
  const auto injected = injected_failure(op);
  Status s;
  if (injected) {
    s = static_cast<Status>(*injected);
  } else {
    try {
      if constexpr (operation(op).family == Family::runtime)
        s = unless_context_lost<op>(body);
      else
        s = unless_library_context_lost<op, Status>(body);
    } catch (const std::bad_alloc&) {
      s = static_cast<Status>(out_of_resources(op, "host memory"));
    } catch (const std::system_error& e) {
      s = static_cast<Status>(out_of_resources(op, ("a thread (" + e.code().message() + ")").c_str()));
    }
  }
  if constexpr (op == Op::cudaGetLastError) {
    record_error(cudaSuccess);  // it hands the record to its caller, an injected failure included
  } else if constexpr (operation(op).family == Family::runtime) {
    // A query's "not ready" is an answer, not a failure: the record keeps what it held.
    if (s != cudaSuccess && s != cudaErrorNotReady) record_error(s);
    if (failed_call_hook != nullptr && call_depth == 1 && reported_as_failed_call(op, s))
      failed_call_hook(op, args, s);
  }
  if (tracing()) trace(op, args, result_name(s));
  return s;
}

}  // namespace cpudevice::detail::gate
