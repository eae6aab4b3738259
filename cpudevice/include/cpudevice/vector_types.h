// CUDA's vector types (char1 ... double4) and their make_ functions, with
// CUDA's sizes and alignments: a two-element vector is aligned to its size,
// a four-element one to its size up to 16 bytes, one- and three-element
// vectors to their element. uint3 and dim3 are in device_api.h.
#pragma once

#include <cpudevice/device_api.h>

// One family of vector types; uint3 comes from device_api.h.
#define CPUDEVICE_VECTOR_TYPES_124(name, T, align2, align4)                    \
  struct name##1 {                                                             \
    T x;                                                                       \
  };                                                                           \
  struct alignas(align2) name##2 {                                             \
    T x, y;                                                                    \
  };                                                                           \
  struct alignas(align4) name##4 {                                             \
    T x, y, z, w;                                                              \
  };                                                                           \
  inline constexpr name##1 make_##name##1(T x) { return {x}; }                 \
  inline constexpr name##2 make_##name##2(T x, T y) { return {x, y}; }         \
  inline constexpr name##3 make_##name##3(T x, T y, T z) { return {x, y, z}; } \
  inline constexpr name##4 make_##name##4(T x, T y, T z, T w) { return {x, y, z, w}; }
#define CPUDEVICE_VECTOR_TYPES(name, T, align2, align4) \
  struct name##3 {                                      \
    T x, y, z;                                          \
  };                                                    \
  CPUDEVICE_VECTOR_TYPES_124(name, T, align2, align4)

CPUDEVICE_VECTOR_TYPES(char, signed char, 2, 4)
CPUDEVICE_VECTOR_TYPES(uchar, unsigned char, 2, 4)
CPUDEVICE_VECTOR_TYPES(short, short, 4, 8)
CPUDEVICE_VECTOR_TYPES(ushort, unsigned short, 4, 8)
CPUDEVICE_VECTOR_TYPES(int, int, 8, 16)
CPUDEVICE_VECTOR_TYPES_124(uint, unsigned int, 8, 16)
CPUDEVICE_VECTOR_TYPES(long, long, 16, 16)
CPUDEVICE_VECTOR_TYPES(ulong, unsigned long, 16, 16)
CPUDEVICE_VECTOR_TYPES(longlong, long long, 16, 16)
CPUDEVICE_VECTOR_TYPES(ulonglong, unsigned long long, 16, 16)
CPUDEVICE_VECTOR_TYPES(float, float, 8, 16)
CPUDEVICE_VECTOR_TYPES(double, double, 16, 16)

#undef CPUDEVICE_VECTOR_TYPES_124
#undef CPUDEVICE_VECTOR_TYPES

// CUDA 13's four-element vectors of 8-byte elements at a chosen alignment,
// 16 or 32 bytes (the plain long4, double4... keep 16).
#define CPUDEVICE_VECTOR_TYPE_ALIGNED(name, T, align) \
  struct alignas(align) name##4_##align##a {          \
    T x, y, z, w;                                     \
  };                                                  \
  inline constexpr name##4_##align##a make_##name##4_##align##a(T x, T y, T z, T w) { return {x, y, z, w}; }
#define CPUDEVICE_VECTOR_TYPES_ALIGNED(name, T) \
  CPUDEVICE_VECTOR_TYPE_ALIGNED(name, T, 16)    \
  CPUDEVICE_VECTOR_TYPE_ALIGNED(name, T, 32)

CPUDEVICE_VECTOR_TYPES_ALIGNED(long, long)
CPUDEVICE_VECTOR_TYPES_ALIGNED(ulong, unsigned long)
CPUDEVICE_VECTOR_TYPES_ALIGNED(longlong, long long)
CPUDEVICE_VECTOR_TYPES_ALIGNED(ulonglong, unsigned long long)
CPUDEVICE_VECTOR_TYPES_ALIGNED(double, double)

#undef CPUDEVICE_VECTOR_TYPES_ALIGNED
#undef CPUDEVICE_VECTOR_TYPE_ALIGNED

static_assert(sizeof(float3) == 12 && alignof(float3) == 4);
static_assert(sizeof(float4) == 16 && alignof(float4) == 16);
static_assert(sizeof(double2) == 16 && alignof(double2) == 16);
static_assert(sizeof(char2) == 2 && alignof(char2) == 2);
static_assert(sizeof(double4_32a) == 32 && alignof(double4_32a) == 32);
