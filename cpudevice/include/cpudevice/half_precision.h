// What CUDA's two 16-bit floating-point types share on the CPU device:
// __half is IEEE 754 binary16 (5 exponent bits, 10 fraction bits),
// __nv_bfloat16 the upper half of a float (8 and 7). Values are rounded to
// them from double and from 64-bit integers in round-to-nearest-even and the
// three directed modes, exactly, in integer arithmetic; widening to float is
// exact. Arithmetic widens, computes in double and rounds once: the sum,
// difference and product of two 16-bit values are exact in double, and a
// quotient or square root rounded to double and then to 16 bits is the
// correctly rounded one (double carries more than twice their precision
// plus two bits). <cuda_fp16.h> and <cuda_bf16.h> are the public face.
//
// Every NaN a narrowing conversion or an arithmetic operation makes is the
// canonical 0x7fff, as the hardware's; negation and absolute value only
// touch the sign; widening keeps a NaN's sign and payload and makes it quiet.
#pragma once

#include <math.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <cpudevice/device_atomic.h>

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

namespace cpudevice::half_precision {

enum class Rounding { to_nearest_even, toward_zero, down, up };

// An IEEE 754 binary format of 16 bits with ExponentBits exponent bits.
template <int ExponentBits>
struct Format {
  static constexpr int exponent_bits = ExponentBits;
  static constexpr int fraction_bits = 15 - ExponentBits;
  static constexpr int bias = (1 << (ExponentBits - 1)) - 1;
  static constexpr std::uint16_t sign_mask = 0x8000;
  static constexpr std::uint16_t infinity = ((1u << ExponentBits) - 1) << fraction_bits;
  static constexpr std::uint16_t max_finite = infinity - 1;
  static constexpr std::uint16_t canonical_nan = 0x7fff;
};
using Binary16 = Format<5>;
using Bfloat16 = Format<8>;

// (-1)^negative * significand * 2^exponent rounded to F in the given mode.
template <class F>
constexpr std::uint16_t round_to(bool negative, std::uint64_t significand, int exponent, Rounding mode) {
  const std::uint16_t sign = negative ? F::sign_mask : 0;
  if (significand == 0) return sign;
  // A result too large for F is infinity when the mode rounds away from
  // zero on this side, else the largest finite value.
  const bool overflows_to_infinity = mode == Rounding::to_nearest_even ||
                                     (mode == Rounding::up && !negative) ||
                                     (mode == Rounding::down && negative);
  const std::uint16_t overflowed = sign | (overflows_to_infinity ? F::infinity : F::max_finite);
  constexpr int min_exponent = 1 - F::bias;
  const int leading = 63 - __builtin_clzll(significand) + exponent;  // the weight of the leading bit
  if (leading > F::bias) return overflowed;
  // The weight of the last bit kept; subnormals keep the smallest normal's.
  const int quantum = (leading < min_exponent ? min_exponent : leading) - F::fraction_bits;
  const int shift = quantum - exponent;
  std::uint64_t kept = 0;
  bool round_away = false;
  if (shift <= 0) {
    kept = significand << -shift;  // exact: at most fraction_bits + 1 bits
  } else {
    // The discarded bits against half a unit of the last place kept; past
    // 64 places they are all below half (the significand is below 2^64).
    bool above_half = false, at_half = false, discarded = true;
    if (shift <= 64) {
      const unsigned __int128 wide = significand;
      kept = static_cast<std::uint64_t>(wide >> shift);
      const unsigned __int128 rest = wide - (static_cast<unsigned __int128>(kept) << shift);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
      above_half = rest > half;
      at_half = rest == half;
      discarded = rest != 0;
    }
    switch (mode) {
      case Rounding::to_nearest_even: round_away = above_half || (at_half && (kept & 1) != 0); break;
      case Rounding::toward_zero: break;
      case Rounding::up: round_away = discarded && !negative; break;
      case Rounding::down: round_away = discarded && negative; break;
    }
  }
  kept += round_away ? 1 : 0;
  // A normal value's exponent field goes above the fraction; the carry of a
  // rounding that fills the fraction moves into the exponent, as it should.
  const std::uint64_t magnitude =
      leading < min_exponent ? kept
                             : (static_cast<std::uint64_t>(leading + F::bias - 1) << F::fraction_bits) + kept;
  if (magnitude >= F::infinity) return overflowed;
  return static_cast<std::uint16_t>(sign | magnitude);
}

template <class F>
constexpr std::uint16_t from_double(double x, Rounding mode) {
  const auto b = __builtin_bit_cast(std::uint64_t, x);
  const bool negative = (b >> 63) != 0;
  const int field = static_cast<int>(b >> 52 & 0x7ff);
  const std::uint64_t fraction = b & ((std::uint64_t{1} << 52) - 1);
  if (field == 0x7ff) {
    if (fraction != 0) return F::canonical_nan;
    return static_cast<std::uint16_t>((negative ? F::sign_mask : 0) | F::infinity);
  }
  if (field == 0) return round_to<F>(negative, fraction, -1074, mode);
  return round_to<F>(negative, fraction | std::uint64_t{1} << 52, field - 1075, mode);
}

template <class F, class Integer>
constexpr std::uint16_t from_integer(Integer value, Rounding mode) {
  const bool negative = value < 0;
  const auto wide = static_cast<std::uint64_t>(value);
  return round_to<F>(negative, negative ? 0 - wide : wide, 0, mode);
}

// Exact.
template <class F>
constexpr float to_float(std::uint16_t bits) {
  constexpr int widen = 23 - F::fraction_bits;
  constexpr std::uint32_t fraction_mask = (1u << F::fraction_bits) - 1;
  constexpr std::uint32_t float_quiet = 1u << 22;
  const std::uint32_t sign = static_cast<std::uint32_t>(bits & F::sign_mask) << 16;
  const std::uint32_t field = (bits & 0x7fffu) >> F::fraction_bits;
  std::uint32_t fraction = bits & fraction_mask;
  if (field == (1u << F::exponent_bits) - 1)
    return __builtin_bit_cast(float,
                              sign | 0x7f800000u | fraction << widen | (fraction != 0 ? float_quiet : 0));
  if constexpr (F::exponent_bits == 8) {
    // Float's exponent range: subnormals stay subnormal.
    return __builtin_bit_cast(float, static_cast<std::uint32_t>(bits) << 16);
  } else {
    if (field == 0) {
      if (fraction == 0) return __builtin_bit_cast(float, sign);
      // A subnormal of F is a normal float: move its leading bit to the hidden place.
      const int lead = 31 - __builtin_clz(fraction);
      const int exponent = lead + 1 - F::bias - F::fraction_bits;
      fraction = (fraction << (F::fraction_bits - lead)) & fraction_mask;
      return __builtin_bit_cast(float,
                                sign | static_cast<std::uint32_t>(exponent + 127) << 23 | fraction << widen);
    }
    return __builtin_bit_cast(float, sign | (field - F::bias + 127) << 23 | fraction << widen);
  }
}

// ---------------------------------------------------------------------------
// The operations on a CUDA type T, given its format by format_of<T>.

template <class T>
struct format_of;
template <class T>
using format_t = typename format_of<T>::type;

template <class T>
constexpr std::uint16_t bits_of(T v) {
  return __builtin_bit_cast(std::uint16_t, v);
}
template <class T>
constexpr T from_bits(std::uint16_t bits) {
  return __builtin_bit_cast(T, bits);
}
template <class T>
constexpr float widen(T v) {
  return to_float<format_t<T>>(bits_of(v));
}
template <class T>
constexpr T narrow(double x, Rounding mode = Rounding::to_nearest_even) {
  return from_bits<T>(from_double<format_t<T>>(x, mode));
}
template <class T, class Integer>
constexpr T from_int(Integer value, Rounding mode) {
  return from_bits<T>(from_integer<format_t<T>>(value, mode));
}

// x rounded to an integral value in the mode; x is finite.
inline double round_integral(double x, Rounding mode) {
  switch (mode) {
    case Rounding::toward_zero: return trunc(x);
    case Rounding::down: return floor(x);
    case Rounding::up: return ceil(x);
    case Rounding::to_nearest_even: break;
  }
  const double below = floor(x);
  const double rest = x - below;  // exact
  // The sign of x stays with a zero result (-0.25 gives -0).
  return copysign(rest > 0.5 || (rest == 0.5 && fmod(below, 2.0) != 0) ? below + 1 : below, x);
}

// To an integer type, saturating at its range. A NaN gives 0, or for 64-bit
// types the pattern 0x8000000000000000, as CUDA documents.
template <class Integer, class T>
inline Integer to_int(T v, Rounding mode) {
  using limits = std::numeric_limits<Integer>;
  const double x = widen(v);
  if (x != x) return sizeof(Integer) == 8 ? static_cast<Integer>(std::uint64_t{1} << 63) : Integer{0};
  const double r = round_integral(x, mode);
  const double beyond_max = 2.0 * static_cast<double>(std::uint64_t{1} << (limits::digits - 1));
  if (r < static_cast<double>(limits::lowest())) return limits::lowest();
  if (r >= beyond_max) return limits::max();
  return static_cast<Integer>(r);
}

template <class T>
constexpr bool is_nan(T v) {
  return (bits_of(v) & 0x7fffu) > format_t<T>::infinity;
}
template <class T>
constexpr T canonical_nan() {
  return from_bits<T>(format_t<T>::canonical_nan);
}

template <class T>
constexpr T add(T a, T b) {
  return narrow<T>(static_cast<double>(widen(a)) + widen(b));
}
template <class T>
constexpr T sub(T a, T b) {
  return narrow<T>(static_cast<double>(widen(a)) - widen(b));
}
template <class T>
constexpr T mul(T a, T b) {
  return narrow<T>(static_cast<double>(widen(a)) * widen(b));
}
template <class T>
constexpr T div(T a, T b) {
  return narrow<T>(static_cast<double>(widen(a)) / widen(b));
}

// a * b + c with the sum rounded to odd: the product of two 16-bit values
// is exact in double, and a sum rounded to odd in double rounds again to
// 16 bits as the exact value would, so the fused result is rounded once.
inline double fused_to_odd(double a, double b, double c) {
  const double product = a * b;
  const double sum = product + c;
  if (!isfinite(sum)) return sum;
  // The error of the sum, exactly (Knuth's two-sum).
  const double back = sum - product;
  const double error = (product - (sum - back)) + (c - back);
  if (error == 0) return sum;
  const bool sum_beyond = (error < 0) == (sum > 0);
  const double toward_zero = sum_beyond ? nextafter(sum, 0.0) : sum;
  return __builtin_bit_cast(double, __builtin_bit_cast(std::uint64_t, toward_zero) | 1);
}
template <class T>
inline T fma(T a, T b, T c) {
  return narrow<T>(fused_to_odd(widen(a), widen(b), widen(c)));
}

template <class T>
constexpr T neg(T v) {
  return from_bits<T>(bits_of(v) ^ 0x8000u);
}
template <class T>
constexpr T abs(T v) {
  return from_bits<T>(bits_of(v) & 0x7fffu);
}

// Clamped to [0, 1]; NaN and negative zero become +0.
template <class T>
constexpr T saturate(T v) {
  const float x = widen(v);
  return x >= 1.0f ? narrow<T>(1.0) : (x > 0.0f ? v : from_bits<T>(0));
}
// Negative values become +0; NaN stays NaN.
template <class T>
constexpr T relu(T v) {
  if (is_nan(v)) return canonical_nan<T>();
  return widen(v) > 0.0f ? v : from_bits<T>(0);
}

// The larger (or smaller) value, +0 above -0. When one operand is NaN the
// other is the result unless NaN propagates; two NaNs give NaN.
template <class T>
constexpr T max(T a, T b, bool nan_propagates) {
  if (is_nan(a) || is_nan(b)) {
    if (nan_propagates || (is_nan(a) && is_nan(b))) return canonical_nan<T>();
    return is_nan(a) ? b : a;
  }
  const float x = widen(a), y = widen(b);
  if (x == y) return (bits_of(a) & 0x8000u) != 0 ? b : a;
  return x > y ? a : b;
}
template <class T>
constexpr T min(T a, T b, bool nan_propagates) {
  if (is_nan(a) || is_nan(b)) {
    if (nan_propagates || (is_nan(a) && is_nan(b))) return canonical_nan<T>();
    return is_nan(a) ? b : a;
  }
  const float x = widen(a), y = widen(b);
  if (x == y) return (bits_of(a) & 0x8000u) != 0 ? a : b;
  return x < y ? a : b;
}

// A function of float, its result rounded once.
template <class T, class Function>
inline T through_float(T v, Function f) {
  return narrow<T>(f(widen(v)));
}

// *address replaced by op(*address) atomically, by compare-and-swap on its
// bits; returns the old value.
template <class T, class Operation>
inline T atomic_update(T* address, Operation op) {
  auto word = cpudevice::detail::device_atomic(reinterpret_cast<std::uint16_t*>(address));
  std::uint16_t old = word.load();
  while (!word.compare_exchange_weak(old, bits_of(op(from_bits<T>(old))))) {}
  return from_bits<T>(old);
}
template <class T2, class Operation>
inline T2 atomic_update_pair(T2* address, Operation op) {
  auto word = cpudevice::detail::device_atomic(reinterpret_cast<std::uint32_t*>(address));
  std::uint32_t old = word.load();
  while (
      !word.compare_exchange_weak(old, __builtin_bit_cast(std::uint32_t, op(__builtin_bit_cast(T2, old))))) {}
  return __builtin_bit_cast(T2, old);
}

// ---------------------------------------------------------------------------
// The storage and conversions __half and __nv_bfloat16 share. Derived is
// the type, F its format, Raw its _raw struct; without Conversions (the
// __CUDA_NO_HALF_CONVERSIONS__ and __CUDA_NO_BFLOAT16_CONVERSIONS__ macros)
// only the raw conversions remain. As in CUDA, the type is constructed and
// assigned from float, double and every integer type (implicitly), and from
// the other 16-bit type (explicitly, rounded from its exact float value); it
// converts implicitly to float, bool and the integer types, but not to
// double, which would make float-or-double calls ambiguous. Conversions from
// float, double and integers round to nearest even; conversions to integers
// round toward zero and saturate, NaN giving 0.

// Whether T is one of the 16-bit types (format_of<T> names its format).
template <class T, class = void>
struct is_sixteen_bit : std::false_type {};
template <class T>
struct is_sixteen_bit<T, std::void_t<typename format_of<T>::type>> : std::true_type {};

// The bits and the raw conversions, which every build has.
template <class Derived, class Raw>
struct RawValue {
  RawValue() = default;
  constexpr RawValue(const Raw& raw) : __x(raw.x) {}
  constexpr Derived& operator=(const Raw& raw) {
    __x = raw.x;
    return static_cast<Derived&>(*this);
  }
  volatile Derived& operator=(const Raw& raw) volatile {
    __x = raw.x;
    return static_cast<volatile Derived&>(*this);
  }
  volatile Derived& operator=(const volatile Raw& raw) volatile {
    __x = raw.x;
    return static_cast<volatile Derived&>(*this);
  }
  constexpr operator Raw() const { return {__x}; }
  operator Raw() const volatile { return {__x}; }

