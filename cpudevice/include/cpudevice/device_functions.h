// CUDA's device functions beyond the C math library, on the CPU device: the
// integer and bit intrinsics, the single and double precision intrinsics and
// conversions, min and max, the cache-hinted loads and stores, the atomics
// device_api.h leaves out, their _block and _system forms and the scoped
// __nv_atomic_ ones, clocks and fences.
//
// The fast intrinsics (__expf, __sinf, __fdividef...) are the correctly
// rounded library functions here: a GPU's approximations lie within CUDA's
// stated error bounds of these, so a program that is right on a GPU is right
// here; the bits may differ. The _rn forms are IEEE round-to-nearest, the
// _rz, _ru and _rd ones correctly rounded in their modes, as on a GPU. The
// SIMD and dot-product intrinsics give a GPU's bits.
#pragma once

#include <fenv.h>
#include <math.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <type_traits>

#include <cpudevice/device_api.h>
#include <cpudevice/vector_types.h>

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device begin
#endif

// ---------------------------------------------------------------------------
// Integer and bit intrinsics

inline int __popc(unsigned x) { return __builtin_popcount(x); }
// Counts over the full 64 bits: __popcll(0xff00000000ull) is 8, where __popc would first cut the
// argument to its low 32 bits and give 0.
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
// The compiler's builtin is undefined for 0, so 0 is answered apart with the full width. The cast
// to unsigned makes a negative x count as a word with its top bit set: __clz(-1) is 0 and __clz(1)
// is 31.
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned>(x)); }
// The 64-bit form, with the same separate answer for 0: __clzll(1) is 63.
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }
// The position of the least significant set bit, counting from 1; 0 for 0.
inline int __ffs(int x) { return x == 0 ? 0 : __builtin_ctz(static_cast<unsigned>(x)) + 1; }
// The builtin counts trailing zeros from 0 and is undefined for 0, hence the test and the + 1: for
// x = 8 it counts 3 and the result is 4. That leaves 0 free to mean that no bit is set.
inline int __ffsll(long long x) {
  return x == 0 ? 0 : __builtin_ctzll(static_cast<unsigned long long>(x)) + 1;
}

// Reverses the bits by exchanging ever larger neighbours: single bits, pairs, nibbles, and then
// the four bytes at once with the byte swap. For x = 1 the steps give 2, 8, 0x80 and at last
// 0x80000000.
inline unsigned __brev(unsigned x) {
  x = (x >> 1 & 0x55555555u) | (x & 0x55555555u) << 1;
  x = (x >> 2 & 0x33333333u) | (x & 0x33333333u) << 2;
  x = (x >> 4 & 0x0f0f0f0fu) | (x & 0x0f0f0f0fu) << 4;
  return __builtin_bswap32(x);
}
// Each half is reversed on its own and the halves change places, so bit 0 lands in bit 63. The low
// half must be widened before it is shifted by 32, as a shift of a 32-bit value by its own width
// is undefined.
inline unsigned long long __brevll(unsigned long long x) {
  return static_cast<unsigned long long>(__brev(static_cast<unsigned>(x))) << 32 |
         __brev(static_cast<unsigned>(x >> 32));
}

// Products of the low 24 bits (signed or not), and the high halves of full products.
inline int __mul24(int x, int y) {
  // Moves bit 23 up to the sign bit and shifts back arithmetically, so the top byte of v is
  // dropped and bit 23 becomes the sign: 0x00ffffff gives -1 and 0x007fffff gives 8388607.
  const auto low24 = [](int v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8) >> 8; };
  // The product of two 24-bit values can need 48 bits. Multiplying as unsigned keeps the low 32
  // bits by wrapping, where a signed multiplication would be undefined on overflow.
  return static_cast<int>(static_cast<std::uint32_t>(low24(x)) * static_cast<std::uint32_t>(low24(y)));
}
// Bits 24 and up of each operand are ignored, so __umul24(0x01000002, 3) is 6. The result is the
// low 32 bits of the product and wraps beyond them.
inline unsigned __umul24(unsigned x, unsigned y) { return (x & 0xffffffu) * (y & 0xffffffu); }
// Widening one operand before multiplying makes the whole product 64 bits wide. The arithmetic
// shift then keeps the sign, so __mulhi(-1, 1) is -1 and not 0.
inline int __mulhi(int x, int y) { return static_cast<int>((static_cast<long long>(x) * y) >> 32); }
inline unsigned __umulhi(unsigned x, unsigned y) {
  // Both operands count as unsigned, so the same bits can give another high half than in __mulhi:
  // for 0xffffffff and 1 this gives 0.
  return static_cast<unsigned>((static_cast<unsigned long long>(x) * y) >> 32);
}
// The full product of two 64-bit values needs 128 bits, which __int128 supplies, a compiler
// extension and not standard C++.
inline long long __mul64hi(long long x, long long y) {
  return static_cast<long long>((static_cast<__int128>(x) * y) >> 64);
}
// The unsigned counterpart: for x = y = 2^32 the product is 2^64 and the result is 1.
inline unsigned long long __umul64hi(unsigned long long x, unsigned long long y) {
  return static_cast<unsigned long long>((static_cast<unsigned __int128>(x) * y) >> 64);
}

// Byte n of the result is byte (s >> 4n) & 7 of the eight bytes y:x.
inline unsigned __byte_perm(unsigned x, unsigned y, unsigned s) {
  // x holds bytes 0 to 3 and y bytes 4 to 7. A selector s of 0x3210 thus returns x, 0x7654 returns
  // y, and 0x0123 returns x with its bytes reversed.
  const unsigned long long bytes = static_cast<unsigned long long>(y) << 32 | x;
  unsigned out = 0;
  // Nibble n of s picks the source of result byte n. Only the low three bits of the nibble count,
  // so 8 picks the same byte as 0, and the upper 16 bits of s are not read.
  for (int n = 0; n < 4; ++n)
    out |= static_cast<unsigned>(bytes >> (8 * ((s >> (4 * n)) & 7)) & 0xff) << (8 * n);
  // The loop has written each of the four byte places just once, so the ORs never mix two source
  // bytes.
  return out;
}

// The 64-bit hi:lo shifted; the shift is taken modulo 32, or clamped to 32 (c).
inline unsigned __funnelshift_l(unsigned lo, unsigned hi, unsigned shift) {
  // The two shifts run from left to right: the pair moves left first, then its upper word is
  // taken. With a shift of 0 this is hi, and with 32, masked to 0, it is hi again.
  return static_cast<unsigned>((static_cast<unsigned long long>(hi) << 32 | lo) << (shift & 31) >> 32);
}
// The clamped form differs from __funnelshift_l from a shift of 32 on: there the result is lo, as
// the whole low word has moved into the upper half.
inline unsigned __funnelshift_lc(unsigned lo, unsigned hi, unsigned shift) {
  const unsigned s = shift < 32 ? shift : 32;
  // The shift s is at most 32, well below the 64-bit width of the shifted value, so even the
  // largest request stays defined.
  return static_cast<unsigned>((static_cast<unsigned long long>(hi) << 32 | lo) << s >> 32);
}
// The counterpart to the right returns the lower word of the shifted pair: a shift of 0 gives lo,
// and a shift of 4 brings the low four bits of hi into the top of the result.
inline unsigned __funnelshift_r(unsigned lo, unsigned hi, unsigned shift) {
  return static_cast<unsigned>((static_cast<unsigned long long>(hi) << 32 | lo) >> (shift & 31));
}
// From a shift of 32 on this gives hi, where the masked form would start again at lo.
inline unsigned __funnelshift_rc(unsigned lo, unsigned hi, unsigned shift) {
  const unsigned s = shift < 32 ? shift : 32;
  // The cast keeps the low 32 bits, so bits of hi that have not yet moved down are dropped.
  return static_cast<unsigned>((static_cast<unsigned long long>(hi) << 32 | lo) >> s);
}

// Averages without overflow, rounded down (hadd) or up (rhadd); |x - y| + z.
inline int __hadd(int x, int y) { return static_cast<int>((static_cast<long long>(x) + y) >> 1); }
// The sum is formed in 64 bits, where it cannot overflow. The arithmetic shift rounds toward minus
// infinity, so the added 1 turns that into rounding up: for x = -3 and y = 0, __hadd gives -2 and
// __rhadd gives -1.
inline int __rhadd(int x, int y) { return static_cast<int>((static_cast<long long>(x) + y + 1) >> 1); }
// Widening keeps the carry that a 32-bit sum would lose: two operands of 0xffffffff average to
// 0xffffffff.
inline unsigned __uhadd(unsigned x, unsigned y) {
  return static_cast<unsigned>((static_cast<unsigned long long>(x) + y) >> 1);
}
// Rounds halves up: __urhadd(1, 2) is 2, where __uhadd gives 1.
inline unsigned __urhadd(unsigned x, unsigned y) {
  return static_cast<unsigned>((static_cast<unsigned long long>(x) + y + 1) >> 1);
}
// The difference is taken in 64 bits because two ints can lie up to 2^32 - 1 apart, which fits
// unsigned but not int. Adding z may wrap, as unsigned addition does.
inline unsigned __sad(int x, int y, unsigned z) {
  return static_cast<unsigned>(x > y ? static_cast<long long>(x) - y : static_cast<long long>(y) - x) + z;
}
// Subtracting the smaller from the larger keeps the unsigned difference from wrapping; only the
// addition of z can wrap.
inline unsigned __usad(unsigned x, unsigned y, unsigned z) { return (x > y ? x - y : y - x) + z; }

// ---------------------------------------------------------------------------
// min and max, as CUDA overloads them for device code

