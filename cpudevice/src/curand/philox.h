// Philox4x32-10 pseudo-random generator behind the CPU device's cuRAND host
// interface (cpudevice/internal/philox_arithmetic.h, shared with the
// kernel-side states of curand_kernel.h).
//
// The stream is laid out as cuRAND's host generator lays it out: element e
// belongs to group e / 4 of four, and group g is block g / 65536 of
// subsequence g % 65536, one output of that block an element. Floats, normal
// pairs (two from each half of a block) and doubles follow the same layout; a
// group of doubles takes two consecutive blocks of its subsequence, and a
// call of doubles that finishes a group moves its subsequence one block
// further on for every later call, as cuRAND's generator does. A new offset
// or another seed forgets those moves; the seed in use changes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cpudevice::detail {

namespace philox {
using Block = std::array<std::uint32_t, 4>;
}

class PhiloxGenerator {
 public:
  static constexpr std::uint64_t default_seed = 0;
  static constexpr std::uint64_t subsequence_count = 65536;

  explicit PhiloxGenerator(std::uint64_t seed = default_seed) : seed_(seed) {}

  // A new seed keeps the position; an offset moves to element `offset`.
  void set_seed(std::uint64_t seed) {
    if (seed == seed_) return;
    seed_ = seed;
    moved_.clear();
  }
  void set_offset(std::uint64_t offset) {
    offset_ = offset;
    moved_.clear();
  }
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
  // Block b of group row b of subsequence s is block b + moved_[s]; empty
  // until doubles move a subsequence.
  std::uint64_t moved(std::uint64_t subsequence) const { return moved_.empty() ? 0 : moved_[subsequence]; }
  philox::Block single(std::uint64_t group) const;
  struct Twin;
  Twin twin(std::uint64_t group);
  template <class Out, class Make>
  void fill_groups(Out* out, std::size_t n, Make make);
  template <class Convert>
  void fill_doubles(double* out, std::size_t n, Convert convert);

  std::uint64_t seed_;
  std::uint64_t offset_ = 0;
  std::vector<std::uint64_t> moved_;
};

}  // namespace cpudevice::detail
