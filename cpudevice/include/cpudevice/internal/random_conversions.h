// How cuRAND turns 32-bit outputs into uniform and normal numbers, shared by
// the host library and the kernel-side functions of curand_kernel.h, so that
// both give the same numbers from the same outputs.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <curand_kernel.h> instead"
#endif

#include <math.h>

#include <cstdint>

namespace cpudevice::detail::conversions {

inline constexpr float two_pow_minus_32 = 0x1p-32f;
inline constexpr double two_pow_minus_53 = 0x1p-53;
inline constexpr float two_pi_over_two_pow_32 = static_cast<float>(2 * M_PI * 0x1p-32);

// A float in (0, 1]: x * 2^-32 + 2^-33. The product is exact, so one rounding
// follows, fused or not.
inline float uniform(std::uint32_t x) {
  return static_cast<float>(x) * two_pow_minus_32 + two_pow_minus_32 / 2;
}

// A double in (0, 1] from 53 bits of two outputs: x supplies the low 32, y
// the high 32 shifted up by 21 (their overlap is xored).
inline std::uint64_t bits53(std::uint32_t x, std::uint32_t y) {
  return std::uint64_t{x} ^ (std::uint64_t{y} << (53 - 32));
}
inline double uniform_double(std::uint32_t x, std::uint32_t y) {
  return static_cast<double>(bits53(x, y)) * two_pow_minus_53 + two_pow_minus_53 / 2;
}

template <class T>
struct NormalPair {
  T first, second;
};

// Box-Muller: a radius from x, an angle in (0, 2 pi] from y; first is the
// sine's side, second the cosine's.
inline NormalPair<float> box_muller(std::uint32_t x, std::uint32_t y) {
  const float u = uniform(x);
  const float angle = static_cast<float>(y) * two_pi_over_two_pow_32 + two_pi_over_two_pow_32 / 2;
  const float radius = sqrtf(-2.0f * logf(u));
  float s, c;
  sincosf(angle, &s, &c);
  return {s * radius, c * radius};
}

// The same in double precision: the radius from (x0, x1), the angle, as a
// multiple of pi in (0, 2], from (y0, y1).
inline NormalPair<double> box_muller_double(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                                            std::uint32_t y1) {
  const double u = uniform_double(x0, x1);
  const double turns = static_cast<double>(bits53(y0, y1)) * (two_pow_minus_53 * 2) + two_pow_minus_53;
  const double radius = sqrt(-2.0 * log(u));
  return {sin(M_PI * turns) * radius, cos(M_PI * turns) * radius};
}

}  // namespace cpudevice::detail::conversions
