// cuRAND's MRG32k3a header on the CPU device. curandStateMRG32k3a_t, its
// curand_init, skipahead, skipahead_subsequence, skipahead_sequence and draws
// are those of <curand_kernel.h>, which this brings; cuRAND's tables of jump
// matrices behind them are not offered by name (the CPU device makes its
// jumps itself, once, on first use).
#pragma once

#include <curand_kernel.h>
