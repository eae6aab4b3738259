// What every device-wide algorithm of the CPU device's CUB shares: the
// temporary storage's two-call protocol, the queueing of the work on the
// caller's stream (after the work issued there before it, as a kernel would
// run), and the sharing of the work among the runtime's worker threads.
#pragma once

#include <cuda_runtime.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#define CPUDEVICE_INCLUDING_INTERNALS
#include <cpudevice/internal/host_pieces.h>
#undef CPUDEVICE_INCLUDING_INTERNALS

namespace cub {
namespace detail {
namespace host {

// Parts of the temporary storage start on this boundary, as CUB's do.
constexpr std::size_t storage_alignment = 256;

// The parts an algorithm needs, laid out one after another. A call with
// no storage only says the size (never 0, so that a program that allocates
// what it was told always passes storage the second time); a storage
// smaller than the size fails with cudaErrorInvalidValue, as CUB's does.
template <std::size_t Parts>
struct Storage {
  std::size_t bytes[Parts];
  void* part[Parts] = {};

  // Returns cudaSuccess and sets `run` when the algorithm is to be run.
  cudaError_t claim(void* d_temp_storage, std::size_t& temp_storage_bytes, bool& run) {
    run = false;
    std::size_t offsets[Parts];
    std::size_t total = 0;
    for (std::size_t i = 0; i < Parts; ++i) {
      offsets[i] = total;
      total += (bytes[i] + storage_alignment - 1) / storage_alignment * storage_alignment;
    }
    total = std::max(total, storage_alignment);
    if (d_temp_storage == nullptr) {
      temp_storage_bytes = total;
      return cudaSuccess;
    }
    if (temp_storage_bytes < total) return cudaErrorInvalidValue;
    for (std::size_t i = 0; i < Parts; ++i)
      part[i] = static_cast<unsigned char*>(d_temp_storage) + offsets[i];
    run = true;
    return cudaSuccess;
  }
};

// Queues `work` on `stream`: it runs once the work issued there before it
// is done, and the work issued after it waits for it.
template <class Work>
cudaError_t enqueue(cudaStream_t stream, Work&& work) {
  using Held = std::decay_t<Work>;
  Held* held = new (std::nothrow) Held(std::forward<Work>(work));
  if (held == nullptr) return cudaErrorMemoryAllocation;
  const cudaError_t e = cudaLaunchHostFunc(
      stream,
      [](void* p) {
        std::unique_ptr<Held> owned(static_cast<Held*>(p));
        (*owned)();
      },
      held);
  if (e != cudaSuccess) delete held;
  return e;
}

// Pieces of a range of items, whose sizes depend on the range alone (not on
// the number of workers), so that a reduction of floats gives the same
// result from run to run and from machine to machine.
struct Pieces {
  std::int64_t items = 0;
  std::int64_t size = 1;
  std::int64_t count = 0;

