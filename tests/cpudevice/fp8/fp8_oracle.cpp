// The CUDA toolkit's own host code for cuda_fp8.h, run on the shared cases:
// writes each result's 32 bits to standard output, in order.
#include <cuda_fp8.h>

#include <cstdio>
#include <vector>

#include "fp8_cases.h"
#include "fp8_ops.h"

int main() {
  std::vector<std::uint32_t> results;
  fp8_cases::run(fp8_cases::Fp8Ops{},
                 [&](const char*, std::uint64_t, std::uint32_t result) { results.push_back(result); });
  std::fwrite(results.data(), sizeof results[0], results.size(), stdout);
  return 0;
}
