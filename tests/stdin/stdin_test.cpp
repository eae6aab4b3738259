// Every prompt and wait of the programs ends on whatever standard input
// holds: a line, a single character without a line feed, nothing, or no
// standard input at all. The combinations the programs' own tests already
// run are left out of each wait's list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program.h"

namespace {

using cudalab::test::run;

enum class Input { line, character, end, closed };

cudalab::test::Run given(Input input) {
  switch (input) {
    case Input::line: return {.input = "a line\nand another\n"};
    case Input::character: return {.input = "x"};
    case Input::end: return {.input = ""};
    case Input::closed: return {.close_stdin = true};
  }
  return {};
}

const char* name(Input input) {
  const char* const names[] = {"a line", "one character", "end of input", "closed input"};
  return names[static_cast<int>(input)];
}

const std::string kPrompt = "\nPress ENTER to exit...\n";
const std::string kCmEnd = "denseprod_cm: end of input while waiting for Enter after element (3, 2)\n";

struct Wait {
  const char* what;
  const char* program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool cpuDevice;    // runs on the CPU device's devices or settings
  std::string tail;  // how standard output ends once the wait is over
  int status;        // after a key
  int statusAtEnd;   // at the end of input, or with input closed
  std::string errAtEnd;
  std::vector<Input> inputs;  // those not run by the program's own tests
};

TEST(StandardInput, EveryPromptAndWaitEndsWithItsStatusWhateverTheInput) {
  const Wait waits[] = {
      {"passing run's prompt",
       "arrayfill",
       {},
       {},
       true,
       "No Error \n" + kPrompt,
       0,
       0,
       "",
       {Input::character}},
      {"prompt after a wrong element",
       "arrayfill",
       {},
       {{"CPUDEVICE_CORRUPT", "1@8"}},
       true,
       "h_a_cpu[i*nElemY+j]= 2 \n" + kPrompt,
       1,
       1,
       "",
       {Input::line, Input::character}},
      {"prompt without arguments",
       "libprod",
       {},
       {},
       true,
       "1173.000000 " + kPrompt,
       0,
       0,
       "",
       {Input::character, Input::end}},
      {"prompt without arguments",
       "libprod2",
       {},
       {},
       true,
       "33.000000 " + kPrompt,
       0,
       0,
       "",
       {Input::character, Input::end}},
      {"prompt without arguments",
       "libprod_host",
       {},
       {},
       true,
       "1173.000000 " + kPrompt,
       0,
       0,
       "",
       {Input::character, Input::end}},
      {"size check's prompt",
       "transpose_probe",
       {"100", "448"},
       {},
       false,
       "\nFAILED\n\n" + kPrompt,
       0,
       0,
       "",
       {Input::line, Input::character}},
      {"final report's prompt, no arguments",
       "devpair",
       {},
       {},
       true,
       "PASSED\n" + kPrompt,
       0,
       0,
       "",
       {Input::line, Input::character, Input::closed}},
      {"final report's prompt, last argument prompt",
       "devpair",
       {"qatest", "prompt"},
       {},
       true,
       "&&&& PASSED devpair qatest prompt\n" + kPrompt,
       0,
       0,
       "",
       {Input::line, Input::character, Input::closed}},
      {"wait after a reported element",
       "denseprod_cm",
       {},
       {{"CPUDEVICE_CORRUPT", "1@4104"}},
       true,
       " Errori cnt_err :   " + std::string(11, ' ') + "1\n",
       0,
       3,
       kCmEnd,
       {Input::character, Input::closed}},
  };
  for (const Wait& w : waits) {
    if (w.cpuDevice && !cudalab::test::cpu_device_build()) continue;
    for (Input input : w.inputs) {
      auto how = given(input);
      how.args = w.args;
      how.env = w.env;
      how.timeout_seconds = 60;
      const auto r = run(w.program, how);
      const bool ended = input == Input::end || input == Input::closed;
      const std::string label = std::string(w.program) + ", " + w.what + ", " + name(input);
      EXPECT_FALSE(r.timed_out) << label;
      EXPECT_EQ(r.signal, 0) << label;
      EXPECT_EQ(r.status, ended ? w.statusAtEnd : w.status) << label << "\n" << r.err;
      EXPECT_EQ(r.err, ended ? w.errAtEnd : "") << label;
      // At the end of input the wait after an element ends the run right there.
      const std::string tail = ended && !w.errAtEnd.empty() ? "1575424.    \n" : w.tail;
      EXPECT_TRUE(r.out.ends_with(tail)) << label << "\n" << r.out;
    }
  }
}

}  // namespace
