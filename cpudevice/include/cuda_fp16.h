// CUDA's half precision on the CPU device: __half (IEEE 754 binary16) and
// __half2, a pair of them in four bytes, with the conversions, arithmetic,
// comparisons and math functions of CUDA's cuda_fp16.h, in kernels and host
// code alike. Results have the bits of the hardware's IEEE rounding:
// conversions and + - * / fma sqrt are correctly rounded (to nearest even
// unless the name says _rz, _rd or _ru), the other math functions are
// computed in float and rounded once. See cpudevice/half_precision.h.
#pragma once

#include <cstdint>

#include <cpudevice/half_precision.h>
#include <cpudevice/vector_types.h>
#include <cpudevice/warp_functions.h>

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

#define __CUDA_FP16_TYPES_EXIST__

struct __half_raw {
  unsigned short x;
};
struct __half2_raw {
  unsigned short x, y;
};

#if defined(__CUDA_NO_HALF_CONVERSIONS__)
namespace cpudevice::half_precision {
inline constexpr bool half_conversions = false;
}
#else
namespace cpudevice::half_precision {
inline constexpr bool half_conversions = true;
}
#endif

struct __half : cpudevice::half_precision::Value<__half, cpudevice::half_precision::Binary16, __half_raw,
                                                 cpudevice::half_precision::half_conversions> {
  using Value::Value;
  using Value::operator=;
};

// Its format, named before anything asks whether it is one of the 16-bit types.
template <>
struct cpudevice::half_precision::format_of<__half> {
  using type = Binary16;
};

struct __half2 : cpudevice::half_precision::Pair<__half2, __half, __half2_raw, __half_raw> {
  using Pair::Pair;
  using Pair::operator=;
};

typedef __half half;
typedef __half2 half2;

static_assert(sizeof(__half) == 2 && alignof(__half) == 2);
static_assert(sizeof(__half2) == 4 && alignof(__half2) == 4);

// ---------------------------------------------------------------------------
// Conversions

inline __half __float2half_rn(float a) { return cpudevice::half_precision::narrow<__half>(a); }
inline __half __float2half(float a) { return __float2half_rn(a); }
inline __half __float2half_rz(float a) {
  return cpudevice::half_precision::narrow<__half>(a, cpudevice::half_precision::Rounding::toward_zero);
}
inline __half __float2half_rd(float a) {
  return cpudevice::half_precision::narrow<__half>(a, cpudevice::half_precision::Rounding::down);
}
inline __half __float2half_ru(float a) {
  return cpudevice::half_precision::narrow<__half>(a, cpudevice::half_precision::Rounding::up);
}
// Rounded once from the double, never through float.
inline __half __double2half(double a) { return cpudevice::half_precision::narrow<__half>(a); }
inline float __half2float(__half a) { return cpudevice::half_precision::widen(a); }

inline __half2 make_half2(__half x, __half y) { return {x, y}; }
inline __half2 __halves2half2(__half low, __half high) { return {low, high}; }
inline __half2 __half2half2(__half a) { return {a, a}; }
inline __half2 __float2half2_rn(float a) { return __half2half2(__float2half_rn(a)); }
inline __half2 __floats2half2_rn(float low, float high) {
  return {__float2half_rn(low), __float2half_rn(high)};
}
inline __half2 __float22half2_rn(float2 a) { return __floats2half2_rn(a.x, a.y); }
inline float2 __half22float2(__half2 a) { return {__half2float(a.x), __half2float(a.y)}; }
inline __half __low2half(__half2 a) { return a.x; }
inline __half __high2half(__half2 a) { return a.y; }
inline __half2 __low2half2(__half2 a) { return {a.x, a.x}; }
inline __half2 __high2half2(__half2 a) { return {a.y, a.y}; }
inline __half2 __lows2half2(__half2 a, __half2 b) { return {a.x, b.x}; }
inline __half2 __highs2half2(__half2 a, __half2 b) { return {a.y, b.y}; }

