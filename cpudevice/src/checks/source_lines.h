// Where an instruction of the program comes from, for the checking mode's
// reports, from the program's debugging information (the translation keeps
// the .cu files' lines).
#pragma once

#include <cstdint>
#include <string>

namespace cpudevice::detail {

// FILE:LINE of the instruction before `return_address` (a call's return
// address), or the address in hex when the program has no line for it.
std::string source_line(std::uintptr_t return_address);

// Where the program called the CPU device from: the first frame of the
// calling thread's stack outside the CPU device's own code, as FILE:LINE,
// else FUNCTION+OFFSET, else empty.
std::string host_call_site();

}  // namespace cpudevice::detail
