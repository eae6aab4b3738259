// The checking mode (CPUDEVICE_CHECK=1): each of the usual bugs of a table
// of kernels is found with the mode on, each finding one line naming the
// kernel, and the synchronisation after it fails; with the mode off the
// same runs pass in silence, as they do on the CPU device without it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "program.h"

namespace {

using cudalab::test::run;

struct Case {
  const char* name;
  const char* finding;       // a regular expression over standard error, with the mode on
  const char* sync_error;    // what cudaDeviceSynchronize returns then
  const char* out_checking;  // a line of standard output with the mode on ("" for none)
  const char* out_plain;     // the same line with the mode off
  // Past the rounded size or after the free, where AddressSanitizer sees it
  // with the mode off.
  bool seen_by_address_sanitizer = false;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

const Case cases[] = {
    {"write-into-rounding",
     "cpudevice: CPUDEVICE_CHECK: found after kernel writeIntoRounding: a write at offset 1000 of allocation "
     "0x[0-9a-f]+00 "
     "\\(cudaMalloc of 1000 bytes\\), past its end\n",
     "cudaErrorIllegalAddress", "", ""},
    {"read-past-rounding",
     "cpudevice: CPUDEVICE_CHECK: kernel readPastRounding read at offset 1024 of allocation 0x[0-9a-f]+00 "
     "\\(cudaMalloc of 1024 bytes\\), past its end\n",
     "cudaErrorIllegalAddress", "", "", true},
    {"write-managed-byte",
     "cpudevice: CPUDEVICE_CHECK: found after kernel writeManagedByte: a write at offset 100 of allocation "
     "0x[0-9a-f]+00 \\(cudaMallocManaged of 100 bytes\\), past its end\n",
     "cudaErrorIllegalAddress", "", ""},
    {"read-past-last-row",
     "cpudevice: CPUDEVICE_CHECK: kernel readPastLastRow read at offset 2048 of allocation 0x[0-9a-f]+00 "
     "\\(cudaMallocPitch of 2048 "
     "bytes\\), past its end\n",
     "cudaErrorIllegalAddress", "", "", true},
    // Host code, found when the allocation is freed.
    {"host-writes-managed-byte",
     "cpudevice: CPUDEVICE_CHECK: found when it was freed: a write at offset 100 of allocation 0x[0-9a-f]+00 "
     "\\(cudaMallocManaged of 100 bytes\\), past its end\n",
     "cudaErrorIllegalAddress", "", ""},
    {"host-reads-past-managed",
     "cpudevice: CPUDEVICE_CHECK: host code read at offset 256 of allocation 0x[0-9a-f]+00 "
     "\\(cudaMallocManaged of 256 bytes\\), past its end\n",
     "cudaErrorIllegalAddress", "", "", true},
    {"read-after-free",
     "cpudevice: CPUDEVICE_CHECK: kernel readFreed read at 0x[0-9a-f]+00, in no live allocation \\(freed "
     "memory, or beyond every allocation\\)\n",
     "cudaErrorIllegalAddress", "", "", true},
    // Each worker's first block alone reads a fresh tile without the
    // pattern; later ones read what the block before left.
    {"missing-barrier", "", "cudaSuccess", "8 of 8 blocks wrong", "1 of 8 blocks wrong"},
    {"unwritten-shared", "", "cudaSuccess", "unwritten slot holds -1", "unwritten slot holds 0"},
    {"return-before-barrier",
     "cpudevice: CPUDEVICE_CHECK: kernel returnBeforeBarrier: __syncthreads\\(\\) at line 57 reached by 56 "
     "of "
     "the 64 threads of block \\([0-9]+,0,0\\); the others had returned\n",
     "cudaErrorLaunchFailure", "", ""},
    // Each launch fails; the kernel is reported once.
    {"return-before-barrier-twice",
     "cpudevice: CPUDEVICE_CHECK: kernel returnBeforeBarrier: __syncthreads\\(\\) at line 57 reached by 56 "
     "of "
     "the 64 threads of block \\([0-9]+,0,0\\); the others had returned\n",
     "cudaErrorLaunchFailure", "first synchronize cudaErrorLaunchFailure", "first synchronize cudaSuccess"},
    {"barrier-under-condition",
     "cpudevice: CPUDEVICE_CHECK: kernel barrierUnderCondition: __syncthreads\\(\\) at line 67 reached by 56 "
     "of the 64 threads of block \\([0-9]+,0,0\\); the others had returned\n",
     "cudaErrorLaunchFailure", "", ""},
    {"correct", "", "cudaSuccess", "", ""},
};

// One worker, so that which blocks run first is the same in every run.
const std::pair<std::string, std::string> one_worker{"CPUDEVICE_THREADS", "1"};

TEST(Check, EachBugIsFoundOnceWithTheModeOn) {
  REQUIRE_CPU_DEVICE();
  for (const Case& c : cases) {
    const auto r =
        run("cpudevice_check_probe", {.args = {c.name}, .env = {{"CPUDEVICE_CHECK", "1"}, one_worker}});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_NE(r.out.find(std::string("launch cudaSuccess\nsynchronize ") + c.sync_error + "\n"),
              std::string::npos)
        << c.name << "\n"
        << r.out;
    EXPECT_NE(r.out.find("freed\n"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out_checking), std::string::npos) << c.name << "\n" << r.out;
    if (*c.finding == '\0') {
      EXPECT_EQ(r.err, "") << c.name;
      continue;
    }
    // One line, once: a kernel's every block reaching the barrier is still one finding.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.finding))) << c.name << "\n" << r.err;
  }
}

TEST(Check, TheSameRunsPassInSilenceWithTheModeOff) {
  REQUIRE_CPU_DEVICE();
  for (const char* setting : {"", "0"}) {
    for (const Case& c : cases) {
      if (c.seen_by_address_sanitizer && address_sanitizer) continue;
      std::vector<std::pair<std::string, std::string>> env = {one_worker};
      if (*setting != '\0') env.emplace_back("CPUDEVICE_CHECK", setting);
      const auto r = run("cpudevice_check_probe", {.args = {c.name}, .env = env});
      EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
      EXPECT_EQ(r.err, "") << c.name;
      EXPECT_NE(r.out.find("launch cudaSuccess\nsynchronize cudaSuccess\n"), std::string::npos)
          << c.name << r.out;
      EXPECT_NE(r.out.find(c.out_plain), std::string::npos) << c.name << "\n" << r.out;
    }
  }
}

// With several workers each one's first block runs on a fresh tile: the
// pattern still reaches every block.
TEST(Check, SharedMemoryHoldsThePatternInEveryBlockOnEveryWorker) {
  REQUIRE_CPU_DEVICE();
  const auto r =
      run("cpudevice_check_probe",
          {.args = {"missing-barrier"}, .env = {{"CPUDEVICE_CHECK", "1"}, {"CPUDEVICE_THREADS", "3"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("8 of 8 blocks wrong"), std::string::npos) << r.out;
}

}  // namespace
