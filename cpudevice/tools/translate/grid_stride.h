// The compilation of a grid-stride loop into rounds over the block's threads.
//
// A kernel without barriers or warp functions whose body is, after
// declarations whose values are the same for every thread, one loop
//   for (T i = <start>; i < <end>; i += <stride>) body
// whose end and stride are the same for every thread (parameters, blockIdx,
// blockDim, gridDim, constants and those declarations), whose counter the
// body only reads, and whose body neither returns nor breaks out of it,
// runs its threads' loops round by round: each round runs the next
// iteration of every thread still in its loop, thread after thread
// (internal/grid_stride.h). Any other kernel is left as it is.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <clang/AST/ASTContext.h>
#include <clang/AST/Decl.h>

#include "device_calls.h"

namespace cpudevice::translate {

// A replacement of the main file's text from `begin` to `end`.
struct GridStrideEdit {
  unsigned begin, end;
  std::string text;
};

// The edits that compile the kernel, written in the main file, as a
// grid-stride loop; none when it is not one.
std::optional<std::vector<GridStrideEdit>> compile_grid_stride(clang::ASTContext& context, DeviceCalls& calls,
                                                               const clang::FunctionDecl& kernel);

}  // namespace cpudevice::translate