inline int min(int a, int b) { return a < b ? a : b; }
// Both arguments compare as unsigned, and the two mixed overloads below lead here after converting
// their int argument. So min(-1, 5u) is 5, since -1 becomes 4294967295.
inline unsigned min(unsigned a, unsigned b) { return a < b ? a : b; }
inline unsigned min(int a, unsigned b) { return min(static_cast<unsigned>(a), b); }
inline unsigned min(unsigned a, int b) { return min(a, static_cast<unsigned>(b)); }
// long has overloads of its own because it is a distinct type from int and long long, even where
// the widths agree. Without them a call with two longs would be ambiguous among the conversions.
inline long min(long a, long b) { return a < b ? a : b; }
inline unsigned long min(unsigned long a, unsigned long b) { return a < b ? a : b; }
inline long long min(long long a, long long b) { return a < b ? a : b; }
inline unsigned long long min(unsigned long long a, unsigned long long b) { return a < b ? a : b; }
// The floating-point overloads use the library functions rather than a comparison, so that one NaN
// operand yields the other operand: min(NAN, 1.0f) is 1. Only two NaNs give NaN.
inline float min(float a, float b) { return fminf(a, b); }
inline double min(double a, double b) { return fmin(a, b); }
// Mixed calls need overloads of their own: float with double would fit the two pure forms equally
// well and be ambiguous. The float widens to double without loss.
inline double min(float a, double b) { return fmin(a, b); }
inline double min(double a, float b) { return fmin(a, b); }
inline int max(int a, int b) { return a > b ? a : b; }
// As for min, a mixed call ends up in the unsigned comparison, so max(-1, 5u) is 4294967295.
inline unsigned max(unsigned a, unsigned b) { return a > b ? a : b; }
inline unsigned max(int a, unsigned b) { return max(static_cast<unsigned>(a), b); }
inline unsigned max(unsigned a, int b) { return max(a, static_cast<unsigned>(b)); }
inline long max(long a, long b) { return a > b ? a : b; }
inline unsigned long max(unsigned long a, unsigned long b) { return a > b ? a : b; }
inline long long max(long long a, long long b) { return a > b ? a : b; }
inline unsigned long long max(unsigned long long a, unsigned long long b) { return a > b ? a : b; }
// A single NaN operand is passed over here too, by fmaxf and fmax.
inline float max(float a, float b) { return fmaxf(a, b); }
inline double max(double a, double b) { return fmax(a, b); }
inline double max(float a, double b) { return fmax(a, b); }
inline double max(double a, float b) { return fmax(a, b); }
// The named forms have one signature each, so arguments of other types convert to it without any
// choice of overload. A negative int given to umin becomes a large unsigned value first.
inline unsigned umin(unsigned a, unsigned b) { return a < b ? a : b; }
inline unsigned umax(unsigned a, unsigned b) { return a > b ? a : b; }
inline long long llmin(long long a, long long b) { return a < b ? a : b; }
inline long long llmax(long long a, long long b) { return a > b ? a : b; }
inline unsigned long long ullmin(unsigned long long a, unsigned long long b) { return a < b ? a : b; }
inline unsigned long long ullmax(unsigned long long a, unsigned long long b) { return a > b ? a : b; }

// ---------------------------------------------------------------------------
// Single and double precision beyond <math.h>

// exp10, exp10f, sincos and sincosf come with the C library (GNU); C23's
// rsqrt and sinpi families with newer ones.
#if !defined(__GLIBC__) || __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 41)
inline float rsqrtf(float x) { return 1.0f / sqrtf(x); }
// A zero gives an infinity and a negative x gives NaN, both from the library's root and the IEEE
// division.
inline double rsqrt(double x) { return 1.0 / sqrt(x); }
// The argument counts half turns: x is multiplied by pi before the call, so x = 0.5 stands for a
// quarter of a circle.
inline float sinpif(float x) { return sinf(static_cast<float>(M_PI) * x); }
inline float cospif(float x) { return cosf(static_cast<float>(M_PI) * x); }
inline double sinpi(double x) { return sin(M_PI * x); }
inline double cospi(double x) { return cos(M_PI * x); }
#endif
// The cube root exists for negative values, so the sign carries over: for x = -8 the result is
// about -0.5. Zero gives an infinity of its own sign.
inline float rcbrtf(float x) { return 1.0f / cbrtf(x); }
inline double rcbrt(double x) { return 1.0 / cbrt(x); }
// Built from the two single functions, so the pair agrees with separate calls of sinpif and
// cospif. Both pointers are written unconditionally and must be valid.
inline void sincospif(float x, float* s, float* c) { *s = sinpif(x), *c = cospif(x); }
inline void sincospi(double x, double* s, double* c) { *s = sinpi(x), *c = cospi(x); }
// Uses the identity that the normal distribution function is half of erfc(-x / sqrt(2)). Going
// through erfc rather than 1 + erf keeps the small values of the lower tail from vanishing in a
// subtraction; at x = 0 the result is 0.5.
inline float normcdff(float x) { return 0.5f * erfcf(-x * static_cast<float>(M_SQRT1_2)); }
inline double normcdf(double x) { return 0.5 * erfc(-x * M_SQRT1_2); }

// Euclidean lengths without undue overflow or underflow: the squares are
// summed scaled by a power of two (exactly) that brings the largest to 1;
// an infinite component makes the length infinite, even beside a NaN.
namespace cpudevice::detail {
// Two passes over p: the first finds the largest magnitude and the special values, the second sums
// the scaled squares. For {3, 4} the largest is 4 with exponent 2, the scaled values are 0.75 and
// 1, their squares sum to 1.5625, and the root 1.25 times 4 is 5.
inline double euclidean_length(int n, const double* p) {
  double largest = 0;
  // Only noted during the pass and not returned at once, because a later component may be infinite
  // and then decides the result.
  bool not_a_number = false;
  for (int i = 0; i < n; ++i) {
    const double a = fabs(p[i]);
    // An infinity of either sign settles the length, so the remaining components need no look.
    if (isinf(a)) return HUGE_VAL;
    // NaN is tested before the comparison since it compares false with everything and would
    // otherwise leave no trace.
    if (isnan(a))
      not_a_number = true;
    else if (a > largest)
      largest = a;
  }
  // Reached only when no component was infinite, which is what gives infinity its precedence over
  // NaN.
  if (not_a_number) return NAN;
  // Covers the zero vector and n = 0. It must come before ilogb, which has no ordinary exponent to
  // give for 0.
  if (largest == 0) return 0;
  // The power of two with 2^exponent <= largest < 2^(exponent + 1); dividing by it brings the
  // largest component into [1, 2).
  const int exponent = ilogb(largest);
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    // After scaling no magnitude reaches 2, so a square stays below 4 and the sum below 4n.
    // Components far smaller than the largest may underflow when squared, but they are then too
    // small to affect the sum.
    const double scaled = scalbn(p[i], -exponent);
    sum += scaled * scaled;
  }
  // Undoes the scaling. This last step can still overflow to infinity, but only when the length
  // itself is beyond double's range.
  return scalbn(sqrt(sum), exponent);
}
// float components: their squares and sums are exact enough in double.
inline float euclidean_length(int n, const float* p) {
  // No scaling is needed here: the square of the largest float is about 1.2e77, far inside
  // double's range, and the square of the smallest one does not underflow.
  double sum = 0;
  bool infinite = false;
  for (int i = 0; i < n; ++i) {
    // Kept apart from the sum, since an infinity added to a NaN would give NaN and hide the
    // infinite length.
    infinite |= isinf(p[i]);
    // The first factor is widened so that the product is formed in double; as a float product it
    // could overflow or underflow.
    sum += static_cast<double>(p[i]) * p[i];
  }
  // A NaN component with no infinity beside it comes through the sum and the root as NaN. A length
  // beyond float's range becomes infinite in the cast.
  return infinite ? HUGE_VALF : static_cast<float>(sqrt(sum));
}
}  // namespace cpudevice::detail
inline double norm(int dim, const double* p) { return cpudevice::detail::euclidean_length(dim, p); }
// A zero vector gives infinity and an infinite component gives 0, following from the lengths that
// norm returns for them.
inline double rnorm(int dim, const double* p) { return 1.0 / norm(dim, p); }
inline float normf(int dim, const float* p) { return cpudevice::detail::euclidean_length(dim, p); }
// The length arrives as a float, the division runs in double, and its quotient is rounded to float
// once at the end.
inline float rnormf(int dim, const float* p) {
  return static_cast<float>(1.0 / cpudevice::detail::euclidean_length(dim, p));
}
// The fixed-size forms pack their arguments into a local array, so they share the scaling and the
// special cases of the general length.
inline double norm3d(double a, double b, double c) {
  const double p[] = {a, b, c};
  return norm(3, p);
}
inline double rnorm3d(double a, double b, double c) { return 1.0 / norm3d(a, b, c); }
inline double norm4d(double a, double b, double c, double d) {
  const double p[] = {a, b, c, d};
  return norm(4, p);
}
inline double rnorm4d(double a, double b, double c, double d) { return 1.0 / norm4d(a, b, c, d); }
inline float norm3df(float a, float b, float c) {
  const float p[] = {a, b, c};
  return normf(3, p);
}
// Calls rnormf directly rather than inverting norm3df in float, so the quotient is formed in
// double as there.
inline float rnorm3df(float a, float b, float c) {
  const float p[] = {a, b, c};
  return rnormf(3, p);
}
inline float norm4df(float a, float b, float c, float d) {
  const float p[] = {a, b, c, d};
  return normf(4, p);
}
inline float rnorm4df(float a, float b, float c, float d) {
  const float p[] = {a, b, c, d};
  return rnormf(4, p);
}
// hypot already guards against undue overflow and lets an infinite argument win over a NaN, so the
// reciprocal is 0 for an infinite side and infinite for two zeros.
inline double rhypot(double x, double y) { return 1.0 / hypot(x, y); }
// The hypotenuse is worked out in double, where no pair of finite floats can overflow it, and only
// the reciprocal is rounded to float.
inline float rhypotf(float x, float y) {
  return static_cast<float>(1.0 / hypot(static_cast<double>(x), static_cast<double>(y)));
}

