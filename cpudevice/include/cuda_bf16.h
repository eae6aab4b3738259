// CUDA's bfloat16 on the CPU device: __nv_bfloat16 (the upper half of a
// float: 8 exponent bits, 7 fraction bits) and __nv_bfloat162, a pair of
// them in four bytes, with the conversions, arithmetic, comparisons and math
// functions of CUDA's cuda_bf16.h, in kernels and host code alike. Results
// have the bits of the hardware's IEEE rounding: conversions and + - * / fma
// sqrt are correctly rounded (to nearest even unless the name says _rz, _rd
// or _ru), the other math functions are computed in float and rounded once.
// See cpudevice/half_precision.h.
#pragma once

#include <cstdint>

// As CUDA's, this header brings __half too: each type converts explicitly to
// the other.
#include <cuda_fp16.h>

#include <cpudevice/half_precision.h>
#include <cpudevice/vector_types.h>
#include <cpudevice/warp_functions.h>

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

#define __CUDA_BF16_TYPES_EXIST__

// The bare 16 bits, with no constructors or conversions. It is handed to Value below as a template
// argument, next to the number format.
struct __nv_bfloat16_raw {
  unsigned short x;
};
// The same for a pair. x comes first and so has the lower address, which is the half that the
// functions below call low; y is the high half.
struct __nv_bfloat162_raw {
  unsigned short x, y;
};

#if defined(__CUDA_NO_BFLOAT16_CONVERSIONS__)
namespace cpudevice::half_precision {
// This constant becomes a template argument of __nv_bfloat16's base class, so it changes the type
// itself. The macro must therefore be defined, or left undefined, alike in every source file of
// one program; mixing them gives one name two definitions.
inline constexpr bool bfloat16_conversions = false;
}
#else
namespace cpudevice::half_precision {
inline constexpr bool bfloat16_conversions = true;
}
#endif

// The type passes itself to its base, so that shared code can return __nv_bfloat16 rather than the
// base. Constructors are not inherited unless named, and the implicit assignment here would hide
// the base's operator=, hence the two using lines.
struct __nv_bfloat16
    : cpudevice::half_precision::Value<__nv_bfloat16, cpudevice::half_precision::Bfloat16, __nv_bfloat16_raw,
                                       cpudevice::half_precision::bfloat16_conversions> {
  using Value::Value;
  using Value::operator=;
};

// Its format, named before anything asks whether it is one of the 16-bit types.
template <>
struct cpudevice::half_precision::format_of<__nv_bfloat16> {
  using type = Bfloat16;
};

// Built like the scalar, with the scalar type and both raw forms as arguments. The conversions
// below read its halves as x and y.
struct __nv_bfloat162
    : cpudevice::half_precision::Pair<__nv_bfloat162, __nv_bfloat16, __nv_bfloat162_raw, __nv_bfloat16_raw> {
  using Pair::Pair;
  using Pair::operator=;
};

typedef __nv_bfloat16 nv_bfloat16;
typedef __nv_bfloat162 nv_bfloat162;

// Arrays of these values are read as packed 16-bit data, so a data member or virtual function
// added to a base must fail here rather than shift every element.
static_assert(sizeof(__nv_bfloat16) == 2 && alignof(__nv_bfloat16) == 2);
// The alignment is 4 although each half needs only 2: a pointer to an odd element of a 4-aligned
// __nv_bfloat16 array is not a valid pointer to a pair.
static_assert(sizeof(__nv_bfloat162) == 4 && alignof(__nv_bfloat162) == 4);

// ---------------------------------------------------------------------------
// Conversions

