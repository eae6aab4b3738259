// denseprod_cm as a user runs it: the report lines of a passing run, wrong
// elements and the wait after each, a failing kernel, failing runtime calls.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "program.h"

namespace {

using cudalab::test::lines;
using cudalab::test::run;

// Text right-aligned in a field of the given width.
std::string field(const std::string& text, std::size_t width) {
  return std::string(width - text.size(), ' ') + text;
}

const std::string kGridLine =
    " Gridsize :  "
    " " +
    field("32", 12) +
    " "
    " x "
    " " +
    field("32", 12);
// A positive real in its 15 columns, fixed or scientific (the exact layout is
// the line writer's test).
const std::string kReal = R"(( +\d+\.\d*    | +\d\.\d{7}E[-+]\d\d| +Infinity))";

void expectTimingLines(const std::string& time, const std::string& mflops) {
  EXPECT_TRUE(std::regex_match(time, std::regex(" CUDA Event elapsed time:  " + kReal))) << time;
  EXPECT_EQ(time.size(), 43u) << time;
  EXPECT_TRUE(std::regex_match(mflops, std::regex(" CUDA Mflops:  " + kReal))) << mflops;
  EXPECT_EQ(mflops.size(), 31u) << mflops;
}

TEST(DenseprodCm, PassingRunPrintsGridTimeMflopsAndVerdict) {
  REQUIRE_DEVICE();
  const auto r = run("denseprod_cm", {.close_stdin = true});  // a passing run reads no input
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[0], kGridLine);
  expectTimingLines(out[1], out[2]);
  EXPECT_EQ(out[3], " Test passed");
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(DenseprodCm, AWrongElementIsReportedAndWaitsForALine) {
  REQUIRE_CPU_DEVICE();
  // Bit 30 of element (3, 2) of the product copied back: 1575424 becomes tiny.
  const std::string elementLine = " " + field("3", 12) + " " + field("2", 12) + " " +
                                  field("4.6297550E-33", 15) + " " + field("1575424.", 11) + "    ";
  struct Case {
    const char* input;
    int status;
    std::string lastLine, err;
  };
  const Case cases[] = {
      {"\n", 0,
       " Errori cnt_err :  "
       " " +
           field("1", 12),
       ""},
      {"no line feed", 0,
       " Errori cnt_err :  "
       " " +
           field("1", 12),
       ""},
      {"", 3, elementLine, "denseprod_cm: end of input while waiting for Enter after element (3, 2)\n"},
  };
  for (const Case& c : cases) {
    const auto r = run("denseprod_cm", {.env = {{"CPUDEVICE_CORRUPT", "1@4104"}}, .input = c.input});
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_EQ(r.err, c.err) << c.input;
    const auto out = lines(r.out);
    ASSERT_GE(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0], kGridLine);
    expectTimingLines(out[1], out[2]);
    // Only the wrong element is reported, however many follow it.
    EXPECT_EQ(out[3], elementLine) << c.input;
    EXPECT_EQ(out.back(), c.lastLine) << c.input;
    EXPECT_EQ(out.size(), c.status == 0 ? 5u : 4u) << r.out;
  }
}

TEST(DenseprodCm, AFailingKernelIsReportedAndTheRunGoesOn) {
  REQUIRE_CPU_DEVICE();
  // The failure loses the device's context, and the product with it: the
  // program resets the device and its copy of the product keeps what it
  // held, so element (1, 1) is reported; with no input the run then ends at
  // the wait.
  const auto r = run("denseprod_cm", {.env = {{"CPUDEVICE_FAIL", "kernel"}}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "denseprod_cm: end of input while waiting for Enter after element (1, 1)\n");
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_EQ(out[0], kGridLine);
  EXPECT_EQ(out[1], " Cuda Error in Kernel MatrixMulKernel: ");
  EXPECT_EQ(out[2], " unspecified launch failure" + std::string(128 - 26, ' '));
  expectTimingLines(out[3], out[4]);
  // i, j, whatever the program's copy held, the host's 525824 in its 15 columns.
  const std::string element = " " + field("1", 12) + " " + field("1", 12) + " .{15}    525824\\.0    ";
  EXPECT_TRUE(std::regex_match(out[5], std::regex(element))) << out[5];
}

TEST(DenseprodCm, FailingRuntimeCallsStopWithTheirCodeAndText) {
  REQUIRE_CPU_DEVICE();
  struct Case {
    const char* rule;
    std::size_t lines;  // report lines printed before the failure
    const char* err;
  };
  const Case cases[] = {
      {"cudaMalloc#2", 0, "denseprod_cm: cudaMalloc of b failed: runtime error 2: out of memory\n"},
      {"cudaMemcpy#1", 0,
       "denseprod_cm: cudaMemcpy of a to the device failed: runtime error 1: invalid argument\n"},
      {"launch", 1,
       "denseprod_cm: launch of mmul_global_kernel failed: runtime error 9: invalid configuration "
       "argument\n"},
      {"cudaMemcpy#3", 3,
       "denseprod_cm: cudaMemcpy of the product to the host failed: runtime error 1: invalid argument\n"},
  };
  for (const Case& c : cases) {
    const auto r = run("denseprod_cm", {.env = {{"CPUDEVICE_FAIL", c.rule}}});
    EXPECT_EQ(r.status, 1) << c.rule;
    EXPECT_EQ(r.err, c.err) << c.rule;
    EXPECT_EQ(lines(r.out).size(), c.lines) << c.rule << "\n" << r.out;
    EXPECT_EQ(r.out.find("Test passed"), std::string::npos) << c.rule;
  }
}

TEST(DenseprodCm, WithoutAGpuTheFirstDeviceAllocationEndsTheRun) {
  REQUIRE_GPU_BUILD_WITHOUT_GPU();
  const auto r = run("denseprod_cm");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::regex diagnostic("denseprod_cm: cudaMalloc of a failed: runtime error \\d+: .+\n");
  EXPECT_TRUE(std::regex_match(r.err, diagnostic)) << r.err;
}

}  // namespace