// The inverse error functions: erfinv(erf(x)) = x, erfcinv(erfc(x)) = x,
// normcdfinv(normcdf(x)) = x; erfinv(+-1) and erfcinv at 0 and 2 are the
// infinities, arguments outside the domain NaN. Winitzki's approximation
// gives the start (within 2e-3), then Halley's steps on erf or erfc (or,
// where erfc's derivative underflows, Newton's on its logarithm) reach
// double precision; the float forms are the double ones rounded.
namespace cpudevice::detail {
// The factor of the derivatives used below: erf'(x) is 2 / sqrt(pi) times exp(-x^2), and erfc'(x)
// is its negative.
constexpr double two_over_sqrt_pi = 1.1283791670955126;
// Winitzki's approximation of erfinv(t), from log(1 - t^2).
inline double erfinv_start(double log_one_minus_square) {
  // Takes the logarithm and not t itself, so that each caller can form 1 - t^2 without
  // cancellation. For t = 0.5 the logarithm is -0.28768, b is about 4.1869, and the result about
  // 0.4770 against a true 0.4769.
  constexpr double a = 0.147;
  const double b = 2.0 / (M_PI * a) + 0.5 * log_one_minus_square;
  // The logarithm is never positive for t within the domain, so the inner root is at least b and
  // the outer one gets a value that is not negative. The result has no sign; callers put it on.
  return sqrt(sqrt(b * b - log_one_minus_square / a) - b);
}
// Declared ahead because erfcinv_upper below needs it, while its definition follows the public
// erfcx.
inline double erfcx_of(double x);
// erfcinv(y) for y in (0, 1].
inline double erfcinv_upper(double y) {
  // With t = 1 - y, the needed 1 - t^2 equals y(2 - y). Written as this product it keeps full
  // precision for tiny y, where 1 - t^2 would round to 0. For y = 1 the start is 0, already the
  // answer.
  double x = erfinv_start(log(y * (2.0 - y)));
  // For y this small the root lies above 25, where erfc and exp(-x^2) near the end of double's
  // range and lose their digits. The logarithm of erfc stays an ordinary number, so the steps run
  // on that.
  if (y < 1e-280) {
    // log(erfc(x)) = log(erfcx(x)) - x^2; its derivative -2 / (sqrt(pi) erfcx(x)).
    const double target = log(y);
    // A fixed number of Newton steps: each subtracts the error of the logarithm over its
    // derivative. There is no early exit, as the function is nearly quadratic in x here and the
    // start is close.
    for (int step = 0; step < 6; ++step) {
      const double e = erfcx_of(x);
      // The logarithm of erfc(x) is put together as log(e) - x * x, so erfc itself, which may
      // underflow, is never evaluated.
      x -= (log(e) - x * x - target) / (-two_over_sqrt_pi / e);
    }
    return x;
  }
  // At most four of Halley's steps, from a start that is already good to about three digits.
  for (int step = 0; step < 4; ++step) {
    // t is Newton's step, the error of erfc divided by its derivative, which is negative; hence
    // the minus sign in the divisor.
    const double t = (erfc(x) - y) / (-two_over_sqrt_pi * exp(-x * x));
    // The value fits exactly, and further steps would not move x.
    if (t == 0) break;
    // Halley's correction of Newton's step: the second derivative of erfc over its first is -2x,
    // which turns the general formula into t / (1 + x t).
    x -= t / (1.0 + x * t);
  }
  return x;
}
}  // namespace cpudevice::detail

// exp(x^2) erfc(x), scaled so that it neither overflows nor underflows
// where exp and erfc would; x^2 is carried as two doubles.
inline double erfcx(double x) { return cpudevice::detail::erfcx_of(x); }
// Three ranges are handled apart: negative x through a reflection, x below 12 from the definition,
// and larger x through a continued fraction, since erfc would run toward underflow while exp grows
// toward overflow.
inline double cpudevice::detail::erfcx_of(double x) {
  if (isnan(x)) return x;
  // The fused operation yields exactly what rounding lost in x * x. Since exp magnifies an
  // absolute error of its argument into a relative one of its result, that small rest matters when
  // x^2 is in the hundreds.
  const double square = x * x, square_error = fma(x, x, -square);
  // Uses erfc(x) = 2 - erfc(-x), so the result is 2 exp(x^2) - erfcx(-x). The inner call has a
  // positive argument, so the recursion is one level deep.
  if (x < 0) {
    // At -26.7 the square is about 712.9, beyond the 709.8 or so where exp overflows. Returning
    // here also keeps minus infinity away from the arithmetic, where the error term would be NaN.
    if (x < -26.7) return HUGE_VAL;
    return 2.0 * exp(square) * (1.0 + square_error) - erfcx_of(-x);
  }
  // The factor 1 + square_error stands for exp(square_error), which it matches for so small a
  // value.
  if (x < 12) return exp(square) * (1.0 + square_error) * erfc(x);
  // The continued fraction 1 / (sqrt(pi) (x + (1/2) / (x + 1 / (x + (3/2) / (x + ...))))).
  double f = x;
  // Evaluates the fraction from the inside out: f starts as the innermost x, and each pass adds
  // the next outer numerator k/2 over what is there. The order matters, as the last pass, k = 1,
  // must be the outermost.
  for (int k = 60; k >= 1; --k) f = x + 0.5 * k / f;
  // M_2_SQRTPI / 2 is 1 / sqrt(pi). For large x the result nears 1 / (x sqrt(pi)), and for x at
  // plus infinity f stays infinite and the result is 0.
  return M_2_SQRTPI / 2 / f;
}
// Computed in double and rounded once. Negative arguments whose result is beyond float's range
// become infinite in the cast.
inline float erfcxf(float x) { return static_cast<float>(erfcx(x)); }

inline double erfcinv(double y) {
  // Written as a negated range test so that NaN, which fails both comparisons, is caught along
  // with the values outside [0, 2].
  if (!(y >= 0 && y <= 2)) return NAN;
  // The ends are answered here because the iteration starts from a logarithm, which would be
  // infinite at them.
  if (y == 0) return HUGE_VAL;
  if (y == 2) return -HUGE_VAL;
  // erfc(-x) = 2 - erfc(x), so the upper half of the domain mirrors the lower one with the sign
  // turned. For y between 1 and 2 the subtraction 2 - y is exact, so nothing is lost by mirroring.
  return y <= 1 ? cpudevice::detail::erfcinv_upper(y) : -cpudevice::detail::erfcinv_upper(2.0 - y);
}
inline double erfinv(double x) {
  // The same negated form as in erfcinv lets NaN fall out here.
  if (!(x >= -1 && x <= 1)) return NAN;
  // Near 1, erf is flat and the digits sit in 1 - |x|, so the work goes to erfc. From 0.5 on this
  // subtraction is exact. At x = -1 it calls erfcinv(0), infinity, and copysign makes it negative.
  if (fabs(x) >= 0.5) return copysign(erfcinv(1.0 - fabs(x)), x);
  // log1p takes -x^2 as it is; forming 1 - x^2 first would lose the small squares altogether. The
  // start carries no sign, so it gets that of x here.
  double z = copysign(cpudevice::detail::erfinv_start(log1p(-x * x)), x);
  // The same Halley steps as in erfcinv_upper, on erf. Its derivative is positive, so the divisor
  // of t has no minus sign, while the correction 1 + z t is unchanged, as the ratio of second to
  // first derivative is -2z here too.
  for (int step = 0; step < 4; ++step) {
    const double t = (erf(z) - x) / (cpudevice::detail::two_over_sqrt_pi * exp(-z * z));
    // Also ends the loop at once for x = 0, where the start is already 0.
    if (t == 0) break;
    z -= t / (1.0 + z * t);
  }
  return z;
}
// Solves normcdf's formula p = erfc(-x / sqrt(2)) / 2 for x. A p of 0.5 gives zero, 0 minus
// infinity and 1 plus infinity; a p outside [0, 1] leaves erfcinv's domain and gives NaN.
inline double normcdfinv(double p) { return -M_SQRT2 * erfcinv(2.0 * p); }
// The float forms widen, run the full double iteration and round once at the end.
inline float erfinvf(float x) { return static_cast<float>(erfinv(x)); }
inline float erfcinvf(float y) { return static_cast<float>(erfcinv(y)); }
inline float normcdfinvf(float p) { return static_cast<float>(normcdfinv(p)); }

// The modified Bessel functions of the first kind of orders 0 and 1.
inline double cyl_bessel_i0(double x) {
  // The function is even, so both infinities give plus infinity; fabs does this and lets a NaN
  // through.
  if (isnan(x) || isinf(x)) return fabs(x);
  // The standard library's function is defined for arguments that are not negative, so it gets
  // |x|, which evenness allows.
  return std::cyl_bessel_i(0.0, fabs(x));
}
inline double cyl_bessel_i1(double x) {
  // Order 1 is odd, so each infinity maps to itself, and a NaN is handed back.
  if (isnan(x) || isinf(x)) return x;
  // Evaluated at |x| and given the sign of x afterwards, as an odd function permits.
  return copysign(std::cyl_bessel_i(1.0, fabs(x)), x);
}
inline float cyl_bessel_i0f(float x) { return static_cast<float>(cyl_bessel_i0(x)); }
inline float cyl_bessel_i1f(float x) { return static_cast<float>(cyl_bessel_i1(x)); }
inline float fdividef(float x, float y) { return x / y; }

// Clamps to [0, 1]; NaN becomes 0.
inline float __saturatef(float x) { return x >= 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f); }

inline float __expf(float x) { return expf(x); }
inline float __exp10f(float x) { return exp10f(x); }
inline float __logf(float x) { return logf(x); }
inline float __log2f(float x) { return log2f(x); }
inline float __log10f(float x) { return log10f(x); }
inline float __sinf(float x) { return sinf(x); }
inline float __cosf(float x) { return cosf(x); }
inline float __tanf(float x) { return tanf(x); }
inline void __sincosf(float x, float* s, float* c) { sincosf(x, s, c); }
inline float __powf(float x, float y) { return powf(x, y); }
inline float __fdividef(float x, float y) { return x / y; }

// Round-to-nearest arithmetic, never fused with a neighbour (the CPU device
// compiles without contraction); fma rounds once.
inline float __fadd_rn(float x, float y) { return x + y; }
// These operations run in whatever rounding mode the host thread has, so they round to nearest as
// long as that mode is FE_TONEAREST. The directed forms below rely on the same rule and put the
// caller's mode back after each operation.
inline float __fsub_rn(float x, float y) { return x - y; }
inline float __fmul_rn(float x, float y) { return x * y; }
inline float __fdiv_rn(float x, float y) { return x / y; }
inline float __frcp_rn(float x) { return 1.0f / x; }
inline float __fsqrt_rn(float x) { return sqrtf(x); }
// The product is not rounded before z is added, so the result can differ from
// __fadd_rn(__fmul_rn(x, y), z), which rounds twice.
inline float __fmaf_rn(float x, float y, float z) { return fmaf(x, y, z); }
inline double __dadd_rn(double x, double y) { return x + y; }
inline double __dsub_rn(double x, double y) { return x - y; }
inline double __dmul_rn(double x, double y) { return x * y; }
inline double __ddiv_rn(double x, double y) { return x / y; }
inline double __drcp_rn(double x) { return 1.0 / x; }
inline double __dsqrt_rn(double x) { return sqrt(x); }
inline double __fma_rn(double x, double y, double z) { return fma(x, y, z); }

// The same in the other rounding modes: toward zero (_rz), up (_ru) and down
// (_rd), each correctly rounded in its mode, as a GPU's are. Each sets the
// host's rounding mode for its one operation and restores the caller's; the
// operands and the result pass through volatile objects, so that the
// compiler neither folds the operation nor moves it out of its mode.
namespace cpudevice::detail {
// Holds a rounding mode for the length of a scope: the constructor switches, the destructor
// switches back. The mode belongs to the host thread, so a scope left open would change all
// floating-point work that follows on it.
class rounding_scope {
 public:
  // The caller's mode is read in the initialiser, before the body changes it; the other way round
  // it would save the new mode.
  explicit rounding_scope(int mode) : saved_(fegetround()) { fesetround(mode); }
  // Copying is forbidden because each copy's destructor would set the mode again, perhaps after
  // another scope had begun.
  rounding_scope(const rounding_scope&) = delete;
  rounding_scope& operator=(const rounding_scope&) = delete;
  ~rounding_scope() { fesetround(saved_); }

