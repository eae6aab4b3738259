// CUDA's 8-bit floating-point types on the CPU device: __nv_fp8_e4m3 and
// __nv_fp8_e5m2, their pairs (__nv_fp8x2_*) and tetrads (__nv_fp8x4_*), and
// the conversion functions of CUDA's cuda_fp8.h, in kernels and host code
// alike, with the hardware's bits: narrowing rounds to nearest even under
// the saturation mode asked for (the constructors saturate to the largest
// finite value), widening is exact. The formats and their rounding are in
// cpudevice/fp8_conversions.h. The types hold storage and convert; like
// CUDA's, they have no arithmetic of their own.
#pragma once

#include <cstdint>

// As CUDA's, this header brings __half and __nv_bfloat16 with it.
#include <cuda_bf16.h>
#include <cuda_fp16.h>

#include <cpudevice/fp8_conversions.h>
#include <cpudevice/vector_types.h>

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

#define __CUDA_FP8_TYPES_EXIST__

// Narrows wider floating-point values to 8-bit encodings and widens them back, for single values
// and for packed pairs and tetrads. The conversion functions work on raw storage and take the
// format and saturation mode as arguments; most narrowing meets in cpudevice::fp8::narrow, and
// widening passes through binary16. The templates Scalar, Pair and Tetrad wrap those functions,
// fixing the format at compile time and the mode to __NV_SATFINITE. The structs at the end give
// each template and format pairing its global name and alignment. Vector storage is packed from
// the low byte up, an order that packing and unpacking must both keep.
typedef unsigned char __nv_fp8_storage_t;
typedef unsigned short int __nv_fp8x2_storage_t;
typedef unsigned int __nv_fp8x4_storage_t;

// The mode matters only for magnitudes beyond the largest finite value, 448 in e4m3 and 57344 in
// e5m2; smaller values round the same under both.
typedef enum __nv_saturation_t {
  __NV_NOSAT,
  __NV_SATFINITE,
} __nv_saturation_t;

// Storage carries no tag of its format, so a byte must be read back with the interpretation it was
// written with: 0x3c is 1.5 in e4m3 but 1.0 in e5m2.
typedef enum __nv_fp8_interpretation_t {
  __NV_E4M3,
  __NV_E5M2,
} __nv_fp8_interpretation_t;

namespace cpudevice::fp8 {
// A value other than __NV_E4M3 selects e5m2; there is no error case.
constexpr const Format& format_of(__nv_fp8_interpretation_t kind) { return kind == __NV_E4M3 ? e4m3 : e5m2; }
// Taking a double lets float, __half and __nv_bfloat16 inputs arrive exactly, so a value is
// rounded once, in from_double, and not a second time on the way.
constexpr std::uint8_t narrow(double x, __nv_saturation_t saturate, __nv_fp8_interpretation_t kind) {
  return from_double(x, saturate == __NV_SATFINITE, format_of(kind));
}
// Both bytes promote to int before the shift, so the high one is not lost: pack(0x3c, 0x40) gives
// 0x403c.
constexpr std::uint16_t pack(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::uint16_t>(low | high << 8);
}
}  // namespace cpudevice::fp8

// ---------------------------------------------------------------------------
// The conversion functions. In a pair the first value (x) is the low byte.

