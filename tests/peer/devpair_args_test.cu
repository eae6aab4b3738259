// devpair's reading of its command line: the program name it takes from
// argv[0], and the flags that choose the QA lines and the final prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devpair.cu.cpp"

namespace {

TEST(DevpairArgs, TheNameIsWhatFollowsTheLastSlashOrBackslash) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/bin/devpair", "devpair"},
      {"C:\\x\\devpair", "devpair"},
      {"devpair", "devpair"},
      {"./a/b\\c/dp", "dp"},
      {"dir/", ""},
      {"/", ""},
      {"", ""},
  };
  for (auto [path, name] : cases) EXPECT_STREQ(programName(path), name) << path;
}

TEST(DevpairArgs, QaAnywhereAndPromptOnlyLast) {
  struct Case {
    std::vector<std::string> args;
    bool qa, prompt;
  };
  const Case cases[] = {
      {{}, false, true},
      {{"--QATEST"}, true, false},
      {{"qatest", "prompt"}, true, true},
      {{"prompt", "qatest"}, true, false},
      {{"-x", "---Prompt"}, false, true},
      {{"prompts"}, false, false},
      {{"q-atest", "-"}, false, false},
      {{""}, false, false},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("devpair")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
    const std::string label = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(qaMode(argc, argv.data()), c.qa) << label;
    EXPECT_EQ(promptWanted(argc, argv.data()), c.prompt) << label;
  }
}

}  // namespace
