// The arithmetic of the Philox4x32-10 generator, shared by the host library's
// generator and the kernel-side states of curand_kernel.h.
//
// Philox4x32-10 (Salmon, Moraes, Dror and Shaw, "Parallel random numbers: as
// easy as 1, 2, 3", 2011) is counter-based: ten rounds turn a 128-bit counter
// and a 64-bit key into four 32-bit outputs. The key is the seed; the counter's
// high 64 bits are the subsequence and its low 64 bits count blocks of four
// outputs within it.
#pragma once

#if !defined(CPUDEVICE_INCLUDING_INTERNALS)
#error "cpudevice/internal headers belong to the CPU device; include <curand_kernel.h> instead"
#endif

#include <array>
#include <cstdint>

namespace cpudevice::detail::philox {

// Four 32-bit words, least significant first.
using Block = std::array<std::uint32_t, 4>;

inline constexpr std::uint32_t multiplier0 = 0xD2511F53u;
inline constexpr std::uint32_t multiplier1 = 0xCD9E8D57u;
inline constexpr std::uint32_t key_step0 = 0x9E3779B9u;  // the golden ratio's fraction
inline constexpr std::uint32_t key_step1 = 0xBB67AE85u;  // sqrt(3) - 1
inline constexpr int rounds = 10;

// The four outputs of one counter under one key.
inline Block block(Block c, std::uint32_t key0, std::uint32_t key1) {
  for (int r = 0; r < rounds; ++r) {
    if (r != 0) {
      key0 += key_step0;
      key1 += key_step1;
    }
    const std::uint64_t p0 = std::uint64_t{multiplier0} * c[0];
    const std::uint64_t p1 = std::uint64_t{multiplier1} * c[2];
    c = {static_cast<std::uint32_t>(p1 >> 32) ^ c[1] ^ key0, static_cast<std::uint32_t>(p1),
         static_cast<std::uint32_t>(p0 >> 32) ^ c[3] ^ key1, static_cast<std::uint32_t>(p0)};
  }
  return c;
}

// c + n, modulo 2^128.
inline void add(Block& c, std::uint64_t n) {
  const std::uint64_t low = (std::uint64_t{c[1]} << 32 | c[0]) + n;
  const bool carry = low < n;
  c[0] = static_cast<std::uint32_t>(low);
  c[1] = static_cast<std::uint32_t>(low >> 32);
  if (carry && ++c[2] == 0) ++c[3];
}

// c + n * 2^64, modulo 2^128: n subsequences on.
inline void add_high(Block& c, std::uint64_t n) {
  const std::uint64_t high = (std::uint64_t{c[3]} << 32 | c[2]) + n;
  c[2] = static_cast<std::uint32_t>(high);
  c[3] = static_cast<std::uint32_t>(high >> 32);
}

// The counter of block `index` of subsequence `subsequence`.
inline Block counter(std::uint64_t subsequence, std::uint64_t index) {
  return {static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(index >> 32),
          static_cast<std::uint32_t>(subsequence), static_cast<std::uint32_t>(subsequence >> 32)};
}

}  // namespace cpudevice::detail::philox