// The narrower types' NaNs give 0x7f, as the hardware's conversions do. A
// double's NaN keeps its sign, as CUDA's conversion from double (done in
// software on every GPU) does: 0x7f for e4m3, and for e5m2 a quiet NaN
// with the upper two bits of the double's fraction.
inline __nv_fp8_storage_t __nv_cvt_double_to_fp8(const double x, const __nv_saturation_t saturate,
                                                 const __nv_fp8_interpretation_t fp8_interpretation) {
  // Only a NaN differs from itself. It is handled here because its sign and upper fraction bits
  // must be read from the double's own bits.
  if (x != x) {
    const auto bits = __builtin_bit_cast(std::uint64_t, x);
    // 0x7e already has e5m2's exponent all ones and its upper fraction bit set, so the result is a
    // quiet NaN whatever is merged in. Fraction bits 51 and 50 give the low two bits: 10 yields
    // 0x7e, while 01 and 11 yield 0x7f.
    const auto nan =
        static_cast<std::uint8_t>(fp8_interpretation == __NV_E4M3 ? 0x7f : 0x7e | (bits >> 50 & 3));
    return (bits >> 63) != 0 ? nan | cpudevice::fp8::sign_mask : nan;
  }
  return cpudevice::fp8::narrow(x, saturate, fp8_interpretation);
}
inline __nv_fp8x2_storage_t __nv_cvt_double2_to_fp8x2(const double2 x, const __nv_saturation_t saturate,
                                                      const __nv_fp8_interpretation_t fp8_interpretation) {
  return cpudevice::fp8::pack(cpudevice::fp8::narrow(x.x, saturate, fp8_interpretation),
                              cpudevice::fp8::narrow(x.y, saturate, fp8_interpretation));
}
inline __nv_fp8_storage_t __nv_cvt_float_to_fp8(const float x, const __nv_saturation_t saturate,
                                                const __nv_fp8_interpretation_t fp8_interpretation) {
  return cpudevice::fp8::narrow(x, saturate, fp8_interpretation);
}
inline __nv_fp8x2_storage_t __nv_cvt_float2_to_fp8x2(const float2 x, const __nv_saturation_t saturate,
                                                     const __nv_fp8_interpretation_t fp8_interpretation) {
  return cpudevice::fp8::pack(cpudevice::fp8::narrow(x.x, saturate, fp8_interpretation),
                              cpudevice::fp8::narrow(x.y, saturate, fp8_interpretation));
}
inline __nv_fp8_storage_t __nv_cvt_halfraw_to_fp8(const __half_raw x, const __nv_saturation_t saturate,
                                                  const __nv_fp8_interpretation_t fp8_interpretation) {
  // Going from __half through float to double is exact, so the rounding happens only in the final
  // step to 8 bits.
  return cpudevice::fp8::narrow(__half2float(__half(x)), saturate, fp8_interpretation);
}
inline __nv_fp8x2_storage_t __nv_cvt_halfraw2_to_fp8x2(const __half2_raw x, const __nv_saturation_t saturate,
                                                       const __nv_fp8_interpretation_t fp8_interpretation) {
  // Each component is wrapped again as a raw scalar, so that a pair converts exactly as two single
  // values would.
  return cpudevice::fp8::pack(__nv_cvt_halfraw_to_fp8(__half_raw{x.x}, saturate, fp8_interpretation),
                              __nv_cvt_halfraw_to_fp8(__half_raw{x.y}, saturate, fp8_interpretation));
}
inline __nv_fp8_storage_t __nv_cvt_bfloat16raw_to_fp8(const __nv_bfloat16_raw x,
                                                      const __nv_saturation_t saturate,
                                                      const __nv_fp8_interpretation_t fp8_interpretation) {
  return cpudevice::fp8::narrow(__bfloat162float(__nv_bfloat16(x)), saturate, fp8_interpretation);
}
inline __nv_fp8x2_storage_t __nv_cvt_bfloat16raw2_to_fp8x2(
    const __nv_bfloat162_raw x, const __nv_saturation_t saturate,
    const __nv_fp8_interpretation_t fp8_interpretation) {
  return cpudevice::fp8::pack(
      __nv_cvt_bfloat16raw_to_fp8(__nv_bfloat16_raw{x.x}, saturate, fp8_interpretation),
      __nv_cvt_bfloat16raw_to_fp8(__nv_bfloat16_raw{x.y}, saturate, fp8_interpretation));
}
inline __half_raw __nv_cvt_fp8_to_halfraw(const __nv_fp8_storage_t x,
                                          const __nv_fp8_interpretation_t fp8_interpretation) {
  // Finite values of both formats fit binary16 without rounding, which is what makes it usable as
  // the common step for widening.
  return {cpudevice::fp8::to_binary16(x, cpudevice::fp8::format_of(fp8_interpretation))};
}
inline __half2_raw __nv_cvt_fp8x2_to_halfraw2(const __nv_fp8x2_storage_t x,
                                              const __nv_fp8_interpretation_t fp8_interpretation) {
  // Undoes pack: 0x403c is split into 0x3c for the first component and 0x40 for the second.
  return {__nv_cvt_fp8_to_halfraw(static_cast<__nv_fp8_storage_t>(x & 0xffu), fp8_interpretation).x,
          __nv_cvt_fp8_to_halfraw(static_cast<__nv_fp8_storage_t>(x >> 8), fp8_interpretation).x};
}