  Pieces(std::int64_t n, std::int64_t grain)
      : items(n), size(grain), count(n <= 0 ? 0 : (n + grain - 1) / grain) {}
  std::int64_t begin(std::int64_t i) const { return i * size; }
  std::int64_t end(std::int64_t i) const { return std::min(items, (i + 1) * size); }
};

constexpr std::int64_t default_grain = std::int64_t{1} << 15;
constexpr int reduce_lanes = 16;

// Calls piece(i) for every i below count, on the worker threads.
template <class Piece>
void for_each_piece(std::int64_t count, Piece&& piece) {
  if (count <= 0) return;
  if (count == 1) {
    piece(std::int64_t{0});
    return;
  }
  using P = std::remove_reference_t<Piece>;
  cpudevice::detail::run_pieces(
      static_cast<std::uint64_t>(count),
      [](void* c, std::uint64_t i) { (*static_cast<P*>(c))(static_cast<std::int64_t>(i)); }, &piece);
}

// The fold of item(0) ... item(n - 1) with `op`, after `init` when given:
// each piece folded in order, then the pieces' results in order.
template <class Accum, class Item, class Op>
std::optional<Accum> reduce(std::int64_t n, Item&& item, Op& op, std::optional<Accum> init,
                            std::int64_t grain = default_grain) {
  const Pieces pieces(n, grain);
  std::vector<std::optional<Accum>> partial(static_cast<std::size_t>(pieces.count));
  for_each_piece(pieces.count, [&](std::int64_t p) {
    const std::int64_t b = pieces.begin(p), e = pieces.end(p);
    if constexpr (std::is_arithmetic_v<Accum>) {
      if (e - b >= 2 * reduce_lanes) {
        // Numbers: folded in reduce_lanes interleaved lanes, which the
        // compiler keeps in vector registers, then the lanes in order
        // (CUB's reductions take the operator to be commutative).
        Accum lane[reduce_lanes];
        for (int j = 0; j < reduce_lanes; ++j) lane[j] = static_cast<Accum>(item(b + j));
        std::int64_t i = b + reduce_lanes;
        for (; i + reduce_lanes <= e; i += reduce_lanes)
          for (int j = 0; j < reduce_lanes; ++j) lane[j] = static_cast<Accum>(op(lane[j], item(i + j)));
        Accum a = lane[0];
        for (int j = 1; j < reduce_lanes; ++j) a = static_cast<Accum>(op(a, lane[j]));
        for (; i < e; ++i) a = static_cast<Accum>(op(a, item(i)));
        partial[static_cast<std::size_t>(p)].emplace(a);
        return;
      }
    }
    Accum a = static_cast<Accum>(item(b));
    for (std::int64_t i = b + 1; i < e; ++i) a = static_cast<Accum>(op(a, item(i)));
    partial[static_cast<std::size_t>(p)].emplace(std::move(a));
  });
  std::optional<Accum> result = std::move(init);
  for (auto& part : partial) {
    if (result)
      result.emplace(static_cast<Accum>(op(*result, *part)));
    else
      result.emplace(std::move(*part));
  }
  return result;
}

// A scan of item(0) ... item(n - 1) with `op` into put(i, value): the
// inclusive one, or the exclusive one from `init`. Items are read before
// their place is written, so the output may be the input.
template <class Accum, class Item, class Put, class Op>
void scan(std::int64_t n, Item&& item, Put&& put, Op& op, std::optional<Accum> init, bool exclusive) {
  const Pieces pieces(n, default_grain);
  // What comes before each piece.
  std::vector<std::optional<Accum>> carry(static_cast<std::size_t>(pieces.count + 1));
  carry[0] = init;
  if (pieces.count > 1) {
    std::vector<std::optional<Accum>> total(static_cast<std::size_t>(pieces.count));
    for_each_piece(pieces.count - 1, [&](std::int64_t p) {
      const std::int64_t b = pieces.begin(p), e = pieces.end(p);
      Accum a = static_cast<Accum>(item(b));
      for (std::int64_t i = b + 1; i < e; ++i) a = static_cast<Accum>(op(a, item(i)));
      total[static_cast<std::size_t>(p)].emplace(std::move(a));
    });
    for (std::int64_t p = 0; p + 1 < pieces.count; ++p) {
      auto& before = carry[static_cast<std::size_t>(p)];
      auto& t = *total[static_cast<std::size_t>(p)];
      if (before)
        carry[static_cast<std::size_t>(p + 1)].emplace(static_cast<Accum>(op(*before, t)));
      else
        carry[static_cast<std::size_t>(p + 1)].emplace(t);
    }
  }
  for_each_piece(pieces.count, [&](std::int64_t p) {
    std::optional<Accum> running = carry[static_cast<std::size_t>(p)];
    const std::int64_t b = pieces.begin(p), e = pieces.end(p);
    for (std::int64_t i = b; i < e; ++i) {
      auto v = item(i);
      if (exclusive) {
        put(i, *running);
        running.emplace(static_cast<Accum>(op(*running, v)));
      } else {
        if (running)
          running.emplace(static_cast<Accum>(op(*running, v)));
        else
          running.emplace(static_cast<Accum>(v));
        put(i, *running);
      }
    }
  });
}

// Keeps the items `keep(i)` says, in order: pass 1 counts each piece's,
// pass 2 calls put(rank, i) for each, rank counting from 0. Returns their
// number. `tail(i, rank)` is called for the others, rank counting them.
template <class Keep, class Put, class Tail>
std::int64_t compact(std::int64_t n, Keep&& keep, Put&& put, Tail&& tail) {
  const Pieces pieces(n, default_grain);
  std::vector<std::int64_t> kept(static_cast<std::size_t>(pieces.count + 1), 0);
  for_each_piece(pieces.count, [&](std::int64_t p) {
    std::int64_t c = 0;
    for (std::int64_t i = pieces.begin(p), e = pieces.end(p); i < e; ++i) c += keep(i) ? 1 : 0;
    kept[static_cast<std::size_t>(p + 1)] = c;
  });
  for (std::size_t p = 1; p < kept.size(); ++p) kept[p] += kept[p - 1];
  for_each_piece(pieces.count, [&](std::int64_t p) {
    std::int64_t rank = kept[static_cast<std::size_t>(p)];
    std::int64_t other = pieces.begin(p) - rank;
    for (std::int64_t i = pieces.begin(p), e = pieces.end(p); i < e; ++i) {
      if (keep(i))
        put(rank++, i);
      else
        tail(i, other++);
    }
  });
  return kept.back();
}

// Writes a count or an offset through an output iterator of any type.
template <class Out, class T>
void put_value(Out out, T value) {
  using V = typename std::iterator_traits<Out>::value_type;
  if constexpr (std::is_void_v<V>)
    *out = value;
  else
    *out = static_cast<V>(value);
}

// The value type of an input iterator, or of what an output iterator
// holds (void for a write-only one).
template <class It>
using value_t = typename std::iterator_traits<It>::value_type;

// An output iterator's value type, or `Fallback` when it has none.
template <class It, class Fallback>
using output_value_t = std::conditional_t<std::is_void_v<value_t<It>>, Fallback, value_t<It>>;

}  // namespace host
}  // namespace detail
}  // namespace cub
