// The decoder that finishes a kernel's faulted integer division
// (cpudevice/src/executor/division_fault.h), on the encodings a compiler may give a
// div or idiv: each width, the 8-bit high registers and REX, memory through
// ModRM, SIB and displacements, RIP-relative and segment-based operands.
// The kernels' own divisions are in errors_test.cu.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "executor/division_fault.h"

namespace {

using cpudevice::detail::DivisionContext;
using cpudevice::detail::finish_faulted_division;

// The values are the numbers that ModRM, SIB and REX encode, so rsp is 4 and rdi is 7, and they
// index DivisionContext::registers directly. Reordering the names would set registers the code
// bytes do not name.
enum Register { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12 };

// The divisors in memory, each a prime: a quotient of 1000 tells which was read.
alignas(16) std::uint32_t primes[8] = {2, 3, 5, 7, 11, 13, 17, 19};
// An index of 8 gives the address just past the array, which one case uses as the base of a
// negative displacement.
std::uint64_t address_of(int i) { return reinterpret_cast<std::uint64_t>(&primes[i]); }

// Both results are compared as whole 64-bit registers, so a case also states what happens to the
// bits its operand width does not cover.
struct Case {
  const char* name;
  std::vector<unsigned char> code;
  std::function<void(DivisionContext&)> set;
  std::uint64_t rax, rdx;  // after it
};

// 1000 in edx:eax, divided by primes[i]: the results of a 32-bit division.
void thousand(DivisionContext& c) {
  // 0x3e8 is 1000. A 32-bit division zero-extends its results, so the upper half must also be gone
  // from rax afterwards.
  c.registers[rax] = 0xdead'beef'0000'03e8;  // the upper half is not the dividend's
  c.registers[rdx] = 0;
}
// For primes[3], which is 7, q gives 142 and r gives 6.
constexpr std::uint64_t q(std::uint32_t p) { return 1000 / p; }
constexpr std::uint64_t r(std::uint32_t p) { return 1000 % p; }

TEST(DivisionFault, FinishesEveryEncodingOfDivAndIdiv) {
  // It also serves as the expected rdx of the 8-bit cases, which leave their remainder in ah and
  // must not touch rdx.
  constexpr std::uint64_t garbage = 0x5555'5555'5555'5555;
  const Case cases[] = {
      // Registers, by width: a divisor of 0, and the most negative value by -1.
      {"div cl",
       {0xf6, 0xf1},
       [](DivisionContext& c) {
         // cl is 0 while ch is not. Division by 0 yields an all-ones quotient and the dividend as
         // remainder: ax 0x0007 becomes al 0xff and ah 0x07, with the upper 48 bits kept.
         c.registers[rax] = garbage << 16 | 0x0007;
         c.registers[rcx] = 0xff00;
       },
       garbage << 16 | 0x07ff,
       garbage},
      {"idiv bh (no REX)",
       {0xf6, 0xff},
       [](DivisionContext& c) {
         c.registers[rax] = 0x0005;
         // bh is 0 and bl is not. Taking the operand for dil would divide 5 by 3 and leave 0x0201,
         // the result of the next case.
         c.registers[rbx] = 0x00ff;
         c.registers[rdi] = 3;  // dil, which REX would name
       },
       0x05ff,
       garbage},
      {"idiv dil (REX)",
       {0x40, 0xf6, 0xff},
       [](DivisionContext& c) {
         c.registers[rax] = 0x0005;
         c.registers[rdi] = 3;
       },
       0x0201,
       garbage},
      {"div cx",
       {0x66, 0xf7, 0xf1},
       [](DivisionContext& c) {
         c.registers[rax] = 0xaaaa'aaaa'aaaa'0009;
         // The dividend dx:ax is 0x00010009, and the remainder keeps only its low 16 bits, 0x0009.
         // Bits above 16 survive in both registers.
         c.registers[rdx] = 0xbbbb'bbbb'bbbb'0001;
         c.registers[rcx] = 0xffff'0000;
       },
       0xaaaa'aaaa'aaaa'ffff,
       0xbbbb'bbbb'bbbb'0009},
      {"idiv r8d",
       {0x41, 0xf7, 0xf8},
       [](DivisionContext& c) {
         c.registers[rax] = 0x1111'1111'8000'0000;
         // edx:eax is -2^31, whose quotient by -1 does not fit: it wraps to 0x80000000 with
         // remainder 0, and the upper half of rax is cleared.
         c.registers[rdx] = 0xffff'ffff;
         c.registers[r8] = 0xffff'ffff;
       },
       0x8000'0000,
       0},
      {"div ebx by 0",
       {0xf7, 0xf3},
       [](DivisionContext& c) {
         thousand(c);
         c.registers[rbx] = 0xffff'ffff'0000'0000;
       },
       0xffff'ffff,
       1000},
      {"idiv r11",
       {0x49, 0xf7, 0xfb},
       [](DivisionContext& c) {
         c.registers[rax] = 0x8000'0000'0000'0000;
         c.registers[rdx] = ~std::uint64_t{0};
         c.registers[r11] = ~std::uint64_t{0};
       },
       0x8000'0000'0000'0000,
       0},
      {"idiv rsi of a negative dividend by 0",
       {0x48, 0xf7, 0xfe},
       [](DivisionContext& c) {
         c.registers[rax] = static_cast<std::uint64_t>(-7LL);
         c.registers[rdx] = ~std::uint64_t{0};
         c.registers[rsi] = 0;
       },
       ~std::uint64_t{0},
       static_cast<std::uint64_t>(-7LL)},
      // Memory.
      {"div [rbx]",
       {0xf7, 0x33},
       [](DivisionContext& c) {
         thousand(c);
         c.registers[rbx] = address_of(1);
       },
       q(3),
       r(3)},
      {"div [rsp] (SIB without index)",
       {0xf7, 0x34, 0x24},
       [](DivisionContext& c) {
         thousand(c);
         c.registers[rsp] = address_of(2);
       },
       q(5),
       r(5)},
      {"div [rbx + rcx*4 + 8]",
       {0xf7, 0x74, 0x8b, 0x08},
       [](DivisionContext& c) {
         thousand(c);
         c.registers[rbx] = address_of(0);
         // 1 * 4 + 8 is 12 bytes, which reaches primes[3].
         c.registers[rcx] = 1;
       },
       q(7),
       r(7)},
      {"div [rbx + r12*4] (REX.X)",
       {0x42, 0xf7, 0x34, 0xa3},
       [](DivisionContext& c) {
         thousand(c);
         c.registers[rbx] = address_of(0);
         // Index bits 100 mean no index unless REX.X extends them to r12. Ignoring the prefix
         // would read primes[0] instead of primes[5].
         c.registers[r12] = 5;
       },
       q(13),
       r(13)},
      {"div [rcx*4 + disp32] (SIB without base)",
       {0xf7, 0x34, 0x8d, 0x04, 0x00, 0x00, 0x00},
       [](DivisionContext& c) {
         thousand(c);
         // Scaling by 4 and adding the displacement of 4 restores the address exactly, because the
         // array's alignment makes it divisible by 4.
         c.registers[rcx] = address_of(6) / 4 - 1;
       },
       q(17),
       r(17)},
      {"div [rbp - 4] (disp32)",
       {0xf7, 0xb5, 0xfc, 0xff, 0xff, 0xff},
       [](DivisionContext& c) {
         thousand(c);
         c.registers[rbp] = address_of(8);
       },
       q(19),
       r(19)},
      {"div fs:[rbx]",
       {0x64, 0xf7, 0x33},
       [](DivisionContext& c) {
         thousand(c);
         c.fs_base = address_of(0);
         c.registers[rbx] = 4 * 3;
       },
       q(7),
       r(7)},
      {"div gs:[ebx] (32-bit address)",
       {0x65, 0x67, 0xf7, 0x33},
       [](DivisionContext& c) {
         thousand(c);
         c.gs_base = address_of(0);
         // The address-size prefix cuts rbx to 4 before the segment base is added, giving
         // primes[1].
         c.registers[rbx] = 0xffff'ffff'0000'0004;
       },
       q(3),
       r(3)},
      {"lock cs div [rbx] (prefixes without effect)",
       {0xf0, 0x2e, 0xf7, 0x33},
       [](DivisionContext& c) {
         thousand(c);
         c.registers[rbx] = address_of(4);
       },
       q(11),
       r(11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> code = c.code;
    // The padding lets the decoder read beyond a short instruction within the buffer. It has to
    // come before data() is taken, since resizing may move the bytes.
    code.resize(32, 0xcc);
    DivisionContext context{};
    // Filling every register first makes a wrongly chosen one show up in the results; the case's
    // own values must be set after this.
    for (auto& reg : context.registers) reg = garbage;
    context.rip = reinterpret_cast<std::uint64_t>(code.data());
    c.set(context);
    ASSERT_TRUE(finish_faulted_division(context));
    EXPECT_EQ(context.registers[rax], c.rax);
    EXPECT_EQ(context.registers[rdx], c.rdx);
    // The advance is measured by the unpadded length, so prefixes, displacement and SIB byte must
    // all be counted.
    EXPECT_EQ(context.rip, reinterpret_cast<std::uint64_t>(code.data()) + c.code.size());
  }
}

TEST(DivisionFault, ReadsARipRelativeOperandFromTheEndOfTheInstruction) {
  // idiv qword [rip + 1]: the instruction is 7 bytes, its operand 8 bytes in.
  struct {
    // The displacement of 1 counts from byte 7 and skips the 0xcc, landing on the divisor at
    // offset 8.
    unsigned char code[8] = {0x48, 0xf7, 0x3d, 0x01, 0x00, 0x00, 0x00, 0xcc};
    std::int64_t divisor = -1;
  } program;
  DivisionContext c{};
  c.rip = reinterpret_cast<std::uint64_t>(program.code);
  c.registers[rax] = 0x8000'0000'0000'0000;
  c.registers[rdx] = ~std::uint64_t{0};
  ASSERT_TRUE(finish_faulted_division(c));
  EXPECT_EQ(c.registers[rax], 0x8000'0000'0000'0000);
  EXPECT_EQ(c.registers[rdx], 0u);
  EXPECT_EQ(c.rip, reinterpret_cast<std::uint64_t>(program.code) + 7);
}

TEST(DivisionFault, LeavesWhatIsNoDivisionAlone) {
  const std::vector<unsigned char> codes[] = {
      {0x0f, 0x0b},        // ud2
      {0xf7, 0xd8},        // neg eax: the group's other members
      {0xf7, 0xe1},        // mul ecx
      {0x66, 0x66, 0x66},  // prefixes only
  };
  for (const auto& bytes : codes) {
    std::vector<unsigned char> code = bytes;
    // Padding with the operand-size prefix keeps the last case free of any opcode through all 32
    // bytes, so the decoder has to give up by itself.
    code.resize(32, 0x66);
    DivisionContext c{};
    c.rip = reinterpret_cast<std::uint64_t>(code.data());
    c.registers[rax] = 5;
    const DivisionContext before = c;
    EXPECT_FALSE(finish_faulted_division(c));
    // Comparing the whole context covers rip as well: a refused instruction must not be stepped
    // over.
    EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
  }
}

}  // namespace
