// Copies and fills, plain, two-dimensional, to and from device variables and
// on streams: they follow the work issued before them, and a copy into host
// memory is a transfer CPUDEVICE_CORRUPT may corrupt.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <variant>

#include "checks/checks.h"
#include "executor/executor.h"
#include "gate/gate.h"
#include "runtime/runtime_state.h"

namespace cpudevice::detail {
namespace {

gate::Arg kind_arg(cudaMemcpyKind kind) {
  static constexpr std::string_view names[] = {"cudaMemcpyHostToHost", "cudaMemcpyHostToDevice",
                                               "cudaMemcpyDeviceToHost", "cudaMemcpyDeviceToDevice",
                                               "cudaMemcpyDefault"};
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return {"kind", kind};
  return {"kind", names[kind]};
}

// One end of a copy: the device whose memory it is (-1 for host memory),
// whether that is managed memory, which is both, whether it is ordinary
// host memory, which the runtime cannot copy behind the program's back, and
// whether it is a const device variable, which no copy writes.
struct Side {
  int owner;
  bool managed;
  bool pageable;
  bool read_only = false;
};

// The side of [p, p + count), or nothing when it begins in an allocation and runs past its end.
std::optional<Side> side_of(const void* p, std::size_t count) {
  if (const auto where = placement_of(p, count)) {
    const bool managed = where->kind == MemoryKind::managed;
    return Side{where->kind == MemoryKind::device ? where->device : -1, managed, false, where->read_only};
  }
  if (placement_of(p, 0)) return std::nullopt;
  return Side{-1, false, true};
}

// Whether the pointers' sides suit the direction `kind` names.
bool direction_fits(cudaMemcpyKind kind, Side to, Side from) {
  auto is = [](Side s, bool device_side) { return s.managed || (s.owner >= 0) == device_side; };
  switch (kind) {
    case cudaMemcpyHostToHost: return is(to, false) && is(from, false);
    case cudaMemcpyHostToDevice: return is(to, true) && is(from, false);
    case cudaMemcpyDeviceToHost: return is(to, false) && is(from, true);
    case cudaMemcpyDeviceToDevice: return is(to, true) && is(from, true);
    case cudaMemcpyDefault:
      // The direction comes from the pointers, which needs unified addressing.
      for (int d : {to.owner, from.owner, current_device()})
        if (d >= 0 && !device(d).prop.unifiedAddressing) return false;
      return true;
  }
  return false;
}

// The bytes a pitched block of `height` rows of `width` spans, or nothing when that overflows.
std::optional<std::size_t> extent(std::size_t pitch, std::size_t width, std::size_t height) {
  if (height == 0) return 0;
  if (pitch != 0 && height - 1 > (SIZE_MAX - width) / pitch) return std::nullopt;
  return pitch * (height - 1) + width;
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
  note_runtime_write(dst, count);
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
  note_runtime_write(dst, count);
  auto* to = static_cast<unsigned char*>(dst);
  if (count < parallel_threshold || worker_count() == 1) {
    std::memset(dst, value, count);
    return;
  }
  for_each_piece(pieces_of(count),
                 [&](std::uint64_t i) { std::memset(to + i * piece_bytes, value, piece_length(i, count)); });
}

// A checked copy: where its ends are, and whether it goes into host memory.
struct Route {
  Side to, from;
};

// Checks a copy of `to_bytes` at dst and `from_bytes` at src in the direction `kind`.
std::variant<Route, cudaError_t> route(void* dst, std::size_t to_bytes, const void* src,
                                       std::size_t from_bytes, cudaMemcpyKind kind) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return cudaErrorInvalidMemcpyDirection;
  if (dst == nullptr || src == nullptr) return cudaErrorInvalidValue;
  const auto to = side_of(dst, to_bytes), from = side_of(src, from_bytes);
  if (!to || !from || to->read_only || !direction_fits(kind, *to, *from)) return cudaErrorInvalidValue;
  return Route{*to, *from};
}

// The checks of the pitches of a two-dimensional copy.
cudaError_t check_pitches(std::size_t dpitch, std::size_t spitch, std::size_t width) {
  const std::size_t max_pitch = current().prop.memPitch;
  if (dpitch < width || spitch < width || dpitch > max_pitch || spitch > max_pitch)
    return cudaErrorInvalidPitchValue;
  return cudaSuccess;
}

void copy_rows(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
               std::size_t height) {
  if (dpitch == width && spitch == width) {
    copy_bytes(dst, src, width * height);
    return;
  }
  for (std::size_t r = 0; r < height; ++r) {
    note_runtime_write(static_cast<unsigned char*>(dst) + r * dpitch, width);
    std::memmove(static_cast<unsigned char*>(dst) + r * dpitch,
                 static_cast<const unsigned char*>(src) + r * spitch, width);
  }
}

// A synchronous copy: after all work issued before it on the devices involved.
cudaError_t copy_now(const Route& r, const std::function<void()>& copy) {
  const cudaError_t pending = [&] {
    wait_for_null_stream(current_device());
    return current().take_error();
  }();
  for (int d : {r.to.owner, r.from.owner})
    if (d >= 0 && d != current_device()) wait_for_null_stream(d);
  copy();
  return pending;
}

// A copy on a stream. One whose host end is ordinary memory the program may
// reuse as soon as the call returns is done before it returns, in the
// stream's order.
cudaError_t copy_on(cudaStream_t stream, const Route& r, std::function<void()> copy) {
  const auto s = find_stream(stream);
  if (!s) return cudaErrorInvalidResourceHandle;
  const std::uint64_t ticket = submit_ordered(*s, std::move(copy));
  if (r.to.pageable || r.from.pageable) s->queue->wait(ticket);
  return cudaSuccess;
}

// A copy of `count` bytes from src to dst in the direction `kind`, after the
// work issued before it (cudaMemcpy).
cudaError_t linear_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return cudaErrorInvalidMemcpyDirection;
  if (count == 0) return cudaSuccess;
  const auto r = route(dst, count, src, count, kind);
  if (const auto* e = std::get_if<cudaError_t>(&r)) return *e;
  const Route& checked = std::get<Route>(r);
  return copy_now(checked, [&] {
    copy_bytes(dst, src, count);
    if (checked.to.owner < 0) gate::corrupt_host_transfer(dst, count);
  });
}

