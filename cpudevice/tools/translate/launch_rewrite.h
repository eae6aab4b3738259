// The rewrite cpudevice-translate applies to a CUDA C++ source: every kernel
// launch
//     kernel<<<grid, block[, shared_bytes[, stream]]>>>(args)
// becomes
//     __cpudevice_kernel(kernel).launch(grid, block[, shared_bytes[, stream]])(args)
// and nothing else changes. Comments, string, raw string and character
// literals and numbers (with their digit separators) are copied untouched;
// a >>> that closes no launch (nested templates) and operator<< followed by
// a template argument list are left alone. A bracket may be written with
// spaces, `kernel << <grid, block >> > (args)`, as nvcc takes it, and white
// space, comments and continued lines may stand between the kernel, its
// template arguments and the <<<. Every
// newline stays, so each line of the result is the same line of the source.
#pragma once

#include <string>
#include <string_view>

namespace cpudevice::translate {

struct Rewrite {
  std::string text;    // the rewritten source; empty when error is set
  std::string error;   // empty on success
  int error_line = 0;  // the source line the error is about
};

Rewrite rewrite_launches(std::string_view source);

// The source with each launch bracket written with spaces (`<< <`, `>> >`)
// joined into one (`<<<`, `>>>`, the spaces after it), for clang, which
// reads only those; the text keeps its length and lines. A source the scan
// cannot follow comes back as it is.
std::string join_spaced_brackets(std::string_view source);

// Where the blank that ends just before `end` in `text` begins: white
// space, comments and the backslashes of continued lines.
std::size_t blank_start(std::string_view text, std::size_t end);

// Where the kernel expression that ends just before `end` begins in `text`
// (names joined by ::, . or ->, each perhaps with [..], (..) or <..>), or
// npos when there is none.
std::size_t kernel_expression_start(std::string_view text, std::size_t end);

// The whole translated file: the CPU device's runtime header, then a #line
// directive naming `source_name`, so that compiler messages, __FILE__ and
// __LINE__ refer to the .cu file, then the rewritten text.
std::string translated_file(std::string_view rewritten, std::string_view source_name);

}  // namespace cpudevice::translate