// ---------------------------------------------------------------------------
// The types. Constructors from wider types saturate to the largest finite
// value; integers go through float first, as CUDA's do. Conversions to
// integers go through __half, truncating and clamping to the type's range; a
// NaN gives 0 (0x8000000000000000 for the 64-bit types).

namespace cpudevice::fp8 {

// Kind is part of the type, so e4m3 and e5m2 values cannot be mixed by accident, and since the
// constructors and operators are explicit, a conversion has to be spelled out.
template <__nv_fp8_interpretation_t Kind>
struct Scalar {
  // The encoded bits, not a number: assigning to it reinterprets a byte and converts nothing.
  __nv_fp8_storage_t __x;

  // Keeps the type trivially default constructible; a default-initialized object has an
  // indeterminate __x.
  Scalar() = default;
#if !defined(__CUDA_NO_FP8_CONVERSIONS__)
  explicit Scalar(const __half f)
      : __x(__nv_cvt_halfraw_to_fp8(static_cast<__half_raw>(f), __NV_SATFINITE, Kind)) {}
  explicit Scalar(const __nv_bfloat16 f)
      : __x(__nv_cvt_bfloat16raw_to_fp8(static_cast<__nv_bfloat16_raw>(f), __NV_SATFINITE, Kind)) {}
  explicit Scalar(const float f) : __x(__nv_cvt_float_to_fp8(f, __NV_SATFINITE, Kind)) {}
  explicit Scalar(const double f) : __x(__nv_cvt_double_to_fp8(f, __NV_SATFINITE, Kind)) {}
  // In e4m3, 300 becomes 288, the nearest value where the step is 32, and 1000 becomes 448. A char
  // or bool argument promotes to int and takes that constructor.
  explicit Scalar(const unsigned short val) : Scalar(static_cast<float>(val)) {}
  explicit Scalar(const unsigned int val) : Scalar(static_cast<float>(val)) {}
  // The step through float costs no accuracy even for 64-bit values: float holds integers exactly
  // up to 16777216, and whatever is larger is far above 57344 and saturates anyway.
  explicit Scalar(const unsigned long val) : Scalar(static_cast<float>(val)) {}
  explicit Scalar(const unsigned long long val) : Scalar(static_cast<float>(val)) {}
  explicit Scalar(const short val) : Scalar(static_cast<float>(val)) {}
  explicit Scalar(const int val) : Scalar(static_cast<float>(val)) {}
  explicit Scalar(const long val) : Scalar(static_cast<float>(val)) {}
  explicit Scalar(const long long val) : Scalar(static_cast<float>(val)) {}

#if !defined(__CUDA_NO_FP8_CONVERSION_OPERATORS__)
  explicit operator __half() const { return __half(__nv_cvt_fp8_to_halfraw(__x, Kind)); }
  // Every NaN widens to float's canonical 0x7fffffff, as the hardware's.
  explicit operator float() const {
    // The NaN test comes first so that the result does not depend on the payload the route through
    // __half would carry. The conversions to __nv_bfloat16, double and the 8-bit integers build on
    // this operator.
    return is_nan(__x, format_of(Kind)) ? __builtin_bit_cast(float, 0x7fffffffu)
                                        : __half2float(__half(*this));
  }
  // The rounding in this call never alters a finite value, as bfloat16 has more significand bits
  // than either format and a wider exponent range.
  explicit operator __nv_bfloat16() const { return __float2bfloat16_rn(float(*this)); }
  explicit operator double() const { return static_cast<double>(float(*this)); }
  explicit operator unsigned char() const { return small_integer<unsigned char>(); }
  explicit operator signed char() const { return small_integer<signed char>(); }
  // The limits follow the platform's char, which may be signed or unsigned.
  explicit operator char() const { return static_cast<char>(small_integer<char>()); }
  explicit operator unsigned short() const { return __half2ushort_rz(__half(*this)); }
  explicit operator unsigned int() const { return __half2uint_rz(__half(*this)); }
  explicit operator unsigned long() const {
    return static_cast<unsigned long>(__half2ull_rz(__half(*this)));  // long is 64 bits here
  }
  explicit operator unsigned long long() const { return __half2ull_rz(__half(*this)); }
  // The clamp matters for e5m2, whose 57344 exceeds short's 32767; e4m3's finite values stop at
  // 448 and fit.
  explicit operator short() const { return __half2short_rz(__half(*this)); }
  explicit operator int() const { return __half2int_rz(__half(*this)); }
  explicit operator long() const { return static_cast<long>(__half2ll_rz(__half(*this))); }
  explicit operator long long() const { return __half2ll_rz(__half(*this)); }
  // Masking off the sign makes negative zero (0x80) false like positive zero. A NaN has other bits
  // set and is true.
  explicit operator bool() const { return (__x & 0x7fu) != 0; }

