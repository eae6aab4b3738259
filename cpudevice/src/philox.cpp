#include "philox.h"

#include <math.h>

#define CPUDEVICE_INCLUDING_INTERNALS
#include <cpudevice/internal/philox_arithmetic.h>
#include <cpudevice/internal/random_conversions.h>
#undef CPUDEVICE_INCLUDING_INTERNALS

namespace cpudevice::detail {

namespace {

using philox::Block;
using Group = std::uint64_t;

Block block_of(std::uint64_t seed, std::uint64_t subsequence, std::uint64_t index) {
  return philox::block(philox::counter(subsequence, index), static_cast<std::uint32_t>(seed),
                       static_cast<std::uint32_t>(seed >> 32));
}

// The block of group g, and for doubles the two blocks.
Block single(std::uint64_t seed, Group g) {
  return block_of(seed, g % PhiloxGenerator::subsequence_count, g / PhiloxGenerator::subsequence_count);
}
struct Pair {
  Block first, second;
};
// A call of doubles takes two blocks for each group of its subsequences, so
// its rows of groups advance the subsequences' blocks by two: group g of a
// call whose first group is `first` starts at block g / 65536 plus one for
// each row of the call before it.
Pair twin(std::uint64_t seed, Group g, Group first) {
  const std::uint64_t subsequence = g % PhiloxGenerator::subsequence_count;
  const std::uint64_t index =
      g / PhiloxGenerator::subsequence_count + (g - first) / PhiloxGenerator::subsequence_count;
  return {block_of(seed, subsequence, index), block_of(seed, subsequence, index + 1)};
}

// The four values of a group, made once however many of them are written:
// make(g, first) with first the group of the call's first element.
template <class Out, class Make>
void fill_groups(Out* out, std::uint64_t begin, std::size_t n, Make make) {
  std::uint64_t e = begin;
  const std::uint64_t end = begin + n;
  while (e < end) {
    const Group g = e / 4;
    const auto values = make(g, begin / 4);
    for (; e < end && e / 4 == g; ++e) *out++ = values[e % 4];
  }
}

template <class T>
struct Four {
  T v[4];
  T operator[](std::uint64_t i) const { return v[i]; }
};

}  // namespace

void PhiloxGenerator::generate(std::uint32_t* out, std::size_t n) {
  fill_groups(out, offset_, n, [this](Group g, Group) { return single(seed_, g); });
  offset_ += n;
}

void PhiloxGenerator::generate_uniform(float* out, std::size_t n) {
  fill_groups(out, offset_, n, [this](Group g, Group) {
    const Block b = single(seed_, g);
    Four<float> u;
    for (int i = 0; i < 4; ++i) u.v[i] = conversions::uniform(b[i]);
    return u;
  });
  offset_ += n;
}

void PhiloxGenerator::generate_uniform_double(double* out, std::size_t n) {
  fill_groups(out, offset_, n, [this](Group g, Group first) {
    const Pair p = twin(seed_, g, first);
    return Four<double>{{conversions::uniform_double(p.first[0], p.first[1]),
                         conversions::uniform_double(p.first[2], p.first[3]),
                         conversions::uniform_double(p.second[0], p.second[1]),
                         conversions::uniform_double(p.second[2], p.second[3])}};
  });
  offset_ += n;
}

namespace {

// Box-Muller pairs of a group: from the block's halves, or in double
// precision from each of the two blocks; then f(mean + stddev * z).
template <class F>
Four<float> normals(const Block& b, float mean, float stddev, F f) {
  const auto z0 = conversions::box_muller(b[0], b[1]);
  const auto z1 = conversions::box_muller(b[2], b[3]);
  return {{f(z0.first * stddev + mean), f(z0.second * stddev + mean), f(z1.first * stddev + mean),
           f(z1.second * stddev + mean)}};
}
template <class F>
Four<double> normals_double(const Pair& p, double mean, double stddev, F f) {
  const auto z0 = conversions::box_muller_double(p.first[0], p.first[1], p.first[2], p.first[3]);
  const auto z1 = conversions::box_muller_double(p.second[0], p.second[1], p.second[2], p.second[3]);
  return {{f(z0.first * stddev + mean), f(z0.second * stddev + mean), f(z1.first * stddev + mean),
           f(z1.second * stddev + mean)}};
}

}  // namespace

void PhiloxGenerator::generate_normal(float* out, std::size_t n, float mean, float stddev) {
  fill_groups(out, offset_, n, [&](Group g, Group) {
    return normals(single(seed_, g), mean, stddev, [](float x) { return x; });
  });
  offset_ += n;
}

void PhiloxGenerator::generate_normal_double(double* out, std::size_t n, double mean, double stddev) {
  fill_groups(out, offset_, n, [&](Group g, Group first) {
    return normals_double(twin(seed_, g, first), mean, stddev, [](double x) { return x; });
  });
  offset_ += n;
}

void PhiloxGenerator::generate_log_normal(float* out, std::size_t n, float mean, float stddev) {
  fill_groups(out, offset_, n, [&](Group g, Group) {
    return normals(single(seed_, g), mean, stddev, [](float x) { return expf(x); });
  });
  offset_ += n;
}

void PhiloxGenerator::generate_log_normal_double(double* out, std::size_t n, double mean, double stddev) {
  fill_groups(out, offset_, n, [&](Group g, Group first) {
    return normals_double(twin(seed_, g, first), mean, stddev, [](double x) { return exp(x); });
  });
  offset_ += n;
}

}  // namespace cpudevice::detail
