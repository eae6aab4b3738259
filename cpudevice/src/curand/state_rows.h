// What the host generators that interleave many states share: element e of
// the stream (counted from its start) comes from state e % state_count, so
// the elements form rows of state_count, and in each row a range of states
// owns one contiguous run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace cpudevice::detail {

// Writes the outputs of states first .. last-1 among the n elements from
// `offset` on, each `width` outputs made by produce(state, dst).
template <int width, class State, class Out, class Produce>
void write_state_rows(State* states, std::uint64_t state_count, std::uint64_t offset, Out* out, std::size_t n,
                      std::size_t first, std::size_t last, Produce&& produce) {
  const std::uint64_t begin = offset;
  const std::uint64_t end = offset + n;
  for (std::uint64_t row = begin - begin % state_count; row < end; row += state_count) {
    const std::uint64_t lo = std::max(row + first, begin);
    const std::uint64_t hi = std::min(row + last, end);
    Out* dst = out + width * (lo - begin);
    for (std::uint64_t s = lo - row; s < hi - row; ++s, dst += width) produce(states[s], dst);
  }
}

}  // namespace cpudevice::detail
