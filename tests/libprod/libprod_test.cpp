// libprod, libprod2 and libprod_host as a user runs them: the printed
// matrices, the prompt rule, and every failure message, reached through the
// CPU device's settings.
#include <gtest/gtest.h>

#include <string>

#include "program.h"

namespace {

using cudalab::test::run;

// A and B hold 0, 1, 2 and so on stored column by column, so A (2 by 9) has i + 2j at row i,
// column j, and B (9 by 2) has i + 9j. C's first element is the sum of 2k * k for k from 0 to 8, 2
// * 204 = 408. Each line ends in a blank before its line feed, and the comparisons are exact, so
// the blanks count.
const std::string kLibprodOut =
    "\nMatrix A:\n"
    "\n0.000000 2.000000 4.000000 6.000000 8.000000 10.000000 12.000000 14.000000 16.000000 "
    "\n1.000000 3.000000 5.000000 7.000000 9.000000 11.000000 13.000000 15.000000 17.000000 "
    "\nMatrix B:\n"
    "\n0.000000 9.000000 "
    "\n1.000000 10.000000 "
    "\n2.000000 11.000000 "
    "\n3.000000 12.000000 "
    "\n4.000000 13.000000 "
    "\n5.000000 14.000000 "
    "\n6.000000 15.000000 "
    "\n7.000000 16.000000 "
    "\n8.000000 17.000000 "
    "\nMatrix C:\n"
    "\n408.000000 1056.000000 "
    "\n444.000000 1173.000000 ";

// A and B are 2 by 2 here, and the product can be checked by hand: 1*2 + 2*5 = 12 and 3*3 + 4*6 =
// 33.
const std::string kLibprod2Out =
    "\nMatrix A:\n"
    "\n1.000000 2.000000 "
    "\n3.000000 4.000000 "
    "\nMatrix B:\n"
    "\n2.000000 3.000000 "
    "\n5.000000 6.000000 "
    "\nMatrix C:\n"
    "\n12.000000 15.000000 "
    "\n26.000000 33.000000 ";

// Kept apart from the matrices so that a test can expect them with the prompt or without it.
const std::string kPrompt = "\nPress ENTER to exit...\n";

// The text is held by reference, so it must outlive the table; the strings above have static
// storage.
struct Program {
  const char* name;
  const std::string& out;
};
// libprod and libprod_host share one expected text, which ties the host build to the same numbers
// as the device build.
const Program kPrograms[] = {
    {"libprod", kLibprodOut}, {"libprod2", kLibprod2Out}, {"libprod_host", kLibprodOut}};

TEST(Libprod, AnyArgumentPrintsTheMatricesAndSkipsThePrompt) {
  REQUIRE_DEVICE();
  for (const Program& p : kPrograms)
    for (const char* arg : {"-noprompt", "-qatest", "other"}) {
      // A line feed is supplied although no prompt is expected: a program that did prompt would
      // then end and fail on its output instead of waiting for input.
      const auto r = run(p.name, {.args = {arg}, .input = "\n"});
      EXPECT_EQ(r.status, 0) << p.name << " " << arg << r.err;
      EXPECT_EQ(r.err, "") << p.name << " " << arg;
      EXPECT_EQ(r.out, p.out) << p.name << " " << arg;
    }
}

TEST(Libprod, WithoutArgumentsThePromptWaitsForOneCharacterOrTheEndOfInput) {
  REQUIRE_DEVICE();
  for (const Program& p : kPrograms) {
    const auto key = run(p.name, {.input = "\n"});
    EXPECT_EQ(key.status, 0) << p.name << key.err;
    EXPECT_EQ(key.out, p.out + kPrompt) << p.name;
    // With standard input closed there is no character to read, so the program has to take the end
    // of input as its answer. The timeout check tells a hang apart from a wrong status.
    const auto closed = run(p.name, {.close_stdin = true});
    EXPECT_EQ(closed.status, 0) << p.name;
    EXPECT_FALSE(closed.timed_out) << p.name;
    EXPECT_EQ(closed.out, p.out + kPrompt) << p.name;
  }
}

TEST(Libprod, TheHostBuildPrintsWhatLibprodPrints) {
  REQUIRE_DEVICE();
  // The empty list takes the path with the prompt, "-noprompt" the one without. The first element
  // spells out its type because the loop deduces the list's element type from it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-noprompt"}}) {
    const auto device = run("libprod", {.args = args, .input = "\n"});
    const auto host = run("libprod_host", {.args = args, .input = "\n"});
    EXPECT_EQ(host.out, device.out);
    EXPECT_EQ(host.err, device.err);
    EXPECT_EQ(host.status, device.status);
  }
}

