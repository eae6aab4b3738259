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

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string_view>
#include <regex>
#include <string>
#include <vector>

#include "program.h"

// POSIX leaves it to the program to declare this. run_command hands it to its child unchanged,
// while the signal test builds an edited copy of it.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using cudalab::test::Outcome;
using cudalab::test::run_command;
using cudalab::test::slurp;

const std::string fixture = SDK_FIXTURE_DIR;
const std::string histogram_line = "histogram of 100000 bytes in 16 bins: matches the host\n";
const std::string sgemm_line = "[19 22; 43 50]\n";
const std::string own_names_line = "1 7 13 19\n";
const std::string handle_gemm_line = "[19 22; 43 50] norm 72.069\n";
// [19 22; 43 50] + the bias of each row, then ReLU.
const std::string lt_gemm_line = "[20 23; 0 0]\n";
const std::string ranges_line = "ranges marked by the program's own header: 1\n";
const std::string cub_sort_line = "100003 pairs sorted, values sum to 5000250003\n";

// A scratch directory for one test, removed at its end.
class Sdk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a string of its own that it can write to.
    // Afterwards `pattern` holds the real name.
    std::string pattern = (fs::temp_directory_path() / "sdk_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Set only once the directory exists: a failed ASSERT above returns from SetUp first, and
    // googletest then does not run the test body.
    dir = pattern;
  }
  // Runs after a failed ASSERT or a skip as well, so whatever a test writes under `dir` needs no
  // cleaning up of its own.
  void TearDown() override { fs::remove_all(dir); }

  // Runs the driver on `args`, in the order given. The second parameter replaces the driver of the
  // build tree with another one, such as the one below an installation prefix.
  Outcome cc(std::vector<std::string> args,
             const std::string& driver = cudalab::test::program_path("cpudevice-cc")) {
    args.insert(args.begin(), driver);
    return run_command(args, dir);
  }
  // Shares out.txt and err.txt with cc(), which is harmless for calls made one after the other
  // because the Outcome already holds the text.
  Outcome run(const std::vector<std::string>& command) { return run_command(command, dir); }
  // Only forms the path, as a string ready for a command line; nothing is created.
  std::string at(const std::string& name) const { return (dir / name).string(); }

  fs::path dir;
};

// The words of a command line that the translation rule decides: the
// language, the optimisation and the code generation options.
using RuleOptions = std::multiset<std::string>;

// Splits at white space, with no regard for quotes, and keeps the words that start with one of the
// prefixes; rfind(prefix, 0) == 0 is the test for that. "g++ -O3 -std=c++20 -I inc -c k.cpp" gives
// {-O3, -std=c++20}.
RuleOptions rule_options(std::istringstream words) {
  // A multiset ignores the order of the options but keeps repeats, so a command with both -O3 and
  // -O1, or with one option twice, differs from a command with a single one.
  RuleOptions options;
  for (std::string w; words >> w;) {
    if (w.rfind("-std=", 0) == 0 || w.rfind("-O", 0) == 0 || w.rfind("-ffp-contract", 0) == 0 ||
        (w.rfind("-m", 0) == 0 && w != "-MD" && w != "-MT" && w != "-MF"))
      options.insert(w);
  }
  return options;
}

// Keeps only the -O words: {-O1, -std=c++20, -ffp-contract=off} gives {-O1}. An empty result means
// that the command names no level.
RuleOptions optimisation(const RuleOptions& options) {
  RuleOptions levels;
  for (const std::string& w : options)
    if (w.rfind("-O", 0) == 0) levels.insert(w);
  return levels;
}

// The complement of optimisation(), for comparing builds that may differ in their level but in
// nothing else. The parameter is a copy, so the caller's set stays whole.
RuleOptions without_optimisation(RuleOptions options) {
  std::erase_if(options, [](const std::string& w) { return w.rfind("-O", 0) == 0; });
  return options;
}

RuleOptions without_standard(RuleOptions options) {
  std::erase_if(options, [](const std::string& w) { return w.rfind("-std=", 0) == 0; });
  return options;
}

// The standard's year alone: cpudevice-cc without -std compiles in the
// GNU dialect, as nvcc leaves the host compiler at its default, where
// CMake asks for the standard itself.
RuleOptions with_standard_year(RuleOptions options) {
  RuleOptions years;
  for (std::string w : options) {
    if (w.rfind("-std=gnu++", 0) == 0) w = "-std=c++" + w.substr(10);
    years.insert(w);
  }
  return years;
}

// The rule's options in the command that compiles the translation of
// `source` (a file name) in a build's compile_commands.json; empty if there
// is none.
RuleOptions compile_command_options(const fs::path& database, const std::string& source) {
  // The file is searched as text, not parsed as JSON, so the key below must match the spelling
  // CMake writes, with one blank after the colon.
  const std::string text = slurp(database);
  const std::string key = "\"command\": \"";
  // Each round starts at a key and leaves `at` on the closing quote of its value, from where the
  // next search goes on. The first command that matches decides.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    at += key.size();
    std::string command;
    for (; at < text.size() && text[at] != '"'; ++at) {
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      command += text[at];
    }
    // The translation of kernels.cu is kernels.cu.cpp. The slash in front keeps a name such as
    // mykernels.cu from matching, and the blank or the end of the command behind it keeps the
    // object kernels.cu.cpp.o from matching.
    if (command.find("/" + source + ".cpp ") != std::string::npos || command.ends_with("/" + source + ".cpp"))
      return rule_options(std::istringstream(command));
  }
  return {};
}

// The rule's options in the compile command cpudevice-cc -v shows for a .cu file.
RuleOptions driver_options(const std::string& err) {
  // -v puts "#$ " before each command it shows. The line wanted has the translated file directly
  // before its -o; the three characters of the mark are cut off, and the first such line decides.
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("#$ ", 0) == 0 && line.find(".cu.cpp -o ") != std::string::npos)
      return rule_options(std::istringstream(line.substr(3)));
  return {};
}

// Evaluates `outcome` once, so a command passed in runs once. The do-while makes the macro a
// single statement that can follow an `if` without braces. The checks are not fatal: a test goes
// on after a wrong result, and the failure names the line that used the macro.
#define EXPECT_RUN_PRINTS(outcome, text) \
  do {                                   \
    const Outcome r_ = (outcome);        \
    EXPECT_EQ(r_.status, 0) << r_.err;   \
    EXPECT_EQ(r_.out, text);             \
  } while (0)

// A program using CUB's device-wide algorithms, built by the driver as
// nvcc would build it: no option, no library of its own.
TEST_F(Sdk, DriverBuildsAProgramUsingCub) {
  const Outcome built = cc({"-O2", fixture + "/cub_sort.cu", "-o", at("cub_sort")});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_RUN_PRINTS(run({at("cub_sort")}), cub_sort_line);
}

