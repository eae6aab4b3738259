// Every program's passing run under other orders of the threads of a block
// and of the blocks of a grid, and under the checking mode (set at run time,
// or built in by cpudevice-cc --check), gives what the forward order gives;
// a kernel with a missing barrier does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "listed_programs.h"
#include "program.h"

namespace {

using cudalab::test::run;

struct Program {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // besides the schedule
};

// Each program with its normal command line (denseprod on a smaller width:
// 4 x 4 blocks); standard input is at its end.
std::vector<Program> programs() {
  std::vector<Program> out;
  for (const auto& listed : cudalab::test::listed_programs()) {
    Program p{listed.name, listed.args, {}};
    if (p.name == "denseprod") p.args = {"100"};
    if (p.name == "transpose") p.args = {"-noprompt"};
    if (!listed.devices.empty()) p.env.emplace_back("CPUDEVICE_DEVICES", listed.devices);
    out.push_back(p);
  }
  return out;
}

// Timings and rates differ from run to run; they are blanked.
std::string withoutTimings(const std::string& out) {
  static const std::regex timing(
      R"((elapsed time:?|Mflops:|Gflops =|Time =|Throughput =) +[-+.0-9A-Za-z]+|\d+\.\d+GB/s)");
  return std::regex_replace(out, timing, "$1 <t>");
}

// dartboard's device estimate is a float sum of one term per block, so its
// last digits follow the order of the blocks: it is compared within the
// rounding of 79 additions below 4 (and of the printing).
void expectSameEstimate(const std::string& forward, const std::string& other, const std::string& label) {
  static const std::regex gpu(R"(GPU pi=(\d\.\d{6})\n)");
  std::smatch f, o;
  ASSERT_TRUE(std::regex_search(forward, f, gpu)) << forward;
  ASSERT_TRUE(std::regex_search(other, o, gpu)) << label << "\n" << other;
  EXPECT_NEAR(std::stod(o[1]), std::stod(f[1]), 79 * 0x1p-23 + 1e-6) << label;
  EXPECT_EQ(std::regex_replace(other, gpu, ""), std::regex_replace(forward, gpu, "")) << label;
}

void expectAsForward(const std::vector<const char*>& schedules) {
  for (const Program& p : programs()) {
    auto env = p.env;
    env.emplace_back("CPUDEVICE_SCHEDULE", "forward");
    const auto forward = run(p.name, {.args = p.args, .env = env});
    ASSERT_EQ(forward.status, 0) << p.name << "\n" << forward.err;
    ASSERT_EQ(forward.err, "") << p.name;
    for (const char* schedule : schedules) {
      env.back().second = schedule;
      const auto r = run(p.name, {.args = p.args, .env = env});
      const std::string label = std::string(p.name) + " under " + schedule;
      EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
      EXPECT_EQ(r.signal, 0) << label;
      EXPECT_EQ(r.err, "") << label;
      if (p.name == "dartboard")
        expectSameEstimate(forward.out, r.out, label);
      else
        EXPECT_EQ(withoutTimings(r.out), withoutTimings(forward.out)) << label;
    }
  }
}

TEST(Schedules, EveryProgramGivesTheForwardResultInReverseOrder) {
  REQUIRE_CPU_DEVICE();
  expectAsForward({"reverse"});
}

TEST(Schedules, EveryProgramGivesTheForwardResultInRandomOrders) {
  REQUIRE_CPU_DEVICE();
  expectAsForward({"random:1", "random:20240607"});
}

// The checking mode (CPUDEVICE_CHECK=1) finds nothing in a correct program:
// each gives its forward result with nothing on standard error.
TEST(Schedules, EveryProgramPassesTheCheckingModeWithNoFindings) {
  REQUIRE_CPU_DEVICE();
  for (const Program& p : programs()) {
    auto env = p.env;
    const auto plain = run(p.name, {.args = p.args, .env = env});
    ASSERT_EQ(plain.status, 0) << p.name << "\n" << plain.err;
    env.emplace_back("CPUDEVICE_CHECK", "1");
    const auto checked = run(p.name, {.args = p.args, .env = env});
    EXPECT_EQ(checked.status, 0) << p.name << "\n" << checked.err;
    EXPECT_EQ(checked.signal, 0) << p.name;
    EXPECT_EQ(checked.err, "") << p.name;
    if (p.name == "dartboard")
      expectSameEstimate(plain.out, checked.out, p.name + " checked");
    else
      EXPECT_EQ(withoutTimings(checked.out), withoutTimings(plain.out)) << p.name << " checked";
  }
}

// The same through cpudevice-cc --check, which builds the mode into a
// program: each program of a single .cu file, built so, gives its result
// with no CPUDEVICE_CHECK set and nothing on standard error.
TEST(Schedules, EveryProgramBuiltWithCheckPassesWithNoFindings) {
  REQUIRE_CPU_DEVICE();
  namespace fs = std::filesystem;
  const fs::path out_dir = fs::path(cudalab::test::program_path("checked"));
  fs::create_directories(out_dir);
  std::vector<Program> built;
  std::vector<std::future<cudalab::test::Result>> builds;
  for (const Program& p : programs()) {
    std::string folder;
    for (const auto& listed : cudalab::test::listed_programs())
      if (listed.name == p.name) folder = listed.folder;
    const fs::path source = fs::path(COLLECTION_SOURCE_DIR) / folder / (p.name + ".cu");
    if (!fs::exists(source)) continue;  // several sources: the setting's runs above cover it
    built.push_back(p);
    builds.push_back(std::async(std::launch::async, [source, target = (out_dir / p.name).string()] {
      const std::string common = std::string(COLLECTION_SOURCE_DIR) + "/common";
      return run("cpudevice-cc",
                 {.args = {"--check", "-I", common, "-lcublas", "-lcurand", source.string(), "-o", target},
                  .timeout_seconds = 600});
    }));
  }
  ASSERT_GE(built.size(), 8u);
  for (std::size_t i = 0; i < built.size(); ++i) {
    const Program& p = built[i];
    const auto compiled = builds[i].get();
    ASSERT_EQ(compiled.status, 0) << p.name << "\n" << compiled.err;
    const auto plain = run(p.name, {.args = p.args, .env = p.env});
    ASSERT_EQ(plain.status, 0) << p.name << "\n" << plain.err;
    const auto checked = run("checked/" + p.name, {.args = p.args, .env = p.env});
    EXPECT_EQ(checked.status, 0) << p.name << "\n" << checked.err;
    EXPECT_EQ(checked.err, "") << p.name;
    if (p.name == "dartboard")
      expectSameEstimate(plain.out, checked.out, p.name + " built with --check");
    else
      EXPECT_EQ(withoutTimings(checked.out), withoutTimings(plain.out)) << p.name << " built with --check";
  }
}

TEST(Schedules, TheReverseOrderExposesAMissingBarrier) {
  REQUIRE_CPU_DEVICE();
  struct Case {
    const char* kernel;
    const char* schedule;
    const char* out;
  };
  const Case cases[] = {
      // In forward order each thread runs after its left neighbour has written.
      {"racy", "forward", "0 wrong\n"},
      // In reverse order every thread but the first reads its neighbour's
      // slot before the neighbour has written it.
      {"racy", "reverse", "255 wrong\n"},
      {"synced", "forward", "0 wrong\n"},
      {"synced", "reverse", "0 wrong\n"},
      {"synced", "random", "0 wrong\n"},
      {"synced", "random:7", "0 wrong\n"},
  };
  for (const Case& c : cases) {
    const auto r = run("schedule_probe", {.args = {c.kernel}, .env = {{"CPUDEVICE_SCHEDULE", c.schedule}}});
    EXPECT_EQ(r.status, 0) << c.kernel << " " << c.schedule << r.err;
    EXPECT_EQ(r.out, c.out) << c.kernel << " " << c.schedule;
  }
}

}  // namespace
