// cuRAND (host interface) on the CPU device. A generator is an XORWOW
// generator and where it writes: device memory of the current device, or
// host memory. The library keeps the set of live generators, so that a
// handle it never made, or one already destroyed, fails with a status
// instead of being used. Device writes wait for the device's earlier work and
// happen before the call returns, which keeps them in stream order.
#include <curand.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "executor.h"
#include "runtime_internal.h"
#include "library_status.h"
#include "settings.h"
#include "xorwow.h"

struct cpudevice_curand_generator {
  cpudevice::detail::XorwowGenerator numbers;
  bool writes_device_memory;
};

namespace cpudevice::detail {
namespace {

struct Library {
  std::mutex mutex;  // everything below; a call runs whole under it
  std::set<curandGenerator_t> generators;
};

Library& library() {
  static Library* l = new Library;  // lives to the end of the process
  return *l;
}


// Every call: an injected failure first, then, under the library's lock,
// the call itself; traced with its arguments when CPUDEVICE_TRACE is set.
template <class Body>
curandStatus_t call(const char* name, const std::string& args, Body&& body) {
  return library_call<curandStatus_t>(name, args, [&] {
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    return body(lib);
  });
}

std::string handle_text(curandGenerator_t g) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<void*>(g));
  return text;
}

curandStatus_t create(Library& lib, curandGenerator_t* generator, curandRngType_t type, bool device) {
  if (generator == nullptr) return CURAND_STATUS_OUT_OF_RANGE;
  if (type != CURAND_RNG_PSEUDO_DEFAULT && type != CURAND_RNG_PSEUDO_XORWOW) return CURAND_STATUS_TYPE_ERROR;
  auto g = std::make_unique<cpudevice_curand_generator>(cpudevice_curand_generator{XorwowGenerator(), device});
  g->numbers.set_thread_limit(worker_count());
  lib.generators.insert(g.get());
  *generator = g.release();
  return CURAND_STATUS_SUCCESS;
}

bool live(const Library& lib, curandGenerator_t g) { return lib.generators.contains(g); }

// The checks and the wait both generating calls share; then `write` fills
// the output.
template <class T, class Write>
curandStatus_t generate(Library& lib, curandGenerator_t g, T* out, std::size_t num, Write write) {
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
  return call("curandCreateGenerator", "rng_type=" + std::to_string(rng_type),
              [&](Library& lib) { return create(lib, generator, rng_type, true); });
}

curandStatus_t curandCreateGeneratorHost(curandGenerator_t* generator, curandRngType_t rng_type) {
  return call("curandCreateGeneratorHost", "rng_type=" + std::to_string(rng_type),
              [&](Library& lib) { return create(lib, generator, rng_type, false); });
}

curandStatus_t curandDestroyGenerator(curandGenerator_t generator) {
  return call("curandDestroyGenerator", handle_text(generator), [&](Library& lib) {
    if (!live(lib, generator)) return CURAND_STATUS_NOT_INITIALIZED;
    lib.generators.erase(generator);
    delete generator;
    return CURAND_STATUS_SUCCESS;
  });
}

curandStatus_t curandSetPseudoRandomGeneratorSeed(curandGenerator_t generator, unsigned long long seed) {
  return call("curandSetPseudoRandomGeneratorSeed", handle_text(generator) + ", seed=" + std::to_string(seed),
              [&](Library& lib) {
                if (!live(lib, generator)) return CURAND_STATUS_NOT_INITIALIZED;
                generator->numbers.set_seed(seed);
                return CURAND_STATUS_SUCCESS;
              });
}

curandStatus_t curandSetGeneratorOffset(curandGenerator_t generator, unsigned long long offset) {
  return call("curandSetGeneratorOffset", handle_text(generator) + ", offset=" + std::to_string(offset),
              [&](Library& lib) {
                if (!live(lib, generator)) return CURAND_STATUS_NOT_INITIALIZED;
                generator->numbers.set_offset(offset);
                return CURAND_STATUS_SUCCESS;
              });
}

curandStatus_t curandGenerate(curandGenerator_t generator, unsigned int* outputPtr, size_t num) {
  return call("curandGenerate", handle_text(generator) + ", num=" + std::to_string(num), [&](Library& lib) {
    return generate(lib, generator, outputPtr, num,
                    [](XorwowGenerator& g, unsigned int* out, std::size_t n) { g.generate(out, n); });
  });
}

curandStatus_t curandGenerateUniform(curandGenerator_t generator, float* outputPtr, size_t num) {
  return call("curandGenerateUniform", handle_text(generator) + ", num=" + std::to_string(num),
              [&](Library& lib) {
                return generate(lib, generator, outputPtr, num, [](XorwowGenerator& g, float* out, std::size_t n) {
                  g.generate_uniform(out, n);
                });
              });
}
