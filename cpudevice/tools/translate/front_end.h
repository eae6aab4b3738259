// cpudevice-translate's front end: the source parsed as CUDA C++ by clang
// (host side only, with the CPU device's headers), and the rewrites its
// syntax tree drives. Launches become calls into the CPU device, and each
// kernel with barriers is compiled into loops over the threads of its block
// where it can be (thread_loops.h); __shared__ declarations of the source
// are rewritten to live in the shared memory of the running block
// (shared_variables.h). The result keeps every line of the source where it
// was, in the source and in each user header it includes (header_copies.h).
// translate_source runs the passes of passes/pipeline.h, in their order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "header_copies.h"

namespace cpudevice::translate {

struct FrontEndOptions {
  std::string include_dir;             // the CPU device's headers
  std::string resource_dir;            // clang's own headers
  std::vector<std::string> arguments;  // the build's -D, -I, -std... for the source
  bool thread_loops = true;            // compile kernels with barriers into thread loops
  bool show_errors = false;            // clang's messages when it cannot parse the source
  bool fiber_warnings = true;          // a warning for each kernel with barriers left on fibers, else a note
  std::string header_copy_dir;         // where translated copies of user headers go
};

struct FrontEndResult {
  std::optional<std::string> text;  // the rewritten source; none when clang could not parse it
  std::vector<std::string> notes;   // one line per kernel with barriers (-v)
  // Said whether or not -v asks for the notes: that clang could not parse
  // the source, each kernel with barriers left on fibers (unless
  // fiber_warnings is off), the warp-synchronous idiom.
  std::vector<std::string> warnings;
  std::vector<HeaderCopy> headers;  // the translated copies of user headers
  std::vector<std::string> inputs;  // the source and every user header it reached
  // A launch the translator refuses, or a kernel with more static shared
  // memory than nvcc allows: the message, and where it is written.
  std::string error, error_file;
  unsigned error_line = 0;
  // To follow the source: the registration of each device variable and each
  // kernel it defines (with its headers) with the runtime. Empty when clang
  // could not parse it.
  std::string registrations;
};

FrontEndResult translate_source(const std::string& path, const std::string& source,
                                const FrontEndOptions& options);

}  // namespace cpudevice::translate
