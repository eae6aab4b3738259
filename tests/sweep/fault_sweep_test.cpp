// The fault sweep: for each program, a traced run lists every runtime and
// library call it makes (CPUDEVICE_TRACE=1); then each call is failed in
// turn (CPUDEVICE_FAIL=OP#N), and so is each launch (launch#N) and each
// kernel (kernel#N). Whatever fails, the program must end by itself, in
// bounded time, without a signal or a sanitizer report, and as its table
// says: the status, and a message on standard error of the given form.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "listed_programs.h"
#include "program.h"

namespace {

using cudalab::test::run;

// What a failure of a call leads to. `call` is a regular expression on
// "OP#N"; the first row that matches applies.
struct Outcome {
  std::string call;
  int status;       // the one status the program ends with
  std::string err;  // regular expression for all of standard error
};

struct Program {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<Outcome> outcomes;
};

const std::string kRuntimeText = "[a-zA-Z][^\\n]*";
const std::string kSafeCall =
    "[^\\n]*\\.cu\\(\\d+\\) : cudaSafeCall\\(\\) Runtime API error \\d+: [^\\n]*\\.\\n";

// The cuBLAS programs share one failure table.
const std::vector<Outcome> kLibprodOutcomes = {
    {"cublasAlloc#.*|cudaMalloc#.*|cublasSetMatrix#.*", 1, "!!!! device memory allocation error \\(A\\)\\n"},
    {"cublasSgemm#1|cublasGetError#1", 1, "!!!! kernel execution error\\.\\n"},
    {"cublasGetMatrix#1", 1, "!!!! device read error \\(A\\)\\n"},
    {"cublasFree#1", 1, "!!!! memory free error \\(A\\)\\n"},
    {"cublasFree#2", 1, "!!!! memory free error \\(B\\)\\n"},
    {"cublasFree#3|cudaFree#.*", 1, "!!!! memory free error \\([ABC]\\)\\n"},
    {"cublasShutdown#1", 1, "!!!! shutdown error \\(A\\)\\n"},
    {"cublasInit#1", 1, "!!!! device memory allocation error \\(A\\)\\n"},
    {".*", 1, "!!!! [^\\n]*\\n"}};

// How a failed call ends each program; a host-only program makes no call.
const std::map<std::string, std::vector<Outcome>>& outcome_tables() {
  static const std::map<std::string, std::vector<Outcome>> tables = {
      {"denseprod",
       {{"cudaMalloc#.*", 1, "out of memory\\n"},
        {"cudaMemcpy#.*", 1, "invalid argument\\n"},
        {"launch#1", 1, "invalid configuration argument\\n"},
        {"kernel#1", 1, "unspecified launch failure\\n"},
        {"cudaDeviceSynchronize#1", 1, "unspecified launch failure\\n"},
        {"cudaGetLastError#2", 1, "unknown error\\n"},  // the check after the kernel
        {".*", 0, ""}}},
      // Every call is checked, the frees and the reset too.
      {"tileprod", {{".*", 1, "tileprod: [^\\n]*\\n"}}},
      {"denseprod_cm",
       {{"(cudaMalloc|cudaMemcpy|launch|cudaGetLastError#2)#?.*", 1,
         "denseprod_cm: [^\\n]* failed: runtime error \\d+: [^\\n]*\\n"},
        // A failure after the launch goes into a line of the report and the
        // run goes on: the check finds the product wrong and waits for Enter.
        {"kernel#1|cudaDeviceSynchronize#1|cudaGetLastError#3", 3,
         "denseprod_cm: end of input while waiting for Enter after element \\(1, 1\\)\\n"},
        {".*", 0, ""}}},  // the events and the frees are not checked
      {"libprod", kLibprodOutcomes},
      {"libprod2", kLibprodOutcomes},
      {"libprod_host", kLibprodOutcomes},
      // Its messages go to standard output; its free is not checked.
      {"arrayfill", {{"cudaFree#.*", 0, ""}, {".*", 255, ""}}},
      {"axpygrid", {{".*", 1, "axpygrid: [^\\n]* failed: [^\\n]*\\n"}}},
      {"boxmean", {{".*", 1, "boxmean: [^\\n]* failed: [^\\n]*\\n"}}},
      {"layoutdemo", {}},
      // The launches and the reset are not checked; a failed kernel is, at
      // the next call.
      {"transpose", {{"launch#.*|cudaDeviceReset#.*", 0, ""}, {".*", 255, kSafeCall}}},
      {"dartboard", {{".*", 1, "dartboard: [^\\n]*\\n"}}},
      // A failed launch leaves its buffer as it was, which the program's
      // check finds; the resets are not checked.
      {"devpair", {{"launch#.*", 1, ""}, {"cudaDeviceReset#.*", 0, ""}, {".*", 255, kSafeCall}}},
  };
  return tables;
}

// Every program of the collection with its normal command line (denseprod
// on a smaller width) and its failure table.
const std::vector<Program>& programs() {
  static const std::vector<Program> table = [] {
    std::vector<Program> out;
    for (const auto& listed : cudalab::test::listed_programs()) {
      Program p{listed.name, listed.args, {}, {}};
      if (p.name == "denseprod") p.args = {"64"};
      if (!listed.devices.empty()) p.env.emplace_back("CPUDEVICE_DEVICES", listed.devices);
      const auto outcomes = outcome_tables().find(p.name);
      if (outcomes != outcome_tables().end()) p.outcomes = outcomes->second;
      out.push_back(p);
    }
    return out;
  }();
  return table;
}

// The calls of a traced run, in order, as "OP" names; launches also count
// once more as "kernel" when they were accepted.
std::vector<std::string> traced_calls(const Program& p) {
  auto env = p.env;
  env.emplace_back("CPUDEVICE_TRACE", "1");
  const auto r = run(p.name, {.args = p.args, .env = env});
  EXPECT_EQ(r.status, 0) << p.name << r.err;
  std::vector<std::string> calls;
  static const std::regex line("^cpudevice: ([A-Za-z]+)\\(.*\\) -> (\\w+)$");
  for (const std::string& l : cudalab::test::lines(r.err)) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    calls.push_back(m[1]);
    if (m[1] == "launch" && (m[2] == "cudaSuccess")) calls.push_back("kernel");
  }
  return calls;
}

