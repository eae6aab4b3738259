// cuRAND (host interface) on the CPU device. A generator is an XORWOW, an
// MRG32k3a or a Philox4x32-10 generator and where it writes: device memory of the current device, or
// host memory. The library keeps the set of live generators, so that a
// handle it never made, or one already destroyed, fails with a status
// instead of being used. Device writes wait for the device's earlier work and
// happen before the call returns, which keeps them in stream order.
#include <curand.h>

#include <cstdint>
#include <memory>
#include <set>
#include <variant>

#include "curand/mrg32k3a.h"
#include "curand/philox.h"
#include "curand/xorwow.h"
#include "executor/executor.h"
#include "gate/library.h"

// What a curandGenerator_t handle points to. The algorithm is picked in create and no later call
// changes which alternative the variant holds. The other calls reach it through std::visit with
// generic lambdas, so each of the three classes must offer every method those lambdas name, with
// compatible parameters, or this file does not compile.
struct cpudevice_curand_generator {
  std::variant<cpudevice::detail::XorwowGenerator, cpudevice::detail::PhiloxGenerator,
               cpudevice::detail::MrgGenerator>
      numbers;
  // Fixed at creation. It decides whether generate checks the output range and waits for the
  // device, and whether the dynamic ordering is accepted.
  bool writes_device_memory;
};

namespace cpudevice::detail {
namespace {

struct CurandState {
  std::set<curandGenerator_t> generators;
};
using Curand = Library<CurandState>;

// Makes a generator and enters it in the live set. On failure *generator is left unwritten and the
// set unchanged.
curandStatus_t create(CurandState& lib, curandGenerator_t* generator, curandRngType_t type, bool device) {
  if (generator == nullptr) return CURAND_STATUS_OUT_OF_RANGE;
  // Every generator starts out as XORWOW; the switch below replaces the alternative where another
  // type was asked for.
  auto g =
      std::make_unique<cpudevice_curand_generator>(cpudevice_curand_generator{XorwowGenerator(), device});
  switch (type) {
    case CURAND_RNG_PSEUDO_DEFAULT:
    case CURAND_RNG_PSEUDO_XORWOW:
      std::get<XorwowGenerator>(g->numbers).set_thread_limit(worker_count());
      break;
    case CURAND_RNG_PSEUDO_PHILOX4_32_10: g->numbers = PhiloxGenerator(); break;
    case CURAND_RNG_PSEUDO_MRG32K3A:
      // The assignment has to come before std::get, which throws std::bad_variant_access while the
      // variant still holds XORWOW.
      g->numbers = MrgGenerator();
      // Without this the limit stays 0, which MrgGenerator takes as one thread per core instead of
      // the device's worker count.
      std::get<MrgGenerator>(g->numbers).set_thread_limit(worker_count());
      break;
    // Returning here frees the new generator through the unique_ptr, before any handle to it
    // exists.
    default: return CURAND_STATUS_TYPE_ERROR;
  }
  // Inserted before release(), so that if the insertion throws, the unique_ptr still frees the
  // generator. After release() the set holds only the pointer, and curandDestroyGenerator has to
  // delete it.
  lib.generators.insert(g.get());
  *generator = g.release();
  return CURAND_STATUS_SUCCESS;
}

// Compares the handle's value only and never dereferences it, so a null or stale handle can be
// asked about. Callers must check this before they touch g.
bool live(const CurandState& lib, curandGenerator_t g) { return lib.generators.contains(g); }

// The checks and the wait all generating calls share; then `write(numbers,
// out, num)` fills the output. Normal numbers come in pairs, so their count
// must be even.
enum class Count { any, even };
template <class T, class Write>
curandStatus_t generate(CurandState& lib, curandGenerator_t g, T* out, std::size_t num, Write write,
                        Count count = Count::any) {
  if (!live(lib, g)) return CURAND_STATUS_NOT_INITIALIZED;
  // Tested before the zero count and the pointer: 7 normals fail here whatever the output is,
  // while 0 is even and goes on to succeed.
  if (count == Count::even && num % 2 != 0) return CURAND_STATUS_LENGTH_NOT_MULTIPLE;
  // Zero numbers succeed before the output is looked at, so a null pointer is accepted with them.
  if (num == 0) return CURAND_STATUS_SUCCESS;
  const bool aligned = reinterpret_cast<std::uintptr_t>(out) % alignof(T) == 0;
  std::size_t bytes;
  // With a 64-bit size_t, 2^61 doubles of 8 bytes would wrap to 0 bytes, and the range check below
  // would then be asked about the wrong size. An overflow is refused before bytes is used.
  const bool fits = !__builtin_mul_overflow(num, sizeof(T), &bytes);
  if (out == nullptr || !aligned || !fits) return CURAND_STATUS_LAUNCH_FAILURE;
  if (g->writes_device_memory) {
    // Only device generators have their range checked; a host generator's pointer is taken as
    // given once it is non-null and aligned.
    if (!is_device_range(out, bytes)) return CURAND_STATUS_LAUNCH_FAILURE;
    wait_for_current_device();  // kernels issued earlier may still read or write this memory
  }
  std::visit([&](auto& numbers) { write(numbers, out, num); }, g->numbers);
  return CURAND_STATUS_SUCCESS;
}

}  // namespace
}  // namespace cpudevice::detail