 private:
  // The 8-bit integers: NaN gives 0, the rest is clamped, then truncated.
  template <class Integer>
  Integer small_integer() const {
    // Must precede the comparisons: they are both false for a NaN, which would then reach the
    // cast, where its conversion to an integer is undefined.
    if (is_nan(__x, format_of(Kind))) return 0;
    const float f = float(*this);
    constexpr float lowest = static_cast<float>(std::numeric_limits<Integer>::lowest());
    constexpr float highest = static_cast<float>(std::numeric_limits<Integer>::max());
    // Clamping before the cast keeps out-of-range values, infinities included, away from undefined
    // behaviour. For signed char, 128 gives 127; for unsigned char, 448 gives 255 and -1.5 gives
    // 0.
    if (f > highest) return std::numeric_limits<Integer>::max();
    if (f < lowest) return std::numeric_limits<Integer>::lowest();
    // The cast drops the fraction toward zero, so 2.75 gives 2 and -1.75 gives -1 for a signed
    // type.
    return static_cast<Integer>(f);
  }
#endif
#endif
};

// Two values in 16 bits, the x component in the low byte. It converts only as a whole, from and to
// two-component vectors.
template <__nv_fp8_interpretation_t Kind>
struct Pair {
  __nv_fp8x2_storage_t __x;

  Pair() = default;
#if !defined(__CUDA_NO_FP8_CONVERSIONS__)
  explicit Pair(const __half2 f)
      : __x(__nv_cvt_halfraw2_to_fp8x2(static_cast<__half2_raw>(f), __NV_SATFINITE, Kind)) {}
  explicit Pair(const __nv_bfloat162 f)
      : __x(__nv_cvt_bfloat16raw2_to_fp8x2(static_cast<__nv_bfloat162_raw>(f), __NV_SATFINITE, Kind)) {}
  explicit Pair(const float2 f) : __x(__nv_cvt_float2_to_fp8x2(f, __NV_SATFINITE, Kind)) {}
  explicit Pair(const double2 f) : __x(__nv_cvt_double2_to_fp8x2(f, __NV_SATFINITE, Kind)) {}
#if !defined(__CUDA_NO_FP8_CONVERSION_OPERATORS__)
  explicit operator __half2() const { return __half2(__nv_cvt_fp8x2_to_halfraw2(__x, Kind)); }
  explicit operator float2() const { return __half22float2(__half2(*this)); }
#endif
#endif
};

// Four values in 32 bits, built from two pairs: x is in bits 0 to 7, y in 8 to 15, z in 16 to 23
// and w in 24 to 31.
template <__nv_fp8_interpretation_t Kind>
struct Tetrad {
  __nv_fp8x4_storage_t __x;