 private:
  // What fegetround returned on entry, kept for the destructor.
  int saved_;
};
// Runs one operation in the given mode. R is named by the caller and may differ from T, as in the
// conversions from integers. The operation always receives three operands; those it does not use
// default to zero and are ignored.
template <class R, class T, class Operation>
inline R rounded(int mode, Operation operation, T x, T y = T(), T z = T()) {
  // Reading the operands back from volatile objects happens inside the scope, so the compiler has
  // to treat their values as unknown until the mode is set.
  volatile T a = x, b = y, c = z;
  volatile R result;
  {
    // The inner braces end the scope before the return, so the mode is back before the caller sees
    // the result.
    const rounding_scope scope(mode);
    // The store to the volatile result comes before the scope's destructor, which holds the
    // operation between the two changes of mode.
    result = operation(static_cast<T>(a), static_cast<T>(b), static_cast<T>(c));
  }
  return result;
}
}  // namespace cpudevice::detail

// Defines the arithmetic functions of one rounding mode, with suffix pasted into each name. Each
// hands its one operation to rounded as a lambda without captures; one- and two-operand functions
// leave the other parameters unnamed. sqrt and fma are called inside the lambda so that they too
// run in the changed mode.
#define CPUDEVICE_DIRECTED_ARITHMETIC(suffix, mode)                                                 \
  inline float __fadd_##suffix(float x, float y) {                                                  \
    return cpudevice::detail::rounded<float>(                                                       \
        mode, [](float a, float b, float) { return a + b; }, x, y);                                 \
  }                                                                                                 \
  inline float __fsub_##suffix(float x, float y) {                                                  \
    return cpudevice::detail::rounded<float>(                                                       \
        mode, [](float a, float b, float) { return a - b; }, x, y);                                 \
  }                                                                                                 \
  inline float __fmul_##suffix(float x, float y) {                                                  \
    return cpudevice::detail::rounded<float>(                                                       \
        mode, [](float a, float b, float) { return a * b; }, x, y);                                 \
  }                                                                                                 \
  inline float __fdiv_##suffix(float x, float y) {                                                  \
    return cpudevice::detail::rounded<float>(                                                       \
        mode, [](float a, float b, float) { return a / b; }, x, y);                                 \
  }                                                                                                 \
  inline float __frcp_##suffix(float x) {                                                           \
    return cpudevice::detail::rounded<float>(                                                       \
        mode, [](float a, float, float) { return 1.0f / a; }, x);                                   \
  }                                                                                                 \
  inline float __fsqrt_##suffix(float x) {                                                          \
    return cpudevice::detail::rounded<float>(                                                       \
        mode, [](float a, float, float) { return sqrtf(a); }, x);                                   \
  }                                                                                                 \
  inline float __fmaf_##suffix(float x, float y, float z) {                                         \
    return cpudevice::detail::rounded<float>(                                                       \
        mode, [](float a, float b, float c) { return fmaf(a, b, c); }, x, y, z);                    \
  }                                                                                                 \
  inline float __fmaf_ieee_##suffix(float x, float y, float z) { return __fmaf_##suffix(x, y, z); } \
  inline double __dadd_##suffix(double x, double y) {                                               \
    return cpudevice::detail::rounded<double>(                                                      \
        mode, [](double a, double b, double) { return a + b; }, x, y);                              \
  }                                                                                                 \
  inline double __dsub_##suffix(double x, double y) {                                               \
    return cpudevice::detail::rounded<double>(                                                      \
        mode, [](double a, double b, double) { return a - b; }, x, y);                              \
  }                                                                                                 \
  inline double __dmul_##suffix(double x, double y) {                                               \
    return cpudevice::detail::rounded<double>(                                                      \
        mode, [](double a, double b, double) { return a * b; }, x, y);                              \
  }                                                                                                 \
  inline double __ddiv_##suffix(double x, double y) {                                               \
    return cpudevice::detail::rounded<double>(                                                      \
        mode, [](double a, double b, double) { return a / b; }, x, y);                              \
  }                                                                                                 \
  inline double __drcp_##suffix(double x) {                                                         \
    return cpudevice::detail::rounded<double>(                                                      \
        mode, [](double a, double, double) { return 1.0 / a; }, x);                                 \
  }                                                                                                 \
  inline double __dsqrt_##suffix(double x) {                                                        \
    return cpudevice::detail::rounded<double>(                                                      \
        mode, [](double a, double, double) { return sqrt(a); }, x);                                 \
  }                                                                                                 \
  inline double __fma_##suffix(double x, double y, double z) {                                      \
    return cpudevice::detail::rounded<double>(                                                      \
        mode, [](double a, double b, double c) { return fma(a, b, c); }, x, y, z);                  \
  }
// For 1.0f / 3.0f, rz and rd give 0.33333331 and ru gives 0.33333334. The rz and rd results part
// for negative values: -1.0f / 3.0f gives -0.33333331 in rz and -0.33333334 in rd.
CPUDEVICE_DIRECTED_ARITHMETIC(rz, FE_TOWARDZERO)
CPUDEVICE_DIRECTED_ARITHMETIC(ru, FE_UPWARD)
CPUDEVICE_DIRECTED_ARITHMETIC(rd, FE_DOWNWARD)
#undef CPUDEVICE_DIRECTED_ARITHMETIC
inline float __fmaf_ieee_rn(float x, float y, float z) { return fmaf(x, y, z); }
// The root and the quotient are formed in double, which carries 29 more significant bits than
// float, and the cast does the rounding to float. Zero gives an infinity.
inline float __frsqrt_rn(float x) { return static_cast<float>(1.0 / sqrt(static_cast<double>(x))); }

// Conversions: to nearest (ties to even), toward zero, up and down.
inline double __int2double_rn(int x) { return static_cast<double>(x); }

// The other conversions, in each mode. A floating-point value beyond the
// integer type's range (undefined in CUDA) saturates here, and NaN gives 0.
namespace cpudevice::detail {
// Rounds to a whole number first, still in F, then compares with the target's bounds, and converts
// last. The order matters because a C++ cast of a value outside the integer type is undefined.
template <class I, class F>
inline I to_integer(F x, int mode) {
  // Any mode other than the three directed ones takes nearbyint, which follows the host's current
  // mode; in the default one ties go to the even neighbour, so 2.5 becomes 2 and 3.5 becomes 4.
  const F r = mode == FE_TOWARDZERO ? trunc(x)
              : mode == FE_UPWARD   ? ceil(x)
              : mode == FE_DOWNWARD ? floor(x)
                                    : nearbyint(x);
  // NaN must leave before the bounds are tested, since it compares false with both and would reach
  // the cast.
  if (isnan(r)) return 0;
  // The bounds as F: 2^(bits), exact; the lowest -2^(bits - 1) or 0.
  constexpr F above = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * 2;
  // Zero or a negative power of two, so F holds it exactly.
  constexpr F lowest = static_cast<F>(std::numeric_limits<I>::min());
  // For int, above is (1073741823 + 1) * 2 = 2147483648, the first value that does not fit, hence
  // >=. A float of 3e9 thus gives 2147483647, and plus infinity ends here too.
  if (r >= above) return std::numeric_limits<I>::max();
  // For an unsigned type the lowest value is 0, so -1.5 gives 0, as does minus infinity.
  if (r <= lowest) return std::numeric_limits<I>::min();
  // r is now a whole number strictly between the bounds, so the cast is exact.
  return static_cast<I>(r);
}
}  // namespace cpudevice::detail
// Defines the conversions of one mode. Those to integers round by to_integer. Those to floating
// point run the cast inside rounded, as the source can have more digits than the target: 16777217
// as a float is 16777216 in rz and 16777218 in ru. Conversions of 32-bit integers to double are
// absent, since they are exact in every mode.
#define CPUDEVICE_CONVERSIONS(suffix, mode)                                                                  \
  inline int __float2int_##suffix(float x) { return cpudevice::detail::to_integer<int>(x, mode); }           \
  inline unsigned __float2uint_##suffix(float x) {                                                           \
    return cpudevice::detail::to_integer<unsigned>(x, mode);                                                 \
  }                                                                                                          \
  inline long long __float2ll_##suffix(float x) {                                                            \
    return cpudevice::detail::to_integer<long long>(x, mode);                                                \
  }                                                                                                          \
  inline unsigned long long __float2ull_##suffix(float x) {                                                  \
    return cpudevice::detail::to_integer<unsigned long long>(x, mode);                                       \
  }                                                                                                          \
  inline int __double2int_##suffix(double x) { return cpudevice::detail::to_integer<int>(x, mode); }         \
  inline unsigned __double2uint_##suffix(double x) {                                                         \
    return cpudevice::detail::to_integer<unsigned>(x, mode);                                                 \
  }                                                                                                          \
  inline long long __double2ll_##suffix(double x) {                                                          \
    return cpudevice::detail::to_integer<long long>(x, mode);                                                \
  }                                                                                                          \
  inline unsigned long long __double2ull_##suffix(double x) {                                                \
    return cpudevice::detail::to_integer<unsigned long long>(x, mode);                                       \
  }                                                                                                          \
  inline float __int2float_##suffix(int x) {                                                                 \
    return cpudevice::detail::rounded<float>(                                                                \
        mode, [](int a, int, int) { return static_cast<float>(a); }, x);                                     \
  }                                                                                                          \
  inline float __uint2float_##suffix(unsigned x) {                                                           \
    return cpudevice::detail::rounded<float>(                                                                \
        mode, [](unsigned a, unsigned, unsigned) { return static_cast<float>(a); }, x);                      \
  }                                                                                                          \
  inline float __ll2float_##suffix(long long x) {                                                            \
    return cpudevice::detail::rounded<float>(                                                                \
        mode, [](long long a, long long, long long) { return static_cast<float>(a); }, x);                   \
  }                                                                                                          \
  inline float __ull2float_##suffix(unsigned long long x) {                                                  \
    return cpudevice::detail::rounded<float>(                                                                \
        mode,                                                                                                \
        [](unsigned long long a, unsigned long long, unsigned long long) { return static_cast<float>(a); },  \
        x);                                                                                                  \
  }                                                                                                          \
  inline double __ll2double_##suffix(long long x) {                                                          \
    return cpudevice::detail::rounded<double>(                                                               \
        mode, [](long long a, long long, long long) { return static_cast<double>(a); }, x);                  \
  }                                                                                                          \
  inline double __ull2double_##suffix(unsigned long long x) {                                                \
    return cpudevice::detail::rounded<double>(                                                               \
        mode,                                                                                                \
        [](unsigned long long a, unsigned long long, unsigned long long) { return static_cast<double>(a); }, \
        x);                                                                                                  \
  }                                                                                                          \
  inline float __double2float_##suffix(double x) {                                                           \
    return cpudevice::detail::rounded<float>(                                                                \
        mode, [](double a, double, double) { return static_cast<float>(a); }, x);                            \
  }
