// dartboard as a user runs it: the two lines, what the estimates may be, and
// the failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "program.h"

namespace {

using cudalab::test::run;

constexpr int kPoints = 20480;
constexpr double kPointWeight = 4.0 / kPoints;  // what one point inside adds to an estimate

struct Estimates {
  std::string gpu, cpu;  // as printed
};

// Runs dartboard; checks the run succeeded with exactly the two lines.
Estimates estimates(const cudalab::test::Run& how = {}) {
  const auto r = run("dartboard", how);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::smatch m;
  const std::regex shape("GPU pi=(\\d\\.\\d{6})\nCPU pi=(\\d\\.\\d{6})\n");
  EXPECT_TRUE(std::regex_match(r.out, m, shape)) << r.out;
  if (m.empty()) return {};
  return {m[1], m[2]};
}

std::string printed(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

TEST(Dartboard, PrintsTwoEstimatesOfPiThatCountTheSamePoints) {
  REQUIRE_DEVICE();
  const Estimates e = estimates();
  ASSERT_FALSE(e.cpu.empty());

  // The host estimate is a count of points times 4/20480, rounded to a float.
  const int count = static_cast<int>(std::lround(std::stod(e.cpu) / kPointWeight));
  EXPECT_EQ(e.cpu, printed(static_cast<float>(count * 4.0 / kPoints)));
  EXPECT_NEAR(std::stod(e.cpu), M_PI, 0.05);

  // The device estimate is a float sum of 80 block terms: 79 additions below
  // 4, each off by at most 2^-23, and a fused x*x + y*y may move a point
  // lying within a few 2^-24 of the circle to the other side. With 20480
  // points the chance of even one such point is about 1e-3, so one is allowed.
  const double bound = kPointWeight + 79 * std::ldexp(1.0, -23) + 1e-6;  // and the printing's rounding
  EXPECT_NEAR(std::stod(e.gpu), std::stod(e.cpu), bound) << e.gpu << " " << e.cpu;
}

TEST(Dartboard, TheSeedFixesThePointsAndTheLibrarysNumbersGiveThisCount) {
  REQUIRE_DEVICE();
  // 16037 of cuRAND's XORWOW points for seed 1234 lie inside the circle.
  EXPECT_EQ(estimates().cpu, "3.132226");
  std::vector<std::pair<std::string, std::string>> other;
  if (cudalab::test::cpu_device_build())
    other = {{"CPUDEVICE_THREADS", "1"}, {"CPUDEVICE_SCHEDULE", "reverse"}};
  EXPECT_EQ(estimates({.env = other}).cpu, "3.132226");
}

TEST(Dartboard, AFailingStepStopsTheRunWithItsOperationAndStatus) {
  REQUIRE_CPU_DEVICE();
  struct Case {
    const char* rule;
    const char* message;
    bool printed;  // the two lines come before the step
  };
  const Case cases[] = {
      {"cudaMalloc#3", "cudaMalloc failed: out of memory", false},
      {"curandCreateGenerator", "curandCreateGenerator failed: cuRAND status 102", false},
      {"curandSetPseudoRandomGeneratorSeed", "curandSetPseudoRandomGeneratorSeed failed: cuRAND status 101",
       false},
      {"curandGenerateUniform#2", "curandGenerateUniform failed: cuRAND status 201", false},
      {"cudaMemcpy#3", "cudaMemcpy failed: invalid argument", false},
      {"launch", "piEstimateGPU launch failed: invalid configuration argument", false},
      {"kernel", "piEstimateGPU or the copy of its result failed: unspecified launch failure", false},
      {"curandDestroyGenerator", "curandDestroyGenerator failed: cuRAND status 101", true},
      {"cudaFree#2", "cudaFree failed: invalid argument", true},
  };
  for (const Case& c : cases) {
    const auto r = run("dartboard", {.env = {{"CPUDEVICE_FAIL", c.rule}}});
    EXPECT_EQ(r.status, 1) << c.rule;
    EXPECT_EQ(r.err, std::string("dartboard: ") + c.message + "\n") << c.rule;
    EXPECT_EQ(r.out.find("pi=") != std::string::npos, c.printed) << c.rule << "\n" << r.out;
  }
}

TEST(Dartboard, WithoutAGpuTheRealRuntimesErrorEndsTheRun) {
  REQUIRE_GPU_BUILD_WITHOUT_GPU();
  const auto r = run("dartboard");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("dartboard: cudaMalloc failed: ", 0), 0u) << r.err;
}

}  // namespace