// The same on a stream (cudaMemcpyAsync).
cudaError_t linear_copy_on(cudaStream_t stream, void* dst, const void* src, std::size_t count,
                           cudaMemcpyKind kind) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return cudaErrorInvalidMemcpyDirection;
  if (!find_stream(stream)) return cudaErrorInvalidResourceHandle;
  if (count == 0) return cudaSuccess;
  const auto r = route(dst, count, src, count, kind);
  if (const auto* e = std::get_if<cudaError_t>(&r)) return *e;
  const bool to_host = std::get<Route>(r).to.owner < 0;
  return copy_on(stream, std::get<Route>(r), [=] {
    copy_bytes(dst, src, count);
    if (to_host) gate::corrupt_host_transfer(dst, count);
  });
}

// The directions a copy into a device variable, and one out of it, may name.
bool copies_into_device(cudaMemcpyKind kind) {
  return kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice || kind == cudaMemcpyDefault;
}
bool copies_out_of_device(cudaMemcpyKind kind) {
  return kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice || kind == cudaMemcpyDefault;
}

// Where the bytes [offset, offset + count) of the device variable `symbol`
// begin: cudaErrorInvalidSymbol when no variable begins there,
// cudaErrorInvalidValue when the range runs past its end.
std::variant<unsigned char*, cudaError_t> symbol_bytes(const void* symbol, std::size_t count,
                                                       std::size_t offset) {
  const auto s = symbol_at(symbol);
  if (!s) return cudaErrorInvalidSymbol;
  if (offset > s->size || count > s->size - offset) return cudaErrorInvalidValue;
  return s->address + offset;
}

// A fill's target: device or managed memory.
std::optional<int> fill_target(void* devPtr, std::size_t count) {
  const auto where = devPtr == nullptr ? std::nullopt : placement_of(devPtr, count);
  if (!where || where->kind == MemoryKind::host || where->read_only) return std::nullopt;
  return where->device;
}

}  // namespace
}  // namespace cpudevice::detail

