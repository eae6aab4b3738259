// What each pair of benchmark programs shares: the sizes, the inputs (the
// same pseudo-random values on both sides), the clock and the output file.
// Every program is run as `PROGRAM OUTPUT small|full`: it builds its input,
// times its computation (not the input's making nor the copies in and out
// of the device), prints `seconds: T` and writes its result to OUTPUT for
// compare.py to check against its twin's.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace twins {

struct HeatSize {
  int n, steps;
};
struct MinPathSize {
  int cols, rows;
};
struct AlignSize {
  int n;
};
struct DiffusionSize {
  int n, iterations;
};
struct LuSize {
  int n;
};
struct LayerSize {
  int in, out, epochs;
};

// Small sizes for the test, full ones for the timing.
constexpr HeatSize kHeat[2] = {{100, 12}, {2048, 100}};
constexpr MinPathSize kMinPath[2] = {{1000, 50}, {1 << 18, 1000}};
constexpr AlignSize kAlign[2] = {{208}, {4096}};
constexpr DiffusionSize kDiffusion[2] = {{70, 3}, {2048, 20}};
constexpr LuSize kLu[2] = {{96}, {2048}};
constexpr LayerSize kLayer[2] = {{300, 100, 2}, {4096, 4096, 10}};

// 0 for small, 1 for full; exits with the usage on anything else.
inline int sizeIndex(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[2], "small") == 0) return 0;
  if (argc == 3 && std::strcmp(argv[2], "full") == 0) return 1;
  std::fprintf(stderr, "usage: %s OUTPUT small|full\n", argc > 0 ? argv[0] : "twin");
  std::exit(2);
}

// A value in [0, 1) from an index and a seed, the same on every machine.
inline float uniform(std::uint32_t i, std::uint32_t seed) {
  std::uint32_t x = i * 0x9E3779B9u ^ (seed + 0x7F4A7C15u);
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
}

inline std::vector<float> uniforms(std::size_t count, std::uint32_t seed) {
  std::vector<float> v(count);
  for (std::size_t i = 0; i < count; ++i) v[i] = uniform(static_cast<std::uint32_t>(i), seed);
  return v;
}

class Clock {
 public:
  Clock() : start_(std::chrono::steady_clock::now()) {}
  void report() const {
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start_;
    std::printf("seconds: %.6f\n", d.count());
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The output: a kind (0 int32, 1 float32), a count, then the values.
template <typename T>
inline void writeOutput(const char* path, const T* values, std::size_t count) {
  static_assert(sizeof(T) == 4, "int32 or float32 values");
  const std::uint32_t header[2] = {std::is_same_v<T, float> ? 1u : 0u, static_cast<std::uint32_t>(count)};
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(header, sizeof header, 1, f) != 1 ||
      std::fwrite(values, sizeof(T), count, f) != count || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path);
    std::exit(1);
  }
}

}  // namespace twins