using namespace cpudevice::detail;

curandStatus_t curandCreateGenerator(curandGenerator_t* generator, curandRngType_t rng_type) {
  return Curand::call<Op::curandCreateGenerator>(
      {{"rng_type", rng_type}}, [&](CurandState& lib) { return create(lib, generator, rng_type, true); });
}

curandStatus_t curandCreateGeneratorHost(curandGenerator_t* generator, curandRngType_t rng_type) {
  return Curand::call<Op::curandCreateGeneratorHost>(
      {{"rng_type", rng_type}}, [&](CurandState& lib) { return create(lib, generator, rng_type, false); });
}

curandStatus_t curandDestroyGenerator(curandGenerator_t generator) {
  return Curand::call<Op::curandDestroyGenerator>({{"generator", generator}}, [&](CurandState& lib) {
    if (!live(lib, generator)) return CURAND_STATUS_NOT_INITIALIZED;
    // Taken out of the set before the delete, so the set never holds a freed pointer.
    lib.generators.erase(generator);
    delete generator;
    return CURAND_STATUS_SUCCESS;
  });
}

curandStatus_t curandSetPseudoRandomGeneratorSeed(curandGenerator_t generator, unsigned long long seed) {
  const gate::Args args = {{"generator", generator}, {"seed", seed}};
  return Curand::call<Op::curandSetPseudoRandomGeneratorSeed>(args, [&](CurandState& lib) {
    if (!live(lib, generator)) return CURAND_STATUS_NOT_INITIALIZED;
    // For MRG32k3a a new seed keeps the current offset, and the seed already in use leaves the
    // stream untouched. The states are rebuilt on the next generating call, not here.
    std::visit([&](auto& numbers) { numbers.set_seed(seed); }, generator->numbers);
    return CURAND_STATUS_SUCCESS;
  });
}

curandStatus_t curandSetGeneratorOffset(curandGenerator_t generator, unsigned long long offset) {
  const gate::Args args = {{"generator", generator}, {"offset", offset}};
  return Curand::call<Op::curandSetGeneratorOffset>(args, [&](CurandState& lib) {
    if (!live(lib, generator)) return CURAND_STATUS_NOT_INITIALIZED;
    // The offset counts elements, not outputs. In MRG32k3a a pair of normals is one element: from
    // offset 10, a call for 6 normals moves on to 13.
    std::visit([&](auto& numbers) { numbers.set_offset(offset); }, generator->numbers);
    return CURAND_STATUS_SUCCESS;
  });
}

// The orders cuRAND's generators take: XORWOW's seeded order besides the
// common ones, and the order suited to the device for a device generator.
// MRG32k3a's legacy order interleaves fewer subsequences than its others.
curandStatus_t curandSetGeneratorOrdering(curandGenerator_t generator, curandOrdering_t order) {
  const gate::Args args = {{"generator", generator}, {"order", order}};
  return Curand::call<Op::curandSetGeneratorOrdering>(args, [&](CurandState& lib) {
    if (!live(lib, generator)) return CURAND_STATUS_NOT_INITIALIZED;
    const bool xorwow = std::holds_alternative<XorwowGenerator>(generator->numbers);
    // Only MRG32k3a has a state count to set; for the other generators the order is accepted and
    // nothing changes. It returns the status so that each case can return it directly.
    const auto set_states = [&](std::size_t count) {
      if (auto* mrg = std::get_if<MrgGenerator>(&generator->numbers)) mrg->set_state_count(count);
      return CURAND_STATUS_SUCCESS;
    };
    switch (order) {
      case CURAND_ORDERING_PSEUDO_DEFAULT:
      case CURAND_ORDERING_PSEUDO_BEST: return set_states(MrgGenerator::default_state_count);
      // A changed count keeps the offset but deals the elements out anew: element 5000 comes from
      // state 5000 of 81920 by default, and from state 5000 - 4096 = 904 in the legacy order.
      case CURAND_ORDERING_PSEUDO_LEGACY: return set_states(MrgGenerator::legacy_state_count);
      case CURAND_ORDERING_PSEUDO_SEEDED: return xorwow ? CURAND_STATUS_SUCCESS : CURAND_STATUS_OUT_OF_RANGE;
      case CURAND_ORDERING_PSEUDO_DYNAMIC:
        // A host generator is refused before its state count is touched, so it keeps the order it
        // had.
        if (!generator->writes_device_memory) return CURAND_STATUS_OUT_OF_RANGE;
        return set_states(MrgGenerator::default_state_count);
      default: return CURAND_STATUS_OUT_OF_RANGE;
    }
  });
}

