// cuRAND (host interface) on the CPU device. A generator is an XORWOW
// generator and where it writes: device memory of the current device, or
// host memory. The library keeps the set of live generators, so that a
// handle it never made, or one already destroyed, fails with a status
// instead of being used. Device writes wait for the device's earlier work and
// happen before the call returns, which keeps them in stream order.
#include <curand.h>

#include <cstdint>
#include <memory>
#include <set>

#include "executor.h"
#include "library.h"
#include "xorwow.h"

struct cpudevice_curand_generator {
  cpudevice::detail::XorwowGenerator numbers;
  bool writes_device_memory;
};

namespace cpudevice::detail {
namespace {

// The set holds plain pointers and frees nothing when it goes away. A generator's memory is
// released in `curandDestroyGenerator`, which also takes it out of the set.
struct CurandState {
  std::set<curandGenerator_t> generators;
};
using Curand = Library<CurandState>;

curandStatus_t create(CurandState& lib, curandGenerator_t* generator, curandRngType_t type, bool device) {
  if (generator == nullptr) return CURAND_STATUS_OUT_OF_RANGE;
  if (type != CURAND_RNG_PSEUDO_DEFAULT && type != CURAND_RNG_PSEUDO_XORWOW) return CURAND_STATUS_TYPE_ERROR;
  auto g =
      std::make_unique<cpudevice_curand_generator>(cpudevice_curand_generator{XorwowGenerator(), device});
  g->numbers.set_thread_limit(worker_count());
  lib.generators.insert(g.get());
  *generator = g.release();
  return CURAND_STATUS_SUCCESS;
}

// Compares the pointer value without following it, so it can be asked about a null or dangling
// handle. It must come before any access through the handle.
bool live(const CurandState& lib, curandGenerator_t g) { return lib.generators.contains(g); }

// The checks and the wait both generating calls share; then `write` fills
// the output.
template <class T, class Write>
curandStatus_t generate(CurandState& lib, curandGenerator_t g, T* out, std::size_t num, Write write) {
  if (!live(lib, g)) return CURAND_STATUS_NOT_INITIALIZED;
  if (num == 0) return CURAND_STATUS_SUCCESS;
  const bool aligned = reinterpret_cast<std::uintptr_t>(out) % alignof(T) == 0;
  std::size_t bytes;
  const bool fits = !__builtin_mul_overflow(num, sizeof(T), &bytes);
  if (out == nullptr || !aligned || !fits) return CURAND_STATUS_LAUNCH_FAILURE;
  if (g->writes_device_memory) {
    if (!is_device_range(out, bytes)) return CURAND_STATUS_LAUNCH_FAILURE;
    wait_for_current_device();  // kernels issued earlier may still read or write this memory
  }
  write(g->numbers, out, num);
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
    // This turns a second destroy of the same handle into a status: the first one removed it from
    // the set, so `delete` is not reached again.
    if (!live(lib, generator)) return CURAND_STATUS_NOT_INITIALIZED;
    lib.generators.erase(generator);
    delete generator;
    return CURAND_STATUS_SUCCESS;
  });
}

curandStatus_t curandSetPseudoRandomGeneratorSeed(curandGenerator_t generator, unsigned long long seed) {
  const gate::Args args = {{"generator", generator}, {"seed", seed}};
  return Curand::call<Op::curandSetPseudoRandomGeneratorSeed>(args, [&](CurandState& lib) {
    if (!live(lib, generator)) return CURAND_STATUS_NOT_INITIALIZED;
    generator->numbers.set_seed(seed);
    return CURAND_STATUS_SUCCESS;
  });
}

curandStatus_t curandSetGeneratorOffset(curandGenerator_t generator, unsigned long long offset) {
  const gate::Args args = {{"generator", generator}, {"offset", offset}};
  return Curand::call<Op::curandSetGeneratorOffset>(args, [&](CurandState& lib) {
    if (!live(lib, generator)) return CURAND_STATUS_NOT_INITIALIZED;
    generator->numbers.set_offset(offset);
    return CURAND_STATUS_SUCCESS;
  });
}

curandStatus_t curandGenerate(curandGenerator_t generator, unsigned int* outputPtr, size_t num) {
  return Curand::call<Op::curandGenerate>({{"generator", generator}, {"num", num}}, [&](CurandState& lib) {
    return generate(lib, generator, outputPtr, num,
                    [](XorwowGenerator& g, unsigned int* out, std::size_t n) { g.generate(out, n); });
  });
}

curandStatus_t curandGenerateUniform(curandGenerator_t generator, float* outputPtr, size_t num) {
  return Curand::call<Op::curandGenerateUniform>(
      {{"generator", generator}, {"num", num}}, [&](CurandState& lib) {
        return generate(lib, generator, outputPtr, num,
                        [](XorwowGenerator& g, float* out, std::size_t n) { g.generate_uniform(out, n); });
      });
}
