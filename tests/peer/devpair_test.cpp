// devpair as a user runs it, on the devices CPUDEVICE_DEVICES describes:
// the waived outcomes, the flags, the full run, wrong data and failing calls.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "program.h"

namespace {

using cudalab::test::run;

// Expected opening when no argument is a qatest flag. With the flag, the first of these two lines
// gives way to "&&&& RUNNING devpair" plus the arguments, so those cases spell out their own
// start.
const std::string kStart = "[devpair] starting...\nChecking for multiple GPUs...\n";
// Expected at the end of a run with no arguments or with prompt as the last one. The cases with
// any other last argument expect output without it.
const std::string kPrompt = "\nPress ENTER to exit...\n";
// Semicolons separate devices, and a comma separates a name from its compute capability. GPU
// numbers follow the order of the list, so the M2090 is GPU0 and the C2070 is GPU1 in the helpers
// below.
const std::string kPair = "Tesla M2090,2.0;Tesla C2070,2.0";

// Closing block for runs without the qatest flag; with it, a "&&&& PASSED" line that repeats the
// arguments is expected instead.
std::string report(const char* verdict) {
  return std::string("[devpair] test results...\n") + verdict + "\n";
}

// Output for a machine with fewer than two devices, whatever their kind. The text contains the
// program's path, so it is built when a test runs rather than kept as a constant.
std::string tooFewDevices(int count) {
  return "CUDA-capable device count: " + std::to_string(count) +
         "\nTwo or more Tesla(s) with (SM 2.0) class GPUs are required for " +
         cudalab::test::program_path("devpair") + ".\nWaiving test.\n";
}

// Follows the per-device lines when there are enough devices but fewer than two of them qualify,
// unlike tooFewDevices, which is about the bare count.
const std::string kTooFewTeslas = "\nThis sample requires 2 Tesla GPUs to use P2P/UVA functionality.\n";

// The arguments are "Yes" or "No", first for GPU0 reaching GPU1, then for the way back. The names
// are fixed, so this fits only runs on the kPair devices or the same names with other options.
std::string peerLines(const char* aToB, const char* bToA) {
  return "\nChecking GPU(s) for support of peer to peer memory access...\n"
         "> Peer access from Tesla M2090 (GPU0) -> Tesla C2070 (GPU1) : " +
         std::string(aToB) + "\n> Peer access from Tesla C2070 (GPU1) -> Tesla M2090 (GPU0) : " + bToA + "\n";
}

// Names are right-aligned to 15 characters here: "Tesla M2090" has 11, so four spaces come first.
// The peer access and UVA lines print the same names without padding.
const std::string kPairLines =
    "CUDA-capable device count: 2\n"
    "> GPU0 = \"    Tesla M2090\" IS  capable of Peer-to-Peer (P2P)\n"
    "> GPU1 = \"    Tesla C2070\" IS  capable of Peer-to-Peer (P2P)\n";

// From enabling peer access to the end of the verification, for GPUs a and b.
std::string mainPath(const std::string& nameA, int a, const std::string& nameB, int b) {
  const std::string A = std::to_string(a), B = std::to_string(b);
  // The rate is a placeholder, so a run's output must go through withoutRate before it is compared
  // with this text. The kernel lines show the data's path: from a to b, back to a, and from there
  // to the host.
  return "Enabling peer access between GPU" + A + " and GPU" + B +
         "...\n"
         "Checking GPU" +
         A + " and GPU" + B +
         " for UVA capabilities...\n"
         "> " +
         nameA + " (GPU" + A +
         ") supports UVA: Yes\n"
         "> " +
         nameB + " (GPU" + B +
         ") supports UVA: Yes\n"
         "Both GPUs can support UVA, enabling...\n"
         "Allocating buffers (64MB on GPU" +
         A + ", GPU" + B +
         " and CPU Host)...\n"
         "Creating event handles...\n"
         "cudaMemcpyPeer / cudaMemcpy between GPU" +
         A + " and GPU" + B +
         ": <rate>GB/s\n"
         "Preparing host buffer and memcpy to GPU" +
         A +
         "...\n"
         "Run kernel on GPU" +
         B + ", taking source data from GPU" + A + " and writing to GPU" + B +
         "...\n"
         "Run kernel on GPU" +
         A + ", taking source data from GPU" + B + " and writing to GPU" + A +
         "...\n"
         "Copy data back to host from GPU" +
         A + " and verify results...\n";
}

// The bandwidth depends on the machine: only its shape is checked.
std::string withoutRate(const std::string& out) {
  // Two decimals are required. A rate printed in another form stays in the text, and the
  // comparison with the placeholder then fails.
  return std::regex_replace(out, std::regex(R"(: \d+\.\d\dGB/s\n)"), ": <rate>GB/s\n");
}

TEST(Devpair, WaivedRunsReportPassedAndFlagsDecideTheLines) {
  REQUIRE_CPU_DEVICE();
  struct Case {
    const char* devices;  // nullptr: the CPU device's single default device
    // Names a direction as from>to: "1>0" turns only the GPU1 to GPU0 line into "No". nullptr
    // leaves both directions open.
    const char* nopeer;
    std::vector<std::string> args;
    std::string out;
  };
  // The program repeats its arguments as typed, dashes and capitals included, although it
  // recognises the flag without regard to either. The case "qatestx" shows that the whole word
  // must match.
  const std::string qaStart = "&&&& RUNNING devpair --QATEST\nChecking for multiple GPUs...\n";
  const std::string qaStart2 = "&&&& RUNNING devpair qatest prompt\nChecking for multiple GPUs...\n";
  const std::string qaStart3 = "&&&& RUNNING devpair prompt qatest\nChecking for multiple GPUs...\n";
  // Flag order matters for the prompt but not for the QA lines: "qatest prompt" expects the prompt
  // at the end and "prompt qatest" does not, while both expect the QA start and PASSED lines.
  const Case cases[] = {
      {nullptr, nullptr, {}, kStart + tooFewDevices(1) + report("PASSED") + kPrompt},
      {"Tesla C2050,2.0", nullptr, {}, kStart + tooFewDevices(1) + report("PASSED") + kPrompt},
      {nullptr, nullptr, {"--QATEST"}, qaStart + tooFewDevices(1) + "&&&& PASSED devpair --QATEST\n"},
      {nullptr,
       nullptr,
       {"qatest", "prompt"},
       qaStart2 + tooFewDevices(1) + "&&&& PASSED devpair qatest prompt\n" + kPrompt},
      {nullptr,
       nullptr,
       {"prompt", "qatest"},
       qaStart3 + tooFewDevices(1) + "&&&& PASSED devpair prompt qatest\n"},
      {nullptr, nullptr, {"---PrOmPt"}, kStart + tooFewDevices(1) + report("PASSED") + kPrompt},
      {nullptr, nullptr, {"prompt", "other"}, kStart + tooFewDevices(1) + report("PASSED")},
      {nullptr, nullptr, {"qatestx"}, kStart + tooFewDevices(1) + report("PASSED")},
      // Compute capability 2.0 says "IS " even for a device that is not a Tesla.
      {"GeForce GTX 580,2.0;Tesla C2050,2.0",
       nullptr,
       {},
       kStart +
           "CUDA-capable device count: 2\n"
           "> GPU0 = \"GeForce GTX 580\" IS  capable of Peer-to-Peer (P2P)\n"
           "> GPU1 = \"    Tesla C2050\" IS  capable of Peer-to-Peer (P2P)\n" +
           kTooFewTeslas + report("PASSED") + kPrompt},
      {"Tesla C1060,1.3;Tesla C2050,2.0;Quadro,3.0",
       nullptr,
       {},
       kStart +
           "CUDA-capable device count: 3\n"
           "> GPU0 = \"    Tesla C1060\" NOT capable of Peer-to-Peer (P2P)\n"
           "> GPU1 = \"    Tesla C2050\" IS  capable of Peer-to-Peer (P2P)\n"
           "> GPU2 = \"         Quadro\" IS  capable of Peer-to-Peer (P2P)\n" +
           kTooFewTeslas + report("PASSED") + kPrompt},
      // No peer access one way: a plain PASSED, no QA line, no prompt.
      {kPair.c_str(),
       "1>0",
       {"qatest", "prompt"},
       qaStart2 + kPairLines + peerLines("Yes", "No") +
           "Two or more Tesla(s) with class GPUs are required for " + cudalab::test::program_path("devpair") +
           " to run.\nSupport for UVA requires a Tesla with SM 2.0 capabilities.\n"
           "Peer to Peer access is not available between GPU0 <-> GPU1, waiving test.\nPASSED\n"},
      {kPair.c_str(),
       "0>1",
       {},
       kStart + kPairLines + peerLines("No", "Yes") +
           "Two or more Tesla(s) with class GPUs are required for " + cudalab::test::program_path("devpair") +
           " to run.\nSupport for UVA requires a Tesla with SM 2.0 capabilities.\n"
           "Peer to Peer access is not available between GPU0 <-> GPU1, waiving test.\nPASSED\n"},
      {"Tesla M2090,2.0;Tesla C2070,2.0,nouva",
       nullptr,
       {},
       kStart + kPairLines + peerLines("Yes", "Yes") +
           "Enabling peer access between GPU0 and GPU1...\n"
           "Checking GPU0 and GPU1 for UVA capabilities...\n"
           "> Tesla M2090 (GPU0) supports UVA: Yes\n"
           "> Tesla C2070 (GPU1) supports UVA: No\n"
           "At least one of the two GPUs does NOT support UVA, waiving test.\nPASSED\n"},
  };
  for (const Case& c : cases) {
    cudalab::test::Run how{.args = c.args};
    // A null entry leaves the variable out of the run's settings instead of passing an empty
    // value, which is how the default device is reached.
    if (c.devices != nullptr) how.env.emplace_back("CPUDEVICE_DEVICES", c.devices);
    if (c.nopeer != nullptr) how.env.emplace_back("CPUDEVICE_NOPEER", c.nopeer);
    const auto r = run("devpair", how);
    const std::string label =
        std::string(c.devices ? c.devices : "default") + " " + (c.args.empty() ? "" : c.args.back());
    // Waiving counts as success: the status is 0 even though nothing was copied or verified.
    EXPECT_EQ(r.status, 0) << label << r.err;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(r.out, c.out) << label;
  }
}

TEST(Devpair, TheTwoLowestQualifyingDevicesCopyRunAndVerify) {
  REQUIRE_CPU_DEVICE();
  struct Case {
    const char* devices;
    std::vector<std::string> args;
    std::string out;
  };
  // In the second case GPU0 is not a Tesla and GPU2 has capability 1.3, so both are passed over.
  // GPU4 would qualify too, but two lower-numbered devices already do.
  const Case cases[] = {
      {kPair.c_str(),
       {},
       kStart + kPairLines + peerLines("Yes", "Yes") + mainPath("Tesla M2090", 0, "Tesla C2070", 1) +
           "Shutting down...\n" + report("PASSED") + kPrompt},
      // Lower-case and upper-case names qualify; GPU1 and GPU3 are the pair.
      {"GeForce GTX 580,2.0;tesla c2050,2.0;Tesla C1060,1.3;TESLA M2090,2.0;Tesla K20,3.5",
       {"-qaTest"},
       "&&&& RUNNING devpair -qaTest\nChecking for multiple GPUs...\nCUDA-capable device count: 5\n"
       "> GPU0 = \"GeForce GTX 580\" IS  capable of Peer-to-Peer (P2P)\n"
       "> GPU1 = \"    tesla c2050\" IS  capable of Peer-to-Peer (P2P)\n"
       "> GPU2 = \"    Tesla C1060\" NOT capable of Peer-to-Peer (P2P)\n"
       "> GPU3 = \"    TESLA M2090\" IS  capable of Peer-to-Peer (P2P)\n"
       "> GPU4 = \"      Tesla K20\" IS  capable of Peer-to-Peer (P2P)\n"
       "\nChecking GPU(s) for support of peer to peer memory access...\n"
       "> Peer access from tesla c2050 (GPU1) -> TESLA M2090 (GPU3) : Yes\n"
       "> Peer access from TESLA M2090 (GPU3) -> tesla c2050 (GPU1) : Yes\n" +
           mainPath("tesla c2050", 1, "TESLA M2090", 3) + "Shutting down...\n&&&& PASSED devpair -qaTest\n"},
  };
  for (const Case& c : cases) {
    const auto r = run("devpair", {.args = c.args, .env = {{"CPUDEVICE_DEVICES", c.devices}}});
    EXPECT_EQ(r.status, 0) << c.devices << r.err;
    EXPECT_EQ(r.err, "") << c.devices;
    // Only the actual output is rewritten, since mainPath already holds the placeholder.
    // Everything else must match to the character, which also fixes the order of the steps.
    EXPECT_EQ(withoutRate(r.out), c.out) << c.devices;
  }
}

// Corrupts chosen words of the final copy and predicts the exact report, then makes a launch fail,
// where only the number of reported lines can be bounded.
TEST(Devpair, WrongDataIsReportedInAtMostTwelveLinesAndFails) {
  REQUIRE_CPU_DEVICE();
  // The copy back to the host is the only transfer that lands there; a rule
  // N@OFFSET flips bit 30 of the word at OFFSET.
  std::string all_wrong = "1@0";
  // Offsets are in bytes and elements are four-byte floats, so element k sits at 4 * k. With the
  // "1@0" above, 16 elements are wrong, four more than the report may list.
  for (int k = 1; k < 16; ++k) all_wrong += ",1@" + std::to_string(4 * k);
  std::string twelve;
  twelve += "Verification error @ element 0: val = 2.000000, ref = 0.000000\n";  // 0 becomes 2
  // Bit 30 is the top exponent bit of a float. It is set in 4.0 (0x40800000), and clearing it
  // leaves 0x00800000, about 1.2e-38, which prints as 0.000000. In 0.0 the bit is clear, and
  // setting it gives 0x40000000, which is 2.0.
  for (int k = 1; k < 12; ++k)                                                   // 4k becomes a tiny number
    twelve += "Verification error @ element " + std::to_string(k) +
              ": val = 0.000000, ref = " + std::to_string(4 * k) + ".000000\n";
  // Element 4096005 expects the same reference as element 5, 4 * 5 = 20, because the values start
  // over every 4096 elements. An error this deep in the buffer shows that verification goes beyond
  // the first stretch.
  const int far = 4096 * 1000 + 5;  // ref 20
  struct Case {
    std::string corrupt;
    std::string lines;
  };
  const Case cases[] = {
      {all_wrong, twelve},
      {"1@" + std::to_string(4 * far),
       "Verification error @ element " + std::to_string(far) + ": val = 0.000000, ref = 20.000000\n"},
  };
  for (const Case& c : cases) {
    const auto r = run("devpair", {.env = {{"CPUDEVICE_DEVICES", kPair}, {"CPUDEVICE_CORRUPT", c.corrupt}}});
    // Wrong data ends with status 1 after a normal shutdown, while a failing checked call ends
    // with 255 and no shutdown report.
    EXPECT_EQ(r.status, 1) << c.corrupt << r.err;
    EXPECT_EQ(withoutRate(r.out), kStart + kPairLines + peerLines("Yes", "Yes") +
                                      mainPath("Tesla M2090", 0, "Tesla C2070", 1) + c.lines +
                                      "Shutting down...\n" + report("FAILED") + kPrompt)
        << c.corrupt;
  }

  // A refused launch is not checked: the second kernel reads a buffer the
  // first never wrote, and the verification finds it.
  const auto r = run("devpair", {.env = {{"CPUDEVICE_DEVICES", kPair}, {"CPUDEVICE_FAIL", "launch"}}});
  EXPECT_EQ(r.status, 1) << r.err;
  // The values in the unwritten buffer are not fixed, so the error lines are counted instead of
  // compared with a text.
  int lines = 0;
  for (const auto& line : cudalab::test::lines(r.out))
    lines += line.starts_with("Verification error @ element");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 12);
  EXPECT_TRUE(r.out.ends_with("Shutting down...\n" + report("FAILED") + kPrompt)) << r.out;
}