TEST_F(Sdk, DriverBuildsAProgramOfSeveralFilesInOneCommand) {
  // No -c here: one call translates, compiles and links. -I and -D have their values as separate
  // words, while the next test joins them.
  const Outcome built = cc({"-O2", "-arch=sm_86", "-I", fixture + "/include", "-D", "HISTOGRAM_BINS=16", "-o",
                            at("histogram"), fixture + "/kernels.cu", fixture + "/main.cpp"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_RUN_PRINTS(run({at("histogram")}), histogram_line);
}

TEST_F(Sdk, DriverCompilesSeparatelyThenLinksObjects) {
  for (const char* source : {"kernels.cu", "main.cpp"}) {
    // The two halves of the program are compiled by calls that know nothing of each other, so both
    // need the same HISTOGRAM_BINS for the shared header to agree.
    const Outcome built =
        cc({"-c", "-O1", "-g", "-std=c++23", "-I" + fixture + "/include", "-DHISTOGRAM_BINS=16",
            fixture + "/" + source, "-o", at(std::string(source) + ".o")});
    ASSERT_EQ(built.status, 0) << source << ": " << built.err;
  }
  // Only objects are given, so the driver has nothing to translate and goes straight to the link.
  const Outcome linked = cc({at("kernels.cu.o"), at("main.cpp.o"), "-o", at("histogram")});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_RUN_PRINTS(run({at("histogram")}), histogram_line);
}

// A Thrust program written for CUDA builds unchanged and runs on the CPU
// device: device_vectors, a functor, a kernel and par.on(stream) in the
// stream's order, a libcu++ atomic in the kernel.
TEST_F(Sdk, DriverBuildsAThrustProgramUnchanged) {
  const Outcome built = cc({"-O2", "-arch=sm_86", "-o", at("saxpy"), fixture + "/thrust_saxpy.cu"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_RUN_PRINTS(run({at("saxpy")}), "sum -4096 first -8191 last 8189 odd 2048\n");
}

// Thrust's CUDA system past its execution policies, and CCCL's CUB, need a
// GPU: the build stops at one line naming the header.
TEST_F(Sdk, DriverRefusesThrustHeadersThatNeedAGpu) {
  for (const std::string header : {"thrust/system/cuda/vector.h", "thrust/system/cuda/detail/util.h"}) {
    const std::string source = at("uses.cu");
    {
      std::ofstream out(source);
      out << "#include <thrust/device_vector.h>\n#include <" << header << ">\nint main() { return 0; }\n";
    }
    const Outcome built = cc({"-c", source, "-o", at("uses.o")});
    EXPECT_NE(built.status, 0) << header;
    EXPECT_NE(built.err.find(header + " is not supported on the CPU device"), std::string::npos) << built.err;
  }
}

// A compiler error names the line of the .cu file, and its status is the driver's.
TEST_F(Sdk, DriverReportsCompileErrorsAtTheCuSource) {
  std::ofstream(at("broken.cu")) << "__global__ void k() {}\nint main() { k<<<1, 1>>>(); return missing; }\n";
  const Outcome r = cc({at("broken.cu"), "-o", at("broken")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("broken.cu:2:"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(at("broken")));
}

// --check builds the checking mode into the program: on when it runs,
// unless CPUDEVICE_CHECK says otherwise; a finding ends it with status 86,
// whatever main returns.
TEST_F(Sdk, CheckBuildsTheCheckingModeIntoTheProgram) {
  // pastEnd reads a[100] of an array of 100 floats, that is 4 bytes at offset 400, the first byte
  // past the end. The cudaMemset fills the array first, which leaves the read past the end as the
  // only mistake in the program.
  std::ofstream(at("past_end.cu")) << R"(#include <cstdio>
#include <cuda_runtime.h>
__global__ void pastEnd(const float* a, float* out) { out[0] = a[100]; }
int main() {
  float *a = nullptr, *out = nullptr;
  cudaMalloc(&a, 100 * sizeof(float));
  cudaMalloc(&out, sizeof(float));
  cudaMemset(a, 0, 100 * sizeof(float));
  pastEnd<<<1, 1>>>(a, out);
  std::printf("synchronize %s\n", cudaGetErrorName(cudaDeviceSynchronize()));
  return 0;
}
)";
  // A checking build names the access's size and line; CPUDEVICE_CHECK
  // alone, the guard pages' finding, neither.
  const std::regex finding(
      "cpudevice: CPUDEVICE_CHECK: kernel pastEnd block \\(0,0,0\\) thread \\(0,0,0\\) read (4 bytes )?at "
      "offset 400 of allocation");
  // One build and one run of past_end.cu: the driver's options, the environment at run time, and
  // whether the read past the end must be reported.
  struct Case {
    std::vector<std::string> options;
    const char* check_setting;  // CPUDEVICE_CHECK at run time, or null for none
    bool found;
  };
  // The table separates the two switches. --check without CPUDEVICE_CHECK reports; "0" silences a
  // checking build; synccheck alone does not look for this mistake until the variable asks for
  // memcheck; and "1" finds it in a program built without --check.
  const Case cases[] = {
      {{"--check"}, nullptr, true},
      {{"--check=initcheck,memcheck"}, nullptr, true},
      {{"--check"}, "0", false},
      {{"--check=synccheck"}, nullptr, false},
      {{"--check=synccheck"}, "memcheck", true},
      {{}, nullptr, false},
      {{}, "1", true},
  };
  for (const Case& c : cases) {
    // Every case builds the same path again, so building and running have to alternate, as they do
    // here.
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {at("past_end.cu"), "-o", at("past_end")});
    const Outcome built = cc(args);
    ASSERT_EQ(built.status, 0) << built.err;
    // `env -u` drops a setting inherited from whoever runs the tests, so that a null check_setting
    // really tests the program's own default. A setting goes in as a further word for env: env -u
    // CPUDEVICE_CHECK CPUDEVICE_CHECK=0 <program>.
    std::vector<std::string> command = {"env", "-u", "CPUDEVICE_CHECK"};
    if (c.check_setting != nullptr) command.push_back(std::string("CPUDEVICE_CHECK=") + c.check_setting);
    command.push_back(at("past_end"));
    const Outcome r = run(command);
    // All cases fail at the same source lines, so the label says which one it was, for example
    // "--check with 0".
    const std::string label = (c.options.empty() ? std::string("no --check") : c.options[0]) + " with " +
                              (c.check_setting != nullptr ? c.check_setting : "nothing");
    EXPECT_EQ(r.status, c.found ? 86 : 0) << label << "\n" << r.err;
    EXPECT_EQ(std::regex_search(r.err, finding), c.found) << label << "\n" << r.err;
    // The line is printed in both cases: after a finding main runs on with cudaErrorIllegalAddress
    // from the synchronisation, and the status 86 replaces main's 0 only at the end of the
    // process.
    EXPECT_EQ(r.out, c.found ? "synchronize cudaErrorIllegalAddress\n" : "synchronize cudaSuccess\n")
        << label;
    if (c.found)
      EXPECT_NE(r.err.find("cpudevice: CPUDEVICE_CHECK: 1 error found; the process exits with status 86\n"),
                std::string::npos)
          << label << "\n"
          << r.err;
  }
  const Outcome help = cc({"--help"});
  EXPECT_NE(help.out.find("--check, --check=CHECK,..."), std::string::npos) << help.out;
}

TEST_F(Sdk, DriverRefusesWhatItDoesNotSupport) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string cu = fixture + "/kernels.cu";
  const std::vector<Case> cases = {
      {{"-Xfrobnicate", "-fopenmp", cu}, "cpudevice-cc: unsupported option -Xfrobnicate\n"},
      {{"--frobnicate", cu}, "cpudevice-cc: unsupported option --frobnicate\n"},
      {{"-std=c++98", cu}, "cpudevice-cc: unsupported option -std=c++98\n"},
      {{"-shared", cu},
       "cpudevice-cc: -shared: the CPU device's libraries are static and not position-independent; link a "
       "program, or a static library of objects made with -c\n"},
      {{"-x", "fortran", cu}, "cpudevice-cc: -x fortran: unsupported language (cu, c++, c or none)\n"},
      {{"--fmad=maybe", cu}, "cpudevice-cc: option --fmad takes true or false, not maybe\n"},
      {{"-Werror", "everything", cu}, "cpudevice-cc: -Werror everything: unsupported kind\n"},
      {{"--machine=32", cu}, "cpudevice-cc: --machine=32: the CPU device is 64-bit only\n"},
      {{"--check=memcheck,leakcheck", cu},
       "cpudevice-cc: --check=leakcheck: unknown check (memcheck, initcheck, synccheck, racecheck, "
       "apicheck)\n"},
      {{"--check=", cu},
       "cpudevice-cc: --check= needs checks: memcheck, initcheck, synccheck, racecheck, apicheck\n"},
      {{"-MD", "-MF", "x.d", cu, fixture + "/main.cpp"},
       "cpudevice-cc: -MF names the dependency file of a single source\n"},
      {{at("missing.cu")}, "cpudevice-cc: " + at("missing.cu") + ": no such file\n"},
      {{"-O2"}, "cpudevice-cc: no input files\n"},
      {{cu, "-o"}, "cpudevice-cc: option -o needs a value\n"},
      {{fixture + "/include/histogram.h"},
       "cpudevice-cc: " + fixture +
           "/include/histogram.h: unsupported input file (expected .cu, .cpp, .cc, .cxx, .c++, .c, .o, .obj, "
           ".a, "
           ".lib, .so or .res)\n"},
      // The toolkit's libraries the CPU device lacks, never the toolkit's copy.
      {{"-lcusolver", cu}, "cpudevice-cc: the CPU device has no libcusolver (-lcusolver)\n"},
      {{"-L/usr/local/cuda/lib64", "-lcufft", cu},
       "cpudevice-cc: the CPU device has no libcufft (-lcufft)\n"},
      {{"-l", "nvidia-ml", cu}, "cpudevice-cc: the CPU device has no libnvidia-ml (-lnvidia-ml)\n"},
      {{"--library=cuda", cu}, "cpudevice-cc: the CPU device has no libcuda (-lcuda)\n"},
      {{"-lcusparse", cu}, "cpudevice-cc: the CPU device has no libcusparse (-lcusparse)\n"},
      {{"-lnvToolsExt", cu}, "cpudevice-cc: the CPU device has no libnvToolsExt (-lnvToolsExt)\n"},
      {{"--default-stream", "sometimes", cu},
       "cpudevice-cc: --default-stream sometimes: unsupported (per-thread, legacy or null)\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = cc(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(at("a.out")));
}

// nvcc's options: each is accepted, and -v shows what it gives the host
// compiler (or the linker); those marked run also build and run the program.
TEST_F(Sdk, DriverTakesNvccOptions) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;  // in the -v output, in this order
    bool run = false;
  };
  const std::string host = SDK_CXX;
  const std::vector<Case> cases = {
      {{"-Xcompiler", "-Wall,-Wextra"}, {" -Wall -Wextra "}, true},
      {{"-Xcompiler=-Wshadow"}, {" -Wshadow "}},
      {{"--compiler-options", "-fno-strict-aliasing"}, {" -fno-strict-aliasing "}},
      {{"--compiler-options=-Wundef,-Wcast-align"}, {" -Wundef -Wcast-align "}},
      {{"-Xlinker", "--as-needed,-O1"}, {" -Xlinker --as-needed -Xlinker -O1 "}, true},
      {{"--linker-options=--no-undefined"}, {" -Xlinker --no-undefined "}, true},
      {{}, {" -std=gnu++17 "}, true},
      {{"-std=c++11"}, {"-std=c++11 compiles as C++17", " -std=c++17 "}},
      {{"-std=c++14"}, {"-std=c++14 compiles as C++17", " -std=c++17 "}},
      {{"-std=c++17"}, {" -std=c++17 "}, true},
      {{"--std=c++20"}, {" -std=c++20 "}},
      {{"-std=c++23"}, {" -std=c++23 "}},
      {{"--use_fast_math"},
       {" -ffp-contract=fast -fno-math-errno -freciprocal-math -D__USE_FAST_MATH__ "},
       true},
      {{"-use_fast_math", "--prec-div=true"}, {" -ffp-contract=fast -fno-math-errno -D__USE_FAST_MATH__ "}},
      {{"--fmad=true"}, {" -ffp-contract=fast "}},
      {{"-fmad=false"}, {" -ffp-contract=off "}},
      {{"--prec-div=false"}, {" -freciprocal-math "}},
      {{"--prec-sqrt=false"}, {" -fno-math-errno "}},
      {{"--ftz=true"}, {}},
      {{"-w"}, {" -w "}},
      {{"-Werror", "all-warnings"}, {" -Werror "}, true},
      {{"-Werror=cross-execution-space-call,deprecated-declarations"}, {" -Werror=deprecated-declarations "}},
      {{"-Wreorder", "-Wno-deprecated-declarations"}, {" -Wreorder -Wno-deprecated-declarations "}},
      {{"-ccbin", host}, {"#$ " + host + " "}, true},
      {{"--compiler-bindir=" + fs::path(host).parent_path().string()},
       {"#$ " + fs::path(host).parent_path().string() + "/g++ "}},
      {{"-forward-unknown-to-host-compiler", "-fno-exceptions", "-pthread"}, {" -fno-exceptions -pthread "}},
      {{"-isystem", fixture + "/include"}, {" -isystem " + fixture + "/include "}},
      {{"-U", "NDEBUG"}, {" -UNDEBUG "}},
      {{"-rdc=true"}, {}, true},
      {{"--relocatable-device-code=false"}, {}},
      {{"-dc"}, {}},
      {{"--expt-relaxed-constexpr", "--expt-extended-lambda", "--extended-lambda"}, {}},
      {{"-lineinfo", "-Xptxas", "-v", "--ptxas-options=-O3", "-Xnvlink", "-v"}, {}},
      {{"-maxrregcount", "32", "--maxrregcount=64", "--resource-usage"}, {}},
      {{"-Wno-deprecated-gpu-targets", "--threads", "4", "-t", "2", "-m64"}, {}},
      {{"--diag-suppress=177,550", "-diag-suppress", "20012", "-keep", "--keep-dir", "."}, {}},
      {{"--generate-code=arch=compute_75,code=[compute_75,sm_75]", "-gencode", "arch=compute_80,code=sm_80"},
       {}},
      {{"-x", "cu"}, {"cpudevice-translate"}, true},
      {{"-allow-unsupported-compiler", "-Xcudafe", "--diag_suppress=esa_on_defaulted_function_ignored",
        "--cudafe-options=--display_error_number", "-Xcudafe=--Werror"},
       {},
       true},
      {{"--default-stream", "per-thread"}, {" -DCUDA_API_PER_THREAD_DEFAULT_STREAM=1 "}, true},
      {{"--default-stream=legacy", "-default-stream", "null"}, {}, true},
      // As nvcc, the host compiler's options reach the link too.
      {{"-Xcompiler", "-pthread,-fno-common"}, {" -pthread -fno-common /"}, true},
  };
  // Unoptimised, to keep the many compiles short.
  const std::vector<std::string> program = {"-O0", "-I", fixture + "/include", "-D", "HISTOGRAM_BINS=16"};
  // Four builds at a time, each in a folder of its own.
  constexpr std::size_t at_once = 4;
  for (std::size_t first = 0; first < cases.size(); first += at_once) {
    std::vector<std::future<Outcome>> builds;
    for (std::size_t i = first; i < std::min(first + at_once, cases.size()); ++i) {
      const fs::path own = dir / std::to_string(i);
      fs::create_directories(own);
      std::vector<std::string> args = {cudalab::test::program_path("cpudevice-cc"), "-v"};
      args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
      args.insert(args.end(), program.begin(), program.end());
      if (cases[i].run)
        args.insert(args.end(),
                    {"-o", (own / "histogram").string(), fixture + "/kernels.cu", fixture + "/main.cpp"});
      else
        args.insert(args.end(), {"-c", fixture + "/kernels.cu", "-o", (own / "kernels.o").string()});
      builds.push_back(std::async(std::launch::async, [args, own] { return run_command(args, own); }));
    }
    for (std::size_t i = first; i < first + builds.size(); ++i) {
      const Case& c = cases[i];
      std::string name;
      for (const std::string& a : c.args) name += a + " ";
      SCOPED_TRACE(name);
      const Outcome built = builds[i - first].get();
      ASSERT_EQ(built.status, 0) << built.err;
      std::size_t from = 0;
      for (const std::string& text : c.shown) {
        from = built.err.find(text, from);
        EXPECT_NE(from, std::string::npos) << "no \"" << text << "\" in\n" << built.err;
      }
      if (c.run)
        EXPECT_RUN_PRINTS(run_command({(dir / std::to_string(i) / "histogram").string()}, dir),
                          histogram_line);
    }
  }
}

// Builds as users' own build lines write them for nvcc: make's CC and CXX
// (even naming the driver itself), headers of their own for names the CPU
// device refuses, the toolkit's library names and folders, the host
// compiler's options at the link, objects named .obj, and the default
// stream per thread. Each line builds a program that prints what it saw,
// or is refused with one line.
TEST_F(Sdk, DriverBuildsWhatNvccBuildLinesAsk) {
  const std::string driver = cudalab::test::program_path("cpudevice-cc");
  std::ofstream(at("greeting.c")) << "#ifndef GREETING\n#define GREETING \"plain\"\n#endif\n"
                                     "const char* greeting(void) { return GREETING; }\n";
  std::ofstream(at("greet.cu")) << R"(#include <cstdio>
extern "C" const char* greeting();
__global__ void store(int* out) { *out = 42; }
int main() {
  int* d = nullptr;
  int h = 0;
  cudaMalloc(&d, sizeof(int));
  store<<<1, 1>>>(d);
  cudaMemcpy(&h, d, sizeof h, cudaMemcpyDeviceToHost);
  std::printf("%s %d\n", greeting(), h);
}
)";
  std::ofstream(at("threads.cu")) << R"(#include <cstdio>
extern "C" int omp_get_max_threads();
__global__ void k() {}
int main() {
  k<<<1, 1>>>();
  std::printf("%s\n", cudaDeviceSynchronize() == cudaSuccess && omp_get_max_threads() > 0 ? "openmp" : "no");
}
)";
  // One thread leaves work on its stream 0 that waits for a flag set at the
  // end; another's work on stream 0 runs meanwhile only if that stream is its own.
  std::ofstream(at("streams.cu")) << R"(#include <atomic>
#include <cstdio>
#include <thread>
#include <cuda_runtime.h>
std::atomic<bool> go{false}, noted{false};
void wait_for_go(void*) {
  while (!go.load()) std::this_thread::yield();
}
void note(void*) { noted = true; }
__global__ void store(int* out) { *out = 1; }
int main() {
  int* d = nullptr;
  cudaMalloc(&d, sizeof(int));
  std::thread([] { cudaLaunchHostFunc(0, wait_for_go, nullptr); }).join();
  std::thread([d] {
    store<<<1, 1>>>(d);
    cudaLaunchHostFunc(0, note, nullptr);
    cudaStreamSynchronize(cudaStreamPerThread);
  }).join();
  std::printf("stream 0 is %s\n", noted ? "each thread's own" : "shared");
  // The legacy stream waits for the blocking streams, the threads' own among them.
  std::printf("the legacy stream %s\n", cudaStreamQuery(cudaStreamLegacy) == cudaErrorNotReady ? "waits" : "is idle");
  go = true;
  std::printf("%s\n", cudaDeviceSynchronize() == cudaSuccess && noted ? "done" : "lost");
}
)";
  fs::create_symlink(driver, dir / "linked-cc");
  std::ofstream(at("calls-cc.sh")) << "#!/bin/sh\nexec " << driver << " \"$@\"\n";
  fs::permissions(dir / "calls-cc.sh", fs::perms::owner_all);
  // The toolkit's folders, where a machine has them.
  const std::string toolkit_include = "-I/usr/local/cuda/include", toolkit_lib = "-L/usr/local/cuda/lib64";

  struct Case {
    std::string name;
    std::vector<std::string> environment;  // NAME=VALUE for the driver
    std::vector<std::string> args;         // -o PROGRAM follows
    std::string out;                       // of the program; empty: the build is refused
    std::string err = "";                  // the refusal, in the driver's messages
  };
  const std::string stubs = fixture + "/stubs";
  const std::vector<Case> cases = {
      {"CC is the driver", {"CC=" + driver}, {at("greeting.c"), at("greet.cu")}, "plain 42\n"},
      {"CXX is the driver", {"CXX=" + driver}, {at("greeting.c"), at("greet.cu")}, "plain 42\n"},
      {"CXX links to the driver",
       {"CXX=" + at("linked-cc")},
       {at("greeting.c"), at("greet.cu")},
       "plain 42\n"},
      {"-ccbin names the driver", {}, {"-ccbin", driver, at("greeting.c"), at("greet.cu")}, "plain 42\n"},
      {"CC with options",
       {"CC=cc '-DGREETING=\"hi there\"'"},
       {at("greeting.c"), at("greet.cu")},
       "hi there 42\n"},
      {"CXX runs the driver",
       {"CXX=" + at("calls-cc.sh")},
       {at("greeting.c"), at("greet.cu")},
       "",
       "cpudevice-cc: run by a step of its own (CC, CXX or -ccbin leads back to cpudevice-cc): stopped\n"},
      {"a stub of a refused header", {}, {"-I", stubs, fixture + "/ranges.cu"}, ranges_line},
      {"the toolkit's include folder",
       {},
       {toolkit_include, "-I" + stubs, fixture + "/ranges.cu"},
       ranges_line},
      {"the toolkit's names and folder",
       {},
       {toolkit_lib, "-lcudart", "-lcudart_static", "-lcublas", "-lcurand", fixture + "/sgemm.cu"},
       sgemm_line},
      {"cuBLASLt by its names", {}, {"-lcublasLt", fixture + "/lt_gemm.cu"}, lt_gemm_line},
      {"cuBLASLt's static name",
       {},
       {toolkit_lib, "-lcublasLt_static", fixture + "/lt_gemm.cu"},
       lt_gemm_line},
      {"-Xcompiler -fopenmp", {}, {"-Xcompiler", "-fopenmp", at("threads.cu")}, "openmp\n"},
      {"objects named .obj", {}, {at("greet.obj"), at("greeting.c")}, "plain 42\n"},
      {"the legacy default stream",
       {},
       {at("streams.cu")},
       "stream 0 is shared\nthe legacy stream waits\ndone\n"},
      {"--default-stream per-thread",
       {},
       {"--default-stream", "per-thread", at("streams.cu")},
       "stream 0 is each thread's own\nthe legacy stream waits\ndone\n"},
  };
  ASSERT_EQ(cc({"-c", at("greet.cu"), "-o", at("greet.obj")}).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bounded, should the driver start itself again.
    std::vector<std::string> command = {"env", "-u", "CC", "-u", "CXX"};
    command.insert(command.end(), c.environment.begin(), c.environment.end());
    command.insert(command.end(), {"timeout", "60", driver});
    command.insert(command.end(), c.args.begin(), c.args.end());
    command.insert(command.end(), {"-o", at("program")});
    fs::remove(at("program"));
    const Outcome built = run(command);
    if (c.out.empty()) {
      EXPECT_EQ(built.status, 2) << built.err;
      EXPECT_NE(built.err.find(c.err), std::string::npos) << built.err;
      EXPECT_FALSE(fs::exists(at("program")));
      continue;
    }
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_RUN_PRINTS(run({at("program")}), c.out);
  }
}

