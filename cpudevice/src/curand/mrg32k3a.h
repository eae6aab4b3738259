// MRG32k3a pseudo-random generator behind the CPU device's cuRAND host
// interface (cpudevice/internal/mrg32k3a_arithmetic.h, shared with the
// kernel-side curandStateMRG32k3a of curand_kernel.h).
//
// As cuRAND's host generator lays it out: a number of independent states,
// state i at subsequence i of the seed (2^76 * i steps on), and the stream
// interleaving them, element e from state e % state_count, which then steps
// once (twice for a normal pair, which fills two places of the output and
// takes one element). The default order uses 81920 states, the legacy order
// 4096. Successive calls continue the stream, however it is split; large
// calls are shared among threads, each owning a range of states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#define CPUDEVICE_INCLUDING_INTERNALS
#include <cpudevice/internal/mrg32k3a_arithmetic.h>
#undef CPUDEVICE_INCLUDING_INTERNALS

namespace cpudevice::detail {

class MrgGenerator {
 public:
  static constexpr std::uint64_t default_seed = 0;
  static constexpr std::size_t default_state_count = 81920;
  static constexpr std::size_t legacy_state_count = 4096;

  explicit MrgGenerator(std::uint64_t seed = default_seed, std::size_t state_count = default_state_count)
      : seed_(seed), state_count_(state_count) {}

  // A new seed keeps the position (the seed in use changes nothing); an
  // offset moves to element `offset`; another state count (the order) starts
  // again from the current offset.
  void set_seed(std::uint64_t seed);
  void set_offset(std::uint64_t offset);
  void set_state_count(std::size_t count);
  std::uint64_t offset() const { return offset_; }
  std::size_t state_count() const { return state_count_; }
  // Most threads a large call may use; 0 means one per core.
  void set_thread_limit(unsigned threads) { thread_limit_ = threads; }

  void generate(std::uint32_t* out, std::size_t n);
  void generate_uniform(float* out, std::size_t n);
  void generate_uniform_double(double* out, std::size_t n);
  void generate_normal(float* out, std::size_t n, float mean, float stddev);
  void generate_normal_double(double* out, std::size_t n, double mean, double stddev);
  void generate_log_normal(float* out, std::size_t n, float mean, float stddev);
  void generate_log_normal_double(double* out, std::size_t n, double mean, double stddev);

 private:
  void rebuild();
  template <int width, class Out, class Produce>
  void fill(Out* out, std::size_t n, Produce produce);
  template <int width, class Out, class Produce>
  void fill_states(Out* out, std::size_t n, std::size_t first, std::size_t last, Produce produce);

  std::uint64_t seed_;
  std::size_t state_count_;
  std::uint64_t offset_ = 0;
  unsigned thread_limit_ = 0;
  bool stale_ = true;
  std::vector<mrg32k3a::Words> states_;
};

}  // namespace cpudevice::detail
