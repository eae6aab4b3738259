// Lays out the report lines of denseprod_cm (see report_line.h).
#include "report_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr std::size_t LINE_LIMIT = 80;  // a line stays below this many characters

static std::string formatInteger(int value) {
  char field[16];
  snprintf(field, sizeof field, "%12d", value);
  return field;
}

static std::string formatReal(float value) {
  const double v = value;
  const double magnitude = std::fabs(v);
  char field[32];
  if (std::isnan(v)) {
    snprintf(field, sizeof field, "%15s", "NaN");
  } else if (std::isinf(v)) {
    snprintf(field, sizeof field, "%15s", v > 0 ? "Infinity" : "-Infinity");
  } else if (v == 0.0 || (magnitude >= 0.1 && magnitude < 1.0e7)) {
    // Seven significant digits: the decade of the value rounded to them
    // gives the number of decimals.
    int exponent = 0;
    if (v != 0.0) {
      snprintf(field, sizeof field, "%.6e", magnitude);
      exponent = atoi(strchr(field, 'e') + 1);
    }
    const int decimals = exponent < 6 ? 6 - exponent : 0;
    snprintf(field, sizeof field, "%#11.*f    ", decimals, v);  // '#' keeps the point of 1234567.
  } else {
    snprintf(field, sizeof field, "%15.7E", v);
  }
  return field;
}

std::string formatReportLine(std::initializer_list<ReportItem> items) {
  std::string done;        // the lines already ended
  std::string line = " ";  // the line being built
  bool lineEmpty = true;
  bool previousText = false;
  for (const ReportItem& item : items) {
    const bool text = std::holds_alternative<std::string>(item);
    const std::string field = text                                ? std::get<std::string>(item)
                              : std::holds_alternative<int>(item) ? formatInteger(std::get<int>(item))
                                                                  : formatReal(std::get<float>(item));
    std::string separator = lineEmpty || (text && previousText) ? "" : " ";
    // An item that would bring the line to the limit starts a new line
    // (unless it is the first: an item longer than a line stands alone).
    if (!lineEmpty && line.size() + separator.size() + field.size() >= LINE_LIMIT) {
      done += line + "\n";
      line.erase(1);  // keep the leading blank
      separator = "";
    }
    line += separator + field;
    lineEmpty = false;
    previousText = text;
  }
  return done + line + "\n";
}

void reportLine(std::initializer_list<ReportItem> items) { fputs(formatReportLine(items).c_str(), stdout); }