 protected:
  unsigned short __x;
};

template <class Derived, class F, class Raw, bool Conversions>
struct Value : RawValue<Derived, Raw> {
  using RawValue<Derived, Raw>::RawValue;
  using RawValue<Derived, Raw>::operator=;
};

// With the conversions. Each source type has its own constructor and
// assignment, an exact match, so that an assignment never weighs two
// user-defined conversions; the narrower types promote to int.
template <class Derived, class F, class Raw>
struct Value<Derived, F, Raw, true> : RawValue<Derived, Raw> {
  using Base = RawValue<Derived, Raw>;
  using Base::Base;
  using Base::operator=;
  Value() = default;

  constexpr Value(float value) : Base(Raw{rounded(value)}) {}
  constexpr Value(double value) : Base(Raw{rounded(value)}) {}
  constexpr Value(short value) : Base(Raw{rounded(value)}) {}
  constexpr Value(unsigned short value) : Base(Raw{rounded(value)}) {}
  constexpr Value(int value) : Base(Raw{rounded(value)}) {}
  constexpr Value(unsigned value) : Base(Raw{rounded(value)}) {}
  constexpr Value(long value) : Base(Raw{rounded(value)}) {}
  constexpr Value(unsigned long value) : Base(Raw{rounded(value)}) {}
  constexpr Value(long long value) : Base(Raw{rounded(value)}) {}
  constexpr Value(unsigned long long value) : Base(Raw{rounded(value)}) {}
  // From the other 16-bit type, explicitly: its value rounded once.
  template <class Other,
            std::enable_if_t<is_sixteen_bit<Other>::value && !std::is_same_v<Other, Derived>, int> = 0>
  explicit constexpr Value(const Other& other) : Base(Raw{rounded(widen(other))}) {}