inline unsigned short __half_as_ushort(__half a) { return cpudevice::half_precision::bits_of(a); }
inline short __half_as_short(__half a) { return static_cast<short>(cpudevice::half_precision::bits_of(a)); }
inline __half __ushort_as_half(unsigned short a) { return cpudevice::half_precision::from_bits<__half>(a); }
inline __half __short_as_half(short a) {
  return cpudevice::half_precision::from_bits<__half>(static_cast<std::uint16_t>(a));
}

// To and from integers in each rounding mode. To integers saturates at the
// type's range; NaN gives 0, or 0x8000000000000000 for the 64-bit types.
#define CPUDEVICE_HALF_INTEGER_CONVERSIONS(name, Integer, mode, rounding)                                 \
  inline Integer __half2##name##_##mode(__half a) {                                                       \
    return cpudevice::half_precision::to_int<Integer>(a, cpudevice::half_precision::Rounding::rounding);  \
  }                                                                                                       \
  inline __half __##name##2half_##mode(Integer a) {                                                       \
    return cpudevice::half_precision::from_int<__half>(a, cpudevice::half_precision::Rounding::rounding); \
  }
#define CPUDEVICE_HALF_INTEGER_TYPE(name, Integer)                       \
  CPUDEVICE_HALF_INTEGER_CONVERSIONS(name, Integer, rn, to_nearest_even) \
  CPUDEVICE_HALF_INTEGER_CONVERSIONS(name, Integer, rz, toward_zero)     \
  CPUDEVICE_HALF_INTEGER_CONVERSIONS(name, Integer, rd, down)            \
  CPUDEVICE_HALF_INTEGER_CONVERSIONS(name, Integer, ru, up)
CPUDEVICE_HALF_INTEGER_TYPE(short, short)
CPUDEVICE_HALF_INTEGER_TYPE(ushort, unsigned short)
CPUDEVICE_HALF_INTEGER_TYPE(int, int)
CPUDEVICE_HALF_INTEGER_TYPE(uint, unsigned)
CPUDEVICE_HALF_INTEGER_TYPE(ll, long long)
CPUDEVICE_HALF_INTEGER_TYPE(ull, unsigned long long)
#undef CPUDEVICE_HALF_INTEGER_TYPE
#undef CPUDEVICE_HALF_INTEGER_CONVERSIONS
inline signed char __half2char_rz(__half a) {
  return cpudevice::half_precision::to_int<signed char>(a, cpudevice::half_precision::Rounding::toward_zero);
}
inline unsigned char __half2uchar_rz(__half a) {
  return cpudevice::half_precision::to_int<unsigned char>(a,
                                                          cpudevice::half_precision::Rounding::toward_zero);
}

// The shuffles, of single values and of pairs.
CPUDEVICE_SHUFFLES(__half)
CPUDEVICE_SHUFFLES(__half2)

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif

// Arithmetic, comparisons, math functions, operators and atomicAdd.
#define CPUDEVICE_SCALAR __half
#define CPUDEVICE_PAIR __half2
#include <cpudevice/half_precision_operations.inc>
#undef CPUDEVICE_SCALAR
#undef CPUDEVICE_PAIR

#define CUDART_INF_FP16 __ushort_as_half(static_cast<unsigned short>(0x7c00u))
#define CUDART_NAN_FP16 __ushort_as_half(static_cast<unsigned short>(0x7fffu))
#define CUDART_MIN_DENORM_FP16 __ushort_as_half(static_cast<unsigned short>(0x0001u))
#define CUDART_MAX_NORMAL_FP16 __ushort_as_half(static_cast<unsigned short>(0x7bffu))
#define CUDART_NEG_ZERO_FP16 __ushort_as_half(static_cast<unsigned short>(0x8000u))
#define CUDART_ZERO_FP16 __ushort_as_half(static_cast<unsigned short>(0x0000u))
#define CUDART_ONE_FP16 __ushort_as_half(static_cast<unsigned short>(0x3c00u))
