// The atomic view of device memory that every atomic function of device code
// works through.
#pragma once

#include <atomic>
#include <type_traits>

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

namespace cpudevice::detail {

// T as written, kept out of template argument deduction (C++20's
// std::type_identity_t): a device function's value argument converts to
// the pointer's type, as CUDA's overloads convert it.
template <class T>
struct identity {
  using type = T;
};
template <class T>
using identity_t = typename identity<T>::type;

// An atomic reference to an object of device memory, as C++20's
// std::atomic_ref, on the compiler's atomic builtins, so that the headers
// need C++17 only. T is trivially copyable, of 1, 2, 4 or 8 bytes, aligned
// to its size; fetch_add and fetch_sub of floating-point types update by
// compare-and-swap, the bitwise ones take integers.
template <class T>
class AtomicRef {
  static_assert(std::is_trivially_copyable_v<T>, "an atomic object is trivially copyable");
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8,
                "the CPU device's atomics take objects of 1, 2, 4 or 8 bytes");

 public:
  explicit AtomicRef(T& object) : object_(&object) {}

  T load(std::memory_order order = std::memory_order_seq_cst) const {
    alignas(T) unsigned char bytes[sizeof(T)];
    T* result = reinterpret_cast<T*>(bytes);
    __atomic_load(object_, result, model(load_order(order)));
    return *result;
  }
  void store(T value, std::memory_order order = std::memory_order_seq_cst) const {
    __atomic_store(object_, &value, model(store_order(order)));
  }
  T exchange(T value, std::memory_order order = std::memory_order_seq_cst) const {
    alignas(T) unsigned char bytes[sizeof(T)];
    T* result = reinterpret_cast<T*>(bytes);
    __atomic_exchange(object_, &value, result, model(order));
    return *result;
  }
  bool compare_exchange_weak(T& expected, T desired, std::memory_order success,
                             std::memory_order failure) const {
    return __atomic_compare_exchange(object_, &expected, &desired, true, model(success),
                                     model(failure_order(failure)));
  }
  bool compare_exchange_strong(T& expected, T desired, std::memory_order success,
                               std::memory_order failure) const {
    return __atomic_compare_exchange(object_, &expected, &desired, false, model(success),
                                     model(failure_order(failure)));
  }
  bool compare_exchange_weak(T& expected, T desired,
                             std::memory_order order = std::memory_order_seq_cst) const {
    return compare_exchange_weak(expected, desired, order, order);
  }
  bool compare_exchange_strong(T& expected, T desired,
                               std::memory_order order = std::memory_order_seq_cst) const {
    return compare_exchange_strong(expected, desired, order, order);
  }

  T fetch_add(T value, std::memory_order order = std::memory_order_seq_cst) const {
    if constexpr (std::is_floating_point_v<T>)
      return update([value](T old) { return old + value; }, order);
    else
      return __atomic_fetch_add(object_, value, model(order));
  }
  T fetch_sub(T value, std::memory_order order = std::memory_order_seq_cst) const {
    if constexpr (std::is_floating_point_v<T>)
      return update([value](T old) { return old - value; }, order);
    else
      return __atomic_fetch_sub(object_, value, model(order));
  }
  T fetch_and(T value, std::memory_order order = std::memory_order_seq_cst) const {
    return __atomic_fetch_and(object_, value, model(order));
  }
  T fetch_or(T value, std::memory_order order = std::memory_order_seq_cst) const {
    return __atomic_fetch_or(object_, value, model(order));
  }
  T fetch_xor(T value, std::memory_order order = std::memory_order_seq_cst) const {
    return __atomic_fetch_xor(object_, value, model(order));
  }
  // The object replaced by op(old), by compare-and-swap; returns the old value.
  template <class Operation>
  T update(Operation op, std::memory_order order = std::memory_order_seq_cst) const {
    T old = load(std::memory_order_relaxed);
    while (!compare_exchange_weak(old, op(old), order, std::memory_order_relaxed)) {}
    return old;
  }

 private:
  // std::memory_order's values are the builtins' __ATOMIC_ models.
  static int model(std::memory_order order) { return static_cast<int>(order); }
  // The strongest order each operation may take of one it may not.
  static std::memory_order load_order(std::memory_order order) {
    return order == std::memory_order_release   ? std::memory_order_relaxed
           : order == std::memory_order_acq_rel ? std::memory_order_acquire
                                                : order;
  }
  static std::memory_order store_order(std::memory_order order) {
    return order == std::memory_order_consume || order == std::memory_order_acquire
               ? std::memory_order_relaxed
           : order == std::memory_order_acq_rel ? std::memory_order_release
                                                : order;
  }
  static std::memory_order failure_order(std::memory_order order) { return load_order(order); }

  T* object_;
};

// A device atomic on `address`. A checking build (cpudevice-cc --check)
// tells its checks first: an atomic is no race with another thread's.
#if defined(CPUDEVICE_INSTRUMENTED)
void note_atomic(const volatile void* address);
#endif
template <class T>
inline AtomicRef<T> device_atomic(T* address) {
#if defined(CPUDEVICE_INSTRUMENTED)
  note_atomic(address);
#endif
  return AtomicRef<T>(*address);
}
}  // namespace cpudevice::detail

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