  constexpr Derived& operator=(float value) { return assign(value); }
  constexpr Derived& operator=(double value) { return assign(value); }
  constexpr Derived& operator=(short value) { return assign(value); }
  constexpr Derived& operator=(unsigned short value) { return assign(value); }
  constexpr Derived& operator=(int value) { return assign(value); }
  constexpr Derived& operator=(unsigned value) { return assign(value); }
  constexpr Derived& operator=(long value) { return assign(value); }
  constexpr Derived& operator=(unsigned long value) { return assign(value); }
  constexpr Derived& operator=(long long value) { return assign(value); }
  constexpr Derived& operator=(unsigned long long value) { return assign(value); }

  constexpr operator float() const { return to_float<F>(this->__x); }
  operator signed char() const { return to<signed char>(); }
  operator unsigned char() const { return to<unsigned char>(); }
  operator char() const { return to<char>(); }
  operator short() const { return to<short>(); }
  operator unsigned short() const { return to<unsigned short>(); }
  operator int() const { return to<int>(); }
  operator unsigned() const { return to<unsigned>(); }
  operator long() const { return to<long>(); }
  operator unsigned long() const { return to<unsigned long>(); }
  operator long long() const { return to<long long>(); }
  operator unsigned long long() const { return to<unsigned long long>(); }
  // Nonzero, NaN included.
  constexpr operator bool() const { return (this->__x & 0x7fffu) != 0; }

