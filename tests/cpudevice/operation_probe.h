// What the two files of the operations probe share: the outcome of a
// scenario and the scenario of every operation of the gate's list.
#pragma once

#include <string>

namespace probe {

struct Outcome {
  int returned;
  int recorded;
  std::string effect;  // empty: none
};

inline void unless(bool expected, std::string& effect, const char* what) {
  if (!expected) effect += effect.empty() ? what : std::string("; ") + what;
}

inline void* const sentinel = reinterpret_cast<void*>(0x1230);

#define CPUDEVICE_OPERATION(family, name, natural_error) Outcome fail_##name();
#include "gate/operations.def"
#undef CPUDEVICE_OPERATION

}  // namespace probe
