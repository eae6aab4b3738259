// Shared variables: the __shared__ declarations of the source and its user
// headers rewritten to live in the shared memory of the running block
// (shared_variables.h); a kernel with more static shared memory than nvcc
// allows stops the translation.
#include "pipeline.h"

namespace cpudevice::translate {

using namespace clang;

// Needs the parsed tree. Leaves the rewrites, which thread loops and shared
// declarations make.
bool passes::shared_variables(Translation& t) {
  t.shared = rewrite_shared_variables(t.unit->getASTContext());
  if (!t.shared.error.empty())
    return t.refuse(t.shared.error, t.shared.error_file.empty() ? t.path : t.shared.error_file,
                    t.shared.error_line);
  return true;
}

}  // namespace cpudevice::translate
