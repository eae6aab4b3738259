// cuRAND (host interface) on the CPU device.
//
// Three generator types are offered: XORWOW, which is also the default
// pseudo-random type, MRG32k3a and Philox4x32-10. For a given seed each yields the same
// 32-bit numbers and uniforms as cuRAND's own generator of its type, in the
// same order, and the same normal numbers to within the rounding of the math
// library (logf, sincosf, log, sin, cos) they pass through. A generator from curandCreateGenerator writes
// into device memory of the current device, in the order of that device's stream: a call waits for the work
// issued before it, writes the numbers and returns once they are there. One from curandCreateGeneratorHost
// writes into host memory. Successive calls continue one sequence, however the numbers are split between
// calls. A handle that was never created, or was destroyed, makes every call fail with
// CURAND_STATUS_NOT_INITIALIZED.
#pragma once

#include <stddef.h>

#include <cpudevice/c_linkage.h>
#include <cpudevice/library_status.h>
// C++17 and later read the settings before main; C and earlier C++ at the first call.
#if defined(__cplusplus) && __cplusplus >= 201703L
#include <cpudevice/startup.h>
#endif

typedef curandStatus_t curandStatus;

typedef struct cpudevice_curand_generator* curandGenerator_t;

// In C++ any int may be passed (and refused): the type has all of int's values.
enum curandRngType_t CPUDEVICE_INT_ENUM {
  CURAND_RNG_PSEUDO_DEFAULT = 100,  // the default pseudo-random generator: XORWOW
  CURAND_RNG_PSEUDO_XORWOW = 101,
  CURAND_RNG_PSEUDO_MRG32K3A = 121,
  CURAND_RNG_PSEUDO_PHILOX4_32_10 = 161,
};
typedef enum curandRngType_t curandRngType_t;
typedef enum curandRngType_t curandRngType;

// The orders a generator's numbers may come in. Each generator's numbers are
// those of cuRAND's default order in all of them (under _SEEDED, which XORWOW
// alone takes, cuRAND's own numbers differ: they are seeded otherwise), but
// for MRG32k3a's _LEGACY order, which interleaves 4096 subsequences instead of
// 81920, as cuRAND's does.
enum curandOrdering_t CPUDEVICE_INT_ENUM {
  CURAND_ORDERING_PSEUDO_BEST = 100,
  CURAND_ORDERING_PSEUDO_DEFAULT = 101,
  CURAND_ORDERING_PSEUDO_SEEDED = 102,
  CURAND_ORDERING_PSEUDO_LEGACY = 103,
  CURAND_ORDERING_PSEUDO_DYNAMIC = 104,
  CURAND_ORDERING_QUASI_DEFAULT = 201,
};
typedef enum curandOrdering_t curandOrdering_t;
typedef enum curandOrdering_t curandOrdering;

CPUDEVICE_BEGIN_C_API

// Stores a new generator in *generator, seeded with 0 and at the start of its
// sequence. Any type but the four above gives CURAND_STATUS_TYPE_ERROR; a null
// `generator` gives CURAND_STATUS_OUT_OF_RANGE.
curandStatus_t curandCreateGenerator(curandGenerator_t* generator, curandRngType_t rng_type);
curandStatus_t curandCreateGeneratorHost(curandGenerator_t* generator, curandRngType_t rng_type);

curandStatus_t curandDestroyGenerator(curandGenerator_t generator);

// Changes the seed and keeps the position in the sequence (the offset): the
// next number is the one at that position in the new seed's sequence. The
// seed in use already changes nothing: a generator that made normal numbers
// or doubles goes on from where they left it.
curandStatus_t curandSetPseudoRandomGeneratorSeed(curandGenerator_t generator, unsigned long long seed);

// Moves to position `offset` of the current seed's sequence.
curandStatus_t curandSetGeneratorOffset(curandGenerator_t generator, unsigned long long offset);

// Chooses the order of the numbers: _DEFAULT, _BEST and _LEGACY for any
// type, _SEEDED for XORWOW, and _DYNAMIC for a device generator of any
// type. Any other order gives CURAND_STATUS_OUT_OF_RANGE.
curandStatus_t curandSetGeneratorOrdering(curandGenerator_t generator, curandOrdering_t order);

// Writes the next num numbers of the sequence at outputPtr: 32-bit integers,
// or floats in (0, 1]. A device generator's output must lie inside one
// allocation of the current device, a host generator's must not be null, and
// either must be aligned to its element; otherwise nothing is written, the
// sequence does not move and the call gives CURAND_STATUS_LAUNCH_FAILURE.
// num = 0 writes nothing and succeeds.
curandStatus_t curandGenerate(curandGenerator_t generator, unsigned int* outputPtr, size_t num);
curandStatus_t curandGenerateUniform(curandGenerator_t generator, float* outputPtr, size_t num);

// Doubles in (0, 1], each made of two 32-bit numbers.
curandStatus_t curandGenerateUniformDouble(curandGenerator_t generator, double* outputPtr, size_t num);

// Normal numbers of the given mean and standard deviation, Box-Muller pairs
// of two 32-bit numbers (four in double precision); and exp of them, log-normal
// numbers. n must be even, else the call gives
// CURAND_STATUS_LENGTH_NOT_MULTIPLE. An XORWOW or MRG32k3a generator's pair
// takes one place of its sequence, and so moves the offset by one for two
// numbers; Philox's moves it by two.
curandStatus_t curandGenerateNormal(curandGenerator_t generator, float* outputPtr, size_t n, float mean,
                                    float stddev);
curandStatus_t curandGenerateNormalDouble(curandGenerator_t generator, double* outputPtr, size_t n,
                                          double mean, double stddev);
curandStatus_t curandGenerateLogNormal(curandGenerator_t generator, float* outputPtr, size_t n, float mean,
                                       float stddev);
curandStatus_t curandGenerateLogNormalDouble(curandGenerator_t generator, double* outputPtr, size_t n,
                                             double mean, double stddev);

CPUDEVICE_END_C_API
