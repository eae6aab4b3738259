// Every operation of the gate's list, failed once through CPUDEVICE_FAIL:
// the call returns the operation's natural error, or the code the rule
// gives; a runtime call leaves it for cudaGetLastError (cudaGetLastError
// itself hands it over and clears the record), a library call leaves the
// runtime's record alone; the call does nothing else; and it is traced.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gate/operations.h"
#include "program.h"

namespace cpudevice::detail {
void PrintTo(const Operation& op, std::ostream* out) { *out << op.name; }
}  // namespace cpudevice::detail

namespace {

using cpudevice::detail::Family;
using cpudevice::detail::Operation;
using cudalab::test::run;

// A code of each family that is no operation's natural error.
int given_code(Family family) {
  switch (family) {
    case Family::runtime: return 17;  // cudaErrorInvalidDevicePointer
    case Family::cublas: return 15;   // CUBLAS_STATUS_NOT_SUPPORTED
    case Family::curand: return 202;  // CURAND_STATUS_PREEXISTING_FAILURE
  }
  return 0;
}

class FailedOnce : public ::testing::TestWithParam<Operation> {};

TEST_P(FailedOnce, ReturnsTheInjectedCodeAndDoesNothingElse) {
  const Operation& op = GetParam();
  const std::string name(op.name);
  const int given = given_code(op.family);
  for (const auto& [rule, code] :
       {std::pair{name, op.natural_error}, std::pair{name + "#1=" + std::to_string(given), given}}) {
    SCOPED_TRACE("CPUDEVICE_FAIL=" + rule);
    const auto r =
        run("cpudevice_operation_probe",
            {.args = {name},
             .env = {{"CPUDEVICE_FAIL", rule}, {"CPUDEVICE_TRACE", "1"}, {"CPUDEVICE_DEVICES", "A;B"}}});
    ASSERT_EQ(r.status, 0) << r.err;
    const bool records = op.family == Family::runtime && name != "cudaGetLastError";
    EXPECT_EQ(r.out, "returned=" + std::to_string(code) + " recorded=" + std::to_string(records ? code : 0) +
                         " effect=none\n");
    // A kernel's failure is no call of its own: its launch is the traced one.
    const std::string traced = name == "kernel" ? "launch" : name;
    const std::regex line("(^|\\n)cpudevice: " + traced + "\\(.*\\) -> [^\\n]+\\n");
    EXPECT_TRUE(std::regex_search(r.err, line)) << r.err;
  }
}

// Without a rule the same call has the effect the probe looks for, so that a
// failed call's "none" means something; the queries, the prefetch, the
// advice, the cache preference and the profiler's switches have none to look
// for.
TEST_P(FailedOnce, WithoutTheRuleTheCallHasTheEffectTheProbeLooksFor) {
  const std::string name(GetParam().name);
  const auto r = run("cpudevice_operation_probe", {.args = {name}, .env = {{"CPUDEVICE_DEVICES", "A;B"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  static const std::set<std::string> without_effect = {
      "cudaGetLastError",         "cudaPeekAtLastError",  "cudaEventQuery",
      "cudaStreamQuery",          "cudaMemPrefetchAsync", "cudaMemAdvise",
      "cudaProfilerStart",        "cudaProfilerStop",     "cudaFuncSetCacheConfig",
      "cudaStreamAttachMemAsync", "cudaMemPoolTrimTo"};
  const bool observable = !without_effect.contains(name);
  EXPECT_EQ(r.out.find("effect=none") == std::string::npos, observable) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Operations, FailedOnce, ::testing::ValuesIn(cpudevice::detail::operations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