const Outcome* outcome_for(const Program& p, const std::string& call) {
  for (const Outcome& o : p.outcomes)
    if (std::regex_match(call, std::regex(o.call))) return &o;
  return nullptr;
}

class FaultSweep : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultSweep, EveryFailedCallEndsTheProgramAsItsTableSays) {
  const auto& table = programs();
  const auto it =
      std::find_if(table.begin(), table.end(), [](const Program& p) { return p.name == GetParam(); });
  ASSERT_NE(it, table.end());
  const Program& p = *it;

  // Every call, except that of a run of more than eight calls of one
  // operation (devpair's hundred timed copies) only the first three and the
  // last are failed: the ones between are made by the same line.
  const auto outcomes = outcome_tables().find(p.name);
  ASSERT_NE(outcomes, outcome_tables().end()) << p.name << " has no failure table here";
  std::map<std::string, int> count;
  const std::vector<std::string> calls = traced_calls(p);
  if (p.outcomes.empty()) {
    EXPECT_EQ(calls, std::vector<std::string>{}) << p.name << " is listed as making no call";
    return;
  }
  for (const std::string& op : calls) ++count[op];
  std::map<std::string, int> seen;
  std::vector<std::string> faults;
  for (const std::string& op : calls) {
    const int n = ++seen[op];
    if (count[op] <= 8 || n <= 3 || n == count[op]) faults.push_back(op + "#" + std::to_string(n));
  }
  ASSERT_FALSE(faults.empty()) << p.name << " made no traced call";

  // The runs are independent processes: several at a time.
  const unsigned parallel = std::max(2u, std::thread::hardware_concurrency() / 2);
  std::vector<std::future<std::pair<std::string, cudalab::test::Result>>> pending;
  std::vector<std::pair<std::string, cudalab::test::Result>> results;
  for (const std::string& fault : faults) {
    if (pending.size() >= parallel) {
      results.push_back(pending.front().get());
      pending.erase(pending.begin());
    }
    pending.push_back(std::async(std::launch::async, [&p, fault] {
      auto env = p.env;
      env.emplace_back("CPUDEVICE_FAIL", fault);
      return std::make_pair(fault, run(p.name, {.args = p.args, .env = env, .timeout_seconds = 120}));
    }));
  }
  for (auto& f : pending) results.push_back(f.get());

  for (const auto& [fault, r] : results) {
    SCOPED_TRACE(p.name + " with CPUDEVICE_FAIL=" + fault + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos);
    const Outcome* o = outcome_for(p, fault);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(r.status, o->status);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(o->err)));
  }
  RecordProperty("faults_injected", static_cast<int>(results.size()));
}

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const Program& p : programs()) out.push_back(p.name);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultSweep, ::testing::ValuesIn(names()),
                         [](const auto& info) { return info.param; });

}  // namespace
