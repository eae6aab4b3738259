// The device side of CUDA C++ on the CPU device: function and variable
// qualifiers, the built-in index variables, the block barrier and atomics.
// Kernels are ordinary C++ functions; every thread of a block runs on the
// same host thread. cpudevice-translate rewrites each __shared__ declaration
// of a .cu file and its user headers into a reference into the shared memory
// of the running block (cpudevice/internal/shared_memory.h); one it cannot
// rewrite (in a file clang cannot parse) is a thread_local variable of the
// worker.
#pragma once

#include <atomic>
#include <math.h>
#include <type_traits>

#include <cpudevice/device_atomic.h>
#include <cpudevice/dim3.h>

#if defined(CPUDEVICE_FRONT_END)
// cpudevice-translate parses the source as CUDA C++ with clang (host side
// only): the qualifiers are clang's CUDA attributes, so that its syntax tree
// tells kernels, device functions and shared variables apart. The compiled
// translation never sees this branch.
#define __global__ __attribute__((global))
#define __device__ __attribute__((device))
#define __host__ __attribute__((host))
#define __constant__ __attribute__((constant))
#define __shared__ __attribute__((shared))
// clang knows managed variables in HIP only: here they are device variables
// marked for the translator.
#define __managed__ __attribute__((device, annotate("cpudevice_managed")))
#define __launch_bounds__(...) __attribute__((launch_bounds(__VA_ARGS__)))
#else
#define __global__
#define __device__
#define __host__
#define __constant__
#define __shared__ thread_local
#define __managed__
#define __launch_bounds__(...)
#endif
#define __forceinline__ inline __attribute__((always_inline))
// On a type (struct __align__(16) S) or a variable, as in CUDA.
#define __align__(n) __attribute__((aligned(n)))

// A variable initialised before anything runs, which other files read
// without asking (C++20's constinit; gcc's __constinit and clang's attribute
// say it in C++17, which the headers need).
#if __cplusplus >= 202002L
#define CPUDEVICE_CONSTINIT constinit
#elif defined(__clang__)
#define CPUDEVICE_CONSTINIT __attribute__((require_constant_initialization))
#else
#define CPUDEVICE_CONSTINIT __constinit
#endif

constexpr int warpSize = 32;

// Set by the CPU device for the thread that is running; read them, never write them.
// Each worker thread has its own: the scheduler sets the grid's and the
// block's, the barrier and the loop over a block's threads set threadIdx.
// Inline, so that every object defines them and addresses them directly
// rather than through the GOT: code for some instruction sets reaches
// thread-local storage through the GOT in a form the linker cannot turn
// into a direct access, and the link fails.
CPUDEVICE_CONSTINIT inline thread_local uint3 threadIdx{0, 0, 0};
CPUDEVICE_CONSTINIT inline thread_local uint3 blockIdx{0, 0, 0};
CPUDEVICE_CONSTINIT inline thread_local dim3 blockDim{1, 1, 1};
CPUDEVICE_CONSTINIT inline thread_local dim3 gridDim{1, 1, 1};

namespace cpudevice::detail {
void block_barrier(unsigned line);
// A barrier that also counts the threads of the block whose predicate is 1.
int block_barrier_count(int predicate, unsigned line);
[[noreturn]] void trap_kernel();
}  // namespace cpudevice::detail

#if defined(CPUDEVICE_FRONT_END)
// What follows is callable from device code.
#pragma clang force_cuda_host_device begin
#endif

// Waits until every thread of the block that has not returned reaches it;
// the line it is called from is for the checking mode's report of a
// barrier only some threads reach. (The front end knows it as clang's own
// builtin.)
#if !defined(CPUDEVICE_FRONT_END)
inline void __syncthreads(unsigned line = __builtin_LINE()) { cpudevice::detail::block_barrier(line); }
#endif
// Barriers that also evaluate a predicate over the block's threads: how
// many hold it, whether all do, whether any does. They wait for the other
// threads as a warp function does (the front end sees them as functions
// that wait for other threads); thread loops hold them as meetings of the
// block (cpudevice/internal/warp_meetings.h).
#if defined(CPUDEVICE_FRONT_END)
#define CPUDEVICE_BLOCK_VOTE __attribute__((annotate("cpudevice_waits_for_threads")))
#else
#define CPUDEVICE_BLOCK_VOTE
#endif
CPUDEVICE_BLOCK_VOTE inline int __syncthreads_count(int predicate, unsigned line = __builtin_LINE()) {
  return cpudevice::detail::block_barrier_count(predicate != 0, line);
}
CPUDEVICE_BLOCK_VOTE inline int __syncthreads_and(int predicate, unsigned line = __builtin_LINE()) {
  return cpudevice::detail::block_barrier_count(predicate == 0, line) == 0;
}
CPUDEVICE_BLOCK_VOTE inline int __syncthreads_or(int predicate, unsigned line = __builtin_LINE()) {
  return cpudevice::detail::block_barrier_count(predicate != 0, line) != 0;
}
#undef CPUDEVICE_BLOCK_VOTE
// Stops the kernel: it fails with cudaErrorLaunchFailure, which loses the
// device's context.
[[noreturn]] inline void __trap() { cpudevice::detail::trap_kernel(); }
inline void __threadfence() { std::atomic_thread_fence(std::memory_order_seq_cst); }
inline void __threadfence_block() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// Atomic read-modify-write on device memory; each returns the old value.
template <class T>
inline T atomicAdd(T* address, cpudevice::detail::identity_t<T> value) {
  return cpudevice::detail::device_atomic(address).fetch_add(value);
}
template <class T>
inline T atomicSub(T* address, cpudevice::detail::identity_t<T> value) {
  return cpudevice::detail::device_atomic(address).fetch_sub(value);
}
template <class T>
inline T atomicExch(T* address, cpudevice::detail::identity_t<T> value) {
  return cpudevice::detail::device_atomic(address).exchange(value);
}
template <class T>
inline T atomicCAS(T* address, cpudevice::detail::identity_t<T> compare,
                   cpudevice::detail::identity_t<T> value) {
  cpudevice::detail::device_atomic(address).compare_exchange_strong(compare, value);
  return compare;
}
template <class T>
inline T atomicMax(T* address, cpudevice::detail::identity_t<T> value) {
  auto a = cpudevice::detail::device_atomic(address);
  T old = a.load();
  while (old < value && !a.compare_exchange_weak(old, value)) {}
  return old;
}
template <class T>
inline T atomicMin(T* address, cpudevice::detail::identity_t<T> value) {
  auto a = cpudevice::detail::device_atomic(address);
  T old = a.load();
  while (value < old && !a.compare_exchange_weak(old, value)) {}
  return old;
}

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
