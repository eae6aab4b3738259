// Inline barrier functions: the calls the kernels of the source and of its
// user headers make of device functions that wait at a barrier or for other
// threads written out in their bodies (barrier_inlining.h), and the source
// parsed again, the headers so rewritten read in their new texts, so that
// the passes after it see the kernels so. A source without such calls is
// parsed once; one whose new text clang cannot parse keeps its own, each
// kernel so left saying why.
#include "pipeline.h"

#include "barrier_inlining.h"

namespace cpudevice::translate {

// Needs the survey's kernels. Leaves the tree of the new text, its survey,
// and why the calls of each kernel that keeps them stay.
bool passes::inline_barrier_functions(Translation& t) {
  if (!t.options.thread_loops) return true;
  InlinedCalls inlined = translate::inline_barrier_functions(t.unit->getASTContext(), t.kernels);
  t.calls_kept = std::move(inlined.refused);
  if (inlined.text.empty()) return true;
  // The tree before, kept (with the texts it reads) until the new one parses.
  std::vector<std::pair<std::string, std::string>> files = std::move(t.parse_files);
  std::unique_ptr<clang::ASTUnit> unit = std::move(t.unit);
  const std::optional<ParseError> first_error = t.first_error, wrong_side = t.wrong_side;
  t.inlined_source = std::move(inlined.text);
  t.inlined_headers = std::move(inlined.headers);
  parse(t);
  if (t.parsed) return survey(t);
  const std::string why = "its calls of device functions that wait did not parse once written out" +
                          (t.first_error ? " (" + t.first_error->message + ")" : std::string());
  t.unit = std::move(unit);
  t.parse_files = std::move(files);
  t.parsed = true;
  t.first_error = first_error;
  t.wrong_side = wrong_side;
  t.inlined_source.reset();
  t.inlined_headers.clear();
  for (const std::string& kernel : inlined.kernels) t.calls_kept[kernel] = why;
  return true;
}

}  // namespace cpudevice::translate