 private:
  template <class T>
  static constexpr unsigned short rounded(T value) {
    if constexpr (std::is_floating_point_v<T>)
      return from_double<F>(value, Rounding::to_nearest_even);
    else
      return from_integer<F>(value, Rounding::to_nearest_even);
  }
  template <class T>
  constexpr Derived& assign(T value) {
    this->__x = rounded(value);
    return static_cast<Derived&>(*this);
  }
  template <class Integer>
  Integer to() const {
    return to_int<Integer>(static_cast<const Derived&>(*this), Rounding::toward_zero);
  }
};

// A pair of them in four bytes: x the low half, y the high.
template <class Derived, class Scalar, class Raw, class ScalarRaw>
struct alignas(4) Pair {
  Scalar x, y;
  Pair() = default;
  constexpr Pair(const Scalar& low, const Scalar& high) : x(low), y(high) {}
  constexpr Pair(const Raw& raw) : x(ScalarRaw{raw.x}), y(ScalarRaw{raw.y}) {}
  constexpr Derived& operator=(const Raw& raw) {
    x = ScalarRaw{raw.x}, y = ScalarRaw{raw.y};
    return static_cast<Derived&>(*this);
  }
  constexpr operator Raw() const { return {static_cast<ScalarRaw>(x).x, static_cast<ScalarRaw>(y).x}; }
};

}  // namespace cpudevice::half_precision

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
