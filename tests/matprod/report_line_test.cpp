// The report-line layout of denseprod_cm: items and the exact text they make.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "report_line.h"

namespace {

// The line is formatted while the table is being built, so all calls of a table have run before
// its first comparison.
struct Case {
  const char* what;
  std::string line;
  std::string expected;
};

// The message has 26 characters and is padded with blanks to 128, longer than a whole report line.
const std::string kErrorText = "unspecified launch failure" + std::string(128 - 26, ' ');

// An integer takes a blank and 12 columns, a real a blank and 15. Zero and magnitudes from 0.1 up
// to but not including 1e7 print in fixed form with seven significant digits and four blanks where
// the exponent would stand; other finite values print in scientific form. The cases sit on both
// sides of each limit, with nextafter giving the closest float below it.
TEST(ReportLine, LaysOutItemsInTheirColumns) {
  const Case cases[] = {
      {"grid line, 43 characters", formatReportLine({"Gridsize :  ", 32, " x ", 32}),
       // blank, text, blank, 10 blanks and 32, blank, text, blank, 10 blanks and 32
       " "
       "Gridsize :  "
       " "
       "          32"
       " "
       " x "
       " "
       "          32"
       "\n"},
      {"adjacent texts take no blank", formatReportLine({"ab ", "cd", 7}),
       " ab cd"
       " "
       "           7\n"},
      {"negative integer", formatReportLine({-123}), "         -123\n"},
      {"zero", formatReportLine({0.0f}), "    0.000000    \n"},
      {"just under 0.1", formatReportLine({std::nextafter(0.1f, 0.0f)}), "   9.9999994E-02\n"},
      {"0.1", formatReportLine({0.1f}), "   0.1000000    \n"},
      {"just under 1e7", formatReportLine({9999999.0f}), "    9999999.    \n"},
      {"1e7", formatReportLine({1.0e7f}), "   1.0000000E+07\n"},
      {"negative fixed", formatReportLine({-0.5f, -1234.5f}), "  -0.5000000       -1234.500    \n"},
      {"negative scientific", formatReportLine({-0.0625f, -3.0e9f}), "  -6.2500000E-02  -3.0000000E+09\n"},
      {"product element", formatReportLine({1024, 1024, 537395200.0f}),
       "         1024         1024   5.3739520E+08\n"},
      {"9.9999999 is 10 in single precision", formatReportLine({9.9999999f}), "    10.00000    \n"},
      {"rounding carries within the decade", formatReportLine({1.9999999f}), "    2.000000    \n"},
      {"just under 1 keeps seven nines", formatReportLine({std::nextafter(1.0f, 0.0f)}),
       "   0.9999999    \n"},
      {"tiny product element", formatReportLine({4.6297550e-33f}), "   4.6297550E-33\n"},
      {"not a number", formatReportLine({NAN, -INFINITY}), "             NaN       -Infinity\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, c.expected) << c.what;
  // This relies on the grid line staying first in the table; the extra 1 is its line feed.
  EXPECT_EQ(cases[0].line.size(), 43u + 1);
}

// An item that would bring the line to 80 characters moves to a new line, which starts with its
// own blank. Four reals take 4 * 16 = 64 columns, and a fifth would make exactly 80. An item is
// not split, so a text longer than the limit gets a line to itself.
TEST(ReportLine, BreaksBeforeALineWouldReach80Characters) {
  // With the blank before it the text fills 66 columns, and the integer's 13 make 79; one more
  // character reaches 80 and breaks. The parentheses matter: braces would build a string of two
  // characters.
  const std::string text65(65, 'x');
  const Case cases[] = {
      {"79 characters stay on one line", formatReportLine({text65, 1}), " " + text65 + "            1\n"},
      {"80 characters break", formatReportLine({text65 + "y", 1}), " " + text65 + "y\n            1\n"},
      {"four reals fit, the fifth breaks", formatReportLine({1.0f, 2.0f, 3.0f, 4.0f, 5.0f}),
       "    1.000000        2.000000        3.000000        4.000000    \n    5.000000    \n"},
      {"kernel error: the long text starts a line of its own",
       formatReportLine({"Cuda Error in Kernel MatrixMulKernel: ", kErrorText}),
       " Cuda Error in Kernel MatrixMulKernel: \n " + kErrorText + "\n"},
      {"a first item longer than a line stands alone", formatReportLine({kErrorText, 5}),
       " " + kErrorText + "\n            5\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, c.expected) << c.what;
}

}  // namespace
