/*
 * Turns the dependency file written for a translated copy into one for the .cu source, by
 * replacing names in the whole text held in memory, then prints it or writes it out.
 */
#include "dependencies.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "make_rules.h"

namespace cpudevice::cc {

bool rewrite_dependencies(const std::string& from, const std::string& translated, const std::string& cu,
                          const std::string& to) {
  std::ifstream in(from);
  if (!in) {
    std::fprintf(stderr, "cpudevice-cc: no dependency file %s was written\n", from.c_str());
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string deps = text.str();
  // Erased before the next loop, which would otherwise turn the translation's name at the front of
  // a header copy's path into the .cu name.
  const std::string copies = tools::make_escaped(translated + ".headers");
  for (std::size_t at = deps.find(copies); at != std::string::npos; at = deps.find(copies, at))
    deps.erase(at, copies.size());
  const std::string escaped = tools::make_escaped(cu);
  for (std::size_t at = deps.find(translated); at != std::string::npos; at = deps.find(translated, at)) {
    deps.replace(at, translated.size(), escaped);
    at += escaped.size();
  }
  if (to.empty()) {
    std::fputs(deps.c_str(), stdout);
    return true;
  }
  std::ofstream out(to, std::ios::trunc);
  out << deps;
  if (!out) {
    std::fprintf(stderr, "cpudevice-cc: cannot write %s\n", to.c_str());
    return false;
  }
  return true;
}

}  // namespace cpudevice::cc
