// The program's device variables: the table the translation's registrations
// fill, and the calls that ask it for a variable's address and size. The
// copies to and from them are in copies.cpp.
#include <cstdint>
#include <map>
#include <mutex>

#include <cpudevice/device_variables.h>

#include "gate/gate.h"
#include "runtime/runtime_state.h"

namespace cpudevice::detail {
namespace {

struct Symbols {
  std::mutex mutex;  // registrations may come from libraries loaded later
  std::map<std::uintptr_t, DeviceSymbol> by_address;
};

Symbols& symbols() {
  static Symbols* s = new Symbols;  // filled before main, read to the end of the process
  return *s;
}

}  // namespace

void register_device_variable(const volatile void* address, std::size_t size, VariableSpace space,
                              bool read_only) {
  auto* p = static_cast<unsigned char*>(const_cast<void*>(address));
  Symbols& s = symbols();
  std::lock_guard lock(s.mutex);
  // An inline variable defined in several files is registered by each: once is enough.
  s.by_address.try_emplace(reinterpret_cast<std::uintptr_t>(p),
                           DeviceSymbol{p, size, space == VariableSpace::managed, read_only});
}

std::optional<DeviceSymbol> symbol_at(const void* symbol) {
  Symbols& s = symbols();
  std::lock_guard lock(s.mutex);
  const auto it = s.by_address.find(reinterpret_cast<std::uintptr_t>(symbol));
  if (it == s.by_address.end()) return std::nullopt;
  return it->second;
}

std::optional<DeviceSymbol> symbol_holding(const void* p, std::size_t bytes) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  Symbols& s = symbols();
  std::lock_guard lock(s.mutex);
  auto it = s.by_address.upper_bound(address);
  if (it == s.by_address.begin()) return std::nullopt;
  --it;
  const std::uintptr_t offset = address - it->first;
  if (offset >= it->second.size || bytes > it->second.size - offset) return std::nullopt;
  return it->second;
}

std::optional<DeviceSymbol> symbol_near(const void* p) {
  constexpr std::uintptr_t reach = 1024;
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  Symbols& s = symbols();
  std::lock_guard lock(s.mutex);
  auto it = s.by_address.upper_bound(address);
  if (it != s.by_address.end() && it->first - address <= reach) return it->second;
  if (it == s.by_address.begin()) return std::nullopt;
  --it;
  if (address - it->first < it->second.size + reach) return it->second;
  return std::nullopt;
}

}  // namespace cpudevice::detail

using namespace cpudevice::detail;

cudaError_t cudaGetSymbolAddress(void** devPtr, const void* symbol) {
  return gate::call<Op::cudaGetSymbolAddress>({{"devPtr", devPtr}, {"symbol", symbol}}, [&]() -> cudaError_t {
    if (devPtr == nullptr) return cudaErrorInvalidValue;
    const auto s = symbol_at(symbol);
    if (!s) return cudaErrorInvalidSymbol;
    *devPtr = s->address;
    return cudaSuccess;
  });
}

cudaError_t cudaGetSymbolSize(size_t* size, const void* symbol) {
  return gate::call<Op::cudaGetSymbolSize>({{"size", size}, {"symbol", symbol}}, [&]() -> cudaError_t {
    if (size == nullptr) return cudaErrorInvalidValue;
    const auto s = symbol_at(symbol);
    if (!s) return cudaErrorInvalidSymbol;
    *size = s->size;
    return cudaSuccess;
  });
}
