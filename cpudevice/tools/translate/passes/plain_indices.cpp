// Plain indices: in each kernel without barriers or warp functions, the
// conversions to int of index arithmetic computed in int in every block
// where they fit, as thread loops compute theirs (signed_indices.h). The
// loop over a block's threads then reads consecutive addresses the compiler
// can see, and vectorises.
#include "pipeline.h"

#include <set>

#include <clang/Basic/SourceManager.h>

#include "device_calls.h"
#include "signed_indices.h"

namespace cpudevice::translate {

using namespace clang;

// Needs the survey's kernels, the rewriter and the bodies thread loops
// replaced (those compute their own).
bool passes::plain_indices(Translation& t) {
  ASTContext& context = t.unit->getASTContext();
  SourceManager& sm = context.getSourceManager();
  DeviceCalls calls(context);
  std::set<unsigned> done;  // a template's instantiations share its body
  for (const FunctionDecl* kernel : t.kernels) {
    const auto* body = dyn_cast_or_null<CompoundStmt>(kernel->getBody());
    if (body == nullptr) continue;
    const SourceLocation open = body->getLBracLoc();
    if (open.isMacroID() || !sm.isWrittenInMainFile(open)) continue;
    const unsigned at = sm.getFileOffset(open);
    if (!done.insert(at).second) continue;
    bool compiled = false;
    for (const auto& [begin, end] : t.compiled[sm.getMainFileID()]) compiled |= at >= begin && at <= end;
    if (compiled || calls.may_wait_at_barrier(kernel) || calls.may_wait_for_threads(kernel)) continue;
    const std::vector<SignedIndex> indices = find_signed_indices(context, *body);
    if (indices.empty()) continue;
    const SourceLocation file_start = sm.getLocForStartOfFile(sm.getMainFileID());
    for (const SignedIndex& s : indices) {
      const std::string as_written = t.source.substr(s.begin, s.end - s.begin);
      t.rewriter->ReplaceText(file_start.getLocWithOffset(s.begin), s.end - s.begin,
                              std::string("(") + signed_indices_flag + " ? " + s.in_int +
                                  " : static_cast<int>(" + as_written + "))");
    }
    t.rewriter->InsertTextAfterToken(open, signed_indices_flag_declaration(indices));
  }
  return true;
}

}  // namespace cpudevice::translate
