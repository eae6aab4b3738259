// The div and idiv instructions of x86-64, as far as finishing one that
// faulted needs: F6 /6, F6 /7 (8 bits) and F7 /6, F7 /7 (16, 32 or 64 bits,
// by the operand-size prefix and REX.W), after any legacy prefixes and a
// REX prefix. The operand is a register or memory through ModRM, SIB and a
// displacement (RIP-relative too), in an fs or gs segment where a prefix
// names one. No VEX or EVEX form divides integers.
#include "executor/division_fault.h"

#include <cstring>

namespace cpudevice::detail {
namespace {

constexpr int longest_instruction = 15;
constexpr int rax = 0, rdx = 2;

using u128 = unsigned __int128;
using i128 = __int128;

std::uint64_t mask_of(int bits) { return bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

// A value of `bits` bits, sign-extended.
i128 signed_of(u128 value, int bits) {
  const int shift = 128 - bits;
  return static_cast<i128>(value << shift) >> shift;
}

struct Decoded {
  int bits;  // 8, 16, 32 or 64
  bool is_signed;
  std::uint64_t divisor;  // its low `bits` bits
  std::uint64_t next;     // the instruction after
};

bool decode(const DivisionContext& c, Decoded& d) {
  const auto* const start = reinterpret_cast<const unsigned char*>(c.rip);
  const unsigned char* p = start;
  bool operand_16 = false, address_32 = false;
  std::uint64_t segment_base = 0;
  for (;; ++p) {
    if (p - start >= longest_instruction) return false;
    switch (*p) {
      case 0x66: operand_16 = true; continue;
      case 0x67: address_32 = true; continue;
      case 0x64: segment_base = c.fs_base; continue;
      case 0x65: segment_base = c.gs_base; continue;
      case 0x26:
      case 0x2e:
      case 0x36:
      case 0x3e:  // segments without a base in 64-bit mode
      case 0xf0:
      case 0xf2:
      case 0xf3: continue;
      default: break;
    }
    break;
  }
  unsigned rex = 0;
  if ((*p & 0xf0) == 0x40) rex = *p++;
  const unsigned opcode = *p++;
  if (opcode != 0xf6 && opcode != 0xf7) return false;
  const unsigned modrm = *p++;
  const unsigned reg = (modrm >> 3) & 7, mod = modrm >> 6, rm = modrm & 7;
  if (reg != 6 && reg != 7) return false;  // the other instructions of the group do not divide
  d.is_signed = reg == 7;
  d.bits = opcode == 0xf6 ? 8 : (rex & 8) != 0 ? 64 : operand_16 ? 16 : 32;

  if (mod == 3) {
    const unsigned r = rm | ((rex & 1) << 3);
    // Without REX, registers 4 to 7 of 8 bits are ah, ch, dh and bh.
    if (d.bits == 8 && rex == 0 && rm >= 4)
      d.divisor = (c.registers[rm - 4] >> 8) & 0xff;
    else
      d.divisor = c.registers[r] & mask_of(d.bits);
    d.next = reinterpret_cast<std::uint64_t>(p);
    return true;
  }

  std::uint64_t address = 0;
  bool rip_relative = false;
  if (rm == 4) {
    const unsigned sib = *p++;
    const unsigned scale = sib >> 6, index = ((sib >> 3) & 7) | ((rex & 2) << 2), base = sib & 7;
    if (index != 4) address += c.registers[index] << scale;  // 4 (rsp) is no index; 12 (r12) is
    if (base == 5 && mod == 0) {                             // no base: a 32-bit displacement instead
      std::int32_t disp;
      std::memcpy(&disp, p, sizeof disp);
      p += sizeof disp;
      address += static_cast<std::uint64_t>(static_cast<std::int64_t>(disp));
    } else {
      address += c.registers[base | ((rex & 1) << 3)];
    }
  } else if (rm == 5 && mod == 0) {
    rip_relative = true;
    std::int32_t disp;
    std::memcpy(&disp, p, sizeof disp);
    p += sizeof disp;
    address = static_cast<std::uint64_t>(static_cast<std::int64_t>(disp));
  } else {
    address = c.registers[rm | ((rex & 1) << 3)];
  }
  if (mod == 1) {
    address += static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(*p++)));
  } else if (mod == 2) {
    std::int32_t disp;
    std::memcpy(&disp, p, sizeof disp);
    p += sizeof disp;
    address += static_cast<std::uint64_t>(static_cast<std::int64_t>(disp));
  }
  if (p - start > longest_instruction) return false;
  d.next = reinterpret_cast<std::uint64_t>(p);
  if (rip_relative) address += d.next;  // relative to the end of the instruction (div has no immediate)
  if (address_32) address &= 0xffffffff;
  address += segment_base;
  // The processor read the divisor before it faulted: it is there to read.
  std::uint64_t divisor = 0;
  std::memcpy(&divisor, reinterpret_cast<const void*>(address), static_cast<std::size_t>(d.bits / 8));
  d.divisor = divisor;
  return true;
}

}  // namespace

bool finish_faulted_division(DivisionContext& c) {
  Decoded d;
  if (!decode(c, d)) return false;
  const int bits = d.bits;
  const std::uint64_t mask = mask_of(bits);
  // The dividend: ax for 8 bits, dx:ax, edx:eax or rdx:rax for the others.
  u128 dividend;
  if (bits == 8)
    dividend = c.registers[rax] & 0xffff;
  else
    dividend = (u128{c.registers[rdx] & mask} << bits) | (c.registers[rax] & mask);

  std::uint64_t quotient, remainder;
  if (d.divisor == 0) {
    quotient = mask;
    remainder = static_cast<std::uint64_t>(dividend) & mask;  // the low half, as the program's dividend
  } else if (d.is_signed) {
    const i128 n = signed_of(dividend, 2 * bits), m = signed_of(d.divisor, bits);
    if (m == -1) {
      quotient = static_cast<std::uint64_t>(u128{0} - static_cast<u128>(n)) & mask;  // wraps: INT_MIN / -1
      remainder = 0;
    } else {
      quotient = static_cast<std::uint64_t>(static_cast<u128>(n / m)) & mask;
      remainder = static_cast<std::uint64_t>(static_cast<u128>(n % m)) & mask;
    }
  } else {
    quotient = static_cast<std::uint64_t>(dividend / d.divisor) & mask;
    remainder = static_cast<std::uint64_t>(dividend % d.divisor) & mask;
  }

  std::uint64_t& a = c.registers[rax];
  std::uint64_t& r = c.registers[rdx];
  switch (bits) {
    case 8: a = (a & ~std::uint64_t{0xffff}) | (remainder << 8) | quotient; break;
    case 16:
      a = (a & ~mask) | quotient;
      r = (r & ~mask) | remainder;
      break;
    default:  // a 32-bit result clears the register's upper half
      a = quotient;
      r = remainder;
      break;
  }
  c.rip = d.next;
  return true;
}

}  // namespace cpudevice::detail
