// The introductory exercises as a user runs them: their exact output, and
// their failure paths reached through the CPU device's settings or, in the
// GPU build on a machine without a GPU, through the real runtime.
#include <gtest/gtest.h>

#include <string>

#include "program.h"

namespace {

using cudalab::test::run;

// The leading newline puts an empty line between a program's last line and the prompt.
const std::string kPrompt = "\nPress ENTER to exit...\n";

// Each line holds two indices and a value, the first index running fastest. Away from the centre
// the value is 7 plus the first index minus the second, so (3, 1) gives 9. The centre (2, 2)
// breaks that pattern with 1 instead of 7, so a program that mixes up the two indices or misses
// the centre fails the comparison.
const std::string kBoxmean =
    "0  0  7.000000 \n1  0  8.000000 \n2  0  9.000000 \n3  0  10.000000 \n4  0  11.000000 \n"
    "0  1  6.000000 \n1  1  7.000000 \n2  1  8.000000 \n3  1  9.000000 \n4  1  10.000000 \n"
    "0  2  5.000000 \n1  2  6.000000 \n2  2  1.000000 \n3  2  8.000000 \n4  2  9.000000 \n"
    "0  3  4.000000 \n1  3  5.000000 \n2  3  6.000000 \n3  3  7.000000 \n4  3  8.000000 \n"
    "0  4  3.000000 \n1  4  4.000000 \n2  4  5.000000 \n3  4  6.000000 \n4  4  7.000000 \n";

TEST(Intro, KernelProgramsPrintExactlyTheirResults) {
  REQUIRE_DEVICE();
  // The expected text is a std::string because one entry is joined with kPrompt at run time.
  const std::pair<const char*, std::string> cases[] = {
      {"arrayfill", "No Error \n" + kPrompt},
      {"axpygrid", "5.000000 5.000000 5.000000\n"},
      {"boxmean", kBoxmean},
  };
  for (const auto& [program, expected] : cases) {
    // The extra argument must change neither the output nor the status.
    const auto r = run(program, {.args = {"ignored"}});
    EXPECT_EQ(r.status, 0) << program << r.err;
    EXPECT_EQ(r.out, expected) << program;
    EXPECT_EQ(r.err, "") << program;
  }
}

// There is no device guard here, so this test runs on every machine. The third and fourth matrices
// follow each other without the blank line that parts the others.
TEST(Intro, LayoutdemoPrintsItsFourMatrices) {
  const auto r = run("layoutdemo");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "0 1 2 \n3 4 5 \n6 7 8 \n\n"
            "1 4 7 \n2 5 8 \n3 6 9 \n\n"
            "1 4 7 \n2 5 8 \n3 6 9 \n"
            "1 2 3 \n4 5 6 \n7 8 9 \n");
}

TEST(Arrayfill, ThePromptWaitsForOneKeyOrTheEndOfInput) {
  REQUIRE_DEVICE();
  // The four cases are a bare newline, more input than one key, an empty input and no standard
  // input at all. Each must give the same output.
  const cudalab::test::Run inputs[] = {
      {.input = "\n"}, {.input = "x\ny\n"}, {.input = ""}, {.close_stdin = true}};
  for (const auto& how : inputs) {
    const auto r = run("arrayfill", how);
    EXPECT_EQ(r.status, 0) << how.input;
    // A prompt that kept waiting for input would show up here as a timeout.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "No Error \n" + kPrompt);
  }
}

TEST(Arrayfill, OnlyTheFirstWrongElementInRowMajorOrderIsReported) {
  REQUIRE_CPU_DEVICE();
  // Bit 30 of (1, 1) at byte 1028 and of (0, 2) at byte 8 of the copy back;
  // the row-major walk meets (0, 2) first. End of input also ends the prompt.
  for (bool closed : {false, true}) {
    // Rows hold 256 four-byte integers, so (1, 1) lies at (1 * 256 + 1) * 4 = 1028 and (0, 2) at 2
    // * 4 = 8. The rules name the later element first, so a report of (0, 2) comes from the order
    // of the walk and not from the order of the rules.
    const auto r = run("arrayfill", {.env = {{"CPUDEVICE_CORRUPT", "1@1028,1@8"}}, .close_stdin = closed});
    EXPECT_EQ(r.status, 1);
    // Bit 30 is worth 1073741824, which added to the correct 2 gives 1073741826.
    EXPECT_EQ(r.out, "Error : i= 0 j= 2 h_a_gpu[i*nElemY+j]= 1073741826 h_a_cpu[i*nElemY+j]= 2 \n" + kPrompt);
    EXPECT_EQ(r.err, "");
  }
  // The last element, (255, 255) = 255255.
  const auto last = run("arrayfill", {.env = {{"CPUDEVICE_CORRUPT", "1@262140"}}});
  // Element (255, 255) starts at byte (255 * 256 + 255) * 4 = 262140. Finding it shows that the
  // comparison reaches the end of the array; 255255 + 1073741824 gives the 1073997079 below.
  EXPECT_EQ(last.status, 1);
  EXPECT_EQ(last.out,
            "Error : i= 255 j= 255 h_a_gpu[i*nElemY+j]= 1073997079 h_a_cpu[i*nElemY+j]= 255255 \n" + kPrompt);
}

