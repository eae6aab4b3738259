// Grid-stride loops: each kernel without barriers whose body is one
// grid-stride loop compiled into rounds over its block's threads
// (grid_stride.h), and said so with -v.
#include "pipeline.h"

#include <clang/Basic/SourceManager.h>

#include "device_calls.h"
#include "grid_stride.h"

namespace cpudevice::translate {

using namespace clang;

// Needs the survey's kernels, the rewriter and the bodies thread loops
// replaced. Leaves the bodies it compiled among those, which the passes
// after it leave alone.
bool passes::grid_stride(Translation& t) {
  ASTContext& context = t.unit->getASTContext();
  SourceManager& sm = context.getSourceManager();
  DeviceCalls calls(context);
  const FileID main = sm.getMainFileID();
  for (const FunctionDecl* kernel : t.kernels) {
    const auto* body = kernel->getBody();
    if (body == nullptr || body->getBeginLoc().isMacroID() || !sm.isWrittenInMainFile(body->getBeginLoc()))
      continue;
    const unsigned begin = sm.getFileOffset(body->getBeginLoc()), end = sm.getFileOffset(body->getEndLoc());
    bool compiled = false;
    for (const auto& [b, e] : t.compiled[main]) compiled |= begin >= b && begin <= e;
    if (compiled) continue;
    const auto edits = compile_grid_stride(context, calls, *kernel);
    if (!edits) continue;
    const SourceLocation start = sm.getLocForStartOfFile(main);
    for (const GridStrideEdit& e : *edits)
      t.rewriter->ReplaceText(start.getLocWithOffset(e.begin), e.end - e.begin, e.text);
    t.compiled[main].emplace_back(begin, end);
    t.result.notes.push_back("kernel " + kernel->getNameAsString() + " compiled as a grid-stride loop");
  }
  return true;
}

}  // namespace cpudevice::translate
