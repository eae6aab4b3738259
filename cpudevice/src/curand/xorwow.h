// XORWOW pseudo-random generator behind the CPU device's cuRAND host interface.
//
// Marsaglia's xorwow (cpudevice/internal/xorwow_arithmetic.h, shared with the
// kernel-side states of curand_kernel.h) run as 4096 independent states.
// State i starts 2^67 * i steps into the sequence of the seed, and the output
// stream interleaves them: stream element e comes from state e % 4096, which
// then steps once (twice for a double or a normal pair, four times for a
// double pair). Each call writes the next n elements of the stream, so
// successive calls continue it and the split of a run into calls does not
// change the numbers. This is the layout of cuRAND's default generator, so a
// seed gives the same numbers here as there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cpudevice::detail {

class XorwowGenerator {
 public:
  static constexpr std::uint64_t default_seed = 0;  // the library's seed before any is set
  static constexpr std::size_t state_count = 4096;

  explicit XorwowGenerator(std::uint64_t seed = default_seed);

  // Changes the seed and keeps the position in the stream, as the library
  // does: the next element is the one at the current offset in the new seed's
  // stream. The seed in use already changes nothing.
  void set_seed(std::uint64_t seed);
  // Moves to element `offset` of the current seed's stream.
  void set_offset(std::uint64_t offset);
  std::uint64_t offset() const { return offset_; }
  // Most threads a large call may use; 0 means one per core.
  void set_thread_limit(unsigned threads) { thread_limit_ = threads; }

  // Next n elements of the stream as 32-bit integers.
  void generate(std::uint32_t* out, std::size_t n);
  // Next n elements as floats in (0, 1]: x * 2^-32 + 2^-33 in single precision.
  void generate_uniform(float* out, std::size_t n);
  // Next n elements as doubles in (0, 1], each from two steps of its state.
  void generate_uniform_double(double* out, std::size_t n);
  // Next n / 2 elements (n even) as pairs of normal numbers, mean + stddev * z:
  // an element's state steps twice (four times in double precision) for a
  // Box-Muller pair, which fills two places of the output.
  void generate_normal(float* out, std::size_t n, float mean, float stddev);
  void generate_normal_double(double* out, std::size_t n, double mean, double stddev);
  // The same pairs, as exp(mean + stddev * z).
  void generate_log_normal(float* out, std::size_t n, float mean, float stddev);
  void generate_log_normal_double(double* out, std::size_t n, double mean, double stddev);

  struct State {
    std::uint32_t v[5];  // xorshift words, oldest first
    std::uint32_t d;     // Weyl counter
  };

 private:
  void rebuild();
  // Writes `width` outputs for each of the next n elements: produce(state,
  // destination) steps the state and writes them.
  template <int width, class Out, class Produce>
  void fill(Out* out, std::size_t n, Produce produce);
  template <int width, class Out, class Produce>
  void fill_states(Out* out, std::size_t n, std::size_t first, std::size_t last, Produce produce);

  std::uint64_t seed_;
  std::uint64_t offset_ = 0;
  unsigned thread_limit_ = 0;
  bool stale_ = true;          // states not yet derived from seed_ and offset_
  std::vector<State> states_;  // state_count of them
};

}  // namespace cpudevice::detail
