// Dependency rules in make's syntax, as the translator (--depfile) and the
// driver (-M and friends) write them.
#pragma once

#include <string>
#include <vector>

namespace cpudevice::tools {

// A path as make reads it in a rule: spaces and # escaped, $ doubled.
std::string make_escaped(const std::string& path);

// `target: prerequisite...`, one prerequisite a line, ending in a newline.
std::string make_rule(const std::string& target, const std::vector<std::string>& prerequisites);

}  // namespace cpudevice::tools
