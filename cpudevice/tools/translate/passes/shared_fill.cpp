// Shared fill: the __shared__ variables of every function but the bodies
// thread loops replaced filled with the checking mode's pattern after their
// declarations (shared_fill.h); the thread loops fill their own.
#include "pipeline.h"

#include <clang/Basic/SourceManager.h>

#include "shared_fill.h"

namespace cpudevice::translate {

using namespace clang;

// Needs the rewriter and the bodies thread loops replaced.
bool passes::shared_fill(Translation& t) {
  const SourceManager& sm = t.unit->getSourceManager();
  for (const SharedFill& fill : shared_fills(t.unit->getASTContext())) {
    bool inside = false;
    for (const auto& [begin, end] : t.compiled[fill.file])
      inside |= fill.offset > begin && fill.offset <= end;
    if (!inside)
      t.rewriter->InsertTextAfter(sm.getLocForStartOfFile(fill.file).getLocWithOffset(fill.offset),
                                  fill.calls);
  }
  return true;
}

}  // namespace cpudevice::translate