// --version has nvcc's lines, which scripts parse for the release, and says what it is.
TEST_F(Sdk, DriverVersionHasNvccsLines) {
  const Outcome r = cc({"--version"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("cpudevice-cc: the CPU device's CUDA compile driver\n", 0), 0u) << r.out;
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("\nCuda compilation tools, release 13\\.0, V13\\.0\\.[0-9]+\n")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nBuild cudalab cpudevice [0-9.]+\n$"))) << r.out;
  EXPECT_EQ(r.out.find("NVIDIA"), std::string::npos) << r.out;
}

// More options from a file, as CMake's Makefile generator passes them.
// A program is compiled at the standard it asks for, nvcc's C++17 by
// default: its own lerp, which C++20's <cmath> declares too, is no clash
// below C++20 (and is one from it, as with nvcc).
TEST_F(Sdk, DriverCompilesAtTheStandardAsked) {
  struct Case {
    std::vector<std::string> args;
    bool builds;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{"-std=c++17"}, true},
      {{"-std=c++14"}, true},
      {{"-std=c++20"}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.args.empty() ? std::string("no -std") : c.args[0]);
    const std::string program = at("own_names" + std::to_string(i));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-O0", fixture + "/own_names.cu", "-o", program});
    const Outcome built = cc(args);
    if (!c.builds) {
      EXPECT_NE(built.status, 0);
      EXPECT_NE(built.err.find("lerp"), std::string::npos) << built.err;
      continue;
    }
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_RUN_PRINTS(run({program}), own_names_line);
  }
}

