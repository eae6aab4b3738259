// Philox4x32-10 pseudo-random generator behind the CPU device's cuRAND host
// interface (cpudevice/internal/philox_arithmetic.h, shared with the
// kernel-side states of curand_kernel.h).
//
// The stream is laid out as cuRAND's host generator lays it out: element e
// belongs to group e / 4 of four, and group g is block g / 65536 of
// subsequence g % 65536, one output of that block an element. Floats, normal
// pairs (two from each half of a block) and doubles follow the same layout; a
// group of doubles takes two consecutive blocks of its subsequence, so each
// row of groups of one call of doubles starts a block further on. Nothing is
// kept but the seed and the position. cuRAND's generator also remembers, for
// each subsequence, the extra block each group of doubles took, and later
// calls start that much further on; this one does not, so after doubles the
// two part ways.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cpudevice::detail {

class PhiloxGenerator {
 public:
  static constexpr std::uint64_t default_seed = 0;
  static constexpr std::uint64_t subsequence_count = 65536;

  explicit PhiloxGenerator(std::uint64_t seed = default_seed) : seed_(seed) {}

  // A new seed keeps the position; an offset moves to element `offset`.
  void set_seed(std::uint64_t seed) { seed_ = seed; }
  void set_offset(std::uint64_t offset) { offset_ = offset; }
  std::uint64_t offset() const { return offset_; }

  // The next n elements as 32-bit integers, floats in (0, 1], doubles in
  // (0, 1]; as normal numbers mean + stddev * z (n even); as their exp.
  void generate(std::uint32_t* out, std::size_t n);
  void generate_uniform(float* out, std::size_t n);
  void generate_uniform_double(double* out, std::size_t n);
  void generate_normal(float* out, std::size_t n, float mean, float stddev);
  void generate_normal_double(double* out, std::size_t n, double mean, double stddev);
  void generate_log_normal(float* out, std::size_t n, float mean, float stddev);
  void generate_log_normal_double(double* out, std::size_t n, double mean, double stddev);

 private:
  std::uint64_t seed_;
  std::uint64_t offset_ = 0;
};

}  // namespace cpudevice::detail
