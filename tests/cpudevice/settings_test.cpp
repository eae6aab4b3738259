// The CPU device's settings, as a program sees them: devices, peers, failure
// and corruption injection, thread count, and the malformed forms of each.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>

#include "program.h"

namespace {

using cudalab::test::run;

TEST(Settings, DevicesAndPeersComeFromTheEnvironment) {
  EXPECT_EQ(run("cpudevice_probe", {.args = {"devices"}}).out.substr(0, 2), "0 ");
  const auto r =
      run("cpudevice_probe", {.args = {"devices"},
                              .env = {{"CPUDEVICE_DEVICES", "Tesla C2050,2.0;GeForce,1.3,nouva;x y"},
                                      {"CPUDEVICE_NOPEER", "0>2,2>1"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "0 Tesla C2050 2.0 uva=1\n1 GeForce 1.3 uva=0\n2 x y 8.0 uva=1\n"
            "nopeer 0>2\nnopeer 2>1\n");
}

TEST(Settings, ThreadsSetsTheWorkerCount) {
  EXPECT_EQ(run("cpudevice_probe", {.args = {"threads"}, .env = {{"CPUDEVICE_THREADS", "3"}}}).out, "3\n");
}

TEST(Settings, FailMakesTheNthCallOfAnOperationFail) {
  struct Case {
    const char* rule;
    const char* expected_line;
  };
  const Case cases[] = {
      {"cudaMalloc", "cudaMalloc cudaErrorMemoryAllocation"},
      {"cudaMemcpy#3", "cudaMemcpy cudaSuccess\ncudaMemcpy cudaErrorInvalidValue\nhost[0]=0 host[5]=5"},
      {"cudaMemcpy#2=cudaErrorLaunchFailure",
       "launch cudaSuccess\ncudaDeviceSynchronize cudaSuccess\ncudaMemcpy cudaErrorLaunchFailure"},
      {"cudaMemcpy#1=17", "cudaMemcpy cudaErrorInvalidDevicePointer"},
      {"launch", "launch cudaErrorInvalidConfiguration"},
      {"kernel", "launch cudaSuccess\ncudaDeviceSynchronize cudaErrorLaunchFailure"},
      {"kernel#1=cudaErrorIllegalAddress", "cudaDeviceSynchronize cudaErrorIllegalAddress"},
      {"cudaFree,cudaMalloc#2", "cudaFree cudaErrorInvalidValue"},
  };
  for (const Case& c : cases) {
    const auto r = run("cpudevice_probe", {.args = {"run"}, .env = {{"CPUDEVICE_FAIL", c.rule}}});
    EXPECT_EQ(r.status, 0) << c.rule;
    EXPECT_NE(r.out.find(c.expected_line), std::string::npos) << c.rule << "\n" << r.out;
  }
  // The failing call has no other effect: the kernel that was refused never ran.
  const auto refused = run("cpudevice_probe", {.args = {"run"}, .env = {{"CPUDEVICE_FAIL", "launch"}}});
  EXPECT_NE(refused.out.find("host[0]=0 host[5]=0"), std::string::npos) << refused.out;
  const auto normal = run("cpudevice_probe", {.args = {"run"}});
  EXPECT_NE(normal.out.find("host[0]=0 host[5]=5"), std::string::npos) << normal.out;
}

TEST(Settings, TraceShowsEveryCallWithItsArgumentsAndResult) {
  const auto r = run("cpudevice_probe", {.args = {"run"}, .env = {{"CPUDEVICE_TRACE", "1"}}});
  EXPECT_EQ(r.status, 0);
  const char* const expected[] = {
      "cpudevice: cudaMalloc\\(devPtr=0x[0-9a-f]+, size=400\\) -> cudaSuccess",
      "cpudevice: cudaMemcpy\\(dst=0x[0-9a-f]+, src=0x[0-9a-f]+, count=400, kind=cudaMemcpyHostToDevice\\) "
      "-> cudaSuccess",
      "cpudevice: launch\\(kernel=fill, grid=\\(4,1,1\\), block=\\(32,1,1\\), sharedMem=0, stream=0x0\\) "
      "-> cudaSuccess",
      "cpudevice: cudaGetLastError\\(\\) -> cudaSuccess",
      "cpudevice: cudaFree\\(devPtr=0x[0-9a-f]+\\) -> cudaSuccess",
  };
  for (const char* line : expected)
    EXPECT_TRUE(std::regex_search(r.err, std::regex(std::string("(^|\\n)") + line + "\\n"))) << line << r.err;
  const auto failed =
      run("cpudevice_probe",
          {.args = {"run"}, .env = {{"CPUDEVICE_TRACE", "1"}, {"CPUDEVICE_FAIL", "cudaMemcpy#2"}}});
  EXPECT_NE(failed.err.find(", count=400, kind=cudaMemcpyDeviceToHost) -> cudaErrorInvalidValue\n"),
            std::string::npos)
      << failed.err;
}

TEST(Settings, CorruptFlipsBit30OfAWordInTheNthTransferToTheHost) {
  const auto r = run("cpudevice_probe", {.args = {"run"}, .env = {{"CPUDEVICE_CORRUPT", "2@20"}}});
  EXPECT_NE(r.out.find("host[0]=0 host[5]=1073741829"), std::string::npos) << r.out;
  const auto first = run("cpudevice_probe", {.args = {"run"}, .env = {{"CPUDEVICE_CORRUPT", "1"}}});
  // The first transfer was corrupted, the second one overwrote it.
  EXPECT_NE(first.out.find("host[0]=0 host[5]=5"), std::string::npos) << first.out;
}

// A rule that never fires is said, so that a run relying on it is not
// taken for a test of the failure it names. (The probe's run makes one
// cudaMalloc and two transfers into host memory of 400 bytes.)
TEST(Settings, RulesThatNeverFireAreSaid) {
  struct Case {
    const char* setting;
    const char* value;
    const char* says;  // empty: nothing said
  };
  const Case cases[] = {
      {"CPUDEVICE_FAIL", "cudaMalloc#99",
       "cpudevice: CPUDEVICE_FAIL never failed a call: it names the 99th call of cudaMalloc, and the program "
       "made 1\n"},
      {"CPUDEVICE_FAIL", "cudaMemcpy#2", ""},
      {"CPUDEVICE_CORRUPT", "3",
       "cpudevice: CPUDEVICE_CORRUPT never corrupted a transfer: it names the 3rd transfer into host memory, "
       "and the "
       "program made 2\n"},
      {"CPUDEVICE_CORRUPT", "1@397",
       "cpudevice: CPUDEVICE_CORRUPT corrupted nothing: transfer 1 into host memory holds 400 bytes, no "
       "32-bit word at "
       "offset 397\n"},
      {"CPUDEVICE_CORRUPT", "1@396", ""},
  };
  for (const Case& c : cases) {
    const auto r = run("cpudevice_probe", {.args = {"run"}, .env = {{c.setting, c.value}}});
    const std::string rule = std::string(c.setting) + "=" + c.value;
    EXPECT_EQ(r.signal, 0) << rule;
    if (*c.says == '\0')
      EXPECT_EQ(r.err.find("cpudevice: CPUDEVICE_"), std::string::npos) << rule << "\n" << r.err;
    else
      EXPECT_NE(r.err.find(c.says), std::string::npos) << rule << "\n" << r.err;
  }
}

TEST(Settings, AThreadThatOverflowsItsStackStopsTheProgramWithTheKernelsName) {
  const auto small =
      run("cpudevice_probe", {.args = {"recurse", "400"}, .env = {{"CPUDEVICE_STACK", "128K"}}});
  EXPECT_EQ(small.signal, SIGSEGV);
  EXPECT_NE(small.err.find("cpudevice: a thread of kernel recurse overflowed its stack of 131072 bytes"),
            std::string::npos)
      << small.err;
  const auto large = run("cpudevice_probe", {.args = {"recurse", "400"}, .env = {{"CPUDEVICE_STACK", "4M"}}});
  EXPECT_EQ(large.status, 0) << large.err;
  EXPECT_EQ(large.out, "cudaSuccess\n");
}

// Every worker keeps a stack for each thread of a 1024-thread block on
// fibers; those stacks share a few mappings, so that many workers stay far
// below the kernel's limit on memory map entries (vm.max_map_count, 65530 by
// default), which a mapping and a guard page per stack would pass at 32.
TEST(Settings, ManyWorkersRunBlocksOf1024ThreadsOnFewMappings) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer follows at most 8128 threads and fibers";
#endif
  for (const char* workers : {"64", "128"}) {
    const auto r = run("cpudevice_probe", {.args = {"wide", "512"}, .env = {{"CPUDEVICE_THREADS", workers}}});
    EXPECT_EQ(r.status, 0) << workers << r.err;
    EXPECT_EQ(r.err, "") << workers;
    std::smatch m;
    const std::string out = r.out;
    ASSERT_TRUE(std::regex_match(out, m, std::regex("cudaSuccess cudaSuccess right=1 maps=([0-9]+)\n")))
        << out;
    EXPECT_LT(std::stoi(m[1]), 20 * std::stoi(workers) + 1000) << workers;
  }
}

// As on a GPU, about a thousand launches wait in a stream's queue; past
// that the host waits for room.
TEST(Concurrency, TheHostWaitsForRoomInAFullLaunchQueue) {
  const auto r = run("cpudevice_probe", {.args = {"queue"}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::smatch m;
  const std::string out = r.out;
  ASSERT_TRUE(std::regex_match(out, m, std::regex("cudaSuccess issued=([0-9]+) of 4000\n"))) << out;
  EXPECT_GE(std::stoi(m[1]), 1000);
  EXPECT_LE(std::stoi(m[1]), 1100);
}

TEST(Concurrency, HostThreadsDriveTheirOwnDevicesAtOnce) {
  for (const char* devices : {"A;B;C;D", "A"}) {
    const auto r =
        run("cpudevice_probe", {.args = {"stress", "8", "40"},
                                .env = {{"CPUDEVICE_DEVICES", devices}, {"CPUDEVICE_THREADS", "3"}},
                                .timeout_seconds = 120});
    EXPECT_EQ(r.status, 0) << devices << r.err;
    EXPECT_EQ(r.out, "stress failures=0\n") << devices;
  }
}

TEST(Settings, AMalformedSettingStopsTheProgramFirst) {
  const std::pair<const char*, const char*> malformed[] = {
      {"CPUDEVICE_DEVICES", ""},
      {"CPUDEVICE_DEVICES", "A;;B"},
      {"CPUDEVICE_DEVICES", "A,2"},
      {"CPUDEVICE_DEVICES", "A,x.0"},
      {"CPUDEVICE_DEVICES", "A,2.0,uva"},
      {"CPUDEVICE_DEVICES", "A,2.0,nouva,4"},
      {"CPUDEVICE_NOPEER", "0>0"},
      {"CPUDEVICE_NOPEER", "0>1"},  // only one device
      {"CPUDEVICE_NOPEER", "0-1"},
      {"CPUDEVICE_FAIL", "cudaMallok"},
      {"CPUDEVICE_FAIL", "cublasStrmm_v2"},  // cuBLAS has it, the CPU device does not
      {"CPUDEVICE_FAIL", "cublasSsyrk_v2"},
      {"CPUDEVICE_FAIL", "cudaMalloc#0"},
      {"CPUDEVICE_FAIL", "cudaMalloc#"},
      {"CPUDEVICE_FAIL", "cudaMalloc#1="},
      {"CPUDEVICE_FAIL", "cudaMalloc#1=CUBLAS_STATUS_ALLOC_FAILED"},
      {"CPUDEVICE_FAIL", "cudaMalloc#1=5"},    // no runtime error has that code
      {"CPUDEVICE_FAIL", "cublasAlloc#1=77"},  // nor a cuBLAS status
      {"CPUDEVICE_FAIL", "curandGenerate#1=7"},
      {"CPUDEVICE_FAIL", "cudaMalloc,"},
      {"CPUDEVICE_CORRUPT", "0"},
      {"CPUDEVICE_CORRUPT", "1@"},
      {"CPUDEVICE_CORRUPT", "x"},
      {"CPUDEVICE_THREADS", "0"},
      {"CPUDEVICE_THREADS", "-2"},
      {"CPUDEVICE_THREADS", "four"},
      {"CPUDEVICE_SCHEDULE", "sideways"},
      {"CPUDEVICE_STACK", "1K"},
      {"CPUDEVICE_TRACE", "yes"},
      {"CPUDEVICE_CHECK", "on"},
      {"CPUDEVICE_CHECK", "racecheck,all"},  // all stands alone
      {"CPUDEVICE_CHECK", "memcheck,leakcheck"},
      {"CPUDEVICE_CHECK", "memcheck,"},
  };
  for (auto [name, value] : malformed) {
    const auto r = run("cpudevice_probe", {.args = {"run"}, .env = {{name, value}}});
    EXPECT_EQ(r.status, 2) << name << "=" << value;
    EXPECT_EQ(r.out, "") << name << "=" << value;
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
  }
}

}  // namespace