TEST(Libprod, EveryFailedLibraryStepEndsWithItsMessageAndStatusOne) {
  REQUIRE_CPU_DEVICE();
  struct Case {
    const char* rule;
    const char* message;
    bool printed;  // the matrices were printed before the failure
  };
  // A number after # picks which call of that function fails. Failures up to the second
  // cublasSetMatrix share the message for A, even when B or C is concerned, while the frees name
  // their own matrix. A failed cublasGetMatrix leaves standard output empty because the matrices
  // are printed only after the product has been read back.
  const Case cases[] = {
      {"cublasInit", "!!!! device memory allocation error (A)\n",
       false},  // first allocation finds no library
      {"cublasAlloc#1", "!!!! device memory allocation error (A)\n", false},
      {"cublasAlloc#2", "!!!! device memory allocation error (A)\n", false},
      {"cublasAlloc#3", "!!!! device memory allocation error (A)\n", false},
      {"cudaMalloc#3", "!!!! device memory allocation error (A)\n", false},
      {"cublasSetMatrix#1", "!!!! device memory allocation error (A)\n", false},
      {"cublasSetMatrix#2", "!!!! device memory allocation error (A)\n", false},
      {"cublasSgemm", "!!!! kernel execution error.\n", false},
      {"cublasGetError", "!!!! kernel execution error.\n", false},
      {"cublasGetMatrix", "!!!! device read error (A)\n", false},
      {"cublasFree#1", "!!!! memory free error (A)\n", true},
      {"cublasFree#2", "!!!! memory free error (B)\n", true},
      {"cublasFree#3", "!!!! memory free error (C)\n", true},
      {"cudaFree#2", "!!!! memory free error (B)\n", true},
      {"cublasShutdown", "!!!! shutdown error (A)\n", true},
  };
  for (const Program& p : kPrograms)
    for (const Case& c : cases) {
      // No argument: a failure must not reach the prompt either.
      const auto r = run(p.name, {.env = {{"CPUDEVICE_FAIL", c.rule}}, .input = "\n"});
      EXPECT_EQ(r.status, 1) << p.name << " " << c.rule;
      EXPECT_EQ(r.err, c.message) << p.name << " " << c.rule;
      // Even a failure in cublasShutdown, the last step, expects the matrices without kPrompt, so
      // the prompt has to come after the shutdown.
      EXPECT_EQ(r.out, c.printed ? p.out : "") << p.name << " " << c.rule;
    }
}

TEST(Libprod, TheReadBackOfTheProductIsATransferIntoHostMemory) {
  REQUIRE_CPU_DEVICE();
  // Bit 30 of C's element (1, 1): 1173 becomes a tiny number.
  const auto r = run("libprod", {.args = {"-noprompt"}, .env = {{"CPUDEVICE_CORRUPT", "1@12"}}});
  EXPECT_EQ(r.status, 0);
  std::string expected = kLibprodOut;
  // Offset 12 is the fourth 4-byte element of C, (1, 1) counted from zero. Clearing bit 30 divides
  // 1173 by 2^128, which prints as 0.000000 with six decimals. The 11 is the length of the text
  // replaced.
  expected.replace(expected.rfind("1173.000000"), 11, "0.000000");
  EXPECT_EQ(r.out, expected);
}

TEST(Libprod, TracedLibraryCallsGoToStandardError) {
  REQUIRE_CPU_DEVICE();
  const auto r = run("libprod", {.args = {"-noprompt"}, .env = {{"CPUDEVICE_TRACE", "1"}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kLibprodOut);
  // The trace is searched for these lines instead of being compared whole, so other traced calls
  // may stand between them. The sizes in the cublasSgemm line are those of the printed matrices: A
  // is 2 by 9, B is 9 by 2, and each leading dimension is the row count.
  for (const char* line :
       {"cpudevice: cublasInit() -> CUBLAS_STATUS_SUCCESS\n",
        "cpudevice: cublasSgemm(transa=n, transb=n, m=2, n=2, k=9, lda=2, ldb=9, ldc=2) -> "
        "CUBLAS_STATUS_SUCCESS\n",
        "cpudevice: cublasShutdown() -> CUBLAS_STATUS_SUCCESS\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
}

TEST(Libprod, WithoutAGpuTheFirstAllocationFails) {
  REQUIRE_GPU_BUILD_WITHOUT_GPU();
  for (const Program& p : kPrograms) {
    const auto r = run(p.name, {.args = {"-noprompt"}});
    EXPECT_EQ(r.status, 1) << p.name;
    EXPECT_EQ(r.out, "") << p.name;
    EXPECT_EQ(r.err, "!!!! device memory allocation error (A)\n") << p.name;
  }
}

}  // namespace