using namespace cpudevice::detail;

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  const gate::Args args = {{"dst", dst}, {"src", src}, {"count", count}, kind_arg(kind)};
  return gate::call<Op::cudaMemcpy>(args, [&] { return linear_copy(dst, src, count, kind); });
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream) {
  const gate::Args args = {{"dst", dst}, {"src", src}, {"count", count}, kind_arg(kind), {"stream", stream}};
  return gate::call<Op::cudaMemcpyAsync>(args, [&] { return linear_copy_on(stream, dst, src, count, kind); });
}

cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, size_t count, size_t offset,
                               cudaMemcpyKind kind) {
  const gate::Args args = {
      {"symbol", symbol}, {"src", src}, {"count", count}, {"offset", offset}, kind_arg(kind)};
  return gate::call<Op::cudaMemcpyToSymbol>(args, [&]() -> cudaError_t {
    if (!copies_into_device(kind)) return cudaErrorInvalidMemcpyDirection;
    const auto bytes = symbol_bytes(symbol, count, offset);
    if (const auto* e = std::get_if<cudaError_t>(&bytes)) return *e;
    return linear_copy(std::get<unsigned char*>(bytes), src, count, kind);
  });
}

cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, size_t count, size_t offset,
                                 cudaMemcpyKind kind) {
  const gate::Args args = {
      {"dst", dst}, {"symbol", symbol}, {"count", count}, {"offset", offset}, kind_arg(kind)};
  return gate::call<Op::cudaMemcpyFromSymbol>(args, [&]() -> cudaError_t {
    if (!copies_out_of_device(kind)) return cudaErrorInvalidMemcpyDirection;
    const auto bytes = symbol_bytes(symbol, count, offset);
    if (const auto* e = std::get_if<cudaError_t>(&bytes)) return *e;
    return linear_copy(dst, std::get<unsigned char*>(bytes), count, kind);
  });
}

cudaError_t cudaMemcpyToSymbolAsync(const void* symbol, const void* src, size_t count, size_t offset,
                                    cudaMemcpyKind kind, cudaStream_t stream) {
  const gate::Args args = {{"symbol", symbol}, {"src", src},   {"count", count},
                           {"offset", offset}, kind_arg(kind), {"stream", stream}};
  return gate::call<Op::cudaMemcpyToSymbolAsync>(args, [&]() -> cudaError_t {
    if (!copies_into_device(kind)) return cudaErrorInvalidMemcpyDirection;
    const auto bytes = symbol_bytes(symbol, count, offset);
    if (const auto* e = std::get_if<cudaError_t>(&bytes)) return *e;
    return linear_copy_on(stream, std::get<unsigned char*>(bytes), src, count, kind);
  });
}

cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const void* symbol, size_t count, size_t offset,
                                      cudaMemcpyKind kind, cudaStream_t stream) {
  const gate::Args args = {{"dst", dst},       {"symbol", symbol}, {"count", count},
                           {"offset", offset}, kind_arg(kind),     {"stream", stream}};
  return gate::call<Op::cudaMemcpyFromSymbolAsync>(args, [&]() -> cudaError_t {
    if (!copies_out_of_device(kind)) return cudaErrorInvalidMemcpyDirection;
    const auto bytes = symbol_bytes(symbol, count, offset);
    if (const auto* e = std::get_if<cudaError_t>(&bytes)) return *e;
    return linear_copy_on(stream, dst, std::get<unsigned char*>(bytes), count, kind);
  });
}

cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                         size_t height, cudaMemcpyKind kind) {
  const gate::Args args = {{"dst", dst},     {"dpitch", dpitch}, {"src", src},  {"spitch", spitch},
                           {"width", width}, {"height", height}, kind_arg(kind)};
  return gate::call<Op::cudaMemcpy2D>(args, [&]() -> cudaError_t {
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return cudaErrorInvalidMemcpyDirection;
    if (const cudaError_t e = check_pitches(dpitch, spitch, width); e != cudaSuccess) return e;
    if (width == 0 || height == 0) return cudaSuccess;
    const auto to_bytes = extent(dpitch, width, height), from_bytes = extent(spitch, width, height);
    if (!to_bytes || !from_bytes) return cudaErrorInvalidValue;
    const auto r = route(dst, *to_bytes, src, *from_bytes, kind);
    if (const auto* e = std::get_if<cudaError_t>(&r)) return *e;
    const Route& checked = std::get<Route>(r);
    return copy_now(checked, [&] {
      copy_rows(dst, dpitch, src, spitch, width, height);
      if (checked.to.owner < 0) gate::corrupt_host_transfer(dst, *to_bytes);
    });
  });
}

cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                              size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
  const gate::Args args = {{"dst", dst},     {"dpitch", dpitch}, {"src", src},   {"spitch", spitch},
                           {"width", width}, {"height", height}, kind_arg(kind), {"stream", stream}};
  return gate::call<Op::cudaMemcpy2DAsync>(args, [&]() -> cudaError_t {
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return cudaErrorInvalidMemcpyDirection;
    if (!find_stream(stream)) return cudaErrorInvalidResourceHandle;
    if (const cudaError_t e = check_pitches(dpitch, spitch, width); e != cudaSuccess) return e;
    if (width == 0 || height == 0) return cudaSuccess;
    const auto to_bytes = extent(dpitch, width, height), from_bytes = extent(spitch, width, height);
    if (!to_bytes || !from_bytes) return cudaErrorInvalidValue;
    const auto r = route(dst, *to_bytes, src, *from_bytes, kind);
    if (const auto* e = std::get_if<cudaError_t>(&r)) return *e;
    const bool to_host = std::get<Route>(r).to.owner < 0;
    const std::size_t written = *to_bytes;
    return copy_on(stream, std::get<Route>(r), [=] {
      copy_rows(dst, dpitch, src, spitch, width, height);
      if (to_host) gate::corrupt_host_transfer(dst, written);
    });
  });
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
  return gate::call<Op::cudaMemset>({{"devPtr", devPtr}, {"value", value}, {"count", count}},
                                    [&]() -> cudaError_t {
                                      if (count == 0) return cudaSuccess;
                                      const auto owner = fill_target(devPtr, count);
                                      if (!owner) return cudaErrorInvalidValue;
                                      wait_for_default_stream(*owner);
                                      const cudaError_t pending = device(*owner).take_error();
                                      fill_bytes(devPtr, value, count);
                                      return pending;
                                    });
}

cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count, cudaStream_t stream) {
  const gate::Args args = {{"devPtr", devPtr}, {"value", value}, {"count", count}, {"stream", stream}};
  return gate::call<Op::cudaMemsetAsync>(args, [&]() -> cudaError_t {
    const auto s = find_stream(stream);
    if (!s) return cudaErrorInvalidResourceHandle;
    if (count == 0) return cudaSuccess;
    if (!fill_target(devPtr, count)) return cudaErrorInvalidValue;
    submit_ordered(*s, [=] { fill_bytes(devPtr, value, count); });
    return cudaSuccess;
  });
}

