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

namespace {

// The statements and expressions (syntax tree nodes) of a body the compiler
// inlines into the loop over a block's threads, at most, about: GCC 12 at
// -O3 inlined kernels of 64 nodes, not of 106. A larger kernel is called
// once a thread, and the check whether the block's indices fit would then
// be made for each thread and cost more than it saves (a 2-D stencil of
// 172 nodes ran 1.6 times slower with it).
constexpr unsigned kernels_inlined_up_to = 80;

unsigned statements_in(const Stmt* s) {
  unsigned count = 1;
  for (const Stmt* child : s->children())
    if (child != nullptr) count += statements_in(child);
  return count;
}

}  // namespace

// Needs the survey's kernels, the rewriter and the bodies thread loops
// replaced (those compute their own).
bool passes::plain_indices(Translation& t) {
  ASTContext& context = t.unit->getASTContext();
  SourceManager& sm = context.getSourceManager();
  DeviceCalls calls(context);
  std::set<unsigned> done;
  for (const FunctionDecl* kernel : t.kernels) {
    // A template's body is one text for all its instantiations, whose
    // constants differ: left as written.
    if (kernel->isTemplated() || kernel->isTemplateInstantiation()) continue;
    const auto* body = dyn_cast_or_null<CompoundStmt>(kernel->getBody());
    if (body == nullptr) continue;
    const SourceLocation open = body->getLBracLoc();
    if (open.isMacroID() || !sm.isWrittenInMainFile(open)) continue;
    const unsigned at = sm.getFileOffset(open);
    if (!done.insert(at).second) continue;
    bool compiled = false;
    for (const auto& [begin, end] : t.compiled[sm.getMainFileID()]) compiled |= at >= begin && at <= end;
    if (compiled || calls.may_wait_at_barrier(kernel) || calls.may_wait_for_threads(kernel)) continue;
    if (statements_in(body) > kernels_inlined_up_to) continue;
    const std::vector<SignedIndex> indices = find_signed_indices(context, *body);
    if (indices.empty()) continue;
    const SourceLocation file_start = sm.getLocForStartOfFile(sm.getMainFileID());
    for (const SignedIndex& s : indices) {
      const std::string as_written = t.source.substr(s.begin, s.end - s.begin);
      t.rewriter->ReplaceText(file_start.getLocWithOffset(s.begin), s.end - s.begin,
                              signed_index_text(s, as_written));
    }
    t.rewriter->InsertTextAfterToken(open, signed_indices_flag_declaration(indices));
  }
  return true;
}

}  // namespace cpudevice::translate
