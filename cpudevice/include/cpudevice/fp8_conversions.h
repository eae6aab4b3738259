// The two 8-bit floating-point formats of CUDA's cuda_fp8.h on the CPU
// device, as bit patterns:
//   e4m3: 4 exponent bits (bias 7), 3 fraction bits, no infinities; the
//         patterns S.1111.111 are NaN, so the largest finite value is 448;
//   e5m2: IEEE 754's layout with 5 exponent bits (bias 15) and 2 fraction
//         bits: the upper byte of a binary16, infinities and NaNs included,
//         largest finite value 57344.
// Narrowing rounds once, to nearest even, from a double (float, __half and
// __nv_bfloat16 widen to double exactly). A NaN gives 0x7f (CUDA's
// conversion from double gives others: see cuda_fp8.h). A result beyond
// the largest finite value gives that value with the input's sign under
// __NV_SATFINITE; otherwise infinity for e5m2 and NaN with the input's sign
// for e4m3 (which has no infinity), as the hardware's conversions do.
// Widening is exact; every NaN widens to binary16's canonical 0x7fff.
// <cuda_fp8.h> is the public face.
#pragma once

#include <cstdint>

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

namespace cpudevice::fp8 {

struct Format {
  int exponent_bits;
  int fraction_bits;
  int bias;
  std::uint8_t max_finite;  // the magnitude's pattern of the largest finite value
  std::uint8_t overflow;    // the magnitude's pattern of an unsaturated overflow
  bool has_infinity;
};
inline constexpr Format e4m3{4, 3, 7, 0x7e, 0x7f, false};
inline constexpr Format e5m2{5, 2, 15, 0x7b, 0x7c, true};

inline constexpr std::uint8_t sign_mask = 0x80;
inline constexpr std::uint8_t nan = 0x7f;
inline constexpr std::uint16_t binary16_nan = 0x7fff;

constexpr bool is_nan(std::uint8_t bits, const Format& f) {
  const std::uint8_t magnitude = bits & 0x7f;
  return f.has_infinity ? magnitude > f.overflow : magnitude == nan;
}

// x rounded to nearest even in the format f.
constexpr std::uint8_t from_double(double x, bool saturate_finite, const Format& f) {
  const auto b = __builtin_bit_cast(std::uint64_t, x);
  const std::uint8_t sign = (b >> 63) != 0 ? sign_mask : 0;
  const int field = static_cast<int>(b >> 52 & 0x7ff);
  const std::uint64_t fraction = b & ((std::uint64_t{1} << 52) - 1);
  const std::uint8_t overflowed = sign | (saturate_finite ? f.max_finite : f.overflow);
  if (field == 0x7ff) return fraction != 0 ? nan : overflowed;
  const std::uint64_t significand = field == 0 ? fraction : fraction | std::uint64_t{1} << 52;
  if (significand == 0) return sign;
  const int exponent = field == 0 ? -1074 : field - 1075;  // x = significand * 2^exponent
  const int leading = 63 - __builtin_clzll(significand) + exponent;
  if (leading > f.bias + 1) return overflowed;
  const int min_exponent = 1 - f.bias;
  // The weight of the last bit kept; subnormals keep the smallest normal's.
  const int quantum = (leading < min_exponent ? min_exponent : leading) - f.fraction_bits;
  const int shift = quantum - exponent;  // at least 49: a double has 53 bits
  // Beyond 55 places the value is below a quarter of the last place kept.
  if (shift > 55) return sign;
  std::uint64_t kept = significand >> shift;
  const std::uint64_t rest = significand - (kept << shift);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  // A normal value's exponent field goes above the fraction; the carry of a
  // rounding that fills the fraction moves into the exponent, as it should.
  const std::uint64_t magnitude =
      leading < min_exponent ? kept
                             : (static_cast<std::uint64_t>(leading + f.bias - 1) << f.fraction_bits) + kept;
  if (magnitude > f.max_finite) return overflowed;
  return static_cast<std::uint8_t>(sign | magnitude);
}

// The binary16 pattern of the value, exactly.
constexpr std::uint16_t to_binary16(std::uint8_t bits, const Format& f) {
  if (is_nan(bits, f)) return binary16_nan;
  const std::uint16_t sign = static_cast<std::uint16_t>(bits & sign_mask) << 8;
  if (f.has_infinity) return static_cast<std::uint16_t>(bits) << 8;  // e5m2 is binary16's upper byte
  const int field = (bits & 0x7f) >> f.fraction_bits;
  int fraction = bits & ((1 << f.fraction_bits) - 1);
  if (field == 0 && fraction == 0) return sign;
  // The value is fraction * 2^(field - bias - 3), with the hidden bit for a
  // normal; e4m3's subnormals are binary16 normals.
  int exponent = field == 0 ? 1 - f.bias : field - f.bias;
  if (field == 0) {
    while ((fraction & (1 << f.fraction_bits)) == 0) {
      fraction <<= 1;
      --exponent;
    }
    fraction &= (1 << f.fraction_bits) - 1;
  }
  return static_cast<std::uint16_t>(sign | (exponent + 15) << 10 | fraction << (10 - f.fraction_bits));
}

}  // namespace cpudevice::fp8

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
