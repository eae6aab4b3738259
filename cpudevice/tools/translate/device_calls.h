// What the functions a kernel calls may do, as far as the thread-loop
// compiler cares: wait at a block barrier, or read threadIdx.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <clang/AST/ASTContext.h>
#include <clang/AST/Decl.h>

namespace cpudevice::translate {

// The CPU device's own names for the barrier and the thread index.
bool is_barrier(const clang::FunctionDecl* f);
bool is_thread_index(const clang::ValueDecl* d);
bool is_block_constant(const clang::ValueDecl* d);  // blockIdx, blockDim, gridDim
// A function of the CPU device's headers that waits for other threads
// (a warp function, a cooperative group's sync) in a way thread loops do not.
bool waits_for_threads(const clang::FunctionDecl* f);

class DeviceCalls {
 public:
  explicit DeviceCalls(clang::ASTContext& context) : context_(context) {}

  // Null stands for a call through a pointer: anything is possible.
  bool may_wait_at_barrier(const clang::FunctionDecl* f) { return facts(f).barrier; }
  bool may_read_thread_index(const clang::FunctionDecl* f) { return facts(f).thread_index; }
  bool may_wait_for_threads(const clang::FunctionDecl* f) { return facts(f).waits; }

 private:
  struct Facts {
    bool barrier = false;
    bool thread_index = false;
    bool waits = false;  // see waits_for_threads
  };
  const Facts& facts(const clang::FunctionDecl* f);

  clang::ASTContext& context_;
  std::map<const clang::FunctionDecl*, Facts> known_;
};

// Whether s is the C library's assert failing (a call of __assert_fail, or
// its name where the host-side parse could not resolve the call from device
// code): the runtime's __assert_fail reports the thread's index.
bool reports_thread_index(const clang::Stmt* s);

// The function a call expression reaches, or null when it goes through a
// pointer; `found` is false for expressions that call nothing.
const clang::FunctionDecl* callee_of(const clang::Stmt* s, bool& found);

// nvcc's words for a call of a __device__ function from a host function
// (the caller's name may be empty).
std::string wrong_side_call(const std::string& callee, const std::string& caller);

// Whether CUDA declares the function __device__ only (not __host__
// __device__): a function of the CPU device's device-side headers named as
// CUDA's intrinsics are (__syncthreads, __shfl_sync, __popc, __expf,
// atomicAdd, clock64...), cuRAND's device API or a cooperative group's.
// The C library's mathematics, min and max stay callable from host code.
bool is_device_only(const clang::SourceManager& sm, const clang::FunctionDecl* f);

struct HostCall {
  const clang::Expr* call;
  const clang::FunctionDecl* callee;
  const clang::FunctionDecl* caller;
};
// The first call, in a host function of a user file (neither __device__ nor
// __global__; lambdas are both to clang), of a function CUDA declares
// __device__ only.
std::optional<HostCall> host_call_of_device_function(clang::ASTContext& context);

}  // namespace cpudevice::translate
