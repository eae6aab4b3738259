// The radix sort under DeviceRadixSort and DeviceSegmentedRadixSort: a
// stable least-significant-digit sort, eight bits a pass, of the keys' bits
// turned into unsigned integers that order as the keys do (the sign bit of
// a signed integer flipped; a negative float's bits all flipped, a positive
// one's sign bit), as CUB's are. As in CUB, -0.0 and +0.0 count as equal
// (both sort as +0.0 and keep their order), NaNs sort by their bits (those
// with the sign bit before -inf, the others after +inf), and a descending
// sort flips the turned bits before [begin_bit, end_bit) is taken from them.
#pragma once

#include <cub/device/dispatch/host_dispatch.cuh>
#include <cub/util_type.cuh>

namespace cub {
namespace detail {
namespace host {

template <std::size_t Bytes>
struct unsigned_of;
template <>
struct unsigned_of<1> {
  using type = std::uint8_t;
};
template <>
struct unsigned_of<2> {
  using type = std::uint16_t;
};
template <>
struct unsigned_of<4> {
  using type = std::uint32_t;
};
template <>
struct unsigned_of<8> {
  using type = std::uint64_t;
};

template <class Key>
struct RadixKey {
  static_assert(std::is_arithmetic_v<Key>,
                "the CPU device's DeviceRadixSort sorts integer and floating-point keys");
  using Bits = typename unsigned_of<sizeof(Key)>::type;
  static constexpr Bits high_bit = Bits(Bits(1) << (8 * sizeof(Key) - 1));

