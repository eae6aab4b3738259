// The dependency files cpudevice-cc writes for -M and friends.
#pragma once

#include <string>

namespace cpudevice::cc {

// From the dependency file `from` that the host compiler wrote for the
// translation `translated` of `cu`, the one for `cu` written to `to`
// (stdout when empty).
//
// The compiler names the translated copies it read; make and ninja must
// see the .cu file and the headers they came from. A header's copy is its
// original's absolute path under the translation's name with ".headers".
bool rewrite_dependencies(const std::string& from, const std::string& translated, const std::string& cu,
                          const std::string& to);

}  // namespace cpudevice::cc
