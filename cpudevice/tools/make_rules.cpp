#include "make_rules.h"

namespace cpudevice::tools {

std::string make_escaped(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

std::string make_rule(const std::string& target, const std::vector<std::string>& prerequisites) {
  std::string rule = make_escaped(target) + ":";
  for (const std::string& p : prerequisites) rule += " \\\n  " + make_escaped(p);
  return rule + "\n";
}

}  // namespace cpudevice::tools