// Makes one chosen call fail per run, then opens the source file named in the error message to
// confirm that the reported line really holds that call.
TEST(Devpair, AFailingCallEndsTheRunWithItsSourceLineAndStatus255) {
  REQUIRE_CPU_DEVICE();
  struct Case {
    // "#N" picks the Nth call of that name. The rule can differ from the call that reports it:
    // kernels run asynchronously, so "kernel#2" surfaces at cudaDeviceSynchronize.
    const char* rule;
    const char* call;  // what the reported source line calls
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"cudaGetDeviceCount", "cudaGetDeviceCount", 100, "no CUDA-capable device is detected"},
      {"cudaGetDeviceProperties#2", "cudaGetDeviceProperties", 101, "invalid device ordinal"},
      {"cudaDeviceCanAccessPeer#2", "cudaDeviceCanAccessPeer", 101, "invalid device ordinal"},
      {"cudaDeviceEnablePeerAccess#2", "cudaDeviceEnablePeerAccess", 217,
       "peer access is not supported between these two devices"},
      {"cudaMalloc#2", "cudaMalloc", 2, "out of memory"},
      {"cudaHostAlloc", "cudaHostAlloc", 2, "out of memory"},
      {"cudaEventCreateWithFlags#2", "cudaEventCreateWithFlags", 2, "out of memory"},
      {"cudaMemcpy#100", "cudaMemcpy", 1, "invalid argument"},
      {"kernel#2", "cudaDeviceSynchronize", 719, "unspecified launch failure"},
      {"cudaDeviceDisablePeerAccess#2", "cudaDeviceDisablePeerAccess", 705,
       "peer access has not been enabled"},
      {"cudaFreeHost", "cudaFreeHost", 1, "invalid argument"},
      {"cudaSetDevice#13", "cudaSetDevice", 101, "invalid device ordinal"},  // before the last reset
  };
  // The groups are file, line, error code and text. regex_match must cover all of stderr and a dot
  // does not match a newline, so a second message would fail the test.
  const std::regex message(R"((.*)\((\d+)\) : cudaSafeCall\(\) Runtime API error (\d+): (.*)\.\n)");
  for (const Case& c : cases) {
    const auto r = run("devpair", {.env = {{"CPUDEVICE_DEVICES", kPair}, {"CPUDEVICE_FAIL", c.rule}}});
    EXPECT_EQ(r.status, 255) << c.rule;
    EXPECT_EQ(r.out.find("test results"), std::string::npos) << c.rule;
    EXPECT_EQ(r.out.find("Press ENTER"), std::string::npos) << c.rule;
    std::smatch m;
    // This has to stop the test, since std::stoi below would throw on the empty groups of a failed
    // match. It also skips the remaining cases and the reset check after the loop.
    ASSERT_TRUE(std::regex_match(r.err, m, message)) << c.rule << ": " << r.err;
    EXPECT_EQ(std::stoi(m[3]), c.code) << c.rule;
    EXPECT_EQ(m[4], c.text) << c.rule;
    // The file and line are those of the call in the program's source.
    std::ifstream source(m[1].str());
    // The path is used just as the program printed it, so the source must be present there when
    // the test runs.
    ASSERT_TRUE(source) << m[1];
    std::string line;
    for (int n = std::stoi(m[2]); n > 0 && std::getline(source, line);) --n;
    // The call's name must follow "cudaSafeCall(" directly on the reported line. Putting a space
    // or a line break between them in the program's source makes this fail.
    EXPECT_NE(line.find(std::string("cudaSafeCall(") + c.call), std::string::npos) << c.rule << ": " << line;
  }

  // The final resets are not checked.
  const auto r =
      run("devpair", {.env = {{"CPUDEVICE_DEVICES", kPair}, {"CPUDEVICE_FAIL", "cudaDeviceReset#2"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(report("PASSED") + kPrompt)) << r.out;
}

TEST(Devpair, WithoutAGpuTheFirstCheckedCallEndsTheRun) {
  REQUIRE_GPU_BUILD_WITHOUT_GPU();
  const auto r = run("devpair");
  EXPECT_EQ(r.status, 255);
  // Nothing follows the opening lines, not even a device count, so the run ended at its first
  // query of the runtime.
  EXPECT_EQ(r.out, kStart);
  // Code and text are left open because they depend on the machine's CUDA installation; only the
  // message's shape and the source file's name are fixed.
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(R"(.*devpair\.cu\(\d+\) : cudaSafeCall\(\) Runtime API error \d+: .*\.\n)")))
      << r.err;
}

}  // namespace
