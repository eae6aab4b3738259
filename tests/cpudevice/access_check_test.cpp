// The checks of each access, in a checking build of the probe's kernels: each
// bug is one finding naming the kernel, the block and thread, the memory and
// the source line, and the process ends with status 86; an access a GPU
// fails fails the launch, while a read of unwritten bytes or a race leaves
// it as it is. The same kernel without the bug runs clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <regex>
#include <string>

#include "program.h"

namespace {

using cudalab::test::run;

struct Case {
  const char* name;
  // Regular expressions the finding's line matches, in order.
  const char* who;   // the kernel, its block and thread
  const char* what;  // the access and the memory
  const char* sync_error;
  std::vector<std::pair<std::string, std::string>> env = {};
};

// The line of the probe's source whose comment names the case ("finding:
// NAME, ..."), or the next one, for a comment on a line of its own.
int line_of(const std::string& name) {
  std::ifstream source(CHECK_PROBE_SOURCE);
  std::string text;
  const std::regex marker("finding: ([^(]*[^ (])");
  for (int line = 1; std::getline(source, text); ++line) {
    std::smatch m;
    if (!std::regex_search(text, m, marker)) continue;
    const std::string names = ", " + m[1].str() + ",";
    if (names.find(", " + name + ",") != std::string::npos)
      return line + (text.find("(the next line)") != std::string::npos);
  }
  return 0;
}

#define BLOCK0 " block \\(0,0,0\\) "
#define ALLOCATION "allocation 0x[0-9a-f]+ \\("

const std::pair<std::string, std::string> two_devices{"CPUDEVICE_DEVICES", "A;B"};

const Case cases[] = {
    {"before-start", "kernel writeAt" BLOCK0 "thread \\(0,0,0\\)",
     "wrote 4 bytes at offset -4 of " ALLOCATION "cudaMalloc of 1000 bytes\\), before its start",
     "cudaErrorIllegalAddress"},
    {"past-end", "kernel readAt" BLOCK0 "thread \\(0,0,0\\)",
     "read 4 bytes at offset 1000 of " ALLOCATION "cudaMalloc of 1000 bytes\\), past its end",
     "cudaErrorIllegalAddress"},
    {"freed", "kernel readAt" BLOCK0 "thread \\(0,0,0\\)",
     "read 4 bytes at offset 0 of " ALLOCATION "cudaMalloc of 1024 bytes\\), freed",
     "cudaErrorIllegalAddress"},
    {"shared-past-end", "kernel shiftedTile" BLOCK0 "thread \\(63,0,0\\)",
     "wrote 4 bytes at offset 256 of the block's shared memory \\(256 bytes\\), past its end",
     "cudaErrorIllegalAddress"},
    {"device-variable-past-end", "kernel readTable" BLOCK0 "thread \\(0,0,0\\)",
     "read 4 bytes at offset 32 of device variable 0x[0-9a-f]+ \\(32 bytes\\), past its end",
     "cudaErrorIllegalAddress"},
    {"host-pointer-in-struct", "kernel readThrough" BLOCK0 "thread \\(0,0,0\\)",
     "read 4 bytes at 0x[0-9a-f]+, host memory that is neither page-locked nor mapped \\(or no memory at "
     "all\\)",
     "cudaErrorIllegalAddress"},
    {"read-past-memset", "kernel readAt" BLOCK0 "thread \\(0,0,0\\)",
     "read 4 bytes at offset 3000 of " ALLOCATION "cudaMalloc of 4096 bytes\\), bytes nothing had written",
     "cudaSuccess"},
    {"dynamic-shared-past-end", "kernel writeDynamicShared" BLOCK0 "thread \\(0,0,0\\)",
     "wrote 1 byte at offset 100 of the block's shared memory \\(100 bytes\\), past its end",
     "cudaErrorIllegalAddress"},
    {"read-unwritten", "kernel readInput" BLOCK0 "thread \\(0,0,0\\)",
     "read 4 bytes at offset 0 of " ALLOCATION "cudaMalloc of 256 bytes\\), bytes nothing had written",
     "cudaSuccess"},
    {"uninitialised-managed", "kernel readThrough" BLOCK0 "thread \\(0,0,0\\)",
     "read 4 bytes at offset 0 of " ALLOCATION "cudaMallocManaged of 256 bytes\\), bytes nothing had written",
     "cudaSuccess"},
    {"peer-without-access",
     "kernel readThrough" BLOCK0 "thread \\(0,0,0\\)",
     "read 4 bytes at offset 0 of " ALLOCATION "cudaMalloc of 256 bytes\\), memory of device 0 that device 1 "
     "has no peer access to",
     "cudaErrorIllegalAddress",
     {two_devices}},
    {"race-read-after-write", "kernel shiftLeft block \\([0-9],0,0\\) thread \\(63,0,0\\)",
     "read 4 bytes at offset 0 of the block's shared memory, which thread \\(0,0,0\\) wrote with no barrier "
     "between \\(read-after-write hazard\\)",
     "cudaSuccess"},
    {"race-write-after-read", "kernel readThenOverwrite" BLOCK0 "thread \\(1,0,0\\)",
     "wrote 4 bytes at offset 4 of the block's shared memory, which thread \\(0,0,0\\) read with no barrier "
     "between \\(write-after-read hazard\\)",
     "cudaSuccess"},
    {"race-without-syncwarp", "kernel shiftInWarp" BLOCK0 "thread \\(0,0,0\\)",
     "read 4 bytes at offset 4 of the block's shared memory, which thread \\(1,0,0\\) wrote with no barrier "
     "between \\(read-after-write hazard\\)",
     "cudaSuccess"},
};

const std::regex summary(
    "cpudevice: CPUDEVICE_CHECK: [0-9]+ errors? found; the process exits with status 86\n$");

TEST(AccessCheck, EachBugIsOneFindingAtItsLineAndTheKernelWithoutItRunsClean) {
  REQUIRE_CPU_DEVICE();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP()
      << "a whole-build sanitizer owns the instrumentation's calls: checking builds are not instrumented";
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int line = line_of(c.name);
    ASSERT_NE(line, 0) << "no line of the probe names the case";
    const auto bug = run("cpudevice_checked_probe", {.args = {c.name}, .env = c.env});
    EXPECT_EQ(bug.status, 86) << bug.err;
    EXPECT_NE(bug.out.find(std::string("synchronize ") + c.sync_error + "\n"), std::string::npos) << bug.out;
    std::smatch end;
    ASSERT_TRUE(std::regex_search(bug.err, end, summary)) << bug.err;
    // A race has two sides: the threads that run first may be found at the
    // other access of the pair, on a line of its own.
    const std::regex expected(std::string("cpudevice: CPUDEVICE_CHECK: ") + c.who + " " + c.what +
                              ", at [^ ]*check_probe\\.cu:" + std::to_string(line));
    bool found = false;
    std::istringstream lines(bug.err);
    for (std::string text; std::getline(lines, text);) found |= std::regex_match(text, expected);
    EXPECT_TRUE(found) << bug.err;

    const auto clean =
        run("cpudevice_checked_probe", {.args = {std::string(c.name) + ":clean"}, .env = c.env});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    EXPECT_NE(clean.out.find("synchronize cudaSuccess\n"), std::string::npos) << clean.out;
    EXPECT_NE(clean.out.find("freed\n"), std::string::npos) << clean.out;
  }
}

// Atomics on shared memory, CUDA's and the scoped ones, are no race however
// the block's threads interleave them.
TEST(AccessCheck, AtomicsOnSharedMemoryAreNoRace) {
  REQUIRE_CPU_DEVICE();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "checking builds are not instrumented under a whole-build sanitizer";
#endif
  const auto r = run("cpudevice_checked_probe", {.args = {"shared-atomics"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("synchronize cudaSuccess\n"), std::string::npos) << r.out;
}

// A finding names each instruction once, however many threads make it.
TEST(AccessCheck, RepeatsOfOneInstructionAreOneFinding) {
  REQUIRE_CPU_DEVICE();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "checking builds are not instrumented under a whole-build sanitizer";
#endif
  // Every thread of the block reads unwritten memory.
  const auto r = run("cpudevice_checked_probe", {.args = {"read-unwritten"}});
  EXPECT_EQ(r.status, 86);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}

}  // namespace
