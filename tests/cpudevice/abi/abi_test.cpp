// The CPU device's host API against the toolkit's: the values, layouts and
// error texts our C headers give, as C and as C++, are the toolkit's; and
// host code compiled against the toolkit's headers (or ours) by gcc or g++,
// as C99 or C++11, links with the CPU device's libraries and works.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "program.h"

namespace {

using cudalab::test::run;

#if defined(ABI_TOOLKIT_MISSING)
#define REQUIRE_TOOLKIT() GTEST_SKIP() << ABI_TOOLKIT_MISSING
#else
#define REQUIRE_TOOLKIT() \
  do {                    \
  } while (0)
#endif

// A table program's lines, "kind name: value", by "kind name".
std::map<std::string, std::string> table(const std::string& program) {
  const auto r = run(program);
  EXPECT_EQ(r.status, 0) << program << ": " << r.err;
  std::map<std::string, std::string> entries;
  for (const std::string& line : cudalab::test::lines(r.out)) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos) {
      ADD_FAILURE() << program << ": " << line;
      continue;
    }
    EXPECT_TRUE(entries.emplace(line.substr(0, colon), line.substr(colon + 2)).second)
        << program << ": " << line;
  }
  return entries;
}

TEST(Abi, OurHeadersGiveTheToolkitsValuesLayoutsAndErrorTexts) {
  REQUIRE_TOOLKIT();
  const auto toolkit = table("cpudevice_abi_table_toolkit");
  ASSERT_GT(toolkit.size(), 400u);
  for (const char* ours : {"cpudevice_abi_table_c", "cpudevice_abi_table_cxx"}) {
    const auto mine = table(ours);
    std::ostringstream differences;
    for (const auto& [key, value] : toolkit) {
      const auto it = mine.find(key);
      if (it == mine.end())
        differences << key << ": missing\n";
      else if (it->second != value)
        differences << key << ": " << it->second << ", the toolkit's " << value << "\n";
    }
    EXPECT_EQ(mine.size(), toolkit.size()) << ours;
    EXPECT_EQ(differences.str(), "") << ours;
  }
}

TEST(Abi, HostCodeCompiledAgainstEitherHeaderSetRunsOnTheCpuDevice) {
  REQUIRE_TOOLKIT();
  const char* const programs[] = {
      "cpudevice_abi_symbols_toolkit_c",
      "cpudevice_abi_symbols_c",
      "cpudevice_abi_calls_toolkit_c",
      "cpudevice_abi_calls_toolkit_cxx",
      "cpudevice_abi_calls_c",
      "cpudevice_abi_calls_cxx",
      "cpudevice_abi_calls_legacy_toolkit_c",
      "cpudevice_abi_calls_legacy_toolkit_cxx",
      "cpudevice_abi_calls_legacy_c",
      "cpudevice_abi_calls_legacy_cxx",
  };
  for (const char* program : programs) {
    const auto r = run(program);
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    EXPECT_EQ(r.out, "ok\n") << program;
  }
}

}  // namespace
