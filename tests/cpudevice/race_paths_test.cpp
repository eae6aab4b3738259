// racecheck counts a stretch between barriers only where a barrier runs, in
// kernels compiled into thread loops as on fibers: the same kernels, built
// both ways in checking builds, report the same races, and their clean
// forms nothing. A barrier under a uniform condition that does not hold, or
// a loop's missing closing barrier, splits a thread-loop kernel into
// stretches without ordering anything.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "program.h"

namespace {

using cudalab::test::run;

struct Case {
  const char* name;
  const char* kernel;  // the kernel whose race is found, or null for a race-free one
};

const Case cases[] = {
    {"skipped-barrier", "shiftIfSynced"},
    {"loop-without-closing-barrier", "passAlong"},
    {"zero-round-loop", "shiftAfterBarriers"},
    {"barrier-in-other-branch", "shiftInBranch"},
    {"own-slots", nullptr},
};

// The probe's lines whose comment names the case ("race: NAME").
std::set<int> lines_of(const std::string& name) {
  std::ifstream source(RACE_PATHS_PROBE_SOURCE);
  std::set<int> lines;
  std::string text;
  for (int line = 1; std::getline(source, text); ++line)
    if (text.find("// race: " + name) != std::string::npos) lines.insert(line);
  return lines;
}

// What racecheck found in one run: the kernels and the lines of the probe
// it names, each hazard's.
struct Found {
  std::set<std::string> kernels;
  std::set<int> lines;
};

Found hazards(const std::string& err) {
  static const std::regex finding(
      "cpudevice: CPUDEVICE_CHECK: kernel (\\w+) block \\(0,0,0\\) thread \\([0-9]+,0,0\\) .* with no "
      "barrier "
      "between \\((read-after-write|write-after-read|write-after-write) hazard\\), at [^ ]*race_paths_probe"
      "(_fibers)?\\.cu:([0-9]+)");
  Found found;
  std::istringstream lines(err);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, finding)) continue;
    found.kernels.insert(m[1].str());
    found.lines.insert(std::stoi(m[4].str()));
  }
  return found;
}

const std::pair<std::string, std::string> racecheck{"CPUDEVICE_CHECK", "racecheck"};

TEST(RacePaths, ThreadLoopsAndFibersReportTheSameRacesAndNoneWhereBarriersOrderTheAccesses) {
  REQUIRE_CPU_DEVICE();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "checking builds are not instrumented under a whole-build sanitizer";
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<int> marked = lines_of(c.name);
    if (c.kernel != nullptr) ASSERT_FALSE(marked.empty()) << "no line of the probe names the case";
    std::set<std::string> kernels_by_path[2];
    for (int path = 0; path < 2; ++path) {
      const char* probe = path == 0 ? "cpudevice_race_paths_probe" : "cpudevice_race_paths_probe_fibers";
      SCOPED_TRACE(probe);
      const auto racy = run(probe, {.args = {c.name}, .env = {racecheck}});
      EXPECT_NE(racy.out.find("synchronize cudaSuccess\n"), std::string::npos) << racy.out << racy.err;
      const Found found = hazards(racy.err);
      kernels_by_path[path] = found.kernels;
      if (c.kernel == nullptr) {
        EXPECT_EQ(racy.status, 0) << racy.err;
        EXPECT_EQ(racy.err, "");
      } else {
        EXPECT_EQ(racy.status, 86) << racy.err;
        EXPECT_EQ(found.kernels, std::set<std::string>{c.kernel}) << racy.err;
        for (int line : found.lines) EXPECT_EQ(marked.count(line), 1u) << "a race found at line " << line;
      }
      const auto clean = run(probe, {.args = {std::string(c.name) + ":clean"}, .env = {racecheck}});
      EXPECT_EQ(clean.status, 0) << clean.err;
      EXPECT_EQ(clean.err, "");
      EXPECT_NE(clean.out.find("synchronize cudaSuccess\n"), std::string::npos) << clean.out;
    }
    EXPECT_EQ(kernels_by_path[0], kernels_by_path[1]) << "the two paths found races in different kernels";
  }
}

}  // namespace