inline __nv_bfloat16 __float2bfloat16_rn(float a) {
  // No mode is passed, which means nearest even. 1.00390625 lies halfway between 1 (0x3f80) and
  // 1.0078125 (0x3f81) and gives 0x3f80, whose last bit is 0.
  return cpudevice::half_precision::narrow<__nv_bfloat16>(a);
}
inline __nv_bfloat16 __float2bfloat16(float a) { return __float2bfloat16_rn(a); }
inline __nv_bfloat16 __float2bfloat16_rz(float a) {
  // The magnitude never grows: 1.00390625 gives 1 and -1.00390625 gives -1.
  return cpudevice::half_precision::narrow<__nv_bfloat16>(a,
                                                          cpudevice::half_precision::Rounding::toward_zero);
}
inline __nv_bfloat16 __float2bfloat16_rd(float a) {
  // Toward minus infinity, so the sign matters: 1.00390625 gives 1, but -1.00390625 gives
  // -1.0078125.
  return cpudevice::half_precision::narrow<__nv_bfloat16>(a, cpudevice::half_precision::Rounding::down);
}
inline __nv_bfloat16 __float2bfloat16_ru(float a) {
  // Toward plus infinity: 1.00390625 gives 1.0078125, and -1.00390625 gives -1.
  return cpudevice::half_precision::narrow<__nv_bfloat16>(a, cpudevice::half_precision::Rounding::up);
}
// Rounded once from the double, never through float.
inline __nv_bfloat16 __double2bfloat16(double a) {
  // Going through float could round twice. 1 + 2^-8 + 2^-30 would first become 1 + 2^-8, a tie
  // that then falls to 1, while the right result is 1.0078125.
  return cpudevice::half_precision::narrow<__nv_bfloat16>(a);
}
// Needs no rounding mode, since each bfloat16 number is also a float.
inline float __bfloat162float(__nv_bfloat16 a) { return cpudevice::half_precision::widen(a); }

inline __nv_bfloat162 make_bfloat162(__nv_bfloat16 x, __nv_bfloat16 y) { return {x, y}; }
inline __nv_bfloat162 __halves2bfloat162(__nv_bfloat16 low, __nv_bfloat16 high) { return {low, high}; }
inline __nv_bfloat162 __bfloat162bfloat162(__nv_bfloat16 a) { return {a, a}; }
// Rounds once and copies the result into both halves.
inline __nv_bfloat162 __float2bfloat162_rn(float a) { return __bfloat162bfloat162(__float2bfloat16_rn(a)); }
inline __nv_bfloat162 __floats2bfloat162_rn(float low, float high) {
  return {__float2bfloat16_rn(low), __float2bfloat16_rn(high)};
}
inline __nv_bfloat162 __float22bfloat162_rn(float2 a) { return __floats2bfloat162_rn(a.x, a.y); }
inline float2 __bfloat1622float2(__nv_bfloat162 a) { return {__bfloat162float(a.x), __bfloat162float(a.y)}; }
inline __nv_bfloat16 __low2bfloat16(__nv_bfloat162 a) { return a.x; }
inline __nv_bfloat16 __high2bfloat16(__nv_bfloat162 a) { return a.y; }
inline __nv_bfloat162 __low2bfloat162(__nv_bfloat162 a) { return {a.x, a.x}; }
inline __nv_bfloat162 __high2bfloat162(__nv_bfloat162 a) { return {a.y, a.y}; }
// Takes one half from each argument, a's going low: (1, 2) and (3, 4) give (1, 3) here and (2, 4)
// from __highs2bfloat162.
inline __nv_bfloat162 __lows2bfloat162(__nv_bfloat162 a, __nv_bfloat162 b) { return {a.x, b.x}; }
inline __nv_bfloat162 __highs2bfloat162(__nv_bfloat162 a, __nv_bfloat162 b) { return {a.y, b.y}; }

// Reinterprets the bits and does not convert the value: 1 gives 0x3f80, that is 16256, where
// __bfloat162ushort_rn gives 1.
inline unsigned short __bfloat16_as_ushort(__nv_bfloat16 a) { return cpudevice::half_precision::bits_of(a); }
inline short __bfloat16_as_short(__nv_bfloat16 a) {
  // Same bits, read as signed: -1 is 0xbf80 and gives -16512.
  return static_cast<short>(cpudevice::half_precision::bits_of(a));
}
inline __nv_bfloat16 __ushort_as_bfloat16(unsigned short a) {
  return cpudevice::half_precision::from_bits<__nv_bfloat16>(a);
}
inline __nv_bfloat16 __short_as_bfloat16(short a) {
  // The cast to 16 unsigned bits keeps the pattern of a negative argument: -16512 becomes 0xbf80
  // again, which is -1.
  return cpudevice::half_precision::from_bits<__nv_bfloat16>(static_cast<std::uint16_t>(a));
}

