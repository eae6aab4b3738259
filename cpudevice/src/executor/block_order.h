// The order in which the blocks of a grid are handed out: forward, reverse,
// or for a random schedule an affine permutation i -> (a i + c) mod n drawn
// from the seed.
#pragma once

#include <cstdint>
#include <numeric>
#include <random>

#include "gate/settings.h"

namespace cpudevice::detail {

struct BlockOrder {
  std::uint64_t n, a = 1, c = 0;
  bool reverse = false;
  BlockOrder(std::uint64_t count, Schedule s, std::uint64_t seed) : n(count) {
    if (s == Schedule::reverse) reverse = true;
    if (s == Schedule::random && n > 1) {
      std::mt19937_64 g(seed ^ 0x9e3779b97f4a7c15ull);
      c = g() % n;
      a = g() % n | 1;
      // Steps of one reach a = 1 at the latest (steps of two from an odd a
      // could cycle among multiples of n's factors: 3, 3, ... for n = 3).
      while (std::gcd(a, n) != 1) a = a % n + 1;
    }
  }
  // The block that goes out i-th.
  std::uint64_t operator()(std::uint64_t i) const {
    if (reverse) return n - 1 - i;
    if (a == 1 && c == 0) return i;
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * i + c) % n);
  }
};

}  // namespace cpudevice::detail
