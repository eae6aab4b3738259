// What the functions a kernel calls may do, as far as the thread-loop
// compiler cares: wait at a block barrier, or read threadIdx.
#pragma once

#include <map>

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

}  // namespace cpudevice::translate
