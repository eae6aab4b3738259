// cpudevice-cc and the installed package build a CUDA project that is not
// part of the collection (fixture/: a histogram kernel with shared memory,
// __syncthreads and atomicAdd, a host launcher called from main.cpp, a
// header in include/ sized by -D HISTOGRAM_BINS, and a cuBLAS product).
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <string>
#include <vector>

#include "program.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string fixture = SDK_FIXTURE_DIR;
const std::string histogram_line = "histogram of 100000 bytes in 16 bins: matches the host\n";
const std::string sgemm_line = "[19 22; 43 50]\n";
const std::string handle_gemm_line = "[19 22; 43 50] norm 72.069\n";

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command (no shell) with its output in files of `dir`.
Outcome run_command(const std::vector<std::string>& command, const fs::path& dir) {
  const fs::path out = dir / "out.txt", err = dir / "err.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {-1, "", "cannot start " + command[0]};
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// A scratch directory for one test, removed at its end.
class Sdk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sdk_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  Outcome cc(std::vector<std::string> args, const std::string& driver = cudalab::test::program_path("cpudevice-cc")) {
    args.insert(args.begin(), driver);
    return run_command(args, dir);
  }
  Outcome run(const std::vector<std::string>& command) { return run_command(command, dir); }
  std::string at(const std::string& name) const { return (dir / name).string(); }

  fs::path dir;
};

// The words of a command line that the translation rule decides: the
// language, the optimisation and the code generation options.
using RuleOptions = std::multiset<std::string>;

RuleOptions rule_options(std::istringstream words) {
  RuleOptions options;
  for (std::string w; words >> w;) {
    if (w.rfind("-std=", 0) == 0 || w.rfind("-O", 0) == 0 || w.rfind("-ffp-contract", 0) == 0 ||
        (w.rfind("-m", 0) == 0 && w != "-MD" && w != "-MT" && w != "-MF"))
      options.insert(w);
  }
  return options;
}

RuleOptions optimisation(const RuleOptions& options) {
  RuleOptions levels;
  for (const std::string& w : options)
    if (w.rfind("-O", 0) == 0) levels.insert(w);
  return levels;
}

RuleOptions without_optimisation(RuleOptions options) {
  std::erase_if(options, [](const std::string& w) { return w.rfind("-O", 0) == 0; });
  return options;
}

// The rule's options in the command that compiles the translation of
// `source` (a file name) in a build's compile_commands.json; empty if there
// is none.
RuleOptions compile_command_options(const fs::path& database, const std::string& source) {
  const std::string text = slurp(database);
  const std::string key = "\"command\": \"";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    at += key.size();
    std::string command;
    for (; at < text.size() && text[at] != '"'; ++at) {
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      command += text[at];
    }
    if (command.find("/" + source + ".cpp ") != std::string::npos ||
        command.ends_with("/" + source + ".cpp"))
      return rule_options(std::istringstream(command));
  }
  return {};
}

// The rule's options in the compile command cpudevice-cc -v shows for a .cu file.
RuleOptions driver_options(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("#$ ", 0) == 0 && line.find(".cu.cpp -o ") != std::string::npos)
      return rule_options(std::istringstream(line.substr(3)));
  return {};
}

#define EXPECT_RUN_PRINTS(outcome, text)               \
  do {                                                 \
    const Outcome r_ = (outcome);                      \
    EXPECT_EQ(r_.status, 0) << r_.err;                 \
    EXPECT_EQ(r_.out, text);                           \
  } while (0)