// The 3-D copies and fills, on linear memory only: a box of extent.width
// bytes by extent.height rows by extent.depth slices, at a position of a
// pitched block whose slices are ysize rows of `pitch` bytes.
namespace cpudevice::detail {
namespace {

// One end of a 3-D copy or a fill: where its first byte is, how many bytes
// its box spans from there, and how many from the block's start to the box's
// end, which must all lie in the block's allocation.
struct Box {
  unsigned char* first;
  std::size_t span;
  std::size_t reach;
  std::size_t pitch;
  std::size_t slice;
};

bool empty(const cudaExtent& e) { return e.width == 0 || e.height == 0 || e.depth == 0; }

// The box of `extent` at `pos` of `p`: cudaErrorInvalidPitchValue for a
// pitch the row does not fit in (or beyond the device's largest),
// cudaErrorInvalidValue for a box that leaves the block's rows or slices,
// or whose bytes the address space cannot hold.
std::variant<Box, cudaError_t> box_of(const cudaPitchedPtr& p, const cudaPos& pos, const cudaExtent& extent) {
  if (p.ptr == nullptr) return cudaErrorInvalidValue;
  if (p.pitch > current().prop.memPitch || pos.x > p.pitch || extent.width > p.pitch - pos.x)
    return cudaErrorInvalidPitchValue;
  if (pos.y > p.ysize || extent.height > p.ysize - pos.y) return cudaErrorInvalidValue;
  std::size_t slice, offset, span;
  if (__builtin_mul_overflow(p.pitch, p.ysize, &slice)) return cudaErrorInvalidValue;
  // offset = pos.z * slice + pos.y * pitch + pos.x; span = (depth - 1) * slice + (height - 1) * pitch +
  // width.
  std::size_t a, b;
  if (__builtin_mul_overflow(pos.z, slice, &a) || __builtin_mul_overflow(pos.y, p.pitch, &b) ||
      __builtin_add_overflow(a, b, &offset) || __builtin_add_overflow(offset, pos.x, &offset))
    return cudaErrorInvalidValue;
  if (empty(extent))
    span = 0;
  else if (__builtin_mul_overflow(extent.depth - 1, slice, &a) ||
           __builtin_mul_overflow(extent.height - 1, p.pitch, &b) || __builtin_add_overflow(a, b, &span) ||
           __builtin_add_overflow(span, extent.width, &span))
    return cudaErrorInvalidValue;
  const auto address = reinterpret_cast<std::uintptr_t>(p.ptr);
  std::uintptr_t end;
  if (__builtin_add_overflow(address, offset, &end) || __builtin_add_overflow(end, span, &end))
    return cudaErrorInvalidValue;
  return Box{static_cast<unsigned char*>(p.ptr) + offset, span, offset + span, p.pitch, slice};
}

// A checked 3-D copy: its two boxes and its route.
struct Copy3D {
  Box to, from;
  Route route;
  std::size_t width, height, depth;

  void run() const {
    if (to.pitch == width && from.pitch == width && to.slice == width * height &&
        from.slice == width * height) {
      copy_bytes(to.first, from.first, width * height * depth);
      return;
    }
    for (std::size_t z = 0; z < depth; ++z)
      copy_rows(to.first + z * to.slice, to.pitch, from.first + z * from.slice, from.pitch, width, height);
  }
};

// The checks of cudaMemcpy3D and cudaMemcpy3DAsync; nothing to copy for an empty extent.
std::variant<std::optional<Copy3D>, cudaError_t> check_copy_3d(const cudaMemcpy3DParms* p) {
  if (p == nullptr) return cudaErrorInvalidValue;
  // CUDA arrays: none exist on the CPU device, and an end names an array or a pointer, not both.
  if (p->srcArray != nullptr || p->dstArray != nullptr) return cudaErrorInvalidValue;
  if (p->kind < cudaMemcpyHostToHost || p->kind > cudaMemcpyDefault) return cudaErrorInvalidMemcpyDirection;
  const auto to = box_of(p->dstPtr, p->dstPos, p->extent);
  if (const auto* e = std::get_if<cudaError_t>(&to)) return *e;
  const auto from = box_of(p->srcPtr, p->srcPos, p->extent);
  if (const auto* e = std::get_if<cudaError_t>(&from)) return *e;
  if (empty(p->extent)) return std::optional<Copy3D>{};
  const Box& t = std::get<Box>(to);
  const Box& f = std::get<Box>(from);
  // From each block's start, so that a position past its allocation is not taken for other memory.
  const auto r = route(p->dstPtr.ptr, t.reach, p->srcPtr.ptr, f.reach, p->kind);
  if (const auto* e = std::get_if<cudaError_t>(&r)) return *e;
  return std::optional<Copy3D>{
      Copy3D{t, f, std::get<Route>(r), p->extent.width, p->extent.height, p->extent.depth}};
}

// A checked 3-D fill.
struct Fill3D {
  Box box;
  std::size_t width, height, depth;
  int owner;