curandStatus_t curandGenerate(curandGenerator_t generator, unsigned int* outputPtr, size_t num) {
  return Curand::call<Op::curandGenerate>({{"generator", generator}, {"num", num}}, [&](CurandState& lib) {
    return generate(lib, generator, outputPtr, num,
                    [](auto& g, unsigned int* out, std::size_t n) { g.generate(out, n); });
  });
}

curandStatus_t curandGenerateUniform(curandGenerator_t generator, float* outputPtr, size_t num) {
  return Curand::call<Op::curandGenerateUniform>(
      {{"generator", generator}, {"num", num}}, [&](CurandState& lib) {
        return generate(lib, generator, outputPtr, num,
                        [](auto& g, float* out, std::size_t n) { g.generate_uniform(out, n); });
      });
}

curandStatus_t curandGenerateUniformDouble(curandGenerator_t generator, double* outputPtr, size_t num) {
  return Curand::call<Op::curandGenerateUniformDouble>(
      {{"generator", generator}, {"num", num}}, [&](CurandState& lib) {
        // T is double here, so the alignment and size checks in generate use double's.
        return generate(lib, generator, outputPtr, num,
                        [](auto& g, double* out, std::size_t n) { g.generate_uniform_double(out, n); });
      });
}

curandStatus_t curandGenerateNormal(curandGenerator_t generator, float* outputPtr, size_t n, float mean,
                                    float stddev) {
  const gate::Args args = {{"generator", generator}, {"n", n}};
  return Curand::call<Op::curandGenerateNormal>(args, [&](CurandState& lib) {
    // MRG32k3a halves the count to get pairs, so an odd one would leave the last place unwritten:
    // 7 / 2 gives 3 pairs, which fill 6. Count::even rules that out.
    return generate(
        lib, generator, outputPtr, n,
        [=](auto& g, float* out, std::size_t count) { g.generate_normal(out, count, mean, stddev); },
        Count::even);
  });
}

curandStatus_t curandGenerateNormalDouble(curandGenerator_t generator, double* outputPtr, size_t n,
                                          double mean, double stddev) {
  const gate::Args args = {{"generator", generator}, {"n", n}};
  return Curand::call<Op::curandGenerateNormalDouble>(args, [&](CurandState& lib) {
    return generate(
        lib, generator, outputPtr, n,
        [=](auto& g, double* out, std::size_t count) { g.generate_normal_double(out, count, mean, stddev); },
        Count::even);
  });
}

curandStatus_t curandGenerateLogNormal(curandGenerator_t generator, float* outputPtr, size_t n, float mean,
                                       float stddev) {
  const gate::Args args = {{"generator", generator}, {"n", n}};
  return Curand::call<Op::curandGenerateLogNormal>(args, [&](CurandState& lib) {
    // For MRG32k3a, mean and stddev describe the normal number before the exponential is taken:
    // with mean 0 and stddev 1, a normal of 0 comes out as 1.
    return generate(
        lib, generator, outputPtr, n,
        [=](auto& g, float* out, std::size_t count) { g.generate_log_normal(out, count, mean, stddev); },
        Count::even);
  });
}

curandStatus_t curandGenerateLogNormalDouble(curandGenerator_t generator, double* outputPtr, size_t n,
                                             double mean, double stddev) {
  const gate::Args args = {{"generator", generator}, {"n", n}};
  return Curand::call<Op::curandGenerateLogNormalDouble>(args, [&](CurandState& lib) {
    return generate(
        lib, generator, outputPtr, n,
        [=](auto& g, double* out, std::size_t count) {
          g.generate_log_normal_double(out, count, mean, stddev);
        },
        Count::even);
  });
}
