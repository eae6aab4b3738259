// How the runtime learns where the program's device variables are. At the
// end of each .cu file, cpudevice-translate defines, for every __device__,
// __constant__ and __managed__ variable the file defines at namespace scope,
//     [[gnu::constructor(101)]] static void __cpudevice_variable_H_N() { device_variable(name, space); }
// (H: a hash of the source's path) in the variable's own namespace. It tells the runtime the variable's
// address and size, as the symbol calls and the memory checks need them,
// before any of the program's own static initialisation runs, so that this
// may use the symbol calls too.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <cuda_runtime.h> instead"
#endif

#include <cstddef>
#include <type_traits>

namespace cpudevice::detail {

enum class VariableSpace { global, constant, managed };

// A const variable may sit in read-only memory: the runtime writes none.
void register_device_variable(const volatile void* address, std::size_t size, VariableSpace space,
                              bool read_only);

template <class T>
void device_variable(T& variable, VariableSpace space) {
  register_device_variable(__builtin_addressof(variable), sizeof(T), space,
                           std::is_const_v<std::remove_all_extents_t<T>>);
}

}  // namespace cpudevice::detail