  Tetrad() = default;
#if !defined(__CUDA_NO_FP8_CONVERSIONS__)
  // flo fills the lower 16 bits and fhi the upper, so swapping the arguments swaps the pairs
  // without any error.
  explicit Tetrad(const __half2 flo, const __half2 fhi)
      : __x(join(__nv_cvt_halfraw2_to_fp8x2(static_cast<__half2_raw>(flo), __NV_SATFINITE, Kind),
                 __nv_cvt_halfraw2_to_fp8x2(static_cast<__half2_raw>(fhi), __NV_SATFINITE, Kind))) {}
  explicit Tetrad(const __nv_bfloat162 flo, const __nv_bfloat162 fhi)
      : __x(join(
            __nv_cvt_bfloat16raw2_to_fp8x2(static_cast<__nv_bfloat162_raw>(flo), __NV_SATFINITE, Kind),
            __nv_cvt_bfloat16raw2_to_fp8x2(static_cast<__nv_bfloat162_raw>(fhi), __NV_SATFINITE, Kind))) {}
  explicit Tetrad(const float4 f)
      : __x(join(__nv_cvt_float2_to_fp8x2(float2{f.x, f.y}, __NV_SATFINITE, Kind),
                 __nv_cvt_float2_to_fp8x2(float2{f.z, f.w}, __NV_SATFINITE, Kind))) {}
  // The double4 variants are distinct types that differ in alignment, so each needs its own
  // constructor; passing the components separately lets them share one body.
  explicit Tetrad(const double4 f) : __x(from_doubles(f.x, f.y, f.z, f.w)) {}
  explicit Tetrad(const double4_16a f) : __x(from_doubles(f.x, f.y, f.z, f.w)) {}
  explicit Tetrad(const double4_32a f) : __x(from_doubles(f.x, f.y, f.z, f.w)) {}
#if !defined(__CUDA_NO_FP8_CONVERSION_OPERATORS__)
  explicit operator float4() const {
    // The mask leaves the x and y pair and the shift below leaves z and w, so both arguments fit
    // the 16-bit parameter.
    const float2 low = __half22float2(__half2(__nv_cvt_fp8x2_to_halfraw2(__x & 0xffffu, Kind)));
    const float2 high = __half22float2(__half2(__nv_cvt_fp8x2_to_halfraw2(__x >> 16, Kind)));
    return {low.x, low.y, high.x, high.y};
  }
#endif

 private:
  // The cast must come before the shift: a 16-bit value would promote to int, and a high pair of
  // 0x8000 or more would shift into the sign bit. join(0x403c, 0xc000) gives 0xc000403c.
  static constexpr __nv_fp8x4_storage_t join(__nv_fp8x2_storage_t low, __nv_fp8x2_storage_t high) {
    return low | static_cast<__nv_fp8x4_storage_t>(high) << 16;
  }
  static __nv_fp8x4_storage_t from_doubles(double x, double y, double z, double w) {
    return join(__nv_cvt_double2_to_fp8x2(double2{x, y}, __NV_SATFINITE, Kind),
                __nv_cvt_double2_to_fp8x2(double2{z, w}, __NV_SATFINITE, Kind));
  }
#endif
};

}  // namespace cpudevice::fp8

// The inherited constructors make this usable like the template, while the conversion operators
// come with the base class. The struct adds no data of its own, and the same holds for the five
// below.
struct alignas(1) __nv_fp8_e5m2 : cpudevice::fp8::Scalar<__NV_E5M2> {
  using Scalar::Scalar;
};
struct alignas(2) __nv_fp8x2_e5m2 : cpudevice::fp8::Pair<__NV_E5M2> {
  using Pair::Pair;
};
struct alignas(4) __nv_fp8x4_e5m2 : cpudevice::fp8::Tetrad<__NV_E5M2> {
  using Tetrad::Tetrad;
};
struct alignas(1) __nv_fp8_e4m3 : cpudevice::fp8::Scalar<__NV_E4M3> {
  using Scalar::Scalar;
};
struct alignas(2) __nv_fp8x2_e4m3 : cpudevice::fp8::Pair<__NV_E4M3> {
  using Pair::Pair;
};
struct alignas(4) __nv_fp8x4_e4m3 : cpudevice::fp8::Tetrad<__NV_E4M3> {
  using Tetrad::Tetrad;
};

// Arrays of these types must lie in memory as plain packed bytes, so a member added to a template
// has to stop the build here.
static_assert(sizeof(__nv_fp8_e4m3) == 1 && sizeof(__nv_fp8x2_e4m3) == 2 && sizeof(__nv_fp8x4_e4m3) == 4);
static_assert(alignof(__nv_fp8x2_e5m2) == 2 && alignof(__nv_fp8x4_e5m2) == 4);

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
