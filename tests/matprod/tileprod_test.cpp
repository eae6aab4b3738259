// tileprod as a user runs it: the output shape, the same verdict on every
// run, and the failure paths reached through the CPU device's settings.
#include <gtest/gtest.h>

#include <regex>

#include "program.h"

namespace {

using cudalab::test::run;

const std::regex kGflopsLine(R"(CUDA Gflops = (\d+\.\d{4}|inf) , Time = \d+\.\d{5} s dim=512\n)");

TEST(Tileprod, PrintsGflopsThenTheSameVerdictOnEveryRun) {
  REQUIRE_DEVICE();
  for (int pass = 0; pass < 2; ++pass) {
    const auto r = run("tileprod", {.args = {"ignored"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto end = r.out.find('\n') + 1;
    EXPECT_TRUE(std::regex_match(r.out.substr(0, end), kGflopsLine)) << r.out;
    EXPECT_EQ(r.out.substr(end), "\nTEST PASSED\n") << "pass " << pass;
  }
}

TEST(Tileprod, CorruptedElementsOfTheProductAreCounted) {
  REQUIRE_CPU_DEVICE();
  // The copy back is the run's first transfer into host memory. Bit 30 of an
  // element near 128 turns it into a tiny number: here the first element, the
  // first of row 2 and the last.
  const auto r = run("tileprod", {.env = {{"CPUDEVICE_CORRUPT", "1@0,1@4096,1@1048572"}}});
  EXPECT_EQ(r.status, 0);
  const auto end = r.out.find('\n') + 1;
  EXPECT_TRUE(std::regex_match(r.out.substr(0, end), kGflopsLine)) << r.out;
  EXPECT_EQ(r.out.substr(end), "\n\nTEST FAILED: number of errors:  3\n");
}

struct Failure {
  const char* rule;
  const char* message;
};

// Each rule stops the run with status 1, the operation and the runtime's text
// on standard error and no verdict; standard output holds the Gflops line or
// nothing.
void expectStops(const Failure& c, bool gflopsLinePrinted) {
  const auto r = run("tileprod", {.env = {{"CPUDEVICE_FAIL", c.rule}}});
  EXPECT_EQ(r.status, 1) << c.rule;
  EXPECT_EQ(r.err, std::string("tileprod: ") + c.message + "\n") << c.rule;
  if (gflopsLinePrinted)
    EXPECT_TRUE(std::regex_match(r.out, kGflopsLine)) << c.rule << "\n" << r.out;
  else
    EXPECT_EQ(r.out, "") << c.rule;
}

TEST(Tileprod, RuntimeFailuresUpToTheTimingStopBeforeAnyOutput) {
  REQUIRE_CPU_DEVICE();
  const Failure cases[] = {
      {"cudaMalloc#1", "cudaMalloc of A failed: out of memory"},
      {"cudaMalloc#3", "cudaMalloc of C failed: out of memory"},
      {"cudaMemcpy#2", "cudaMemcpy of B failed: invalid argument"},
      // The untimed launch is refused: its error is still there after the timed one.
      {"launch#1", "MatMulKernel launch failed: invalid configuration argument"},
      // The timed kernel fails as it runs: the wait for the stop event says so.
      {"kernel#2", "cudaEventSynchronize failed: unspecified launch failure"},
      {"cudaEventElapsedTime", "cudaEventElapsedTime failed: invalid resource handle"},
  };
  for (const Failure& c : cases) expectStops(c, false);
}

TEST(Tileprod, RuntimeFailuresAfterTheGflopsLineStopBeforeTheVerdict) {
  REQUIRE_CPU_DEVICE();
  const Failure cases[] = {
      {"cudaMemcpy#3", "cudaMemcpy of C failed: invalid argument"},  // the copy back
      {"cudaDeviceReset", "cudaDeviceReset failed: unknown error"},
  };
  for (const Failure& c : cases) expectStops(c, true);
}

TEST(Tileprod, WithoutAGpuTheRealRuntimesErrorEndsTheRun) {
  REQUIRE_GPU_BUILD_WITHOUT_GPU();
  const auto r = run("tileprod");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_search(r.err, std::regex("^tileprod: cudaMalloc of A failed: .+\n$"))) << r.err;
}

}  // namespace
