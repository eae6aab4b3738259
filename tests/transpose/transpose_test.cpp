// transpose as a user runs it: the report, a wrong element of one kernel,
// failing runtime calls and host allocations, and the size check with its
// command-line flag and exit prompt (through transpose_probe, a test build
// of the same source).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "program.h"

namespace {

using cudalab::test::run;

const char* const kLabels[] = {"simple copy       ", "naive             ", "coalesced         ",
                               "optimized         "};

// The header, as a regular expression.
const std::string kHeader =
    R"(\nMatrix size: 448x448 \(14x14 tiles\), tile size: 32x32, block size: 32x32\n\n)";

// The result line of one kernel, as a regular expression.
std::string resultLine(const std::string& label) {
  return "transpose-Inner-" + label +
         R"(, Throughput = ( *\d+\.\d{4}| +inf) GB/s, Time = \d+\.\d{5} s, Size = 200704 fp32 elements\n)";
}

// A whole run of transpose.
cudalab::test::Result wholeRun(const std::vector<std::pair<std::string, std::string>>& env,
                               const std::vector<std::string>& args = {}) {
  return run("transpose", {.args = args, .env = env});
}

// The number of the first line of transpose.cu that contains `text`.
int sourceLine(const std::string& text) {
  std::ifstream in(TRANSPOSE_SOURCE);
  std::string line;
  for (int n = 1; std::getline(in, line); n++)
    if (line.find(text) != std::string::npos) return n;
  ADD_FAILURE() << "no line of transpose.cu holds " << text;
  return 0;
}

// The message of a failed checked call on line `line` of transpose.cu.
std::regex safeCallMessage(int line) {
  return std::regex("[^\n]*transpose\\.cu\\(" + std::to_string(line) +
                    "\\) : cudaSafeCall\\(\\) Runtime API error \\d+: [^\n]+\\.\n");
}

TEST(Transpose, APassingRunPrintsTheHeaderFourResultLinesAndPassed) {
  REQUIRE_DEVICE();
  std::string expected = kHeader;
  for (const char* label : kLabels) expected += resultLine(label);
  expected += "\nPASSED\n\n";
  // Arguments change nothing on this path, a plain word included.
  const auto r = wholeRun({}, {"plainword", "-noprompt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << r.out;
}

TEST(Transpose, AWrongElementFailsOnlyItsKernelAndTheRunEndsWithStatusZero) {
  REQUIRE_CPU_DEVICE();
  // The copy back of kernel k is the k-th transfer into host memory: bit 30
  // of one element of copy's result and of coalesced's changes its value.
  const auto r = wholeRun({{"CPUDEVICE_CORRUPT", "1@4,3@40000"}});
  std::string expected = kHeader;
  for (int k = 1; k <= 4; k++) {
    if (k == 1 || k == 3)
      expected += std::string("\\*\\*\\* ") + kLabels[k - 1] + " kernel FAILED \\*\\*\\*\n";
    expected += resultLine(kLabels[k - 1]);
  }
  expected += "\nFAILED\n\n";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << r.out;
}

TEST(Transpose, AFailedRuntimeCallNamesItsLineAndEndsWithStatus255) {
  REQUIRE_CPU_DEVICE();
  struct Case {
    const char* rule;
    const char* call;  // the text of the failing call in transpose.cu
  };
  // All stop before the tiled kernels, which are slow on the CPU device.
  const Case cases[] = {
      {"cudaMalloc", "cudaMalloc((void**)&d_idata"},
      {"cudaMalloc#2", "cudaMalloc((void**)&d_odata"},
      {"cudaMemcpy", "cudaMemcpy(d_idata"},
      {"cudaMemcpy#3", "cudaMemcpy(h_odata"},  // the copy back of the second kernel
      {"cudaEventCreate#2", "cudaEventCreate(&stop)"},
      {"cudaEventRecord#2", "cudaEventRecord(stop"},
      {"cudaEventSynchronize", "cudaEventSynchronize(stop)"},
      {"cudaEventElapsedTime", "cudaEventElapsedTime("},
      // A kernel that fails is reported by the next checked call that waits for it.
      {"kernel", "cudaEventSynchronize(stop)"},
  };
  for (const Case& c : cases) {
    const auto r = run("transpose", {.env = {{"CPUDEVICE_FAIL", c.rule}}});
    EXPECT_EQ(r.status, 255) << c.rule;
    EXPECT_TRUE(std::regex_match(r.err, safeCallMessage(sourceLine(c.call)))) << c.rule << "\n" << r.err;
  }
  // Nothing is printed before the first allocation.
  EXPECT_EQ(run("transpose", {.env = {{"CPUDEVICE_FAIL", "cudaMalloc"}}}).out, "");
}

TEST(Transpose, AFailedHostAllocationStopsWithAMessageAndStatusOne) {
  const char* const names[] = {"host input", "host output", "host reference"};
  for (int n = 1; n <= 3; n++) {
    const auto r = run("transpose_probe", {.env = {{"TRANSPOSE_PROBE_FAIL_MALLOC", std::to_string(n)}}});
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_EQ(r.out, "") << n;
    EXPECT_EQ(r.err, std::string("transpose: malloc of 802816 bytes for the ") + names[n - 1] +
                         " failed: out of host memory\n");
  }
}

TEST(Transpose, TheSizeCheckRefusesPartTilesAndPromptsUnlessToldNoprompt) {
  const std::string refused =
      "\nMatrix size must be integral multiple of tile size\nExiting...\n\nFAILED\n\n";
  const std::string prompt = "\nPress ENTER to exit...\n";
  const std::string parseError = "Error when parsing command line argument string.\n";
  struct Case {
    std::vector<std::string> args;  // width, height, then the program's command line
    std::string out, err;
  };
  const Case cases[] = {
      {{"448", "448", "plainword"}, "size accepted\n", ""},
      {{"64", "32"}, "size accepted\n", ""},
      {{"100", "448"}, refused + prompt, ""},
      {{"448", "100"}, refused + prompt, ""},
      {{"100", "448", "-noprompt"}, refused, ""},
      {{"100", "448", "--noprompt"}, refused, ""},
      {{"100", "448", "--noprompt=1"}, refused, ""},
      {{"100", "448", "-x", "-noprompt=0"}, refused, ""},
      {{"100", "448", "---noprompt"}, refused + prompt, ""},
      {{"100", "448", "-noprompts", "-other"}, refused + prompt, ""},
      {{"100", "448", "plainword"}, refused + prompt, parseError},
      {{"100", "448", "-noprompt", "noprompt"}, refused + prompt, parseError},
  };
  // Standard input holds nothing: the end of input ends the wait.
  for (const Case& c : cases) {
    const auto r = run("transpose_probe", {.args = c.args});
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
  const auto closed = run("transpose_probe", {.args = {"100", "448"}, .close_stdin = true});
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.out, refused + prompt);
}

TEST(Transpose, WithoutAGpuTheFirstAllocationEndsTheRunWithStatus255) {
  REQUIRE_GPU_BUILD_WITHOUT_GPU();
  const auto r = run("transpose");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, safeCallMessage(sourceLine("cudaMalloc((void**)&d_idata")))) << r.err;
}

}  // namespace
