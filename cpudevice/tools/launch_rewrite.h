// The rewrite cpudevice-translate applies to a CUDA C++ source: every kernel
// launch
//     kernel<<<grid, block[, shared_bytes[, stream]]>>>(args)
// becomes
//     __cpudevice_kernel(kernel).launch(grid, block[, shared_bytes[, stream]])(args)
// and nothing else changes. Comments, string, raw string and character
// literals and numbers (with their digit separators) are copied untouched;
// a >>> that closes no launch (nested templates) and operator<< followed by
// a template argument list are left alone. Every newline stays, so each line
// of the result is the same line of the source.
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

// The whole translated file: the CPU device's runtime header, then a #line
// directive naming `source_name`, so that compiler messages, __FILE__ and
// __LINE__ refer to the .cu file, then the rewritten text.
std::string translated_file(std::string_view rewritten, std::string_view source_name);

}  // namespace cpudevice::translate
