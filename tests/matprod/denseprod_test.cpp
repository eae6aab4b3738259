// denseprod as a user runs it: output shapes, the verdict, the command-line
// errors, and the failure paths reached through the CPU device's settings.
#include <gtest/gtest.h>

#include <regex>

#include "program.h"

namespace {

using cudalab::test::run;

// The raw string leaves \d and \n to the regex engine. A rate of "inf" is accepted, as a division
// by an elapsed time of zero gives. The pattern stops before a line feed because what follows
// differs: a passing verdict starts with one, a failing element is printed straight after the
// number.
const std::string kTiming = R"(Kernel elapsed time \d+\.\d{6}s \nMflops: (\d+\.\d{6}|inf))";

TEST(Denseprod, PassingRunsPrintGridTimeMflopsAndVerdict) {
  REQUIRE_DEVICE();
  // The grid is the width divided by 32, rounded up: 32 gives 1, 33 gives 2, and 100 gives 4.
  const std::pair<const char*, int> widths[] = {{"1", 1},  {"4", 1},   {"32", 1},
                                                {"33", 2}, {"100", 4}, {"1024", 32}};
  for (auto [width, grid] : widths) {
    const auto r = run("denseprod", {.args = {width}});
    EXPECT_EQ(r.status, 0) << width << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("Gridsize: " + std::to_string(grid) + "\n" + kTiming + "\nTEST PASSED\n")))
        << width << "\n"
        << r.out;
  }
}

TEST(Denseprod, ExtraArgumentsAreIgnored) {
  REQUIRE_DEVICE();
  const auto r = run("denseprod", {.args = {"8", "junk", "-x"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("TEST PASSED"), std::string::npos);
}

// No device is required here: a bad width is expected to end the run before even the Gridsize line
// is printed.
TEST(Denseprod, CommandLineErrors) {
  const auto usage = run("denseprod");
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err, "Usage: " + cudalab::test::program_path("denseprod") + " Width\n");

  // Text that is not a number counts as 0. 23171 is the first width over the limit: 23170 squared
  // times 4 is 2147395600, below 2^31 = 2147483648, while 23171 gives 2147580964. The last width
  // still fits in an int, but its byte count, about 1.8e19, exceeds a signed 64-bit integer, so
  // the limit must hold without relying on that product.
  const std::pair<const char*, const char*> bad[] = {
      {"abc", "Error Width=0, must be > 0\n"},
      {"0", "Error Width=0, must be > 0\n"},
      {"-5", "Error Width=-5, must be > 0\n"},
      {"23171", "Error Width=23171, too large: Width*Width*4 bytes must stay below 2^31\n"},
      {"100000", "Error Width=100000, too large: Width*Width*4 bytes must stay below 2^31\n"},
      {"2121133171", "Error Width=2121133171, too large: Width*Width*4 bytes must stay below 2^31\n"},
  };
  for (auto [arg, message] : bad) {
    const auto r = run("denseprod", {.args = {arg}});
    EXPECT_EQ(r.status, 1) << arg;
    EXPECT_EQ(r.out, "") << arg;
    EXPECT_EQ(r.err, message) << arg;
  }
}

TEST(Denseprod, RuntimeFailuresStopWithTheRuntimesText) {
  REQUIRE_CPU_DEVICE();
  struct Case {
    const char* rule;
    const char* message;
  };
  const Case cases[] = {
      {"cudaMalloc#2", "out of memory\n"},
      {"cudaMemcpy#1", "invalid argument\n"},
      {"cudaMemcpy#3", "invalid argument\n"},  // the copy back
      {"launch", "invalid configuration argument\n"},
      {"kernel", "unspecified launch failure\n"},
  };
  for (const Case& c : cases) {
    const auto r = run("denseprod", {.args = {"4"}, .env = {{"CPUDEVICE_FAIL", c.rule}}});
    EXPECT_EQ(r.status, 1) << c.rule;
    EXPECT_EQ(r.err, c.message) << c.rule;
    // Only the verdict is ruled out, since the Gridsize line can already be on standard output
    // when the runtime fails.
    EXPECT_EQ(r.out.find("TEST"), std::string::npos) << c.rule << r.out;
  }
}

TEST(Denseprod, AWrongElementIsReportedAndTheRunStillEndsWithStatusZero) {
  REQUIRE_CPU_DEVICE();
  // Bit 30 of element (1, 1) of the product: 24 becomes a tiny number.
  const auto r = run("denseprod", {.args = {"4"}, .env = {{"CPUDEVICE_CORRUPT", "1@20"}}});
  EXPECT_EQ(r.status, 0);
  // Offset 20 is element 1 * 4 + 1 = 5 of the 4 by 4 product, at 4 bytes each. The reference value
  // stands left of "!=", the corrupted one right. A wrong product changes the verdict but not the
  // exit status, so a caller has to read the output.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("Gridsize: 1\n" + kTiming +
                                                 "failing x=1, y=1: 24.000000!=0.000000 \n"
                                                 "\n\nTEST FAILED: number of errors:  1\n")))
      << r.out;
}

TEST(Denseprod, WithoutAGpuTheRealRuntimesErrorEndsTheRun) {
  REQUIRE_GPU_BUILD_WITHOUT_GPU();
  const auto r = run("denseprod", {.args = {"4"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Gridsize: 1\n");
  // The text comes from the installed runtime and may vary, so it only has to be present.
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
