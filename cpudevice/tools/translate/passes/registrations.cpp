// Registrations: to follow the source, each device variable and each kernel
// it defines (with its headers) registered with the runtime
// (registrations.h).
#include "pipeline.h"

#include "registrations.h"

namespace cpudevice::translate {

using namespace clang;

// Needs the survey's kernels and variables.
bool passes::registrations(Translation& t) {
  std::string& registrations = t.result.registrations;
  registrations = variable_registrations(t.path, t.variables) +
                  kernel_registrations(t.unit->getASTContext(), t.path, t.kernels);
  if (!registrations.empty()) registrations.insert(0, "\n");
  return true;
}

}  // namespace cpudevice::translate
