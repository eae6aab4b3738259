// The report lines of denseprod_cm: a line is a list of items, each text,
// integer or single-precision value, laid out in fixed columns.
#pragma once

#include <initializer_list>
#include <string>
#include <variant>

using ReportItem = std::variant<std::string, int, float>;

// The line (or lines, when it breaks) for these items, with the final line feed:
// - every line starts with one blank;
// - items are separated by one blank, but adjacent texts are not;
// - a text is written unchanged, trailing blanks included;
// - an integer is right-aligned in 12 columns;
// - a float takes 15 columns: 0, or a magnitude in [0.1, 1e7), in fixed notation
//   with 7 significant digits right-aligned in 11 columns and 4 blanks after;
//   any other value as d.dddddddE+dd right-aligned in 15 columns;
// - when an item would bring the line to 80 characters or more, the line
//   ends before it and a new one starts with one blank.
std::string formatReportLine(std::initializer_list<ReportItem> items);

// Writes the line for these items to standard output.
void reportLine(std::initializer_list<ReportItem> items);
