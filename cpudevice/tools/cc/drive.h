// cpudevice-cc's drive: the steps that the options ask for, run one after
// the other in a scratch directory of their own.
#pragma once

#include "options.h"

namespace cpudevice::cc {

// Set in the environment of every step: a driver that finds it was run by
// a step of its own (a compiler script that calls cpudevice-cc, say) stops
// instead of starting itself without end.
constexpr const char* step_variable = "CPUDEVICE_CC_STEP";

// Runs the steps; 0 when all succeeded, else the status to exit with.
int drive(const Options& o);

}  // namespace cpudevice::cc
