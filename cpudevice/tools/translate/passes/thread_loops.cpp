// Thread loops: each kernel with barriers compiled into loops over its
// block's threads where it can be (thread_loops.h; its signed indices are
// checked there, signed_indices.h); a kernel left on fibers is said in a
// warning, or a note without fiber warnings. The new body keeps the
// rewrites of its __shared__ declarations and fills its own shared
// variables.
#include "pipeline.h"

#include <clang/Basic/SourceManager.h>

#include "barrier_inlining.h"
#include "device_calls.h"
#include "thread_loops.h"

namespace cpudevice::translate {

using namespace clang;

// Needs the survey's kernels, the rewriter and the whole-block rewrites of
// the shared variables. Leaves the bodies it replaced.
bool passes::thread_loops(Translation& t) {
  ASTContext& context = t.unit->getASTContext();
  SourceManager& sm = context.getSourceManager();
  const std::string& path = t.path;
  auto file_name = [&](FileID file) -> std::string {
    if (file == sm.getMainFileID()) return path;
    const OptionalFileEntryRef entry = sm.getFileEntryRefForID(file);
    return entry ? entry->getName().str() : path;
  };

  DeviceCalls calls(context);
  for (const FunctionDecl* kernel : t.kernels) {
    const std::string name = kernel->getNameAsString();
    if (!t.options.thread_loops) continue;
    const FileID file = sm.getFileID(sm.getExpansionLoc(kernel->getLocation()));
    const auto edits = t.shared.whole_block_edits.find(file);
    const ThreadLoops loops =
        compile_thread_loops(context, calls, *kernel, file_name(file),
                             edits != t.shared.whole_block_edits.end() ? edits->second : TextEdits{});
    if (!loops.has_barrier) continue;
    if (loops.body.empty()) {
      const auto kept = t.calls_kept.find(kernel_key(sm, *kernel));
      const std::string line = "kernel " + name + " runs on fibers: " +
                               (kept != t.calls_kept.end() ? kept->second : loops.why_not);
      if (t.options.fiber_warnings) {
        const PresumedLoc at = sm.getPresumedLoc(sm.getExpansionLoc(kernel->getLocation()));
        t.result.warnings.push_back(
            (at.isValid() ? std::string(at.getFilename()) + ":" + std::to_string(at.getLine()) : path) +
            ": warning: cpudevice: " + line);
      } else {
        t.result.notes.push_back(line);
      }
      continue;
    }
    const auto* body = kernel->getBody();
    t.rewriter->ReplaceText(SourceRange(body->getBeginLoc(), body->getEndLoc()), loops.body);
    t.compiled[file].emplace_back(sm.getFileOffset(sm.getExpansionLoc(body->getBeginLoc())),
                                  sm.getFileOffset(sm.getExpansionLoc(body->getEndLoc())));
    t.result.notes.push_back("kernel " + name + " compiled into thread loops");
  }
  return true;
}

}  // namespace cpudevice::translate