  void run(int value) const {
    for (std::size_t z = 0; z < depth; ++z)
      for (std::size_t y = 0; y < height; ++y)
        fill_bytes(box.first + z * box.slice + y * box.pitch, value, width);
  }
};

std::variant<std::optional<Fill3D>, cudaError_t> check_fill_3d(const cudaPitchedPtr& p, const cudaExtent& e) {
  const auto b = box_of(p, cudaPos{0, 0, 0}, e);
  if (const auto* error = std::get_if<cudaError_t>(&b)) return *error;
  if (empty(e)) return std::optional<Fill3D>{};
  const Box& box = std::get<Box>(b);
  const auto owner = fill_target(box.first, box.span);
  if (!owner) return cudaErrorInvalidValue;
  return std::optional<Fill3D>{Fill3D{box, e.width, e.height, e.depth, *owner}};
}

}  // namespace
}  // namespace cpudevice::detail

cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* p) {
  return gate::call<Op::cudaMemcpy3D>({{"p", p}}, [&]() -> cudaError_t {
    const auto checked = check_copy_3d(p);
    if (const auto* e = std::get_if<cudaError_t>(&checked)) return *e;
    const auto& copy = std::get<std::optional<Copy3D>>(checked);
    if (!copy) return cudaSuccess;
    return copy_now(copy->route, [&] {
      copy->run();
      if (copy->route.to.owner < 0) gate::corrupt_host_transfer(copy->to.first, copy->to.span);
    });
  });
}

cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t stream) {
  return gate::call<Op::cudaMemcpy3DAsync>({{"p", p}, {"stream", stream}}, [&]() -> cudaError_t {
    if (!find_stream(stream)) return cudaErrorInvalidResourceHandle;
    const auto checked = check_copy_3d(p);
    if (const auto* e = std::get_if<cudaError_t>(&checked)) return *e;
    const auto& copy = std::get<std::optional<Copy3D>>(checked);
    if (!copy) return cudaSuccess;
    const Copy3D c = *copy;
    return copy_on(stream, c.route, [c] {
      c.run();
      if (c.route.to.owner < 0) gate::corrupt_host_transfer(c.to.first, c.to.span);
    });
  });
}

cudaError_t cudaMemset3D(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent) {
  const gate::Args args = {{"pitchedDevPtr.ptr", pitchedDevPtr.ptr},
                           {"pitchedDevPtr.pitch", pitchedDevPtr.pitch},
                           {"value", value},
                           {"extent.width", extent.width},
                           {"extent.height", extent.height},
                           {"extent.depth", extent.depth}};
  return gate::call<Op::cudaMemset3D>(args, [&]() -> cudaError_t {
    const auto checked = check_fill_3d(pitchedDevPtr, extent);
    if (const auto* e = std::get_if<cudaError_t>(&checked)) return *e;
    const auto& fill = std::get<std::optional<Fill3D>>(checked);
    if (!fill) return cudaSuccess;
    wait_for_default_stream(fill->owner);
    const cudaError_t pending = device(fill->owner).take_error();
    fill->run(value);
    return pending;
  });
}

cudaError_t cudaMemset3DAsync(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent,
                              cudaStream_t stream) {
  const gate::Args args = {{"pitchedDevPtr.ptr", pitchedDevPtr.ptr},
                           {"pitchedDevPtr.pitch", pitchedDevPtr.pitch},
                           {"value", value},
                           {"extent.width", extent.width},
                           {"extent.height", extent.height},
                           {"extent.depth", extent.depth},
                           {"stream", stream}};
  return gate::call<Op::cudaMemset3DAsync>(args, [&]() -> cudaError_t {
    const auto s = find_stream(stream);
    if (!s) return cudaErrorInvalidResourceHandle;
    const auto checked = check_fill_3d(pitchedDevPtr, extent);
    if (const auto* e = std::get_if<cudaError_t>(&checked)) return *e;
    const auto& fill = std::get<std::optional<Fill3D>>(checked);
    if (!fill) return cudaSuccess;
    const Fill3D f = *fill;
    submit_ordered(*s, [f, value] { f.run(value); });
    return cudaSuccess;
  });
}

