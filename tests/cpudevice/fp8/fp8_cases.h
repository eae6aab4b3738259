// The cases on which the CPU device's 8-bit floating-point conversions are
// compared with the CUDA toolkit's own host code, shared by the test and
// the oracle program built against the toolkit's cuda_fp8.h. Each case
// hands `record` a name, its input and the result's bits.
//
// Narrowing is tried on every binary16 and bfloat16 pattern, on floats
// around every bfloat16 pattern (the ties of both 8-bit formats and their
// neighbours lie there), and on doubles one unit of theirs beside those
// floats (a double must be rounded once, not through float); widening and
// the conversions to integers on every 8-bit pattern. `record` gets the
// input's bits (or the integer).
#pragma once

#include <cstdint>
#include <cstring>

namespace fp8_cases {

template <class To, class From>
To same_bits(const From& from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

// Ops gives, for kind 0 (e4m3) and 1 (e5m2) and saturation 0 (none) or 1
// (to the largest finite value): narrow_float, narrow_double, narrow_half,
// narrow_bfloat16 (to 8 bits), widen (to binary16 bits), to_float (its
// bits), to_bfloat16, to_int, to_unsigned, to_long_long,
// to_unsigned_long_long, to_signed_char, to_unsigned_char, to_short,
// to_unsigned_short and to_bool of an 8-bit pattern; from_int and
// from_unsigned_long_long (the constructors); pair_from_float2 and
// tetrad_from_float4 (the packed forms' byte order).
template <class Ops, class Record>
void run(const Ops& ops, Record&& record) {
  for (int kind = 0; kind < 2; ++kind) {
    for (int saturate = 0; saturate < 2; ++saturate) {
      for (std::uint32_t bits = 0; bits < 0x10000u; ++bits) {
        record("narrow_half", bits, ops.narrow_half(static_cast<std::uint16_t>(bits), saturate, kind));
        record("narrow_bfloat16", bits,
               ops.narrow_bfloat16(static_cast<std::uint16_t>(bits), saturate, kind));
        for (std::uint32_t low : {0x0u, 0x1u, 0x7fffu, 0x8000u, 0x8001u, 0xffffu}) {
          const float f = same_bits<float>(bits << 16 | low);
          record("narrow_float", same_bits<std::uint32_t>(f), ops.narrow_float(f, saturate, kind));
          const double d = f;
          const std::uint64_t db = same_bits<std::uint64_t>(d);
          for (std::uint64_t near : {db - 1, db + 1}) {
            record("narrow_double", near, ops.narrow_double(same_bits<double>(near), saturate, kind));
          }
        }
      }
    }
    for (std::uint32_t code = 0; code < 0x100u; ++code) {
      const auto c = static_cast<std::uint8_t>(code);
      record("widen", code, ops.widen(c, kind));
      record("to_float", code, ops.to_float(c, kind));
      record("to_bfloat16", code, ops.to_bfloat16(c, kind));
      record("to_int", code, static_cast<std::uint32_t>(ops.to_int(c, kind)));
      record("to_unsigned", code, ops.to_unsigned(c, kind));
      const auto ll = static_cast<std::uint64_t>(ops.to_long_long(c, kind));
      record("to_long_long", code, static_cast<std::uint32_t>(ll ^ ll >> 32));
      const auto ull = ops.to_unsigned_long_long(c, kind);
      record("to_unsigned_long_long", code, static_cast<std::uint32_t>(ull ^ ull >> 32));
      record("to_signed_char", code, static_cast<std::uint32_t>(ops.to_signed_char(c, kind)));
      record("to_unsigned_char", code, ops.to_unsigned_char(c, kind));
      record("to_short", code, static_cast<std::uint32_t>(ops.to_short(c, kind)));
      record("to_unsigned_short", code, ops.to_unsigned_short(c, kind));
      record("to_bool", code, ops.to_bool(c, kind) ? 1u : 0u);
    }
    for (long long v = -70000; v <= 70000; v += 7) {
      record("from_int", static_cast<std::uint64_t>(v), ops.from_int(static_cast<int>(v), kind));
    }
    for (int shift = 0; shift < 64; ++shift) {
      const unsigned long long v = (0x9e3779b97f4a7c15ull >> shift) | 1;
      record("from_unsigned_long_long", v, ops.from_unsigned_long_long(v, kind));
    }
    record("pair_from_float2", 0, ops.pair_from_float2(1.0f, -2.0f, kind));
    record("tetrad_from_float4", 0, ops.tetrad_from_float4(1.0f, -2.0f, 0.5f, 1e9f, kind));
  }
}

}  // namespace fp8_cases