// The rn set is made by the same macro; its conversions to floating point set FE_TONEAREST
// themselves.
CPUDEVICE_CONVERSIONS(rn, FE_TONEAREST)
CPUDEVICE_CONVERSIONS(rz, FE_TOWARDZERO)
CPUDEVICE_CONVERSIONS(ru, FE_UPWARD)
CPUDEVICE_CONVERSIONS(rd, FE_DOWNWARD)
#undef CPUDEVICE_CONVERSIONS
inline double __uint2double_rn(unsigned x) { return static_cast<double>(x); }

// The same bits seen as another type.
inline int __float_as_int(float x) { return __builtin_bit_cast(int, x); }
// Copies the representation without converting the value, so 1.0f gives 0x3f800000. Unlike a cast
// through a pointer, this breaks no aliasing rule.
inline unsigned __float_as_uint(float x) { return __builtin_bit_cast(unsigned, x); }
inline float __int_as_float(int x) { return __builtin_bit_cast(float, x); }
inline float __uint_as_float(unsigned x) { return __builtin_bit_cast(float, x); }
inline long long __double_as_longlong(double x) { return __builtin_bit_cast(long long, x); }
inline double __longlong_as_double(long long x) { return __builtin_bit_cast(double, x); }
// The upper word holds the sign, the exponent and the top 20 bits of the fraction: for 1.0 it is
// 0x3ff00000.
inline int __double2hiint(double x) {
  return static_cast<int>(__builtin_bit_cast(unsigned long long, x) >> 32);
}
// The cast drops the upper 32 bits; for 1.0 the lower word is 0.
inline int __double2loint(double x) { return static_cast<int>(__builtin_bit_cast(unsigned long long, x)); }
// Puts together what __double2hiint and __double2loint take apart.
inline double __hiloint2double(int hi, int lo) {
  // lo goes through unsigned before it is joined. A negative int widened directly would fill the
  // upper word with ones and overwrite hi.
  return __builtin_bit_cast(
      double, static_cast<unsigned long long>(static_cast<unsigned>(hi)) << 32 | static_cast<unsigned>(lo));
}

// ---------------------------------------------------------------------------
// Loads through the read-only cache, and the other cache-hinted loads and
// stores: __ldg, __ldcg (cache globally), __ldca (all levels), __ldcs
// (streaming), __ldlu (last use), __ldcv (volatile, fetched again);
// __stwb (write back), __stcg, __stcs, __stwt (write through). A CPU's
// caches take no such hints: each is a plain load or store, of any type
// (the integer, floating-point, vector and 16-bit types CUDA lists among
// them). The stored value converts to the pointer's type.

#define CPUDEVICE_CACHE_HINTED_LOAD(name) \
  template <class T>                      \
  inline T name(const T* p) {             \
    return *p;                            \
  }
// T is deduced from the pointer and the value returned by copy, so one template serves every
// copyable type. The pointer must be valid and aligned for T, as for any load.
CPUDEVICE_CACHE_HINTED_LOAD(__ldg)
CPUDEVICE_CACHE_HINTED_LOAD(__ldcg)
CPUDEVICE_CACHE_HINTED_LOAD(__ldca)
CPUDEVICE_CACHE_HINTED_LOAD(__ldcs)
CPUDEVICE_CACHE_HINTED_LOAD(__ldlu)
CPUDEVICE_CACHE_HINTED_LOAD(__ldcv)
#undef CPUDEVICE_CACHE_HINTED_LOAD

#define CPUDEVICE_CACHE_HINTED_STORE(name)                         \
  template <class T>                                               \
  inline void name(T* p, cpudevice::detail::identity_t<T> value) { \
    *p = value;                                                    \
  }
CPUDEVICE_CACHE_HINTED_STORE(__stwb)
CPUDEVICE_CACHE_HINTED_STORE(__stcg)
CPUDEVICE_CACHE_HINTED_STORE(__stcs)
CPUDEVICE_CACHE_HINTED_STORE(__stwt)
#undef CPUDEVICE_CACHE_HINTED_STORE

// ---------------------------------------------------------------------------
// Atomics beyond device_api.h's

template <class T>
inline T atomicAnd(T* address, cpudevice::detail::identity_t<T> value) {
  // The bitwise atomics return the value from before the operation. With no order given they are
  // sequentially consistent, the default of AtomicRef.
  return cpudevice::detail::device_atomic(address).fetch_and(value);
}
// value takes no part in deducing T, so a literal of another type, such as 1 with an unsigned
// pointer, converts instead of failing to match.
template <class T>
inline T atomicOr(T* address, cpudevice::detail::identity_t<T> value) {
  return cpudevice::detail::device_atomic(address).fetch_or(value);
}
// Applying the same value twice restores the old contents, so two threads that flip the same bits
// undo each other whatever their order.
template <class T>
inline T atomicXor(T* address, cpudevice::detail::identity_t<T> value) {
  return cpudevice::detail::device_atomic(address).fetch_xor(value);
}
// old >= limit ? 0 : old + 1
inline unsigned atomicInc(unsigned* address, unsigned limit) {
  // A compare-and-swap loop, as no single host instruction wraps at an arbitrary limit. With limit
  // 3 the object runs through 0, 1, 2, 3 and back to 0, which is limit + 1 different values.
  auto a = cpudevice::detail::device_atomic(address);
  unsigned old = a.load();
  // A failed exchange puts the current contents into old, so the next pass works out its new value
  // from fresh data. The weak form may fail for no reason, which the loop absorbs.
  while (!a.compare_exchange_weak(old, old >= limit ? 0u : old + 1)) {}
  return old;
}
// old == 0 || old > limit ? limit : old - 1
inline unsigned atomicDec(unsigned* address, unsigned limit) {
  // Counts down and wraps to limit: with limit 3 the object goes 3, 2, 1, 0 and back to 3. A value
  // above the limit, such as 5, is brought to 3 at once.
  auto a = cpudevice::detail::device_atomic(address);
  unsigned old = a.load();
  // The test for 0 comes before the subtraction is chosen, so old - 1 never wraps to the largest
  // unsigned value.
  while (!a.compare_exchange_weak(old, old == 0 || old > limit ? limit : old - 1)) {}
  return old;
}

// Every thread of every block shares the host's memory: the forms scoped to
// a block or to the whole system are the same operations.
#define CPUDEVICE_SCOPED_ATOMIC(name)               \
  template <class T, class... V>                    \
  inline T name##_block(T* address, V... values) {  \
    return name(address, values...);                \
  }                                                 \
  template <class T, class... V>                    \
  inline T name##_system(T* address, V... values) { \
    return name(address, values...);                \
  }
// Each line makes a _block and a _system form that pass their arguments on unchanged; conversion
// to the pointer's type happens in the plain function. The forms of atomicInc and atomicDec take
// only unsigned pointers, as the functions they call do.
CPUDEVICE_SCOPED_ATOMIC(atomicAdd)
CPUDEVICE_SCOPED_ATOMIC(atomicSub)
CPUDEVICE_SCOPED_ATOMIC(atomicExch)
CPUDEVICE_SCOPED_ATOMIC(atomicMin)
CPUDEVICE_SCOPED_ATOMIC(atomicMax)
CPUDEVICE_SCOPED_ATOMIC(atomicCAS)
CPUDEVICE_SCOPED_ATOMIC(atomicAnd)
CPUDEVICE_SCOPED_ATOMIC(atomicOr)
CPUDEVICE_SCOPED_ATOMIC(atomicXor)
CPUDEVICE_SCOPED_ATOMIC(atomicInc)
CPUDEVICE_SCOPED_ATOMIC(atomicDec)
#undef CPUDEVICE_SCOPED_ATOMIC

inline void __threadfence_system() { std::atomic_thread_fence(std::memory_order_seq_cst); }

// ---------------------------------------------------------------------------
// The atomics with a memory order and a scope (__nv_atomic_*), with CUDA's
// values of both. Every scope is the host's memory here, shared by every
// thread of every block: each is the host's atomic operation with the given
// order (one an operation cannot take becomes the strongest it can: a load
// takes acquire of acq_rel, a store release); the scope is accepted and
// needs nothing more. fetch_add and fetch_sub take integers of 4 and 8
// bytes, float and double; min, max, and, or and xor integers of 4 and 8
// bytes; load, store, exchange and compare_exchange any trivially copyable
// type of 1, 2, 4 or 8 bytes (a GPU's 16-byte forms are refused when
// compiled).

enum {
  // The order of these names is binding: they count from 0 to 5 just as std::memory_order does,
  // and memory_order_of below casts between the two.
  __NV_ATOMIC_RELAXED,
  __NV_ATOMIC_CONSUME,
  __NV_ATOMIC_ACQUIRE,
  __NV_ATOMIC_RELEASE,
  __NV_ATOMIC_ACQ_REL,
  __NV_ATOMIC_SEQ_CST
};
enum {
  // Scopes count from 0 in order of growing reach. The functions below accept one as their last
  // argument, SYSTEM when none is given, and do not read it.
  __NV_THREAD_SCOPE_THREAD,
  __NV_THREAD_SCOPE_BLOCK,
  __NV_THREAD_SCOPE_CLUSTER,
  __NV_THREAD_SCOPE_DEVICE,
  __NV_THREAD_SCOPE_SYSTEM
};

namespace cpudevice::detail {
// CUDA's orders have C++'s values.
inline std::memory_order memory_order_of(int order) {
  // An int outside the enumeration falls back to the strongest order, so an unknown value can cost
  // speed but not ordering.
  return order >= __NV_ATOMIC_RELAXED && order <= __NV_ATOMIC_SEQ_CST ? static_cast<std::memory_order>(order)
                                                                      : std::memory_order_seq_cst;
}
// The types for fetch_add and fetch_sub. Integers of 1 and 2 bytes are left out, though AtomicRef
// itself could hold them.
template <class T>
constexpr bool is_arithmetic_atomic_type = (std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8)) ||
                                           std::is_same_v<T, float> || std::is_same_v<T, double>;
