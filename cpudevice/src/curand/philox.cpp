#include "curand/philox.h"

#include <math.h>

#define CPUDEVICE_INCLUDING_INTERNALS
#include <cpudevice/internal/philox_arithmetic.h>
#include <cpudevice/internal/random_conversions.h>
#undef CPUDEVICE_INCLUDING_INTERNALS

namespace cpudevice::detail {

namespace {

using philox::Block;
using Group = std::uint64_t;

template <class T>
struct Four {
  T v[4];
  T operator[](std::uint64_t i) const { return v[i]; }
};

}  // namespace

struct PhiloxGenerator::Twin {
  Block first, second;
};

// The block of group g.
Block PhiloxGenerator::single(Group g) const {
  const std::uint64_t s = g % subsequence_count;
  return philox::block(philox::counter(s, g / subsequence_count + moved(s)),
                       static_cast<std::uint32_t>(seed_), static_cast<std::uint32_t>(seed_ >> 32));
}

// The two blocks of a group of doubles; the one after them is where the
// subsequence goes on once the group is done.
PhiloxGenerator::Twin PhiloxGenerator::twin(Group g) {
  const std::uint64_t s = g % subsequence_count;
  const std::uint64_t index = g / subsequence_count + moved(s);
  const auto key0 = static_cast<std::uint32_t>(seed_), key1 = static_cast<std::uint32_t>(seed_ >> 32);
  return {philox::block(philox::counter(s, index), key0, key1),
          philox::block(philox::counter(s, index + 1), key0, key1)};
}

// Writes the next n elements, the four values of each group made once by
// make(g) however many of them are written, and moves the position on.
template <class Out, class Make>
void PhiloxGenerator::fill_groups(Out* out, std::size_t n, Make make) {
  std::uint64_t e = offset_;
  const std::uint64_t end = offset_ + n;
  while (e < end) {
    const Group g = e / 4;
    const auto values = make(g);
    for (; e < end && e / 4 == g; ++e) *out++ = values[e % 4];
  }
  offset_ = end;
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

float same(float x) { return x; }
double same_double(double x) { return x; }
float exp_float(float x) { return expf(x); }
double exp_double(double x) { return exp(x); }

}  // namespace

void PhiloxGenerator::generate(std::uint32_t* out, std::size_t n) {
  fill_groups(out, n, [this](Group g) { return single(g); });
}

void PhiloxGenerator::generate_uniform(float* out, std::size_t n) {
  fill_groups(out, n, [this](Group g) {
    const Block b = single(g);
    Four<float> u;
    for (int i = 0; i < 4; ++i) u.v[i] = conversions::uniform(b[i]);
    return u;
  });
}

void PhiloxGenerator::generate_normal(float* out, std::size_t n, float mean, float stddev) {
  fill_groups(out, n, [&](Group g) { return normals(single(g), mean, stddev, same); });
}

void PhiloxGenerator::generate_log_normal(float* out, std::size_t n, float mean, float stddev) {
  fill_groups(out, n, [&](Group g) { return normals(single(g), mean, stddev, exp_float); });
}

// Doubles: each group from two blocks, and a group this call finishes moves
// its subsequence on by one block.
template <class Convert>
void PhiloxGenerator::fill_doubles(double* out, std::size_t n, Convert convert) {
  const std::uint64_t end = offset_ + n;
  fill_groups(out, n, [&](Group g) {
    const Twin t = twin(g);
    if (4 * g + 4 <= end) {
      if (moved_.empty()) moved_.resize(subsequence_count);
      ++moved_[g % subsequence_count];
    }
    return convert(t);
  });
}

void PhiloxGenerator::generate_uniform_double(double* out, std::size_t n) {
  fill_doubles(out, n, [](const Twin& t) {
    return Four<double>{{conversions::uniform_double(t.first[0], t.first[1]),
                         conversions::uniform_double(t.first[2], t.first[3]),
                         conversions::uniform_double(t.second[0], t.second[1]),
                         conversions::uniform_double(t.second[2], t.second[3])}};
  });
}

namespace {

template <class F>
Four<double> normals_double(const Block& a, const Block& b, double mean, double stddev, F f) {
  const auto z0 = conversions::box_muller_double(a[0], a[1], a[2], a[3]);
  const auto z1 = conversions::box_muller_double(b[0], b[1], b[2], b[3]);
  return {{f(z0.first * stddev + mean), f(z0.second * stddev + mean), f(z1.first * stddev + mean),
           f(z1.second * stddev + mean)}};
}

}  // namespace

void PhiloxGenerator::generate_normal_double(double* out, std::size_t n, double mean, double stddev) {
  fill_doubles(out, n,
               [&](const Twin& t) { return normals_double(t.first, t.second, mean, stddev, same_double); });
}

void PhiloxGenerator::generate_log_normal_double(double* out, std::size_t n, double mean, double stddev) {
  fill_doubles(out, n,
               [&](const Twin& t) { return normals_double(t.first, t.second, mean, stddev, exp_double); });
}

}  // namespace cpudevice::detail
