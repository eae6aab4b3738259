// Host calls: a call of a __device__ function from host code is refused,
// as nvcc refuses it; g++ would compile it.
#include "pipeline.h"

#include <clang/Basic/SourceManager.h>

#include "device_calls.h"

namespace cpudevice::translate {

using namespace clang;

// Needs the parse: its tree, when there is one, and the errors it found.
bool passes::host_calls(Translation& t) {
  // (A host call of one of the CPU device's __host__ __device__ functions
  // that calls a device one makes clang's error in the header: the call is
  // found in the syntax tree.)
  if (t.unit != nullptr) {
    ASTContext& context = t.unit->getASTContext();
    if (const std::optional<HostCall> call = host_call_of_device_function(context)) {
      const SourceManager& sm = context.getSourceManager();
      const PresumedLoc at = sm.getPresumedLoc(sm.getExpansionLoc(call->call->getBeginLoc()));
      return t.refuse(wrong_side_call(call->callee->getNameAsString(), call->caller->getNameAsString()),
                      at.isValid() ? at.getFilename() : t.path, at.isValid() ? at.getLine() : 0);
    }
  }
  if (!t.parsed && t.wrong_side)
    return t.refuse(t.wrong_side->message, t.wrong_side->file.empty() ? t.path : t.wrong_side->file,
                    t.wrong_side->line);
  return true;
}

}  // namespace cpudevice::translate
