// What gdb sees in a kernel compiled into thread loops (fixture/: a kernel
// with one barrier, so two loops over its block's four threads; one whose
// barrier is in a device function it calls). Each gdb
// command file prints lines starting with "@ "; they must be the lines of
// the file beside it ending in .expected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using cudalab::test::Outcome;
using cudalab::test::run_command;
using cudalab::test::slurp;

const fs::path fixture = DEBUGGING_FIXTURE_DIR;

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((fs::path(folder) / tool).c_str(), X_OK) == 0) return true;
  return false;
}

// The lines gdb's command file printed for the test, in order or sorted.
std::vector<std::string> marked(const std::string& text, bool sorted) {
  std::vector<std::string> out;
  for (const std::string& line : cudalab::test::lines(text))
    if (line.rfind("@ ", 0) == 0) out.push_back(line);
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

class Debugging : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' builds instrument the CPU device's library, and their runtimes' shadow "
                    "memory and threads are not what gdb runs well; the plain build runs this test";
#endif
    if (!on_path("gdb"))
      GTEST_SKIP() << "gdb is not installed (Debian: apt-get install gdb; ./samples test does)";
    std::string pattern = (fs::temp_directory_path() / "debugging_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  virtual const char* optimisation() const { return "-O0"; }
  virtual const char* source() const { return "two_stretches"; }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }

  // The program of fixture/NAME.cu, built with debugging information.
  std::string program(const std::string& name) const {
    const std::string path = (dir / name).string();
    const Outcome built = run_command({cudalab::test::program_path("cpudevice-cc"), "-g", optimisation(),
                                       (fixture / (name + ".cu")).string(), "-o", path},
                                      dir);
    EXPECT_EQ(built.status, 0) << built.out << built.err;
    return path;
  }

  // gdb in batch mode, on one worker and the plain order of threads.
  Outcome gdb(const std::string& commands, const std::string& name = "") {
    return run_command(
        {"env", "-u", "CPUDEVICE_SCHEDULE", "-u", "CPUDEVICE_CHECK", "CPUDEVICE_THREADS=1", "gdb", "-batch",
         "-nx", "-x", (fixture / commands).string(), program(name.empty() ? source() : name)},
        dir);
  }

  fs::path dir;
};

// A breakpoint on a line after the barrier has one location, in the second
// loop, and stops once for each thread with that thread's threadIdx: no
// code of the first loop carries the line.
TEST_F(Debugging, BreakpointAfterBarrierStopsOncePerThread) {
  const Outcome o = gdb("breakpoint.gdb");
  EXPECT_EQ(marked(o.out, true), marked(slurp(fixture / "breakpoint.expected"), true)) << o.out << o.err;
}

// Stepping goes from line to line of the kernel (the barrier, the next
// thread's entry at the kernel's brace), never into the CPU device's headers.
TEST_F(Debugging, StepStaysInTheKernel) {
  const Outcome o = gdb("step.gdb");
  EXPECT_EQ(marked(o.out, false), marked(slurp(fixture / "step.expected"), false)) << o.out << o.err;
}

// The same in optimised code, where each way for_each_thread orders the
// threads has its own copy of a stretch, and so a location of its lines.
class OptimisedDebugging : public Debugging {
 protected:
  const char* optimisation() const override { return "-O2"; }
  const char* source() const override { return "optimised"; }
};

// A breakpoint after the barrier stops once for each thread, in the plain
// order and in the reverse one (the line's other location), with the
// thread's index in the stretch's parameter; a condition on it stops at
// that thread alone.
TEST_F(OptimisedDebugging, BreakpointAfterBarrierStopsOncePerThreadInEachOrder) {
  const Outcome o = gdb("optimised.gdb");
  EXPECT_EQ(marked(o.out, false), marked(slurp(fixture / "optimised.expected"), false)) << o.out << o.err;
}

// A breakpoint in a device function with a barrier, whose call is written
// out in the kernel's thread loops, is at the function's own line in the
// function and in the kernel's copy, and stops once for each thread.
TEST_F(Debugging, BreakpointInAFunctionWithABarrierStopsAtItsLine) {
  const Outcome o = gdb("helper_breakpoint.gdb", "helper_barrier");
  EXPECT_EQ(marked(o.out, true), marked(slurp(fixture / "helper_breakpoint.expected"), true))
      << o.out << o.err;
}

}  // namespace