TEST(Arrayfill, ARuntimeErrorIsReportedAtTheNextCheckpointWithStatus255) {
  REQUIRE_CPU_DEVICE();
  // Three rules end under the same "kernel execution" label, so the text after it must tell a
  // refused launch from a kernel that failed while running.
  const std::pair<const char*, const char*> cases[] = {
      {"cudaMalloc", "Cuda error: cudaMalloc: out of memory.\n"},
      // A refused launch waits in the last error until the next checkpoint.
      {"launch", "Cuda error: kernel execution: invalid configuration argument.\n"},
      {"kernel", "Cuda error: kernel execution: unspecified launch failure.\n"},
      {"cudaDeviceSynchronize", "Cuda error: kernel execution: unspecified launch failure.\n"},
      {"cudaMemcpy", "Cuda error: cudaMemcpyDeviceToHost: invalid argument.\n"},
  };
  for (auto [rule, message] : cases) {
    const auto r = run("arrayfill", {.env = {{"CPUDEVICE_FAIL", rule}}});
    EXPECT_EQ(r.status, 255) << rule;
    EXPECT_EQ(r.out, message) << rule;  // no prompt
    EXPECT_EQ(r.err, "") << rule;
  }
}

TEST(Intro, AxpygridAndBoxmeanStopAtAFailedRuntimeCall) {
  REQUIRE_CPU_DEVICE();
  struct Case {
    const char* program;
    const char* rule;
    const char* message;
  };
  // A refused launch is reported at the launch, but a kernel that fails while running is reported
  // by the next copy to the host. That copy's message therefore appears twice for axpygrid, with
  // the launch failure for "kernel" and an invalid argument for "cudaMemcpy#3", where the copy
  // itself fails.
  const Case cases[] = {
      {"axpygrid", "cudaMalloc#2", "axpygrid: cudaMalloc of B failed: out of memory\n"},
      {"axpygrid", "cudaMemcpy#1", "axpygrid: cudaMemcpy of A to the device failed: invalid argument\n"},
      {"axpygrid", "launch", "axpygrid: gpuMatAdd launch failed: invalid configuration argument\n"},
      {"axpygrid", "kernel", "axpygrid: cudaMemcpy of A to the host failed: unspecified launch failure\n"},
      {"axpygrid", "cudaMemcpy#3", "axpygrid: cudaMemcpy of A to the host failed: invalid argument\n"},
      {"axpygrid", "cudaFree#2", "axpygrid: cudaFree of B failed: invalid argument\n"},
      {"boxmean", "cudaMalloc#1", "boxmean: cudaMalloc of the input failed: out of memory\n"},
      {"boxmean", "cudaMemcpy#2",
       "boxmean: cudaMemcpy of the output to the device failed: invalid argument\n"},
      {"boxmean", "launch", "boxmean: gpu_stencil2d launch failed: invalid configuration argument\n"},
      {"boxmean", "kernel",
       "boxmean: cudaMemcpy of the output to the host failed: unspecified launch failure\n"},
      {"boxmean", "cudaFree#1", "boxmean: cudaFree of the input failed: invalid argument\n"},
  };
  for (const Case& c : cases) {
    const auto r = run(c.program, {.env = {{"CPUDEVICE_FAIL", c.rule}}});
    EXPECT_EQ(r.status, 1) << c.program << " " << c.rule;
    EXPECT_EQ(r.err, c.message) << c.program << " " << c.rule;
    // A result is printed only once it has come back from the device.
    const bool afterPrint = std::string(c.rule).starts_with("cudaFree");
    // The two sides must agree: output is required when cudaFree fails and forbidden in the other
    // cases.
    EXPECT_EQ(r.out.empty(), !afterPrint) << c.program << " " << c.rule << "\n" << r.out;
  }
}

TEST(Intro, WithoutAGpuTheRealRuntimesErrorEndsEachRun) {
  REQUIRE_GPU_BUILD_WITHOUT_GPU();
  const auto fill = run("arrayfill");
  EXPECT_EQ(fill.status, 255);
  // Just the start is compared, since the rest of the message depends on what the installed
  // runtime reports.
  EXPECT_TRUE(fill.out.starts_with("Cuda error: cudaMalloc: ")) << fill.out;
  EXPECT_EQ(fill.out.find("Press ENTER"), std::string::npos);
  for (const char* program : {"axpygrid", "boxmean"}) {
    const auto r = run(program);
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_EQ(r.out, "") << program;
    EXPECT_TRUE(r.err.starts_with(std::string(program) + ": cudaMalloc of ")) << program << r.err;
  }
}

}  // namespace
