// Runs a program of the collection as a user would, and captures what it does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cudalab::test {

struct Run {
  std::vector<std::string> args;
  // CPUDEVICE_* settings (or any other variables) for this run only; they
  // replace the test's own, and its CPUDEVICE_* variables are never passed on.
  std::vector<std::pair<std::string, std::string>> env;
  std::string input;         // standard input, then end of input
  bool close_stdin = false;  // start with standard input closed instead
  double timeout_seconds = 120;
};

struct Result {
  std::string out, err;
  int status = -1;  // exit status; -1 when ended by a signal or the timeout
  int signal = 0;   // the signal that ended it, if any
  bool timed_out = false;
};

// Path of a program built by this build tree.
std::string program_path(const std::string& name);

// Runs `name` (a program of this build) and waits for it.
Result run(const std::string& name, const Run& how = {});

// Which build these tests belong to, and whether a real GPU is there.
bool cpu_device_build();
bool gpu_present();

// True when the programs of this build can run their kernels: the CPU
// device, or a GPU build on a machine with a GPU.
inline bool device_runs() { return cpu_device_build() || gpu_present(); }

// What a command run_command ran did.
struct Outcome {
  int status = -1;  // exit status; -1 when it could not start or a signal ended it
  std::string out, err;
};

// Runs a command (no shell; found on PATH) with standard input empty and
// its output in files of `dir`, and waits for it.
Outcome run_command(const std::vector<std::string>& command, const std::filesystem::path& dir);

// The whole text of a file (empty when there is none).
std::string slurp(const std::filesystem::path& path);

// Splits text at line feeds; a last line without one is kept.
std::vector<std::string> lines(const std::string& text);

}  // namespace cudalab::test

// In a test that needs a working device: skip it on a GPU build without a GPU.
#define REQUIRE_DEVICE()                                                           \
  do {                                                                             \
    if (!::cudalab::test::device_runs()) GTEST_SKIP() << "no GPU on this machine"; \
  } while (0)

// In a test that drives the CPU device's settings: skip it on a GPU build.
#define REQUIRE_CPU_DEVICE()                                                                \
  do {                                                                                      \
    if (!::cudalab::test::cpu_device_build()) GTEST_SKIP() << "needs the CPU device build"; \
  } while (0)

// In a test of the failure path of a GPU build on a machine without a GPU.
#define REQUIRE_GPU_BUILD_WITHOUT_GPU()                                        \
  do {                                                                         \
    if (::cudalab::test::cpu_device_build() || ::cudalab::test::gpu_present()) \
      GTEST_SKIP() << "needs a GPU build on a machine without a GPU";          \
  } while (0)