// More options from a file, as CMake's Makefile generator passes them.
TEST_F(Sdk, DriverReadsOptionsFiles) {
  // Two lines with two ways of quoting: double quotes around part of a word, as in -I"path", and
  // single quotes around a whole option. Both must be gone before the options reach the compiler.
  std::ofstream(at("includes.rsp")) << "-I\"" << fixture << "/include\"\n'-DHISTOGRAM_BINS=16'\n";
  const Outcome built = cc({"--options-file", at("includes.rsp"), "-o", at("histogram"),
                            fixture + "/kernels.cu", fixture + "/main.cpp"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_RUN_PRINTS(run({at("histogram")}), histogram_line);
  // Only the message is compared here, and it must be the whole of standard error.
  EXPECT_EQ(cc({"--options-file", at("missing.rsp"), fixture + "/kernels.cu"}).err,
            "cpudevice-cc: --options-file " + at("missing.rsp") + ": cannot read it\n");
}

// .c files are C, by the C compiler; -E preprocesses; -dlink writes an
// object the link takes.
TEST_F(Sdk, DriverCompilesCPreprocessesAndDeviceLinks) {
  // `new` is a keyword in C++, so a C++ compiler would reject this function. main.cu declares it
  // extern "C" because the C object holds the plain name `answer`.
  std::ofstream(at("answer.c")) << "int answer(void) { int new = 42; return new; }\n";  // not C++
  // This source includes no CUDA header, so its build also shows that the driver supplies the
  // declarations for the launch and for cudaDeviceSynchronize.
  std::ofstream(at("main.cu"))
      << "#include <cstdio>\nextern \"C\" int answer();\n__global__ void k() {}\n"
      << "int main() { k<<<1, 1>>>(); cudaDeviceSynchronize(); std::printf(\"%d\\n\", "
         "answer()); }\n";
  // -dc is given without -c and must stop at an object all the same.
  ASSERT_EQ(cc({"-dc", at("main.cu"), "-o", at("main.o")}).status, 0);
  const Outcome c = cc({"-v", "-c", at("answer.c"), "-o", at("answer.o")});
  ASSERT_EQ(c.status, 0) << c.err;
  // The command shown for the .c file must start with the C compiler, where the .cu files get the
  // C++ one.
  EXPECT_NE(c.err.find("#$ cc "), std::string::npos) << c.err;
  // -shared and -fPIC are typical of a device link for a library. With -dlink the driver accepts
  // -shared, which it refuses when it is asked to link a library.
  const Outcome dlink =
      cc({"-dlink", "-shared", "-Xcompiler=-fPIC", at("main.o"), at("answer.o"), "-o", at("dlink.o")});
  ASSERT_EQ(dlink.status, 0) << dlink.err;
  ASSERT_TRUE(fs::exists(at("dlink.o")));
  // dlink.o was made from the two objects it is linked with here, so it must not define their
  // symbols a second time.
  ASSERT_EQ(cc({at("main.o"), at("answer.o"), at("dlink.o"), "-o", at("answer")}).status, 0);
  EXPECT_RUN_PRINTS(run({at("answer")}), "42\n");

  // Without -o the preprocessed text goes to standard output. The kernel's name must still be
  // there, and no launch may be left.
  const Outcome pre =
      cc({"-E", "-D", "HISTOGRAM_BINS=16", "-I", fixture + "/include", fixture + "/kernels.cu"});
  ASSERT_EQ(pre.status, 0) << pre.err;
  EXPECT_NE(pre.out.find("histogram_kernel"), std::string::npos);
  EXPECT_EQ(pre.out.find("<<<"), std::string::npos) << "the launch is translated before preprocessing";
}

// Dependency files name the .cu source and its headers, never the
// translated copy, so that ninja rebuilds when a header changes.
TEST_F(Sdk, DriverWritesDependenciesOfTheCuSource) {
  // A private copy, so that the header's time can be changed below without touching the fixture.
  // Creating src/include makes src as well, and copy_file needs both to exist.
  fs::create_directories(dir / "src/include");
  for (const char* file : {"kernels.cu", "check.h", "include/histogram.h"})
    fs::copy_file(fixture + "/" + file, dir / "src" / file);
  const std::string cu = at("src/kernels.cu"), header = at("src/include/histogram.h");
  // A command line that asks for dependencies, and where to find them afterwards.
  struct Case {
    std::vector<std::string> args;
    std::string file;    // where the dependencies are; empty: standard output
    std::string target;  // what they are of
  };
  // Where the command does not say, names are derived: -MMD with -o k.o writes k.d beside it, and
  // -M without a target names kernels.o after the source. With -MM, which compiles nothing, -o
  // names the dependency file itself.
  const std::vector<Case> cases = {
      {{"-c", "-MD", "-MF", at("k.d"), cu, "-o", at("k.o")}, at("k.d"), at("k.o")},
      {{"-c", "-MMD", cu, "-o", at("k.o")}, at("k.d"), at("k.o")},
      {{"--generate-dependencies-with-compile", "--dependency-output", at("x.d"), "--dependency-target-name",
        "obj", "-c", cu, "-o", at("k.o")},
       at("x.d"),
       "obj"},
      {{"-M", cu}, "", "kernels.o"},
      {{"-MM", "-MT", "t", "-MP", cu, "-o", at("m.d")}, at("m.d"), "t"},
      {{"--generate-nonsystem-dependencies", cu}, "", "kernels.o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-I" + at("src/include"));
    const Outcome r = cc(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string deps = c.file.empty() ? r.out : slurp(c.file);
    // rfind at position 0 demands that the text begins with the target and its colon, so nothing
    // may come before the rule, on standard output either.
    EXPECT_EQ(deps.rfind(c.target + ":", 0), 0u) << deps;
    EXPECT_NE(deps.find(cu), std::string::npos) << deps;
    EXPECT_NE(deps.find(header), std::string::npos) << deps;
    // .cu.cpp is the ending of the translated copy. A build tool that found such a name in the
    // list would depend on a file the user does not have.
    EXPECT_EQ(deps.find(".cu.cpp"), std::string::npos) << deps;
    EXPECT_EQ(deps.find("cpudevice-cc."), std::string::npos) << deps;
  }

  // The dependency files have been checked by now; only the rebuild needs ninja.
  if (std::string(SDK_MAKE_PROGRAM).find("ninja") == std::string::npos) GTEST_SKIP() << "no ninja";
  // $in, $out and the depfile are ninja's own. With deps = gcc ninja reads the dependency file
  // after the compile and keeps its contents in a log, which the next run consults.
  std::ofstream(at("build.ninja")) << "rule cc\n  command = " << cudalab::test::program_path("cpudevice-cc")
                                   << " -I" << at("src/include") << " -MD -MF $out.d -c $in -o $out\n"
                                   << "  depfile = $out.d\n  deps = gcc\n"
                                   << "build kernels.o: cc " << cu << "\n";
  const std::vector<std::string> ninja = {SDK_MAKE_PROGRAM, "-C", dir.string()};
  ASSERT_EQ(run(ninja).status, 0);
  // A listed dependency that no longer existed would make ninja build again here, so this also
  // shows that the names in the list last beyond the driver's run.
  EXPECT_NE(run(ninja).out.find("no work to do"), std::string::npos);
  // Later than the object, whatever the file system's time resolution.
  fs::last_write_time(header, fs::last_write_time(at("kernels.o")) + std::chrono::seconds(2));
  const Outcome rebuilt = run(ninja);
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.out;
  // When ninja rebuilds, it shows the command, which contains the object's name; the message that
  // there is nothing to do does not.
  EXPECT_NE(rebuilt.out.find("kernels.o"), std::string::npos)
      << "touching the header rebuilt nothing: " << rebuilt.out;
}

// Kernels and launches in a program's headers and macros (the fixture of
// tests/cpudevice/user_headers: beside the source, in a subfolder, through
// -I), through the driver. The dependencies name the headers themselves,
// not their translated copies, and an edit of one rebuilds the object.
TEST_F(Sdk, DriverTranslatesKernelsAndLaunchesInUserHeaders) {
  // The headers get changed times below, so the test works on a copy of the whole tree.
  fs::copy(SDK_USER_HEADERS_DIR, dir / "src", fs::copy_options::recursive);
  const std::string cu = at("src/main.cu");
  const Outcome built = cc({"-I", at("src/inc"), "-MD", "-MF", at("program.d"), "-o", at("program"), cu});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_RUN_PRINTS(run({at("program")}), "0 wrong\n");
  const std::string deps = slurp(at("program.d"));
  // The paths are made canonical before the search, so a temporary directory reached through a
  // symbolic link is compared under its real name.
  for (const char* header :
       {"reverse.cuh", "sub/both.h", "sub/scale.cuh", "sub/detail/factor.h", "inc/offset.cuh"})
    EXPECT_NE(deps.find(fs::canonical(dir / "src" / header).string()), std::string::npos)
        << header << ": " << deps;
  EXPECT_EQ(deps.find(".headers"), std::string::npos) << deps;

  if (std::string(SDK_MAKE_PROGRAM).find("ninja") == std::string::npos) GTEST_SKIP() << "no ninja";
  std::ofstream(at("build.ninja")) << "rule cc\n  command = " << cudalab::test::program_path("cpudevice-cc")
                                   << " -I" << at("src/inc") << " -MD -MF $out.d -c $in -o $out\n"
                                   << "  depfile = $out.d\n  deps = gcc\n"
                                   << "build main.o: cc " << cu << "\n";
  const std::vector<std::string> ninja = {SDK_MAKE_PROGRAM, "-C", dir.string()};
  ASSERT_EQ(run(ninja).status, 0);
  EXPECT_NE(run(ninja).out.find("no work to do"), std::string::npos);
  // One header at a time, so that each has to cause the rebuild by itself.
  for (const char* header : {"sub/scale.cuh", "sub/detail/factor.h"}) {
    SCOPED_TRACE(header);
    const fs::path path = dir / "src" / header;
    const auto written = fs::last_write_time(path);
    // The object's time is read again in each round, because the round before has rebuilt it.
    fs::last_write_time(path, fs::last_write_time(at("main.o")) + std::chrono::seconds(2));
    const Outcome rebuilt = run(ninja);
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out;
    EXPECT_NE(rebuilt.out.find("main.o"), std::string::npos)
        << "touching the header rebuilt nothing: " << rebuilt.out;
    // The time set above lies up to two seconds ahead, so the new object could still be older than
    // the header. Without the old time the check for "no work to do" could fail as well.
    fs::last_write_time(path, written);  // so that the next header alone is newer
    EXPECT_NE(run(ninja).out.find("no work to do"), std::string::npos);
  }
}

// The installed package's translation rule on the same program, as a
// project of its own: it runs, and an edit of a header, even one no copy
// replaces, translates the source again; a build with nothing changed does not.
TEST_F(Sdk, InstalledPackageTranslatesAgainWhenAUserHeaderChanges) {
  const std::string prefix = at("prefix"), build = at("build");
  // Installs into the scratch directory, so that nothing outside it is written and find_package
  // below gets this build's package.
  const Outcome installed = run({SDK_CMAKE, "--install", SDK_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.status, 0) << installed.err;
  fs::copy(SDK_USER_HEADERS_DIR, dir / "src", fs::copy_options::recursive);
  // Names one source and one include folder and none of the headers: the package's rule has to
  // find those by itself for the rebuild below.
  std::ofstream(dir / "src/CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\n"
                                               "project(user_headers LANGUAGES CXX)\n"
                                               "find_package(cpudevice REQUIRED)\n"
                                               "cpudevice_add_executable(program SOURCES main.cu)\n"
                                               "target_include_directories(program PRIVATE inc)\n";
  // The generator, compiler and flags are those of the enclosing build. The installed libraries
  // were compiled with them, and a build with a sanitizer, for example, needs the same flags when
  // a program links to those libraries.
  const Outcome configured = run(
      {SDK_CMAKE, "-S", at("src"), "-B", build, "-G", SDK_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" SDK_MAKE_PROGRAM,
       "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" SDK_CXX,
       "-DCMAKE_CXX_FLAGS=" SDK_CXX_FLAGS, "-DCMAKE_EXE_LINKER_FLAGS=" SDK_EXE_LINKER_FLAGS});
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  const std::vector<std::string> build_it = {SDK_CMAKE, "--build", build};
  const Outcome built = run(build_it);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_RUN_PRINTS(run({build + "/program"}), "0 wrong\n");
  // Nothing has changed since the first build, so the rule must not announce a translation.
  const Outcome again = run(build_it);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.out.find("Translating"), std::string::npos) << again.out;
  const fs::path header = dir / "src/sub/detail/factor.h";
  // Measured from the program, the last thing the build makes, so that the header is newer than
  // the outputs of the steps before it too.
  fs::last_write_time(header, fs::last_write_time(build + "/program") + std::chrono::seconds(2));
  const Outcome rebuilt = run(build_it);
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
  EXPECT_NE(rebuilt.out.find("Translating main.cu"), std::string::npos) << rebuilt.out;
  // A rebuild that happens but leaves a broken program behind would get past the check of the
  // message alone.
  EXPECT_RUN_PRINTS(run({build + "/program"}), "0 wrong\n");
}

// A project written for nvcc, with CMake's CUDA language, builds on the
// CPU device through the installed toolchain file, unchanged.
TEST_F(Sdk, CmakeCudaLanguageProjectBuildsThroughTheToolchainFile) {
  const std::string prefix = at("prefix"), build = at("build");
  const Outcome installed = run({SDK_CMAKE, "--install", SDK_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.status, 0) << installed.err;
  const Outcome configured =
      run({SDK_CMAKE, "-S", fixture + "/cuda-language", "-B", build, "-G", SDK_GENERATOR,
           "-DCMAKE_MAKE_PROGRAM=" SDK_MAKE_PROGRAM,
           "-DCMAKE_TOOLCHAIN_FILE=" + prefix + "/lib/cmake/cpudevice/cuda-on-cpudevice.cmake",
           "-DCMAKE_CXX_COMPILER=" SDK_CXX, "-DCMAKE_CXX_FLAGS=" SDK_CXX_FLAGS,
           "-DCMAKE_EXE_LINKER_FLAGS=" SDK_EXE_LINKER_FLAGS});
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  const Outcome built = run({SDK_CMAKE, "--build", build, "--verbose"});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_NE(built.out.find("cpudevice-cc -forward-unknown-to-host-compiler"), std::string::npos) << built.out;
  EXPECT_NE(built.out.find("--use_fast_math"), std::string::npos) << built.out;
  EXPECT_RUN_PRINTS(run({build + "/histogram"}), histogram_line);
  EXPECT_RUN_PRINTS(run({build + "/ranges"}), ranges_line);
  EXPECT_RUN_PRINTS(run({build + "/cub_sort"}), cub_sort_line);
  // find_package(CUDAToolkit) gave the CPU device's cuBLAS as CUDA::cublas.
  EXPECT_EQ(built.out.find("libcublas"), std::string::npos) << built.out;
  EXPECT_RUN_PRINTS(run({build + "/sgemm"}), sgemm_line);
  // CMAKE_CUDA_STANDARD 17 compiled own_names.cu at C++17 (at C++20 its lerp
  // clashes), and a target of .cu files alone links the runtime.
  EXPECT_RUN_PRINTS(run({build + "/own_names"}), own_names_line);
  // The CPU device answered CMake's question for the native architecture.
  std::string compiler;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(build) / "CMakeFiles"))
    if (entry.path().filename() == "CMakeCUDACompiler.cmake") compiler = slurp(entry.path());
  EXPECT_NE(compiler.find("CMAKE_CUDA_ARCHITECTURES_NATIVE \"80-real\""), std::string::npos) << compiler;
}

// The common pattern of cuRAND's kernel-side interface: states in device
// memory set up by one kernel, drawn from by another. It is header-only, as
// with nvcc: no -lcurand.
TEST_F(Sdk, DriverBuildsAProgramDrawingFromKernelSideStates) {
  // 4 blocks of 64 threads throw 1000 darts each, 256000 in all, and a share of pi/4, about
  // 201062, should land inside the circle. The limits 198000 and 204000 stand for values of pi
  // from 3.094 to 3.188. Each thread has its own subsequence t of a fixed seed and writes its
  // state back after drawing.
  std::ofstream(at("darts.cu")) << R"(#include <cstdio>
#include <curand_kernel.h>
__global__ void setup(curandState* states) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  curand_init(1234, t, 0, &states[t]);
}
__global__ void darts(curandState* states, unsigned* inside) {
  const int t = blockIdx.x * blockDim.x + threadIdx.x;
  curandState s = states[t];
  unsigned hits = 0;
  for (int i = 0; i < 1000; ++i) {
    const float x = curand_uniform(&s), y = curand_uniform(&s);
    hits += x * x + y * y <= 1.0f;
  }
  states[t] = s;
  atomicAdd(inside, hits);
}
int main() {
  curandState* states;
  unsigned* inside;
  cudaMalloc(&states, 256 * sizeof(curandState));
  cudaMalloc(&inside, sizeof(unsigned));
  cudaMemset(inside, 0, sizeof(unsigned));
  setup<<<4, 64>>>(states);
  darts<<<4, 64>>>(states, inside);
  unsigned hits = 0;
  cudaMemcpy(&hits, inside, sizeof hits, cudaMemcpyDeviceToHost);
  std::printf("%s\n", hits > 198000 && hits < 204000 ? "pi about right" : "pi wrong");
}
)";
  const Outcome built = cc({"-o", at("darts"), at("darts.cu")});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_RUN_PRINTS(run({at("darts")}), "pi about right\n");
}

// A program written for CUB's block and warp primitives, as nvcc builds it:
// tiles loaded, summed, scanned and sorted by the block, each warp's
// largest by its warp, the collectives' types declared in the kernel.
TEST_F(Sdk, DriverBuildsAProgramOfCubsBlockPrimitives) {
  std::ofstream(at("tiles.cu")) << R"(#include <cstdio>
#include <cub/block/block_load.cuh>
#include <cub/block/block_radix_sort.cuh>
#include <cub/block/block_reduce.cuh>
#include <cub/block/block_scan.cuh>
#include <cub/warp/warp_reduce.cuh>
struct Larger {
  __device__ int operator()(int a, int b) const { return a < b ? b : a; }
};
template <int THREADS, int ITEMS>
__global__ void tiles(const int* in, int* sums, int* scanned, int* sorted, int* largest) {
  typedef cub::BlockLoad<int, THREADS, ITEMS, cub::BLOCK_LOAD_TRANSPOSE> BlockLoad;
  typedef cub::BlockReduce<int, THREADS> BlockReduce;
  typedef cub::BlockScan<int, THREADS> BlockScan;
  typedef cub::BlockRadixSort<int, THREADS, ITEMS> BlockRadixSort;
  typedef cub::WarpReduce<int> WarpReduce;
  __shared__ union {
    typename BlockLoad::TempStorage load;
    typename BlockReduce::TempStorage reduce;
    typename BlockScan::TempStorage scan;
    typename BlockRadixSort::TempStorage sort;
  } temp;
  __shared__ typename WarpReduce::TempStorage warp_temp[THREADS / 32];
  const int offset = blockIdx.x * THREADS * ITEMS;
  int items[ITEMS];
  BlockLoad(temp.load).Load(in + offset, items);
  __syncthreads();
  int sum = BlockReduce(temp.reduce).Sum(items);
  if (threadIdx.x == 0) sums[blockIdx.x] = sum;
  __syncthreads();
  int prefix[ITEMS];
  BlockScan(temp.scan).ExclusiveSum(items, prefix);
  for (int i = 0; i < ITEMS; ++i) scanned[offset + threadIdx.x * ITEMS + i] = prefix[i];
  __syncthreads();
  int most = WarpReduce(warp_temp[threadIdx.x / 32]).Reduce(items[0], Larger());
  if (threadIdx.x % 32 == 0) largest[blockIdx.x * (THREADS / 32) + threadIdx.x / 32] = most;
  __syncthreads();
  BlockRadixSort(temp.sort).Sort(items);
  for (int i = 0; i < ITEMS; ++i) sorted[offset + threadIdx.x * ITEMS + i] = items[i];
}
int main() {
  const int blocks = 4, threads = 128, items = 4, n = blocks * threads * items;
  static int h[n], sums[blocks], scanned[n], sorted[n], largest[blocks * 4];
  for (int i = 0; i < n; ++i) h[i] = (i * 7919) % 1000 - 500;
  int *d, *dsums, *dscanned, *dsorted, *dlargest;
  cudaMalloc(&d, sizeof h);
  cudaMalloc(&dsums, sizeof sums);
  cudaMalloc(&dscanned, sizeof scanned);
  cudaMalloc(&dsorted, sizeof sorted);
  cudaMalloc(&dlargest, sizeof largest);
  cudaMemcpy(d, h, sizeof h, cudaMemcpyHostToDevice);
  tiles<128, 4><<<blocks, threads>>>(d, dsums, dscanned, dsorted, dlargest);
  cudaMemcpy(sums, dsums, sizeof sums, cudaMemcpyDeviceToHost);
  cudaMemcpy(scanned, dscanned, sizeof scanned, cudaMemcpyDeviceToHost);
  cudaMemcpy(sorted, dsorted, sizeof sorted, cudaMemcpyDeviceToHost);
  cudaMemcpy(largest, dlargest, sizeof largest, cudaMemcpyDeviceToHost);
  int wrong = 0;
  for (int b = 0; b < blocks; ++b) {
    const int* x = h + b * threads * items;
    int sum = 0;
    for (int i = 0; i < threads * items; ++i) {
      wrong += scanned[b * threads * items + i] != sum;
      sum += x[i];
      if (i > 0) wrong += sorted[b * threads * items + i - 1] > sorted[b * threads * items + i];
    }
    wrong += sums[b] != sum;
    for (int w = 0; w < 4; ++w) {
      int most = x[w * 32 * items];
      for (int l = 0; l < 32; ++l) most = most < x[(w * 32 + l) * items] ? x[(w * 32 + l) * items] : most;
      wrong += largest[b * 4 + w] != most;
    }
  }
  std::printf("%s\n", wrong == 0 ? "cub's block primitives match the host" : "cub's block primitives are wrong");
}
)";
  const Outcome built = cc({"-o", at("tiles"), at("tiles.cu")});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_RUN_PRINTS(run({at("tiles")}), "cub's block primitives match the host\n");
}

