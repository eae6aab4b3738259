// The conversions of fp8_cases.h, written against CUDA's cuda_fp8.h API
// alone: the test compiles them against the CPU device's header and the
// oracle program against the toolkit's. Include <cuda_fp8.h> first.
#pragma once

#include <cstdint>

#include "fp8_cases.h"

namespace fp8_cases {

// Gives every conversion under test one plain signature, so that fp8_cases::run can drive it with
// integer and float arguments alone. Two selectors recur: k is 0 for E4M3 and anything else for
// E5M2, and s is 0 for no saturation and anything else for saturation to the finite range.
// Narrowing passes both on as enums to the __nv_cvt functions, while the to_ members build an
// object of the chosen format through with() and cast it.
inline __nv_fp8_interpretation_t kind_of(int kind) { return kind == 0 ? __NV_E4M3 : __NV_E5M2; }
inline __nv_saturation_t saturation_of(int s) { return s == 0 ? __NV_NOSAT : __NV_SATFINITE; }

struct Fp8Ops {
  std::uint32_t narrow_float(float f, int s, int k) const {
    return __nv_cvt_float_to_fp8(f, saturation_of(s), kind_of(k));
  }
  std::uint32_t narrow_double(double d, int s, int k) const {
    return __nv_cvt_double_to_fp8(d, saturation_of(s), kind_of(k));
  }
  std::uint32_t narrow_half(std::uint16_t bits, int s, int k) const {
    // The braces wrap a bit pattern and convert no number: 0x3C00 goes in as the half 1.0, not as
    // 15360.
    return __nv_cvt_halfraw_to_fp8(__half_raw{bits}, saturation_of(s), kind_of(k));
  }
  std::uint32_t narrow_bfloat16(std::uint16_t bits, int s, int k) const {
    return __nv_cvt_bfloat16raw_to_fp8(__nv_bfloat16_raw{bits}, saturation_of(s), kind_of(k));
  }
  std::uint32_t widen(std::uint8_t c, int k) const { return __nv_cvt_fp8_to_halfraw(c, kind_of(k)).x; }

  // The conditional instantiates the visitor for both formats though only one call runs, so its
  // result must have one type whichever object it gets.
  template <class Visit>
  static auto with(std::uint8_t c, int k, Visit visit) {
    __nv_fp8_e4m3 a;
    __nv_fp8_e5m2 b;
    // Stores the code itself. Constructing from c would convert it as a number, so code 1 would
    // become the encoding of 1.0.
    a.__x = b.__x = c;
    return k == 0 ? visit(a) : visit(b);
  }
  std::uint32_t to_float(std::uint8_t c, int k) const {
    return with(c, k, [](auto v) { return fp8_cases::same_bits<std::uint32_t>(static_cast<float>(v)); });
  }
  std::uint32_t to_bfloat16(std::uint8_t c, int k) const {
    return with(c, k, [](auto v) {
      return static_cast<std::uint32_t>(static_cast<__nv_bfloat16_raw>(static_cast<__nv_bfloat16>(v)).x);
    });
  }
  int to_int(std::uint8_t c, int k) const {
    return with(c, k, [](auto v) { return static_cast<int>(v); });
  }
  unsigned to_unsigned(std::uint8_t c, int k) const {
    return with(c, k, [](auto v) { return static_cast<unsigned>(v); });
  }
  long long to_long_long(std::uint8_t c, int k) const {
    return with(c, k, [](auto v) { return static_cast<long long>(v); });
  }
  unsigned long long to_unsigned_long_long(std::uint8_t c, int k) const {
    return with(c, k, [](auto v) { return static_cast<unsigned long long>(v); });
  }
  signed char to_signed_char(std::uint8_t c, int k) const {
    return with(c, k, [](auto v) { return static_cast<signed char>(v); });
  }
  unsigned to_unsigned_char(std::uint8_t c, int k) const {
    // The inner cast selects the conversion to unsigned char, and the outer one only widens its
    // result. A direct cast to unsigned would test what to_unsigned does.
    return with(c, k, [](auto v) { return static_cast<unsigned>(static_cast<unsigned char>(v)); });
  }
  short to_short(std::uint8_t c, int k) const {
    return with(c, k, [](auto v) { return static_cast<short>(v); });
  }
  unsigned to_unsigned_short(std::uint8_t c, int k) const {
    return with(c, k, [](auto v) { return static_cast<unsigned>(static_cast<unsigned short>(v)); });
  }
  bool to_bool(std::uint8_t c, int k) const {
    return with(c, k, [](auto v) { return static_cast<bool>(v); });
  }
  // Here v is a number to encode, not a code: 1 gives 0x38 in E4M3 and 0x3C in E5M2.
  std::uint32_t from_int(int v, int k) const { return k == 0 ? __nv_fp8_e4m3(v).__x : __nv_fp8_e5m2(v).__x; }
  std::uint32_t from_unsigned_long_long(unsigned long long v, int k) const {
    return k == 0 ? __nv_fp8_e4m3(v).__x : __nv_fp8_e5m2(v).__x;
  }
  std::uint32_t pair_from_float2(float x, float y, int k) const {
    return k == 0 ? __nv_fp8x2_e4m3(make_float2(x, y)).__x : __nv_fp8x2_e5m2(make_float2(x, y)).__x;
  }
  std::uint32_t tetrad_from_float4(float x, float y, float z, float w, int k) const {
    // The four codes come back packed in one 32-bit word.
    return k == 0 ? __nv_fp8x4_e4m3(make_float4(x, y, z, w)).__x
                  : __nv_fp8x4_e5m2(make_float4(x, y, z, w)).__x;
  }
};

}  // namespace fp8_cases
