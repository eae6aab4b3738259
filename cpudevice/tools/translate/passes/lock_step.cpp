// The lock-step idiom: the warp-synchronous reads and writes of shared
// memory in the source's device functions made to step together
// (lock_step.h), each said in a warning.
#include "pipeline.h"

#include "lock_step.h"

namespace cpudevice::translate {

using namespace clang;

// Needs the survey's device functions and the rewriter.
bool passes::lock_step(Translation& t) {
  for (const FunctionDecl* f : t.device_functions)
    for (std::string& w : rewrite_lock_steps(t.unit->getASTContext(), *f, *t.rewriter))
      t.result.warnings.push_back(std::move(w));
  return true;
}

}  // namespace cpudevice::translate