// A header the CUDA toolkit ships and the CPU device does not provide stops
// the build with one error naming it, though the toolkit's own copy is on
// the compiler's default search path on many machines.
TEST_F(Sdk, DriverRefusesToolkitHeadersItDoesNotProvide) {
  const std::string refused = std::string(SDK_BUILD_DIR) + "/cpudevice/refused-headers/";
  int refused_here = 0;
  for (const std::string header : {"cooperative_groups.h", "curand_mtgp32_kernel.h", "thrust/device_vector.h",
                                   "nvtx3/nvToolsExt.h", "cufft.h"}) {
    SCOPED_TRACE(header);
    // Provided by the CPU device, or shipped by no toolkit here.
    if (!fs::exists(refused + header)) continue;
    ++refused_here;
    std::ofstream(at("uses.cu")) << "#include <cstdio>\n#include <" << header
                                 << ">\n__global__ void k() {}\nint main() { k<<<1, 1>>>(); }\n";
    const Outcome r = cc({at("uses.cu"), "-o", at("uses")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("error: cpudevice: " + header + " is not supported on the CPU device"),
              std::string::npos)
        << r.err;
    std::size_t errors = 0;
    for (std::size_t at = r.err.find("error: "); at != std::string::npos; at = r.err.find("error: ", at + 1))
      ++errors;
    EXPECT_EQ(errors, 1u) << r.err;
  }
  if (refused_here == 0) GTEST_SKIP() << "no CUDA toolkit here ships the headers";
}

// Stopped by a signal while a step runs, the driver stops the step, leaves
// no scratch directory behind and ends by the same signal.
TEST_F(Sdk, DriverStoppedBySignalCleansUp) {
  // The compiler of this test is a script that creates `started` and then sleeps, which gives the
  // signal a step to interrupt. Its exec replaces the shell, so stopping that one process stops
  // the sleep too.
  const fs::path scratch = dir / "tmp", started = dir / "started", compiler = dir / "slow-c++";
  fs::create_directories(scratch);
  std::ofstream(compiler) << "#!/bin/sh\ntouch \"" << started.string() << "\"\nexec sleep 60\n";
  fs::permissions(compiler, fs::perms::owner_all);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    // The marker of the previous signal would end the wait below before the new compiler has
    // started.
    fs::remove(started);
    // Inherited CXX and TMPDIR entries are left out, because with two entries of one name it would
    // be unclear which one counts.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).rfind("CXX=", 0) != 0 && std::string_view(*e).rfind("TMPDIR=", 0) != 0)
        env_strings.emplace_back(*e);
    env_strings.push_back("CXX=" + compiler.string());
    env_strings.push_back("TMPDIR=" + scratch.string());
    // The pointers are taken only once env_strings is complete: a later push_back could move the
    // strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {cudalab::test::program_path("cpudevice-cc"), fixture + "/kernels.cu",
                                     "-o", at("never")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // run_command cannot serve here: it waits for the end of its child, while this test needs the
    // process number during the run and an environment of its own.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    // Waits up to 3000 times 10 ms, about 30 seconds. A signal sent earlier could reach the driver
    // before it runs a step, which would test something else.
    for (int i = 0; i < 3000 && !fs::exists(started); ++i) usleep(10000);
    ASSERT_TRUE(fs::exists(started)) << "the compile step never started";
    // Goes to the driver alone, not to a process group as Ctrl-C would, so stopping the compiler
    // is left to the driver.
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // An exit with a code such as 130 is not enough. The driver must die of the signal itself, so
    // that a shell or a build tool above it sees the interruption.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    // TMPDIR pointed here, so whatever the driver did not remove would show up.
    EXPECT_TRUE(fs::is_empty(scratch)) << "a scratch directory was left in " << scratch;
  }
}

