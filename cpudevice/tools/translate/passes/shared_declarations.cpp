// Shared declarations: the rewrites of the __shared__ declarations made
// outside the bodies that thread loops replaced.
#include "pipeline.h"

#include <clang/Basic/SourceManager.h>

namespace cpudevice::translate {

using namespace clang;

// Needs the rewrites of the shared variables, the rewriter and the bodies
// thread loops replaced.
bool passes::shared_declarations(Translation& t) {
  const SourceManager& sm = t.unit->getSourceManager();
  for (const auto& [file, edits] : t.shared.edits) {
    const SourceLocation file_start = sm.getLocForStartOfFile(file);
    for (const auto& [begin, edit] : edits) {
      bool in_new_body = false;
      for (const auto& [b, e] : t.compiled[file]) in_new_body |= begin >= b && begin <= e;
      if (!in_new_body)
        t.rewriter->ReplaceText(file_start.getLocWithOffset(static_cast<int>(begin)), edit.end - begin,
                                edit.text);
    }
  }
  return true;
}

}  // namespace cpudevice::translate
