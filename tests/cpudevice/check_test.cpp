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
  const char* sync_error_plain = "cudaSuccess";  // what cudaDeviceSynchronize returns with the mode off
};

// The faulting instruction, for addr2line.
#define INSTRUCTION " \\(instruction at [^ ]+\\+0x[0-9a-f]+\\)"

// A process the mode found errors in ends with this status, after a line that says so.
constexpr int check_failed_status = 86;
const std::regex summary(
    "cpudevice: CPUDEVICE_CHECK: [0-9]+ errors? found; the process exits with status 86\n$");

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
// ThreadSanitizer sees a kernel's read of freed memory as a use after free.
#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitizer = true;
#else
constexpr bool thread_sanitizer = false;
#endif

// The start of a report of a kernel's access, by the single thread of its single block.
#define BY(kernel) "cpudevice: CPUDEVICE_CHECK: kernel " kernel " block \\(0,0,0\\) thread \\(0,0,0\\) "

const Case cases[] = {
    // memcheck: an allocation ends exactly at its size, whatever CUDA's
    // 256-byte rounding; its start is aligned to the size's largest power of
    // two up to 256.
    {"write-into-rounding",
     BY("writeIntoRounding") "wrote at offset 1000 of allocation 0x[0-9a-f]+[08] \\(cudaMalloc of 1000 "
                             "bytes\\), "
                             "past its end" INSTRUCTION "\n",
     "cudaErrorIllegalAddress", "", ""},
    {"read-into-rounding",
     BY("readIntoRounding") "read at offset 1000 of allocation 0x[0-9a-f]+[08] \\(cudaMalloc of 1000 "
                            "bytes\\), "
                            "past its end" INSTRUCTION "\n",
     "cudaErrorIllegalAddress", "", ""},
    {"read-last-int", "", "cudaSuccess", "", ""},
    {"read-past-rounding",
     BY("readPastRounding") "read at offset 1024 of allocation 0x[0-9a-f]+00 \\(cudaMalloc of 1024 bytes\\), "
                            "past its end" INSTRUCTION "\n",
     "cudaErrorIllegalAddress", "", "", true},
    {"write-managed-byte",
     BY("writeManagedByte") "wrote at offset 100 of allocation 0x[0-9a-f]+[048c] \\(cudaMallocManaged of 100 "
                            "bytes\\), past its end" INSTRUCTION "\n",
     "cudaErrorIllegalAddress", "", ""},
    {"read-past-last-row",
     BY("readPastLastRow") "read at offset 2048 of allocation 0x[0-9a-f]+00 \\(cudaMallocPitch of 2048 "
                           "bytes\\), "
                           "past its end" INSTRUCTION "\n",
     "cudaErrorIllegalAddress", "", "", true},
    // Host code, reported when the allocation is freed.
    {"host-writes-managed-byte",
     "cpudevice: CPUDEVICE_CHECK: host code wrote at offset 100 of allocation 0x[0-9a-f]+[048c] "
     "\\(cudaMallocManaged of 100 bytes\\), past its end" INSTRUCTION "\n",
     "cudaErrorIllegalAddress", "", ""},
    {"host-reads-past-managed",
     "cpudevice: CPUDEVICE_CHECK: host code read at offset 256 of allocation 0x[0-9a-f]+00 "
     "\\(cudaMallocManaged of 256 bytes\\), past its end" INSTRUCTION "\n",
     "cudaErrorIllegalAddress", "", "", true},
    {"read-after-free",
     BY("readFreed") "read at 0x[0-9a-f]+00, in no live allocation \\(freed memory, or beyond every "
                     "allocation\\)" INSTRUCTION "\n",
     "cudaErrorIllegalAddress", "", "", true},
    // A host array handed to a kernel: no launch is refused for what its
    // pointers point into, and guard pages do not see the kernel reach
    // host memory (a checking build's checks of each access do,
    // access_check_test.cpp).
    {"host-pointer", "", "cudaSuccess", "", ""},
    // initcheck: a kernel reads device memory nothing wrote; what a copy, a
    // memset or an earlier kernel wrote is fine.
    {"read-unwritten",
     BY("readInput") "read at offset 0 of allocation 0x[0-9a-f]+00 \\(cudaMalloc of 256 bytes\\), bytes "
                     "nothing "
                     "had written" INSTRUCTION "\n",
     "cudaSuccess", "", ""},
    {"read-copied", "", "cudaSuccess", "", ""},
    {"read-memset", "", "cudaSuccess", "", ""},
    {"read-kernel-written", "", "cudaSuccess", "", ""},
    // Each worker's first block alone reads a fresh tile without the
    // pattern; later ones read what the block before left.
    {"missing-barrier", "", "cudaSuccess", "8 of 8 blocks wrong", "1 of 8 blocks wrong"},
    {"unwritten-shared", "", "cudaSuccess", "unwritten slot holds -1", "unwritten slot holds 0"},
    {"return-before-barrier",
     "cpudevice: CPUDEVICE_CHECK: kernel returnBeforeBarrier: __syncthreads\\(\\) at line 69 reached by 56 "
     "of "
     "the 64 threads of block \\([0-9]+,0,0\\); the others had returned\n",
     "cudaErrorLaunchFailure", "", ""},
    // Each launch fails; the kernel is reported once.
    {"return-before-barrier-twice",
     "cpudevice: CPUDEVICE_CHECK: kernel returnBeforeBarrier: __syncthreads\\(\\) at line 69 reached by 56 "
     "of "
     "the 64 threads of block \\([0-9]+,0,0\\); the others had returned\n",
     "cudaErrorLaunchFailure", "first synchronize cudaErrorLaunchFailure", "first synchronize cudaSuccess"},
    {"barrier-under-condition",
     "cpudevice: CPUDEVICE_CHECK: kernel barrierUnderCondition: __syncthreads\\(\\) at line 79 reached by 56 "
     "of the 64 threads of block \\([0-9]+,0,0\\); the others had returned\n",
     "cudaErrorLaunchFailure", "", ""},
    {"barriers-in-branches",
     "cpudevice: CPUDEVICE_CHECK: kernel barriersInBranches: threads of block \\([0-9]+,0,0\\) waited "
     "together at "
     "__syncthreads\\(\\) at line 91 and at line 94, different barriers\n",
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
    EXPECT_EQ(r.status, *c.finding == '\0' ? 0 : check_failed_status) << c.name << "\n" << r.err;
    // A kernel that has already failed by the time the launch's error is
    // asked for has lost the context: the launch then reports that too.
    const std::string sync = std::string("\nsynchronize ") + c.sync_error + "\n";
    EXPECT_TRUE(r.out.find("launch cudaSuccess" + sync) != std::string::npos ||
                r.out.find(std::string("launch ") + c.sync_error + sync) != std::string::npos)
        << c.name << "\n"
        << r.out;
    EXPECT_NE(r.out.find(std::string(c.sync_error) == "cudaSuccess" ? "freed\n" : "reset\n"),
              std::string::npos)
        << c.name << "\n"
        << r.out;
    EXPECT_NE(r.out.find(c.out_checking), std::string::npos) << c.name << "\n" << r.out;
    if (*c.finding == '\0') {
      EXPECT_EQ(r.err, "") << c.name;
      continue;
    }
    // One line, once: a kernel's every block reaching the barrier is still
    // one finding; then the summary.
    std::smatch end;
    ASSERT_TRUE(std::regex_search(r.err, end, summary)) << c.name << "\n" << r.err;
    EXPECT_TRUE(std::regex_match(r.err.substr(0, end.position(0)), std::regex(c.finding))) << c.name << "\n"
                                                                                           << r.err;
  }
}