// cmake --install, then the fixture as a project of its own with
// find_package(cpudevice), and the installed driver with -lcublas.
TEST_F(Sdk, InstalledPackageBuildsAnOutsideProject) {
  const std::string prefix = at("prefix"), build = at("build");
  const Outcome installed = run({SDK_CMAKE, "--install", SDK_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.status, 0) << installed.err;

  const Outcome configured = run(
      {SDK_CMAKE, "-S", fixture, "-B", build, "-G", SDK_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" SDK_MAKE_PROGRAM,
       "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" SDK_CXX,
       "-DCMAKE_CXX_FLAGS=" SDK_CXX_FLAGS, "-DCMAKE_EXE_LINKER_FLAGS=" SDK_EXE_LINKER_FLAGS});
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  const Outcome built = run({SDK_CMAKE, "--build", build});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_RUN_PRINTS(run({build + "/histogram"}), histogram_line);
  EXPECT_RUN_PRINTS(run({build + "/sgemm"}), sgemm_line);
  EXPECT_RUN_PRINTS(run({build + "/ranges"}), ranges_line);
  EXPECT_RUN_PRINTS(run({build + "/cub_sort"}), cub_sort_line);

  // A plain link against the installed libraries by the toolkit's names.
  const Outcome compiled =
      cc({"-c", fixture + "/sgemm.cu", "-o", at("sgemm.o")}, prefix + "/bin/cpudevice-cc");
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  for (const std::vector<std::string>& names : {std::vector<std::string>{"-lcudart", "-lcublas"},
                                                {"-lcublas_static", "-lculibos", "-lcudart_static"}}) {
    SCOPED_TRACE(names[0]);
    std::vector<std::string> link = {SDK_CXX};
    std::istringstream flags(SDK_CXX_FLAGS " " SDK_EXE_LINKER_FLAGS);
    for (std::string flag; flags >> flag;) link.push_back(flag);
    link.insert(link.end(), {at("sgemm.o"), "-o", at("plain"), "-L" + prefix + "/lib"});
    link.insert(link.end(), names.begin(), names.end());
    const Outcome linked = run(link);
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_RUN_PRINTS(run({at("plain")}), sgemm_line);
  }

  // A target of a project that names no standard compiles at C++17.
  EXPECT_RUN_PRINTS(run({build + "/own_names"}), own_names_line);

  const Outcome driven =
      cc({"-lcublas", fixture + "/sgemm.cu", "-o", at("sgemm")}, prefix + "/bin/cpudevice-cc");
  ASSERT_EQ(driven.status, 0) << driven.err;
  EXPECT_RUN_PRINTS(run({at("sgemm")}), sgemm_line);

  // A toolkit library the CPU device lacks stops the configuration, never
  // linked from the toolkit; cuBLAS's static name is the CPU device's.
  fs::create_directories(dir / "refusing");
  std::ofstream(dir / "refusing/CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.25)\nproject(refusing LANGUAGES CXX)\n"
         "find_package(cpudevice REQUIRED)\n"
         "cpudevice_add_executable(sgemm SOURCES "
      << fixture << "/sgemm.cu LIBRARIES cublas_static culibos cufft)\n";
  const Outcome refused = run({SDK_CMAKE, "-S", at("refusing"), "-B", at("refusing-build"), "-G",
                               SDK_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" SDK_MAKE_PROGRAM,
                               "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" SDK_CXX});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("cpudevice_add_executable(sgemm): the CPU device has no libcufft"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("libcublas_static"), std::string::npos) << refused.err;

  // The same product through the handle interface.
  EXPECT_RUN_PRINTS(run({build + "/handle_gemm"}), handle_gemm_line);
  const Outcome drivenV2 =
      cc({"-lcublas", fixture + "/handle_gemm.cu", "-o", at("handle_gemm")}, prefix + "/bin/cpudevice-cc");
  ASSERT_EQ(drivenV2.status, 0) << drivenV2.err;
  EXPECT_RUN_PRINTS(run({at("handle_gemm")}), handle_gemm_line);
}

// cpudevice-cc, the installed package and the collection's own build
// compile a .cu file with the same options: one translation rule.
// The package's counterpart of --check: the target property CPUDEVICE_CHECK,
// read when the directory is done (so set after the target is made here).
TEST_F(Sdk, InstalledPackageBuildsTheCheckingModeIntoATargetWithItsProperty) {
  // The sources are written to `project` inside the scratch directory, apart from the build
  // folder.
  const std::string prefix = at("prefix"), source = at("project"), build = at("build");
  const Outcome installed = run({SDK_CMAKE, "--install", SDK_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.status, 0) << installed.err;
  fs::create_directories(source);
  // a[10] of ten ints lies at offset 40. main returns 0 if the read was reported and 1 if not, so
  // the status alone tells which it was, unless the 86 of a finding replaces it.
  std::ofstream(source + "/past_end.cu") << R"(#include <cuda_runtime.h>
__global__ void pastEnd(const int* a, int* out) { out[0] = a[10]; }
int main() {
  int *a = nullptr, *out = nullptr;
  cudaMalloc(&a, 10 * sizeof(int));
  cudaMalloc(&out, sizeof(int));
  cudaMemset(a, 0, 10 * sizeof(int));
  pastEnd<<<1, 1>>>(a, out);
  return cudaDeviceSynchronize() == cudaErrorIllegalAddress ? 0 : 1;
}
)";
  // Both programs come from one source in one project and differ only in the property, so a
  // setting that leaked from one target to the other would show.
  std::ofstream(source + "/CMakeLists.txt") << R"(cmake_minimum_required(VERSION 3.25)
project(checked LANGUAGES CXX)
find_package(cpudevice REQUIRED)
cpudevice_add_executable(checked SOURCES past_end.cu)
cpudevice_add_executable(unchecked SOURCES past_end.cu)
set_target_properties(checked PROPERTIES CPUDEVICE_CHECK memcheck)
)";
  const Outcome configured = run(
      {SDK_CMAKE, "-S", source, "-B", build, "-G", SDK_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" SDK_MAKE_PROGRAM,
       "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" SDK_CXX,
       "-DCMAKE_CXX_FLAGS=" SDK_CXX_FLAGS, "-DCMAKE_EXE_LINKER_FLAGS=" SDK_EXE_LINKER_FLAGS});
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  const Outcome built = run({SDK_CMAKE, "--build", build});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  // As in the driver's test, an inherited CPUDEVICE_CHECK is removed, so that only what was built
  // in counts.
  const Outcome checked = run({"env", "-u", "CPUDEVICE_CHECK", build + "/checked"});
  EXPECT_EQ(checked.status, 86) << checked.err;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The whole build's sanitizer owns the instrumentation: guard pages find
  // the read, and name its instruction.
  EXPECT_NE(checked.err.find("kernel pastEnd block (0,0,0) thread (0,0,0) read at offset 40 of allocation"),
            std::string::npos)
      << checked.err;
#else
  EXPECT_NE(
      checked.err.find("kernel pastEnd block (0,0,0) thread (0,0,0) read 4 bytes at offset 40 of allocation"),
      std::string::npos)
      << checked.err;
  EXPECT_NE(checked.err.find("past_end.cu:2\n"), std::string::npos) << checked.err;  // the source line
#endif
  const Outcome unchecked = run({"env", "-u", "CPUDEVICE_CHECK", build + "/unchecked"});
  EXPECT_EQ(unchecked.status, 1) << unchecked.err;  // the read lands in the rounding, unseen
  EXPECT_EQ(unchecked.err, "");

  // An unknown check stops the configuration with one line.
  const Outcome refused = run({SDK_CMAKE, "-S", source, "-B", build, "-DCPUDEVICE_CHECK=leakcheck"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("CPUDEVICE_CHECK: unknown check leakcheck (memcheck, initcheck, synccheck,"),
            std::string::npos)
      << refused.err;
}

// A kernel with barriers left on fibers is said in a warning as its source
// is translated, but for a target whose CPUDEVICE_FIBER_WARNINGS property
// is false, or everywhere under -DCPUDEVICE_FIBER_WARNINGS=OFF.
TEST_F(Sdk, InstalledPackageWarnsOfKernelsOnFibersUnlessTold) {
  const std::string prefix = at("prefix"), source = at("project"), build = at("build");
  const Outcome installed = run({SDK_CMAKE, "--install", SDK_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.status, 0) << installed.err;
  fs::create_directories(source);
  const char* kernel = R"(__global__ void addWhileAnyNegative(int* data) {
  int value = data[threadIdx.x];
  while (__any_sync(0xffffffffu, value < 0)) value += 1;
  data[threadIdx.x] = value;
}
int main() { return 0; }
)";
  std::ofstream(source + "/warned.cu") << kernel;
  std::ofstream(source + "/quiet.cu") << kernel;
  std::ofstream(source + "/CMakeLists.txt") << R"(cmake_minimum_required(VERSION 3.25)
project(fibers LANGUAGES CXX)
find_package(cpudevice REQUIRED)
cpudevice_add_executable(warned SOURCES warned.cu)
cpudevice_add_executable(quiet SOURCES quiet.cu)
set_target_properties(quiet PROPERTIES CPUDEVICE_FIBER_WARNINGS OFF)
)";
  const std::string warning =
      ": warning: cpudevice: kernel addWhileAnyNegative runs on fibers: the result of __any_sync decides a "
      "loop or an if";
  struct Case {
    const char* setting;  // -DCPUDEVICE_FIBER_WARNINGS=..., or null for none
    bool warned;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"OFF", false}}) {
    std::vector<std::string> configure = {SDK_CMAKE,
                                          "-S",
                                          source,
                                          "-B",
                                          build,
                                          "-G",
                                          SDK_GENERATOR,
                                          "-DCMAKE_MAKE_PROGRAM=" SDK_MAKE_PROGRAM,
                                          "-DCMAKE_BUILD_TYPE=Release",
                                          "-DCMAKE_PREFIX_PATH=" + prefix,
                                          "-DCMAKE_CXX_COMPILER=" SDK_CXX,
                                          "-DCMAKE_CXX_FLAGS=" SDK_CXX_FLAGS,
                                          "-DCMAKE_EXE_LINKER_FLAGS=" SDK_EXE_LINKER_FLAGS};
    if (c.setting != nullptr) configure.push_back(std::string("-DCPUDEVICE_FIBER_WARNINGS=") + c.setting);
    const Outcome configured = run(configure);
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const Outcome built = run({SDK_CMAKE, "--build", build, "--clean-first"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const std::string said = built.out + built.err;
    const std::string label = c.setting != nullptr ? c.setting : "no setting";
    EXPECT_EQ(said.find("warned.cu:1" + warning) != std::string::npos, c.warned) << label << "\n" << said;
    EXPECT_EQ(said.find("quiet.cu:1" + warning), std::string::npos) << label << "\n" << said;
  }
  // The driver's counterpart, --no-fiber-warnings, is in its help.
  const Outcome help = cc({"--help"});
  EXPECT_NE(help.out.find("--no-fiber-warnings"), std::string::npos) << help.out;
}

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
  // The collection's own code is C++20; users' code C++17 unless it asks.
  EXPECT_EQ(without_standard(without_optimisation(own)), without_standard(without_optimisation(driver)));
  EXPECT_EQ(own.count("-std=c++20"), 1u);
  EXPECT_EQ(driver.count("-std=gnu++17"), 1u);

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
    const Outcome configured = run(
        {SDK_CMAKE, "-S", fixture, "-B", build, "-G", SDK_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" SDK_MAKE_PROGRAM,
         "-DCMAKE_BUILD_TYPE=" + c.build_type, "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
         "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" SDK_CXX, "-DCMAKE_CXX_FLAGS=" + flags});
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const RuleOptions package =
        compile_command_options(fs::path(build) / "compile_commands.json", "kernels.cu");
    ASSERT_FALSE(package.empty()) << c.build_type << c.extra_flags;
    EXPECT_EQ(optimisation(package), c.optimisation) << c.build_type << c.extra_flags;
    EXPECT_EQ(with_standard_year(without_optimisation(package)),
              with_standard_year(without_optimisation(driver)))
        << c.build_type << c.extra_flags;
  }
}

}  // namespace