// A 2-D fill is a 3-D one of a single slice.
cudaError_t cudaMemset2D(void* devPtr, size_t pitch, int value, size_t width, size_t height) {
  const gate::Args args = {
      {"devPtr", devPtr}, {"pitch", pitch}, {"value", value}, {"width", width}, {"height", height}};
  return gate::call<Op::cudaMemset2D>(args, [&]() -> cudaError_t {
    const auto checked =
        check_fill_3d(make_cudaPitchedPtr(devPtr, pitch, width, height), make_cudaExtent(width, height, 1));
    if (const auto* e = std::get_if<cudaError_t>(&checked)) return *e;
    const auto& fill = std::get<std::optional<Fill3D>>(checked);
    if (!fill) return cudaSuccess;
    wait_for_default_stream(fill->owner);
    const cudaError_t pending = device(fill->owner).take_error();
    fill->run(value);
    return pending;
  });
}

cudaError_t cudaMemset2DAsync(void* devPtr, size_t pitch, int value, size_t width, size_t height,
                              cudaStream_t stream) {
  const gate::Args args = {{"devPtr", devPtr}, {"pitch", pitch},   {"value", value},
                           {"width", width},   {"height", height}, {"stream", stream}};
  return gate::call<Op::cudaMemset2DAsync>(args, [&]() -> cudaError_t {
    const auto s = find_stream(stream);
    if (!s) return cudaErrorInvalidResourceHandle;
    const auto checked =
        check_fill_3d(make_cudaPitchedPtr(devPtr, pitch, width, height), make_cudaExtent(width, height, 1));
    if (const auto* e = std::get_if<cudaError_t>(&checked)) return *e;
    const auto& fill = std::get<std::optional<Fill3D>>(checked);
    if (!fill) return cudaSuccess;
    const Fill3D f = *fill;
    submit_ordered(*s, [f, value] { f.run(value); });
    return cudaSuccess;
  });
}

namespace cpudevice::detail {
namespace {

// The checks of a copy between devices: both devices exist, and each
// pointer is memory that its device reaches (its own, or managed memory).
std::variant<Route, cudaError_t> peer_route(void* dst, int dstDevice, const void* src, int srcDevice,
                                            std::size_t count) {
  const int devices = static_cast<int>(device_count());
  if (dstDevice < 0 || dstDevice >= devices || srcDevice < 0 || srcDevice >= devices)
    return cudaErrorInvalidDevice;
  const auto r = route(dst, count, src, count, cudaMemcpyDeviceToDevice);
  if (const auto* e = std::get_if<cudaError_t>(&r)) return *e;
  const Route& checked = std::get<Route>(r);
  if ((!checked.to.managed && checked.to.owner != dstDevice) ||
      (!checked.from.managed && checked.from.owner != srcDevice))
    return cudaErrorInvalidValue;
  return checked;
}

}  // namespace
}  // namespace cpudevice::detail

cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, size_t count) {
  const gate::Args args = {
      {"dst", dst}, {"dstDevice", dstDevice}, {"src", src}, {"srcDevice", srcDevice}, {"count", count}};
  return gate::call<Op::cudaMemcpyPeer>(args, [&]() -> cudaError_t {
    if (count == 0) return cudaSuccess;
    const auto r = peer_route(dst, dstDevice, src, srcDevice, count);
    if (const auto* e = std::get_if<cudaError_t>(&r)) return *e;
    return copy_now(std::get<Route>(r), [&] { copy_bytes(dst, src, count); });
  });
}

cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, size_t count,
                                cudaStream_t stream) {
  const gate::Args args = {{"dst", dst},     {"dstDevice", dstDevice}, {"src", src}, {"srcDevice", srcDevice},
                           {"count", count}, {"stream", stream}};
  return gate::call<Op::cudaMemcpyPeerAsync>(args, [&]() -> cudaError_t {
    if (!find_stream(stream)) return cudaErrorInvalidResourceHandle;
    if (count == 0) return cudaSuccess;
    const auto r = peer_route(dst, dstDevice, src, srcDevice, count);
    if (const auto* e = std::get_if<cudaError_t>(&r)) return *e;
    return copy_on(stream, std::get<Route>(r), [=] { copy_bytes(dst, src, count); });
  });
}
