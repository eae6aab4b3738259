// The lexer fallback: when clang cannot parse the source, a warning says
// so with clang's first error, and the lexer rewrites the launches
// (launch_rewrite.h), in the source and in the user headers clang saw it
// include. Every kernel then runs on fibers as written, and no device
// variable is registered.
#include "pipeline.h"

#include <clang/Basic/SourceManager.h>

#include "launch_rewrite.h"

namespace cpudevice::translate {

using namespace clang;

// Needs the parse's first error, and its tree (if any) for the headers.
// Leaves the texts the header copies start from.
bool passes::lexer_fallback(Translation& t) {
  const std::string& path = t.path;
  // The lexer rewrites the launches of the source and of the user headers
  // clang saw it include; that it does is said.
  std::string warning = path + ": warning: cpudevice: clang could not parse this file";
  if (t.first_error) {
    const ParseError& e = *t.first_error;
    std::string at =
        e.file.empty() ? "" : e.file + ":" + std::to_string(e.line) + ":" + std::to_string(e.column);
    if (e.file == path)
      warning = at + ": warning: cpudevice: clang could not parse this file (first error: " + e.message + ")";
    else
      warning += " (first error: " + (at.empty() ? "" : at + ": ") + e.message + ")";
  }
  // A refused header stops the compile with its own line: the warning
  // would only come before it.
  const bool refused_header =
      t.first_error && t.first_error->message.find("is not supported on the CPU device") != std::string::npos;
  if (!refused_header)
    t.result.warnings.push_back(warning +
                                "; its launches are rewritten by the lexer and its kernels run on fibers");
  const Rewrite rewrite = rewrite_launches(t.source);
  if (!rewrite.error.empty()) {
    return t.refuse(rewrite.error, path, static_cast<unsigned>(rewrite.error_line));
  }
  t.main_text = [text = rewrite.text] { return text; };
  t.read_header = [](const SourceManager& sm, FileID file) {
    const std::string text = sm.getBufferData(file).str();
    if (text.find("<<") != std::string::npos) {
      Rewrite header = rewrite_launches(text);
      if (header.error.empty() && header.text != text) return SourceFile{{}, std::move(header.text), true};
    }
    return SourceFile{{}, text, false};
  };
  return true;
}

}  // namespace cpudevice::translate