TEST_F(Sdk, DriverBuildsAProgramOfSeveralFilesInOneCommand) {
  const Outcome built = cc({"-O2", "-arch=sm_86", "-I", fixture + "/include", "-D", "HISTOGRAM_BINS=16", "-o",
                            at("histogram"), fixture + "/kernels.cu", fixture + "/main.cpp"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_RUN_PRINTS(run({at("histogram")}), histogram_line);
}

TEST_F(Sdk, DriverCompilesSeparatelyThenLinksObjects) {
  for (const char* source : {"kernels.cu", "main.cpp"}) {
    const Outcome built = cc({"-c", "-O1", "-g", "-std=c++23", "-I" + fixture + "/include", "-DHISTOGRAM_BINS=16",
                              fixture + "/" + source, "-o", at(std::string(source) + ".o")});
    ASSERT_EQ(built.status, 0) << source << ": " << built.err;
  }
  const Outcome linked = cc({at("kernels.cu.o"), at("main.cpp.o"), "-o", at("histogram")});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_RUN_PRINTS(run({at("histogram")}), histogram_line);
}

// A compiler error names the line of the .cu file, and its status is the driver's.
TEST_F(Sdk, DriverReportsCompileErrorsAtTheCuSource) {
  std::ofstream(at("broken.cu")) << "__global__ void k() {}\nint main() { k<<<1, 1>>>(); return missing; }\n";
  const Outcome r = cc({at("broken.cu"), "-o", at("broken")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("broken.cu:2:"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(at("broken")));
}

TEST_F(Sdk, DriverRefusesWhatItDoesNotSupport) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string cu = fixture + "/kernels.cu";
  const std::vector<Case> cases = {
      {{"-Xcompiler", "-fopenmp", cu}, "cpudevice-cc: unsupported option -Xcompiler\n"},
      {{"--frobnicate", cu}, "cpudevice-cc: unsupported option --frobnicate\n"},
      {{"-std=c++17", cu},
       "cpudevice-cc: -std=c++17: the CPU device's headers need C++20 or later (-std=c++20 or -std=c++23)\n"},
      {{at("missing.cu")}, "cpudevice-cc: " + at("missing.cu") + ": no such file\n"},
      {{"-O2"}, "cpudevice-cc: no input files\n"},
      {{cu, "-o"}, "cpudevice-cc: option -o needs a value\n"},
      {{fixture + "/include/histogram.h"},
       "cpudevice-cc: " + fixture +
           "/include/histogram.h: unsupported input file (expected .cu, .cpp, .cc, .cxx, .c++, .o, .a or .so)\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = cc(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(at("a.out")));
}

// A header the CUDA toolkit ships and the CPU device does not provide stops
// the build with one error naming it, though the toolkit's own copy is on
// the compiler's default search path on many machines.
TEST_F(Sdk, DriverRefusesToolkitHeadersItDoesNotProvide) {
  const std::string refused = std::string(SDK_BUILD_DIR) + "/cpudevice/refused-headers/";
  for (const std::string header : {"cooperative_groups.h", "cuda_fp16.h", "thrust/device_vector.h"}) {
    SCOPED_TRACE(header);
    if (!fs::exists(refused + header)) GTEST_SKIP() << "no CUDA toolkit here ships " << header;
    std::ofstream(at("uses.cu")) << "#include <cstdio>\n#include <" << header
                                 << ">\n__global__ void k() {}\nint main() { k<<<1, 1>>>(); }\n";
    const Outcome r = cc({at("uses.cu"), "-o", at("uses")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("error: cpudevice: " + header + " is not supported on the CPU device"), std::string::npos)
        << r.err;
    std::size_t errors = 0;
    for (std::size_t at = r.err.find("error"); at != std::string::npos; at = r.err.find("error", at + 1)) ++errors;
    EXPECT_EQ(errors, 1u) << r.err;
  }
}

// Stopped by a signal while a step runs, the driver stops the step, leaves
// no scratch directory behind and ends by the same signal.
TEST_F(Sdk, DriverStoppedBySignalCleansUp) {
  const fs::path scratch = dir / "tmp", started = dir / "started", compiler = dir / "slow-c++";
  fs::create_directories(scratch);
  std::ofstream(compiler) << "#!/bin/sh\ntouch \"" << started.string() << "\"\nexec sleep 60\n";
  fs::permissions(compiler, fs::perms::owner_all);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove(started);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).rfind("CXX=", 0) != 0 && std::string_view(*e).rfind("TMPDIR=", 0) != 0)
        env_strings.emplace_back(*e);
    env_strings.push_back("CXX=" + compiler.string());
    env_strings.push_back("TMPDIR=" + scratch.string());
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {cudalab::test::program_path("cpudevice-cc"), fixture + "/kernels.cu",
                                     "-o", at("never")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    for (int i = 0; i < 3000 && !fs::exists(started); ++i) usleep(10000);
    ASSERT_TRUE(fs::exists(started)) << "the compile step never started";
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_TRUE(fs::is_empty(scratch)) << "a scratch directory was left in " << scratch;
  }
}

// cmake --install, then the fixture as a project of its own with
// find_package(cpudevice), and the installed driver with -lcublas.
TEST_F(Sdk, InstalledPackageBuildsAnOutsideProject) {
  const std::string prefix = at("prefix"), build = at("build");
  const Outcome installed = run({SDK_CMAKE, "--install", SDK_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.status, 0) << installed.err;

  const Outcome configured =
      run({SDK_CMAKE, "-S", fixture, "-B", build, "-G", SDK_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" SDK_MAKE_PROGRAM,
           "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" SDK_CXX,
           "-DCMAKE_CXX_FLAGS=" SDK_CXX_FLAGS, "-DCMAKE_EXE_LINKER_FLAGS=" SDK_EXE_LINKER_FLAGS});
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  const Outcome built = run({SDK_CMAKE, "--build", build});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_RUN_PRINTS(run({build + "/histogram"}), histogram_line);
  EXPECT_RUN_PRINTS(run({build + "/sgemm"}), sgemm_line);

  const Outcome driven = cc({"-lcublas", fixture + "/sgemm.cu", "-o", at("sgemm")}, prefix + "/bin/cpudevice-cc");
  ASSERT_EQ(driven.status, 0) << driven.err;
  EXPECT_RUN_PRINTS(run({at("sgemm")}), sgemm_line);

  // The same product through the handle interface.
  EXPECT_RUN_PRINTS(run({build + "/handle_gemm"}), handle_gemm_line);
  const Outcome drivenV2 =
      cc({"-lcublas", fixture + "/handle_gemm.cu", "-o", at("handle_gemm")}, prefix + "/bin/cpudevice-cc");
  ASSERT_EQ(drivenV2.status, 0) << drivenV2.err;
  EXPECT_RUN_PRINTS(run({at("handle_gemm")}), handle_gemm_line);
}

// cpudevice-cc, the installed package and the collection's own build
// compile a .cu file with the same options: one translation rule.
TEST_F(Sdk, DriverPackageAndCollectionCompileWithTheSameOptions) {
  const Outcome driven = cc({"-v", "-c", "-I", fixture + "/include", "-D", "HISTOGRAM_BINS=16",
                             fixture + "/kernels.cu", "-o", at("kernels.o")});
  ASSERT_EQ(driven.status, 0) << driven.err;
  const RuleOptions driver = driver_options(driven.err);
  ASSERT_FALSE(driver.empty()) << driven.err;
  EXPECT_EQ(optimisation(driver), RuleOptions{"-O3"});
  EXPECT_EQ(driver.count("-ffp-contract=off"), 1u);

  const Outcome chosen = cc({"-v", "-c", "-O1", "-I", fixture + "/include", "-D", "HISTOGRAM_BINS=16",
                             fixture + "/kernels.cu", "-o", at("kernels.o")});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(optimisation(driver_options(chosen.err)), RuleOptions{"-O1"});

  const fs::path collection = fs::path(SDK_BUILD_DIR) / "compile_commands.json";
  ASSERT_TRUE(fs::exists(collection)) << "the collection's build exports no compile commands";
  const RuleOptions own = compile_command_options(collection, "denseprod.cu");
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(without_optimisation(own), without_optimisation(driver));

  const std::string prefix = at("prefix");
  const Outcome installed = run({SDK_CMAKE, "--install", SDK_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.status, 0) << installed.err;
  // Optimised unless the build says otherwise, through a build type or a -O of its own.
  struct Case {
    std::string build_type, extra_flags;
    RuleOptions optimisation;
  };
  const std::vector<Case> cases = {
      {"", "", {"-O3"}},
      {"Debug", "", {}},
      {"RelWithDebInfo", "", {"-O2"}},
      {"", "-O1", {"-O1"}},
  };
  for (const Case& c : cases) {
    const std::string build = at("build-" + c.build_type + c.extra_flags);
    const std::string flags = std::string(SDK_CXX_FLAGS) + " " + c.extra_flags;
    const Outcome configured = run({SDK_CMAKE, "-S", fixture, "-B", build, "-G", SDK_GENERATOR,
                                    "-DCMAKE_MAKE_PROGRAM=" SDK_MAKE_PROGRAM, "-DCMAKE_BUILD_TYPE=" + c.build_type,
                                    "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", "-DCMAKE_PREFIX_PATH=" + prefix,
                                    "-DCMAKE_CXX_COMPILER=" SDK_CXX, "-DCMAKE_CXX_FLAGS=" + flags});
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const RuleOptions package = compile_command_options(fs::path(build) / "compile_commands.json", "kernels.cu");
    ASSERT_FALSE(package.empty()) << c.build_type << c.extra_flags;
    EXPECT_EQ(optimisation(package), c.optimisation) << c.build_type << c.extra_flags;
    EXPECT_EQ(without_optimisation(package), without_optimisation(driver)) << c.build_type << c.extra_flags;
  }
}

}  // namespace
