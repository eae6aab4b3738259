// Copies and fills: they follow the work issued before them, and a copy into
// host memory is a transfer CPUDEVICE_CORRUPT may corrupt.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "executor.h"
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

// Large copies and fills are shared among the workers: one thread's memmove
// reaches only a fraction of what the machine's memory can move.
constexpr std::size_t parallel_threshold = std::size_t{8} << 20;
constexpr std::size_t piece_bytes = std::size_t{1} << 20;

std::uint64_t pieces_of(std::size_t count) { return (count + piece_bytes - 1) / piece_bytes; }

std::size_t piece_length(std::uint64_t i, std::size_t count) {
  return std::min(piece_bytes, count - static_cast<std::size_t>(i) * piece_bytes);
}

void copy_bytes(void* dst, const void* src, std::size_t count) {
  auto* to = static_cast<unsigned char*>(dst);
  const auto* from = static_cast<const unsigned char*>(src);
  // Overlapping ranges are copied as memmove does, front to back or back to front.
  const bool overlap = to < from + count && from < to + count;
  if (count < parallel_threshold || overlap || worker_count() == 1) {
    std::memmove(dst, src, count);
    return;
  }
  for_each_piece(pieces_of(count), [&](std::uint64_t i) {
    std::memcpy(to + i * piece_bytes, from + i * piece_bytes, piece_length(i, count));
  });
}

void fill_bytes(void* dst, int value, std::size_t count) {
  auto* to = static_cast<unsigned char*>(dst);
  if (count < parallel_threshold || worker_count() == 1) {
    std::memset(dst, value, count);
    return;
  }
  for_each_piece(pieces_of(count),
                 [&](std::uint64_t i) { std::memset(to + i * piece_bytes, value, piece_length(i, count)); });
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
    copy_bytes(dst, src, count);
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
    fill_bytes(devPtr, value, count);
    return pending;
  });
}