TEST(Check, TheSameRunsPassInSilenceWithTheModeOff) {
  REQUIRE_CPU_DEVICE();
  for (const char* setting : {"", "0"}) {
    for (const Case& c : cases) {
      if (c.seen_by_address_sanitizer && address_sanitizer) continue;
      if (thread_sanitizer && std::string(c.name) == "read-after-free") continue;
      std::vector<std::pair<std::string, std::string>> env = {one_worker};
      if (*setting != '\0') env.emplace_back("CPUDEVICE_CHECK", setting);
      const auto r = run("cpudevice_check_probe", {.args = {c.name}, .env = env});
      EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
      EXPECT_EQ(r.err, "") << c.name;
      EXPECT_NE(r.out.find(std::string("launch cudaSuccess\nsynchronize ") + c.sync_error_plain + "\n"),
                std::string::npos)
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

namespace {

// apicheck: a runtime call that fails for a reason of its own is one
// finding, with the call and its line, once however deep the CPU device's
// own calls under it go; answers and a kernel's fault are not.
TEST(Check, EachFailingCallIsFoundOnceWithItsLine) {
  REQUIRE_CPU_DEVICE();
  struct ApiCase {
    const char* name;
    const char* finding;  // "" when nothing is reported
    const char* out;
  };
  const ApiCase api_cases[] = {
      {"double-free",
       "cpudevice: CPUDEVICE_CHECK: API error: cudaFree\\(devPtr=0x[0-9a-f]+\\) -> cudaErrorInvalidValue, "
       "called at "
       "[^ ]*api_errors_probe.cu:23\n",
       "cudaErrorInvalidValue\n"},
      {"bad-launch",
       "cpudevice: CPUDEVICE_CHECK: API error: launch\\(kernel=spin, grid=\\(1,1,1\\), block=\\(2048,1,1\\), "
       "[^\n]*\\) -> cudaErrorInvalidConfiguration, called at [^ ]*api_errors_probe.cu:27\n",
       "cudaErrorInvalidConfiguration\n"},
      {"answers", "", "cudaErrorNotReady\ncudaSuccess\n"},
  };
  for (const ApiCase& c : api_cases) {
    const auto r = run("cpudevice_api_errors_probe", {.args = {c.name}, .env = {{"CPUDEVICE_CHECK", "1"}}});
    EXPECT_EQ(r.out, c.out) << c.name;
    if (*c.finding == '\0') {
      EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
      EXPECT_EQ(r.err, "") << c.name;
      continue;
    }
    EXPECT_EQ(r.status, check_failed_status) << c.name << "\n" << r.err;
    std::smatch end;
    ASSERT_TRUE(std::regex_search(r.err, end, summary)) << c.name << "\n" << r.err;
    EXPECT_TRUE(std::regex_match(r.err.substr(0, end.position(0)), std::regex(c.finding))) << c.name << "\n"
                                                                                           << r.err;
    // Only the checks named: without apicheck the same run passes in silence.
    const auto quiet = run("cpudevice_api_errors_probe",
                           {.args = {c.name}, .env = {{"CPUDEVICE_CHECK", "memcheck,synccheck"}}});
    EXPECT_EQ(quiet.status, 0) << c.name << "\n" << quiet.err;
    EXPECT_EQ(quiet.err, "") << c.name;
  }
  // A kernel's fault is one finding, memcheck's: the synchronisation and
  // the calls that return it afterwards add none.
  const auto fault =
      run("cpudevice_api_errors_probe", {.args = {"kernel-fault"}, .env = {{"CPUDEVICE_CHECK", "1"}}});
  EXPECT_EQ(fault.out, "cudaErrorIllegalAddress\ncudaErrorIllegalAddress\n");
  EXPECT_EQ(fault.err.find("API error"), std::string::npos) << fault.err;
  EXPECT_NE(fault.err.find("1 error found"), std::string::npos) << fault.err;
}

}  // namespace
