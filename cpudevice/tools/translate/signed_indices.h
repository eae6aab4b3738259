// Index arithmetic in signed int where it cannot overflow.
//
// CUDA's blockIdx, blockDim, gridDim and threadIdx are unsigned, so the
// usual `const int x = blockIdx.x * kTile + tx;` computes in unsigned and
// converts to int. Unsigned arithmetic wraps, and a wrap can put threads
// x and x + 1 far apart, so the compiler cannot prove that a loop over
// threads reads consecutive addresses and does not vectorise it. The same
// sum and product of non-negative values in int gives the same bits as
// long as no step exceeds INT_MAX, and signed arithmetic promises the
// compiler that none does.
//
// Such a conversion is rewritten to
//   (__cpudevice_signed_indices ? <the same in int> : static_cast<int>(<as written>))
// and such an unsigned sum used as it is as an array's subscript
// (`s[blockIdx.x * blockDim.x + t]`, which converts to the address's width
// by zero extension, wrapped or not) to
//   (__cpudevice_signed_indices ? <the same in int> : static_cast<long long>(<as written>))
// the same value either way.
// where the flag, computed once per block, says that the largest value each
// rewritten expression can take in this block fits in int. The largest value
// is the expression itself with each thread index at blockDim - 1 (every
// operand is non-negative and only + and * are involved, so it grows with each
// operand). One flag for the whole kernel, so that the compiler makes one
// signed copy of each thread loop.
#pragma once

#include <string>
#include <vector>

#include <clang/AST/ASTContext.h>
#include <clang/AST/Stmt.h>

namespace cpudevice::translate {

struct SignedIndex {
  unsigned begin = 0, end = 0;  // the converted expression's text in the main file
  std::string in_int;           // the same expression computed in int
  std::string largest;          // its largest value in the block, as a long long expression
  // The type the expression as written is converted to: int for a
  // conversion, long long for a subscript.
  const char* written_type = "int";
};

constexpr const char* signed_indices_flag = "__cpudevice_signed_indices";

// The conversions to int in `body` that can be computed in int: sums and
// products of blockIdx, blockDim, gridDim, threadIdx members, constants
// from 0 to INT_MAX and const int locals initialised with one of those
// members. Expressions written in macros or other files are left alone.
// Unsigned subscripts of arrays and pointers made so are found too.
std::vector<SignedIndex> find_signed_indices(clang::ASTContext& context, const clang::Stmt& body);

// What replaces the expression `as_written` found as `s`.
std::string signed_index_text(const SignedIndex& s, const std::string& as_written);

// The statement that sets the flag from the indices found, at the start of
// the kernel after its local copies of the index variables.
std::string signed_indices_flag_declaration(const std::vector<SignedIndex>& indices);

}  // namespace cpudevice::translate
