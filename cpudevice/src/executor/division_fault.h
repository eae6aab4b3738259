// An integer division that faults in a thread of a block (a divisor of 0,
// or a quotient too large for its register: INT_MIN / -1). A GPU's integer
// division never traps: it gives a value and the kernel goes on. So does the
// CPU device's: the fault handler (fault.cpp) hands the interrupted
// context here, which finishes the instruction as follows and resumes the
// thread after it.
//
//   divisor 0:   the quotient has every bit set (-1, or the type's largest
//                value unsigned), the remainder is the dividend;
//   overflow:    the quotient wraps to the register's width (INT_MIN / -1
//                is INT_MIN), the remainder is exact (INT_MIN % -1 is 0).
#pragma once

#include <cstdint>

namespace cpudevice::detail {

// The registers of an interrupted thread, as x86-64 numbers them (rax, rcx,
// rdx, rbx, rsp, rbp, rsi, rdi, r8 ... r15), its instruction pointer and
// its fs and gs bases, for reading an operand in thread-local storage.
struct DivisionContext {
  std::uint64_t registers[16];
  std::uint64_t rip;
  std::uint64_t fs_base, gs_base;
};

// Decodes the div or idiv instruction at c.rip (legacy prefixes, REX,
// ModRM, SIB and displacement), reads its divisor, sets rax and rdx (or al
// and ah) to the results above and moves rip past it. False, leaving `c`
// as it was, when the instruction there is no div or idiv. Async-signal-safe.
bool finish_faulted_division(DivisionContext& c);

}  // namespace cpudevice::detail