// The types for the bitwise operations, min and max: as above, but without the floating-point
// ones.
template <class T>
constexpr bool is_integer_atomic_type = std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8);
// The types for load, store and exchange, which move bytes without arithmetic; small structures
// qualify when their size fits. It states the same conditions as AtomicRef's own assertions.
template <class T>
constexpr bool is_any_atomic_type = std::is_trivially_copyable_v<T> &&
                                    (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
}  // namespace cpudevice::detail

// Defines one ordered operation as a call of the AtomicRef member of that name. The assertion
// depends on T, so it fires only when a refused type is used, and the else keeps AtomicRef from
// being instantiated for that type and adding errors of its own.
#define CPUDEVICE_ORDERED_ARITHMETIC(name, operation, kind)                                                  \
  template <class T>                                                                                         \
  inline T name(T* address, cpudevice::detail::identity_t<T> value, int order,                               \
                [[maybe_unused]] int scope = __NV_THREAD_SCOPE_SYSTEM) {                                     \
    if constexpr (!cpudevice::detail::kind<T>) {                                                             \
      static_assert(cpudevice::detail::kind<T>, #name ": the CPU device takes the types CUDA lists for it"); \
    } else {                                                                                                 \
      return cpudevice::detail::device_atomic(address).operation(value,                                      \
                                                                 cpudevice::detail::memory_order_of(order)); \
    }                                                                                                        \
  }
// Here kind names one of the three type tests above: float and double pass for add and subtract,
// integers alone for the bitwise operations.
CPUDEVICE_ORDERED_ARITHMETIC(__nv_atomic_fetch_add, fetch_add, is_arithmetic_atomic_type)
CPUDEVICE_ORDERED_ARITHMETIC(__nv_atomic_fetch_sub, fetch_sub, is_arithmetic_atomic_type)
CPUDEVICE_ORDERED_ARITHMETIC(__nv_atomic_fetch_and, fetch_and, is_integer_atomic_type)
CPUDEVICE_ORDERED_ARITHMETIC(__nv_atomic_fetch_or, fetch_or, is_integer_atomic_type)
CPUDEVICE_ORDERED_ARITHMETIC(__nv_atomic_fetch_xor, fetch_xor, is_integer_atomic_type)
#undef CPUDEVICE_ORDERED_ARITHMETIC

template <class T>
inline T __nv_atomic_fetch_min(T* address, cpudevice::detail::identity_t<T> value, int order,
                               [[maybe_unused]] int scope = __NV_THREAD_SCOPE_SYSTEM) {
  // Asserted here because AtomicRef would also take 1- and 2-byte types and floating-point ones.
  static_assert(cpudevice::detail::is_integer_atomic_type<T>,
                "__nv_atomic_fetch_min: the CPU device takes the types CUDA lists for it");
  // update repeats a compare-and-swap until it succeeds and returns the old value. It writes even
  // when the old value is already the smaller, putting it back unchanged, so the given order
  // applies in either case; atomicMin, by contrast, skips the write.
  return cpudevice::detail::device_atomic(address).update(
      [value](T old) { return value < old ? value : old; }, cpudevice::detail::memory_order_of(order));
}
template <class T>
inline T __nv_atomic_fetch_max(T* address, cpudevice::detail::identity_t<T> value, int order,
                               [[maybe_unused]] int scope = __NV_THREAD_SCOPE_SYSTEM) {
  static_assert(cpudevice::detail::is_integer_atomic_type<T>,
                "__nv_atomic_fetch_max: the CPU device takes the types CUDA lists for it");
  // The mirror image of the minimum: on a tie the old value is kept, which is the same number.
  return cpudevice::detail::device_atomic(address).update(
      [value](T old) { return old < value ? value : old; }, cpudevice::detail::memory_order_of(order));
}

// A type it does not take stops the compilation with one line: the atomic
// itself is not made of it.
#define CPUDEVICE_ASSERT_ATOMIC_TYPE(name)                                                        \
  if constexpr (!cpudevice::detail::is_any_atomic_type<std::remove_cv_t<T>>) {                    \
    static_assert(cpudevice::detail::is_any_atomic_type<std::remove_cv_t<T>>,                     \
                  #name ": the CPU device takes trivially copyable types of 1, 2, 4 or 8 bytes"); \
  } else
template <class T>
inline T __nv_atomic_load_n(const T* address, int order,
                            [[maybe_unused]] int scope = __NV_THREAD_SCOPE_SYSTEM) {
  // The macro ends in else, so the one statement that follows it is the branch for accepted types.
  // The const is cast away because AtomicRef holds a plain T*; a load does not write through it.
  CPUDEVICE_ASSERT_ATOMIC_TYPE(__nv_atomic_load_n)
  return cpudevice::detail::device_atomic(const_cast<T*>(address))
      .load(cpudevice::detail::memory_order_of(order));
}
template <class T>
inline void __nv_atomic_load(const T* address, T* result, int order,
                             [[maybe_unused]] int scope = __NV_THREAD_SCOPE_SYSTEM) {
  // Only the read from address is atomic. *result is written by an ordinary assignment and should
  // belong to the calling thread.
  CPUDEVICE_ASSERT_ATOMIC_TYPE(__nv_atomic_load)
  *result = __nv_atomic_load_n(address, order);
}
template <class T>
inline void __nv_atomic_store_n(T* address, cpudevice::detail::identity_t<T> value, int order,
                                [[maybe_unused]] int scope = __NV_THREAD_SCOPE_SYSTEM) {
  // An order with acquire in it is reduced to what a store can take by AtomicRef, so acq_rel
  // becomes release here.
  CPUDEVICE_ASSERT_ATOMIC_TYPE(__nv_atomic_store_n)
  cpudevice::detail::device_atomic(address).store(value, cpudevice::detail::memory_order_of(order));
}
template <class T>
inline void __nv_atomic_store(T* address, T* value, int order,
                              [[maybe_unused]] int scope = __NV_THREAD_SCOPE_SYSTEM) {
  // *value is read plainly, before the atomic store takes place.
  CPUDEVICE_ASSERT_ATOMIC_TYPE(__nv_atomic_store)
  __nv_atomic_store_n(address, *value, order);
}
template <class T>
inline T __nv_atomic_exchange_n(T* address, cpudevice::detail::identity_t<T> value, int order,
                                [[maybe_unused]] int scope = __NV_THREAD_SCOPE_SYSTEM) {
  // Exchange both reads and writes, so every order is valid for it and none has to be reduced.
  CPUDEVICE_ASSERT_ATOMIC_TYPE(__nv_atomic_exchange_n)
  return cpudevice::detail::device_atomic(address).exchange(value, cpudevice::detail::memory_order_of(order));
}
template <class T>
inline void __nv_atomic_exchange(T* address, T* value, T* old, int order,
                                 [[maybe_unused]] int scope = __NV_THREAD_SCOPE_SYSTEM) {
  // *value is read before the exchange and *old written after it; neither access is atomic.
  CPUDEVICE_ASSERT_ATOMIC_TYPE(__nv_atomic_exchange)
  *old = __nv_atomic_exchange_n(address, *value, order);
}
// Whether *address held *expected and now holds desired; if not, *expected
// receives what it held. A weak one may fail spuriously.
template <class T>
inline bool __nv_atomic_compare_exchange_n(T* address, T* expected, cpudevice::detail::identity_t<T> desired,
                                           bool weak, int success_order, int failure_order,
                                           [[maybe_unused]] int scope = __NV_THREAD_SCOPE_SYSTEM) {
  // The braces matter: the macro's closing else governs a single statement, and this branch has
  // several.
  CPUDEVICE_ASSERT_ATOMIC_TYPE(__nv_atomic_compare_exchange_n) {
    // One atomic view serves both forms of the exchange, so a checking build is told of the access
    // once.
    const auto a = cpudevice::detail::device_atomic(address);
    // The two orders are passed separately because a failed exchange only loads. AtomicRef turns a
    // failure order of release into relaxed and acq_rel into acquire.
    const std::memory_order success = cpudevice::detail::memory_order_of(success_order);
    const std::memory_order failure = cpudevice::detail::memory_order_of(failure_order);
    // *expected is passed by reference, which is how the current contents get back to the caller
    // on failure. The weak form suits a loop; a caller that tries only once wants the strong one.
    return weak ? a.compare_exchange_weak(*expected, desired, success, failure)
                : a.compare_exchange_strong(*expected, desired, success, failure);
  }
}
template <class T>
inline bool __nv_atomic_compare_exchange(T* address, T* expected, T* desired, bool weak, int success_order,
                                         int failure_order,
                                         [[maybe_unused]] int scope = __NV_THREAD_SCOPE_SYSTEM) {
  // The desired value is read through its pointer once, plainly, and the rest is left to the _n
  // form, including the update of *expected.
  CPUDEVICE_ASSERT_ATOMIC_TYPE(__nv_atomic_compare_exchange)
  return __nv_atomic_compare_exchange_n(address, expected, *desired, weak, success_order, failure_order);
}
#undef CPUDEVICE_ASSERT_ATOMIC_TYPE

// ---------------------------------------------------------------------------
// Dot products of bytes and halfwords, accumulated in 32 bits (wrapping):
// __dp4a adds the four products of the bytes of a and b to c; __dp2a_lo and
// __dp2a_hi the two products of the halfwords of a with the low (bytes 0, 1)
// or high (bytes 2, 3) bytes of b. int operands are signed lanes, unsigned
// ones unsigned lanes.

namespace cpudevice::detail {
// Lane n (of `bits` bits) of x, sign-extended or not.
template <int bits, bool is_signed>
inline int lane_of(unsigned x, int n) {
  // The mask is built with a shift by bits, so lanes must be narrower than 32. The signed case
  // moves the lane's top bit to bit 31 and shifts back arithmetically: for x = 0xff80 with 8-bit
  // lanes, lane 0 is -128 signed and 128 unsigned, and lane 1 is -1 or 255.
  const unsigned raw = x >> (bits * n) & ((1u << bits) - 1);
  if constexpr (is_signed)
    return static_cast<int>(raw << (32 - bits)) >> (32 - bits);
  else
    return static_cast<int>(raw);
}
template <bool is_signed>
inline unsigned dot4(unsigned a, unsigned b, unsigned c) {
  // Each product fits an int (at most 255 * 255 = 65025), and adding it as unsigned makes the sum
  // wrap instead of overflowing. For a = 0x01020304, b = 0x01010101 and c = 5 the result is 4 + 3
  // + 2 + 1 + 5 = 15.
  for (int n = 0; n < 4; ++n)
    c += static_cast<unsigned>(lane_of<8, is_signed>(a, n) * lane_of<8, is_signed>(b, n));
  // The signed callers cast this back to int; the bits are the same in two's complement.
  return c;
}
// Pairs 16-bit lanes of a with 8-bit lanes of b. first_byte chooses the byte that goes with the
// low halfword, and the next byte goes with the high one, so 0 and 2 are its useful values.
template <bool is_signed>
inline unsigned dot2(unsigned a, unsigned b, unsigned c, int first_byte) {
  // Sign-extended lanes are multiplied as unsigned, which yields the same low 32 bits as a signed
  // product: -1 times 2 becomes 0xfffffffe, and adding that subtracts 2.
  for (int n = 0; n < 2; ++n)
    c += static_cast<unsigned>(lane_of<16, is_signed>(a, n)) *
         static_cast<unsigned>(lane_of<8, is_signed>(b, first_byte + n));
  return c;
}
// Packs the vector with x in the lowest byte, the order lane_of reads. Going through unsigned char
// keeps a negative component from spreading ones over the bytes above it.
inline unsigned bytes_of(char4 v) {
  return static_cast<unsigned char>(v.x) | static_cast<unsigned char>(v.y) << 8 |
         static_cast<unsigned char>(v.z) << 16 | static_cast<unsigned>(static_cast<unsigned char>(v.w)) << 24;
}
// The first three components can shift as int. w is made unsigned first, because a value of 128 or
// more shifted by 24 would run into int's sign bit.
inline unsigned bytes_of(uchar4 v) { return v.x | v.y << 8 | v.z << 16 | static_cast<unsigned>(v.w) << 24; }
// x takes the low halfword and y the high one, each stripped of its sign extension first.
inline unsigned halves_of(short2 v) {
  return static_cast<unsigned short>(v.x) | static_cast<unsigned>(static_cast<unsigned short>(v.y)) << 16;
}
inline unsigned halves_of(ushort2 v) { return v.x | static_cast<unsigned>(v.y) << 16; }
}  // namespace cpudevice::detail

// The type of the operands picks the lanes' signedness: int operands lead to dot4<true>, unsigned
// ones to dot4<false>. With a = b = 0xff and c = 0 the signed form gives (-1) * (-1) = 1 and the
// unsigned one 65025.
inline int __dp4a(int a, int b, int c) {
  return static_cast<int>(cpudevice::detail::dot4<true>(static_cast<unsigned>(a), static_cast<unsigned>(b),
                                                        static_cast<unsigned>(c)));
}
inline unsigned __dp4a(unsigned a, unsigned b, unsigned c) { return cpudevice::detail::dot4<false>(a, b, c); }
// The packed words are cast to int on purpose, so that the call resolves to the overload with
// signed lanes.
inline int __dp4a(char4 a, char4 b, int c) {
  return __dp4a(static_cast<int>(cpudevice::detail::bytes_of(a)),
                static_cast<int>(cpudevice::detail::bytes_of(b)), c);
}
// bytes_of returns unsigned here, which selects the overload with unsigned lanes without a cast.
inline unsigned __dp4a(uchar4 a, uchar4 b, unsigned c) {
  return __dp4a(cpudevice::detail::bytes_of(a), cpudevice::detail::bytes_of(b), c);
}
// Defines the four overloads of one name. The vector forms pack their operands and call the scalar
// form of matching signedness, so the arithmetic is written once, in dot2.
#define CPUDEVICE_DOT2(name, first_byte)                                                            \
  inline int name(int a, int b, int c) {                                                            \
    return static_cast<int>(cpudevice::detail::dot2<true>(                                          \
        static_cast<unsigned>(a), static_cast<unsigned>(b), static_cast<unsigned>(c), first_byte)); \
  }                                                                                                 \
  inline unsigned name(unsigned a, unsigned b, unsigned c) {                                        \
    return cpudevice::detail::dot2<false>(a, b, c, first_byte);                                     \
  }                                                                                                 \
  inline int name(short2 a, char4 b, int c) {                                                       \
    return name(static_cast<int>(cpudevice::detail::halves_of(a)),                                  \
                static_cast<int>(cpudevice::detail::bytes_of(b)), c);                               \
  }                                                                                                 \
  inline unsigned name(ushort2 a, uchar4 b, unsigned c) {                                           \
    return name(cpudevice::detail::halves_of(a), cpudevice::detail::bytes_of(b), c);                \
  }
// For b = 0x04030201 the _lo form multiplies by 1 and 2, the _hi form by 3 and 4.
CPUDEVICE_DOT2(__dp2a_lo, 0)
CPUDEVICE_DOT2(__dp2a_hi, 2)
#undef CPUDEVICE_DOT2

// ---------------------------------------------------------------------------
// SIMD intrinsics: a 32-bit word as two halfwords (the functions ending in 2)
// or four bytes (ending in 4), each lane computed on its own. In the names,
// s is a signed lane and u an unsigned one; ss and us saturate to the lane's
// signed or unsigned range, the others wrap. __vcmp* give a lane of ones
// where the comparison holds, __vset* a lane of 1; __vavg* round up, __vhadd*
// down; __vsad* sum the lanes' absolute differences into one value.

namespace cpudevice::detail {
// The limits of a lane as ints: for 8 bits -128 to 127 signed and 0 to 255 unsigned. Lanes have at
// most 16 bits here, so a sum or difference of two fits an int, and saturate sees the true value
// before it clamps.
template <int bits, bool is_signed>
struct lane_range {
  static constexpr int lowest = is_signed ? -(1 << (bits - 1)) : 0;
  static constexpr int highest = is_signed ? (1 << (bits - 1)) - 1 : (1 << bits) - 1;
  // All bits of the lane set, the mask the __vcmp functions give for a comparison that holds.
  static constexpr int ones = (1 << bits) - 1;
  static constexpr int saturate(int v) { return v < lowest ? lowest : (v > highest ? highest : v); }
};
// Each lane of the result is operation(lane of a, lane of b, lane of c), cut to its bits.
template <int bits, bool is_signed, class Operation>
inline unsigned each_lane(Operation operation, unsigned a, unsigned b = 0, unsigned c = 0) {
  // Lanes are gathered into one word by OR, which works because each is masked to its own place
  // first.
  unsigned out = 0;
  for (int n = 0; n < 32 / bits; ++n) {
    // The lane_range object goes in as the fourth argument, so an operation can reach saturate and
    // ones for its own width and signedness without naming them.
    const int r = operation(lane_of<bits, is_signed>(a, n), lane_of<bits, is_signed>(b, n),
                            lane_of<bits, is_signed>(c, n), lane_range<bits, is_signed>());
    // The mask is what makes plain lanes wrap and keeps them apart: with 8-bit lanes 255 + 1 is
    // 256, which is cut to 0 with no carry into the next byte. It also strips the sign bits of a
    // negative result.
    out |= (static_cast<unsigned>(r) & ((1u << bits) - 1)) << (bits * n);
  }
  return out;
}
// The total is a plain 32-bit value and not lanes. It cannot overflow: four bytes give at most 4 *
// 255 = 1020, two halfwords at most 2 * 65535 = 131070.
template <int bits, bool is_signed>
inline unsigned sum_of_absolute_differences(unsigned a, unsigned b) {
  unsigned sum = 0;
  for (int n = 0; n < 32 / bits; ++n) {
    const int x = lane_of<bits, is_signed>(a, n), y = lane_of<bits, is_signed>(b, n);
    // The larger minus the smaller is never negative, so the cast to unsigned keeps the value.
    sum += static_cast<unsigned>(x > y ? x - y : y - x);
  }
  return sum;
}
}  // namespace cpudevice::detail

// Makes the halfword and the byte function of one operation. The expression is pasted into a
// lambda and may use x, y and lane; names it leaves out are marked maybe_unused. It must hold no
// comma outside parentheses, or the preprocessor would split it into two arguments.
#define CPUDEVICE_SIMD(name, is_signed, expression)                                           \
  inline unsigned name##2(unsigned a, unsigned b) {                                           \
    return cpudevice::detail::each_lane<16, is_signed>(                                       \
        []([[maybe_unused]] int x, [[maybe_unused]] int y, int, [[maybe_unused]] auto lane) { \
          return expression;                                                                  \
        },                                                                                    \
        a, b);                                                                                \
  }                                                                                           \
  inline unsigned name##4(unsigned a, unsigned b) {                                           \
    return cpudevice::detail::each_lane<8, is_signed>(                                        \
        []([[maybe_unused]] int x, [[maybe_unused]] int y, int, [[maybe_unused]] auto lane) { \
          return expression;                                                                  \
        },                                                                                    \
        a, b);                                                                                \
  }