  static Bits bits_of(const Key& k) {
    Bits b;
    std::memcpy(&b, &k, sizeof b);
    return b;
  }
  static Key key_of(Bits b) {
    Key k;
    std::memcpy(&k, &b, sizeof k);
    return k;
  }
  // To bits that order as the keys do, and back.
  static Bits in(Bits b) {
    if constexpr (std::is_floating_point_v<Key>) {
      return Bits((b & high_bit) ? Bits(~b) : Bits(b ^ high_bit));
    } else if constexpr (std::is_signed_v<Key>) {
      return Bits(b ^ high_bit);
    } else {
      return b;
    }
  }
  static Bits out(Bits b) {
    if constexpr (std::is_floating_point_v<Key>) {
      return Bits((b & high_bit) ? Bits(b ^ high_bit) : Bits(~b));
    } else if constexpr (std::is_signed_v<Key>) {
      return Bits(b ^ high_bit);
    } else {
      return b;
    }
  }
  // The bits a digit is taken from.
  static Bits ranked(Bits turned, bool descending) {
    if constexpr (std::is_floating_point_v<Key>) {
      if (turned == in(high_bit)) turned = in(0);  // -0.0 sorts as +0.0
    }
    return descending ? Bits(~turned) : turned;
  }
};

constexpr int radix_bits = 8;
constexpr int radix_digits = 1 << radix_bits;
constexpr std::int64_t small_sort_items = 32;

// The passes a sort of bits [begin_bit, end_bit) makes (0 when the range is empty).
template <class Key, class Value>
int radix_passes(int begin_bit, int end_bit) {
  (void)sizeof(Value);
  if (end_bit <= begin_bit) return 0;
  return (end_bit - begin_bit + radix_bits - 1) / radix_bits;
}

// Sorts n keys (and values when Value is not NullType), stably, on bits
// [begin_bit, end_bit). Pass 0 reads keys_in (values_in); each pass writes
// the other of the two buffers than the pass before, the last one
// `last` (0: keys0/values0, 1: keys1/values1); the buffers hold the
// turned bits between passes. Returns the number of passes (0 when the bit
// range is empty: nothing is written). With `parallel`, pieces of the
// range are shared among the worker threads.
template <class Key, class Value>
void radix_sort(std::int64_t n, const Key* keys_in, const Value* values_in, Key* keys0, Key* keys1,
                Value* values0, Value* values1, int begin_bit, int end_bit, bool descending, int last,
                bool parallel) {
  using K = RadixKey<Key>;
  using Bits = typename K::Bits;
  constexpr bool has_values = !std::is_same_v<Value, NullType>;
  const int passes = radix_passes<Key, Value>(begin_bit, end_bit);
  if (passes == 0 || n <= 0) return;
  if (n <= small_sort_items) {
    // A few items (a short segment): sorted by insertion on their bits, into `last`.
    const Bits wide = end_bit - begin_bit >= int(8 * sizeof(Bits))
                          ? Bits(~Bits(0))
                          : Bits((Bits(1) << (end_bit - begin_bit)) - 1);
    Bits rank[small_sort_items];
    std::int64_t order[small_sort_items];
    for (std::int64_t i = 0; i < n; ++i) {
      rank[i] = Bits((K::ranked(K::in(K::bits_of(keys_in[i])), descending) >> begin_bit) & wide);
      order[i] = i;
      std::int64_t j = i;
      for (; j > 0 && rank[order[j - 1]] > rank[i]; --j) order[j] = order[j - 1];
      order[j] = i;
    }
    Key* keys_to = last == 0 ? keys0 : keys1;
    Value* values_to = last == 0 ? values0 : values1;
    Key sorted_keys[small_sort_items];
    for (std::int64_t i = 0; i < n; ++i) sorted_keys[i] = keys_in[order[i]];
    if constexpr (has_values) {
      Value sorted_values[small_sort_items];
      for (std::int64_t i = 0; i < n; ++i) sorted_values[i] = values_in[order[i]];
      for (std::int64_t i = 0; i < n; ++i) values_to[i] = sorted_values[i];
    }
    for (std::int64_t i = 0; i < n; ++i) keys_to[i] = sorted_keys[i];
    return;
  }
  const Pieces pieces(
      n, parallel ? std::max<std::int64_t>(std::int64_t{1} << 16,
                                           n / (std::int64_t{cpudevice::detail::worker_count()} * 4))
                  : std::max<std::int64_t>(n, 1));
  const auto piece_count = static_cast<std::size_t>(pieces.count);
  std::vector<std::int64_t> counts(piece_count * radix_digits);
  Key* key_buffer[2] = {keys0, keys1};
  Value* value_buffer[2] = {values0, values1};
  auto load = [](const Key* p, std::int64_t i) {
    Bits b;
    std::memcpy(&b, p + i, sizeof b);
    return b;
  };
  auto store = [](Key* p, std::int64_t i, Bits b) { std::memcpy(p + i, &b, sizeof b); };
  for (int pass = 0; pass < passes; ++pass) {
    const int bit = begin_bit + pass * radix_bits;
    const int width = std::min(radix_bits, end_bit - bit);
    const Bits mask = Bits((1u << width) - 1u);
    const int target = (last + passes - 1 - pass) % 2;  // the last pass writes `last`
    const bool first = pass == 0, final_pass = pass == passes - 1;
    const Key* from = first ? keys_in : key_buffer[target ^ 1];
    const Value* values_from = first ? values_in : value_buffer[target ^ 1];
    Key* to = key_buffer[target];
    Value* values_to = value_buffer[target];
    auto turned = [&](std::int64_t i) { return first ? K::in(K::bits_of(from[i])) : load(from, i); };
    auto digit = [&](Bits t) { return static_cast<int>((K::ranked(t, descending) >> bit) & mask); };
    auto run = [&](auto&& piece) {
      if (parallel)
        for_each_piece(pieces.count, piece);
      else
        for (std::int64_t p = 0; p < pieces.count; ++p) piece(p);
    };
    run([&](std::int64_t p) {
      std::int64_t* c = counts.data() + static_cast<std::size_t>(p) * radix_digits;
      std::fill(c, c + radix_digits, 0);
      for (std::int64_t i = pieces.begin(p), e = pieces.end(p); i < e; ++i) ++c[digit(turned(i))];
    });
    // Each piece's place for each digit: the items of smaller digits, then
    // those of this digit in earlier pieces.
    std::int64_t offset = 0;
    for (int d = 0; d < radix_digits; ++d)
      for (std::size_t p = 0; p < piece_count; ++p) {
        std::int64_t& c = counts[p * radix_digits + static_cast<std::size_t>(d)];
        const std::int64_t here = c;
        c = offset;
        offset += here;
      }
    run([&](std::int64_t p) {
      std::int64_t* place = counts.data() + static_cast<std::size_t>(p) * radix_digits;
      for (std::int64_t i = pieces.begin(p), e = pieces.end(p); i < e; ++i) {
        const Bits t = turned(i);
        const std::int64_t at = place[digit(t)]++;
        if (final_pass)
          to[at] = K::key_of(K::out(t));
        else
          store(to, at, t);
        if constexpr (has_values) values_to[at] = values_from[i];
      }
    });
  }
}

}  // namespace host
}  // namespace detail
}  // namespace cub
