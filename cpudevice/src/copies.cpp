// Copies and fills: they follow the work issued before them, and a copy into
// host memory is a transfer CPUDEVICE_CORRUPT may corrupt.
#include <cstring>

#include "gate.h"
#include "runtime_state.h"

namespace cpudevice::detail {
namespace {

gate::Arg kind_arg(cudaMemcpyKind kind) {
  static constexpr std::string_view names[] = {"cudaMemcpyHostToHost", "cudaMemcpyHostToDevice",
                                               "cudaMemcpyDeviceToHost", "cudaMemcpyDeviceToDevice",
                                               "cudaMemcpyDefault"};
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return {"kind", kind};
  return {"kind", names[kind]};
}

// Whether the pointers' sides suit the direction `kind` names.
bool direction_fits(cudaMemcpyKind kind, int to, int from) {
  const bool to_device = to >= 0, from_device = from >= 0;
  switch (kind) {
    case cudaMemcpyHostToHost: return !to_device && !from_device;
    case cudaMemcpyHostToDevice: return to_device && !from_device;
    case cudaMemcpyDeviceToHost: return !to_device && from_device;
    case cudaMemcpyDeviceToDevice: return to_device && from_device;
    case cudaMemcpyDefault:
      // The direction comes from the pointers, which needs unified addressing.
      for (int d : {to, from, current_device()})
        if (d >= 0 && !device(d).prop.unifiedAddressing) return false;
      return true;
  }
  return false;
}

}  // namespace
}  // namespace cpudevice::detail

using namespace cpudevice::detail;

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  const gate::Args args = {{"dst", dst}, {"src", src}, {"count", count}, kind_arg(kind)};
  return gate::call<Op::cudaMemcpy>(args, [&]() -> cudaError_t {
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return cudaErrorInvalidMemcpyDirection;
    if (count == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return cudaErrorInvalidValue;
    // -1: host memory; otherwise the device that owns the range.
    auto side = [&](const void* p) -> std::optional<int> {
      if (auto owner = owner_of(p, count)) return owner;
      if (owner_of(p, 0)) return std::nullopt;  // starts in an allocation but runs past its end
      return -1;
    };
    const auto to = side(dst), from = side(src);
    if (!to || !from || !direction_fits(kind, *to, *from)) return cudaErrorInvalidValue;
    // The copy follows all work issued before it on the devices involved.
    const cudaError_t pending = current().stream.synchronize();
    for (int d : {*to, *from})
      if (d >= 0 && d != current_device()) device(d).stream.wait_all();
    std::memmove(dst, src, count);
    if (*to < 0) gate::corrupt_host_transfer(dst, count);
    return pending;
  });
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
  return gate::call<Op::cudaMemset>({{"devPtr", devPtr}, {"value", value}, {"count", count}}, [&]() -> cudaError_t {
    if (count == 0) return cudaSuccess;
    const auto owner = owner_of(devPtr, count);
    if (devPtr == nullptr || !owner || *owner < 0) return cudaErrorInvalidValue;
    const cudaError_t pending = device(*owner).stream.synchronize();
    std::memset(devPtr, value, count);
    return pending;
  });
}