// Signedness matters where lanes are compared, halved or clamped: for bytes 0xff and 0x01, gtu
// holds and gts does not, as 0xff is -1 there. Wrapping sums and equality have the same bits
// either way, so they use unsigned lanes. The wrapping __vabs4 leaves a lane of -128 as 0x80,
// while __vabsss4 gives 127.
CPUDEVICE_SIMD(__vabs, true, x < 0 ? -x : x)
CPUDEVICE_SIMD(__vabsss, true, lane.saturate(x < 0 ? -x : x))
CPUDEVICE_SIMD(__vneg, true, -x)
CPUDEVICE_SIMD(__vnegss, true, lane.saturate(-x))
CPUDEVICE_SIMD(__vadd, false, x + y)
CPUDEVICE_SIMD(__vsub, false, x - y)
CPUDEVICE_SIMD(__vaddss, true, lane.saturate(x + y))
CPUDEVICE_SIMD(__vaddus, false, lane.saturate(x + y))
CPUDEVICE_SIMD(__vsubss, true, lane.saturate(x - y))
CPUDEVICE_SIMD(__vsubus, false, lane.saturate(x - y))
CPUDEVICE_SIMD(__vabsdiffs, true, x > y ? x - y : y - x)
CPUDEVICE_SIMD(__vabsdiffu, false, x > y ? x - y : y - x)
CPUDEVICE_SIMD(__vavgs, true, (x + y + 1) >> 1)
CPUDEVICE_SIMD(__vavgu, false, (x + y + 1) >> 1)
CPUDEVICE_SIMD(__vhaddu, false, (x + y) >> 1)
CPUDEVICE_SIMD(__vmaxs, true, x > y ? x : y)
CPUDEVICE_SIMD(__vmaxu, false, x > y ? x : y)
CPUDEVICE_SIMD(__vmins, true, x < y ? x : y)
CPUDEVICE_SIMD(__vminu, false, x < y ? x : y)
#define CPUDEVICE_SIMD_COMPARISON(suffix, is_signed, comparison)          \
  CPUDEVICE_SIMD(__vcmp##suffix, is_signed, (comparison) ? lane.ones : 0) \
  CPUDEVICE_SIMD(__vset##suffix, is_signed, (comparison) ? 1 : 0)
CPUDEVICE_SIMD_COMPARISON(eq, false, x == y)
CPUDEVICE_SIMD_COMPARISON(ne, false, x != y)
CPUDEVICE_SIMD_COMPARISON(ges, true, x >= y)
CPUDEVICE_SIMD_COMPARISON(geu, false, x >= y)
CPUDEVICE_SIMD_COMPARISON(gts, true, x > y)
CPUDEVICE_SIMD_COMPARISON(gtu, false, x > y)
CPUDEVICE_SIMD_COMPARISON(les, true, x <= y)
CPUDEVICE_SIMD_COMPARISON(leu, false, x <= y)
CPUDEVICE_SIMD_COMPARISON(lts, true, x < y)
CPUDEVICE_SIMD_COMPARISON(ltu, false, x < y)
#undef CPUDEVICE_SIMD_COMPARISON
#undef CPUDEVICE_SIMD
// The one-operand ones take a word alone.
#define CPUDEVICE_SIMD_UNARY(name)                               \
  inline unsigned name##2(unsigned a) { return name##2(a, 0u); } \
  inline unsigned name##4(unsigned a) { return name##4(a, 0u); }
CPUDEVICE_SIMD_UNARY(__vabs)
CPUDEVICE_SIMD_UNARY(__vabsss)
CPUDEVICE_SIMD_UNARY(__vneg)
CPUDEVICE_SIMD_UNARY(__vnegss)
#undef CPUDEVICE_SIMD_UNARY
inline unsigned __vsads2(unsigned a, unsigned b) {
  // Signed and unsigned forms differ once a lane's top bit is set: for a = 0xff and b = 0x01,
  // __vsads4 sees -1 and 1 and gives 2, while __vsadu4 gives 254.
  return cpudevice::detail::sum_of_absolute_differences<16, true>(a, b);
}
inline unsigned __vsads4(unsigned a, unsigned b) {
  return cpudevice::detail::sum_of_absolute_differences<8, true>(a, b);
}
// Reads the halfwords as 0 to 65535, so a lane of 0xffff lies far from 0 here, while in __vsads2
// it is one step away.
inline unsigned __vsadu2(unsigned a, unsigned b) {
  return cpudevice::detail::sum_of_absolute_differences<16, false>(a, b);
}
inline unsigned __vsadu4(unsigned a, unsigned b) {
  return cpudevice::detail::sum_of_absolute_differences<8, false>(a, b);
}

// The dynamic-programming ones: max or min of three (__vimax3), of two and
// zero (_relu), of a + b (wrapping) and c (__viaddmax); __vibmax and
// __vibmin also say whether a was chosen (a >= b for max, a <= b for min).
// s32 and u32 take whole words, s16x2 and u16x2 halfword lanes.
namespace cpudevice::detail {
// Chooses max or min at compile time, so the macro below can define both families from one text.
// It compares as int, which is right for lanes and signed words; whole unsigned words go to the
// min and max overloads instead.
template <bool is_max>
constexpr int pick(int x, int y) {
  return is_max ? (x > y ? x : y) : (x < y ? x : y);
}
}  // namespace cpudevice::detail
// Defines the max or the min family, kind being pasted into the names. Whole-word sums are added
// as unsigned so that they wrap. Lane sums are brought back to 16 bits before the comparison, by a
// cast to short or a mask: 32767 + 1 in a signed lane is -32768 when it meets c. For the lane
// pairs, chose_high reports on lane 1 and chose_low on lane 0.
#define CPUDEVICE_DPX(kind, is_max)                                                                         \
  inline int __vi##kind##3_s32(int a, int b, int c) {                                                       \
    return cpudevice::detail::pick<is_max>(cpudevice::detail::pick<is_max>(a, b), c);                       \
  }                                                                                                         \
  inline int __vi##kind##3_s32_relu(int a, int b, int c) { return max(__vi##kind##3_s32(a, b, c), 0); }     \
  inline unsigned __vi##kind##3_u32(unsigned a, unsigned b, unsigned c) {                                   \
    return is_max ? max(max(a, b), c) : min(min(a, b), c);                                                  \
  }                                                                                                         \
  inline int __vi##kind##_s32_relu(int a, int b) { return max(cpudevice::detail::pick<is_max>(a, b), 0); }  \
  inline int __viadd##kind##_s32(int a, int b, int c) {                                                     \
    return cpudevice::detail::pick<is_max>(                                                                 \
        static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)), c);                          \
  }                                                                                                         \
  inline int __viadd##kind##_s32_relu(int a, int b, int c) { return max(__viadd##kind##_s32(a, b, c), 0); } \
  inline unsigned __viadd##kind##_u32(unsigned a, unsigned b, unsigned c) {                                 \
    return is_max ? max(a + b, c) : min(a + b, c);                                                          \
  }                                                                                                         \
  inline int __vib##kind##_s32(int a, int b, bool* chose_a) {                                               \
    *chose_a = is_max ? a >= b : a <= b;                                                                    \
    return cpudevice::detail::pick<is_max>(a, b);                                                           \
  }                                                                                                         \
  inline unsigned __vib##kind##_u32(unsigned a, unsigned b, bool* chose_a) {                                \
    *chose_a = is_max ? a >= b : a <= b;                                                                    \
    return is_max ? max(a, b) : min(a, b);                                                                  \
  }                                                                                                         \
  inline unsigned __vi##kind##3_s16x2(unsigned a, unsigned b, unsigned c) {                                 \
    return cpudevice::detail::each_lane<16, true>(                                                          \
        [](int x, int y, int z, auto) {                                                                     \
          return cpudevice::detail::pick<is_max>(cpudevice::detail::pick<is_max>(x, y), z);                 \
        },                                                                                                  \
        a, b, c);                                                                                           \
  }                                                                                                         \
  inline unsigned __vi##kind##3_s16x2_relu(unsigned a, unsigned b, unsigned c) {                            \
    return cpudevice::detail::each_lane<16, true>(                                                          \
        [](int x, int y, int z, auto) {                                                                     \
          return max(cpudevice::detail::pick<is_max>(cpudevice::detail::pick<is_max>(x, y), z), 0);         \
        },                                                                                                  \
        a, b, c);                                                                                           \
  }                                                                                                         \
  inline unsigned __vi##kind##3_u16x2(unsigned a, unsigned b, unsigned c) {                                 \
    return cpudevice::detail::each_lane<16, false>(                                                         \
        [](int x, int y, int z, auto) {                                                                     \
          return cpudevice::detail::pick<is_max>(cpudevice::detail::pick<is_max>(x, y), z);                 \
        },                                                                                                  \
        a, b, c);                                                                                           \
  }                                                                                                         \
  inline unsigned __vi##kind##_s16x2_relu(unsigned a, unsigned b) {                                         \
    return cpudevice::detail::each_lane<16, true>(                                                          \
        [](int x, int y, int, auto) { return max(cpudevice::detail::pick<is_max>(x, y), 0); }, a, b);       \
  }                                                                                                         \
  inline unsigned __viadd##kind##_s16x2(unsigned a, unsigned b, unsigned c) {                               \
    return cpudevice::detail::each_lane<16, true>(                                                          \
        [](int x, int y, int z, auto) {                                                                     \
          return cpudevice::detail::pick<is_max>(static_cast<short>(x + y), z);                             \
        },                                                                                                  \
        a, b, c);                                                                                           \
  }                                                                                                         \
  inline unsigned __viadd##kind##_s16x2_relu(unsigned a, unsigned b, unsigned c) {                          \
    return cpudevice::detail::each_lane<16, true>(                                                          \
        [](int x, int y, int z, auto) {                                                                     \
          return max(cpudevice::detail::pick<is_max>(static_cast<short>(x + y), z), 0);                     \
        },                                                                                                  \
        a, b, c);                                                                                           \
  }                                                                                                         \
  inline unsigned __viadd##kind##_u16x2(unsigned a, unsigned b, unsigned c) {                               \
    return cpudevice::detail::each_lane<16, false>(                                                         \
        [](int x, int y, int z, auto) { return cpudevice::detail::pick<is_max>((x + y) & 0xffff, z); }, a,  \
        b, c);                                                                                              \
  }                                                                                                         \
  inline unsigned __vib##kind##_s16x2(unsigned a, unsigned b, bool* chose_high, bool* chose_low) {          \
    *chose_high =                                                                                           \
        is_max ? cpudevice::detail::lane_of<16, true>(a, 1) >= cpudevice::detail::lane_of<16, true>(b, 1)   \
               : cpudevice::detail::lane_of<16, true>(a, 1) <= cpudevice::detail::lane_of<16, true>(b, 1);  \
    *chose_low =                                                                                            \
        is_max ? cpudevice::detail::lane_of<16, true>(a, 0) >= cpudevice::detail::lane_of<16, true>(b, 0)   \
               : cpudevice::detail::lane_of<16, true>(a, 0) <= cpudevice::detail::lane_of<16, true>(b, 0);  \
    return cpudevice::detail::each_lane<16, true>(                                                          \
        [](int x, int y, int, auto) { return cpudevice::detail::pick<is_max>(x, y); }, a, b);               \
  }                                                                                                         \
  inline unsigned __vib##kind##_u16x2(unsigned a, unsigned b, bool* chose_high, bool* chose_low) {          \
    *chose_high = is_max ? (a >> 16) >= (b >> 16) : (a >> 16) <= (b >> 16);                                 \
    *chose_low = is_max ? (a & 0xffff) >= (b & 0xffff) : (a & 0xffff) <= (b & 0xffff);                      \
    return cpudevice::detail::each_lane<16, false>(                                                         \
        [](int x, int y, int, auto) { return cpudevice::detail::pick<is_max>(x, y); }, a, b);               \
  }
// On a tie the bib forms report a in both families, since the tests are >= and <=: __vibmax_s32(3,
// 3, &chose_a) returns 3 and sets chose_a to true.
CPUDEVICE_DPX(max, true)
CPUDEVICE_DPX(min, false)
#undef CPUDEVICE_DPX

// ---------------------------------------------------------------------------
// Time

// A counter that only grows (clock() is <time.h>'s, as in CUDA C++).
inline long long clock64() {
  // Nanoseconds on the host's steady clock, not cycles. That clock is never set back, so the
  // difference of two readings is a usable duration, while a single reading has no meaning as a
  // time of day.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// Reads the same counter as clock64, so values of the two can be compared directly.
inline unsigned long long __globaltimer() { return static_cast<unsigned long long>(clock64()); }
// Puts the host thread to sleep for at least this long; the system may wake it later. An unsigned
// count of nanoseconds reaches to about 4.29 seconds.
inline void __nanosleep(unsigned ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

#if defined(CPUDEVICE_FRONT_END)
#pragma clang force_cuda_host_device end
#endif