// To and from integers in each rounding mode. To integers saturates at the
// type's range; NaN gives 0, or 0x8000000000000000 for the 64-bit types.
#define CPUDEVICE_BFLOAT16_INTEGER_CONVERSIONS(name, Integer, mode, rounding)                            \
  inline Integer __bfloat162##name##_##mode(__nv_bfloat16 a) {                                           \
    return cpudevice::half_precision::to_int<Integer>(a, cpudevice::half_precision::Rounding::rounding); \
  }                                                                                                      \
  inline __nv_bfloat16 __##name##2bfloat16_##mode(Integer a) {                                           \
    return cpudevice::half_precision::from_int<__nv_bfloat16>(                                           \
        a, cpudevice::half_precision::Rounding::rounding);                                               \
  }
// Makes eight functions per type, two for each mode, such as __bfloat162int_rn and
// __int2bfloat16_rn. Integers can be inexact too, as the format holds 8 significant bits: 257 lies
// between 256 and 258, so rn, rz and rd give 256 and ru gives 258.
#define CPUDEVICE_BFLOAT16_INTEGER_TYPE(name, Integer)                       \
  CPUDEVICE_BFLOAT16_INTEGER_CONVERSIONS(name, Integer, rn, to_nearest_even) \
  CPUDEVICE_BFLOAT16_INTEGER_CONVERSIONS(name, Integer, rz, toward_zero)     \
  CPUDEVICE_BFLOAT16_INTEGER_CONVERSIONS(name, Integer, rd, down)            \
  CPUDEVICE_BFLOAT16_INTEGER_CONVERSIONS(name, Integer, ru, up)
// The first argument is pasted into the function names and the second is the C++ type, which may
// be two words and so could not serve as both.
CPUDEVICE_BFLOAT16_INTEGER_TYPE(short, short)
CPUDEVICE_BFLOAT16_INTEGER_TYPE(ushort, unsigned short)
CPUDEVICE_BFLOAT16_INTEGER_TYPE(int, int)
CPUDEVICE_BFLOAT16_INTEGER_TYPE(uint, unsigned)
CPUDEVICE_BFLOAT16_INTEGER_TYPE(ll, long long)
CPUDEVICE_BFLOAT16_INTEGER_TYPE(ull, unsigned long long)
#undef CPUDEVICE_BFLOAT16_INTEGER_TYPE
#undef CPUDEVICE_BFLOAT16_INTEGER_CONVERSIONS
inline signed char __bfloat162char_rz(__nv_bfloat16 a) {
  // signed char is spelled out because the signedness of plain char depends on the platform. The
  // fraction is dropped: -2.5 gives -2.
  return cpudevice::half_precision::to_int<signed char>(a, cpudevice::half_precision::Rounding::toward_zero);
}
inline unsigned char __bfloat162uchar_rz(__nv_bfloat16 a) {
  return cpudevice::half_precision::to_int<unsigned char>(a,
                                                          cpudevice::half_precision::Rounding::toward_zero);
}

// The shuffles, of single values and of pairs.
CPUDEVICE_SHUFFLES(__nv_bfloat16)
CPUDEVICE_SHUFFLES(__nv_bfloat162)

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif

// Arithmetic, comparisons, math functions, operators and atomicAdd.
#define CPUDEVICE_SCALAR __nv_bfloat16
#define CPUDEVICE_PAIR __nv_bfloat162
#include <cpudevice/half_precision_operations.inc>
#undef CPUDEVICE_SCALAR
#undef CPUDEVICE_PAIR

#define CUDART_INF_BF16 __ushort_as_bfloat16(static_cast<unsigned short>(0x7f80u))
#define CUDART_NAN_BF16 __ushort_as_bfloat16(static_cast<unsigned short>(0x7fffu))
#define CUDART_MIN_DENORM_BF16 __ushort_as_bfloat16(static_cast<unsigned short>(0x0001u))
#define CUDART_MAX_NORMAL_BF16 __ushort_as_bfloat16(static_cast<unsigned short>(0x7f7fu))
#define CUDART_NEG_ZERO_BF16 __ushort_as_bfloat16(static_cast<unsigned short>(0x8000u))
#define CUDART_ZERO_BF16 __ushort_as_bfloat16(static_cast<unsigned short>(0x0000u))
#define CUDART_ONE_BF16 __ushort_as_bfloat16(static_cast<unsigned short>(0x3f80u))
