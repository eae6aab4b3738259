// Thread loops: each kernel with barriers compiled into loops over its
// block's threads where it can be (thread_loops.h; its signed indices are
// checked there, signed_indices.h); a kernel left on fibers is said in a
// warning, or a note without fiber warnings. The new body keeps the
// rewrites of its __shared__ declarations and fills its own shared
// variables. Its conditional directives (#if, #else, #endif and the
// rest) and the branches they skipped are blanked in the new body, line
// breaks kept: the parse saw the macros the compiler will, and a body split
// into stretches would otherwise split a conditional among them.
#include "pipeline.h"

#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Preprocessor.h>
#include <clang/Lex/PreprocessingRecord.h>

#include "barrier_inlining.h"
#include "device_calls.h"
#include "grid_stride.h"
#include "thread_loops.h"

namespace cpudevice::translate {

using namespace clang;

namespace {

// The compiler's own macros, which the parse (clang's) and the compile
// (g++'s) define otherwise: a conditional on one of them in a blanked body
// is resolved as the parse saw it, and said in a warning.
constexpr std::string_view compilers_macros[] = {
    "__OPTIMIZE__", "__OPTIMIZE_SIZE__", "__NO_INLINE__", "__clang", "__GNUC", "__CUDA__", "__llvm__"};

// The first of the compiler's own macros a directive names, or empty.
std::string_view compilers_macro_in(std::string_view line) {
  for (const std::string_view macro : compilers_macros) {
    const std::size_t at = line.find(macro);
    if (at != std::string_view::npos) {
      std::size_t end = at;
      while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
        ++end;
      return line.substr(at, end - at);
    }
  }
  return {};
}

// Whether a line is a conditional directive.
bool conditional_directive(std::string_view line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos || line[at] != '#') return false;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string_view::npos) return false;
  std::size_t end = at;
  while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end]))) ++end;
  const std::string_view directive = line.substr(at, end - at);
  for (const std::string_view conditional :
       {"if", "ifdef", "ifndef", "elif", "elifdef", "elifndef", "else", "endif"})
    if (directive == conditional) return true;
  return false;
}

// The lines of [begin, end) of `file` to blank: conditional directives,
// and the lines of the blocks the preprocessor skipped; each an edit to
// nothing that leaves its line break. Returns the directives among them
// that name one of the compiler's own macros: their offsets and the macro.
std::vector<std::pair<unsigned, std::string>> blank_directives(const SourceManager& sm, Preprocessor& pp,
                                                               FileID file, unsigned begin, unsigned end,
                                                               TextEdits& edits) {
  std::vector<std::pair<unsigned, std::string>> compilers;
  const llvm::StringRef text = sm.getBufferData(file);
  std::vector<std::pair<unsigned, unsigned>> skipped;
  if (PreprocessingRecord* record = pp.getPreprocessingRecord())
    for (const SourceRange& r : record->getSkippedRanges()) {
      if (sm.getFileID(r.getBegin()) != file) continue;
      skipped.emplace_back(sm.getFileOffset(r.getBegin()), sm.getFileOffset(r.getEnd()));
    }
  for (unsigned at = begin; at < end;) {
    std::size_t eol = text.find('\n', at);
    if (eol == llvm::StringRef::npos) eol = text.size();
    const unsigned line_end = static_cast<unsigned>(eol);
    // A directive's line, with the lines it continues onto.
    unsigned last = line_end;
    while (last > at && last < text.size() && text[last - 1] == '\\') {
      const std::size_t next = text.find('\n', last + 1);
      last = static_cast<unsigned>(next == llvm::StringRef::npos ? text.size() : next);
    }
    const std::string_view line(text.data() + at, line_end - at);
    bool blank = conditional_directive(line);
    if (blank)
      if (const std::string_view macro = compilers_macro_in(line); !macro.empty())
        compilers.emplace_back(at, std::string(macro));
    for (const auto& [b, e] : skipped)
      if (b <= line_end && e >= at) blank = true;
    if (blank && at < line_end && edits.find(at) == edits.end()) {
      // Each continued line on its own, so that every line break stays.
      for (unsigned piece = at; piece < last;) {
        std::size_t piece_end = text.find('\n', piece);
        if (piece_end == llvm::StringRef::npos || piece_end > last) piece_end = last;
        if (piece_end > piece) edits.emplace(piece, TextEdit{static_cast<unsigned>(piece_end), ""});
        piece = static_cast<unsigned>(piece_end) + 1;
      }
    }
    at = (blank ? last : line_end) + 1;
  }
  return compilers;
}

}  // namespace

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
    const auto shared_edits = t.shared.whole_block_edits.find(file);
    TextEdits edits = shared_edits != t.shared.whole_block_edits.end() ? shared_edits->second : TextEdits{};
    std::vector<std::pair<unsigned, std::string>> compilers_macros;
    if (const Stmt* body = kernel->getBody(); body != nullptr)
      compilers_macros = blank_directives(sm, t.unit->getPreprocessor(), file,
                                          sm.getFileOffset(sm.getExpansionLoc(body->getBeginLoc())),
                                          sm.getFileOffset(sm.getExpansionLoc(body->getEndLoc())), edits);
    const ThreadLoops loops = compile_thread_loops(context, calls, *kernel, file_name(file), edits);
    // A kernel whose calls of functions that wait stay calls runs on
    // fibers, and says why, even when the barriers and warp functions they
    // reach are not in its body as the parse sees it (a template's call its
    // parameters leave unresolved).
    const auto kept = t.calls_kept.find(kernel_key(sm, *kernel));
    // A kernel without barriers in one loop, unless it is a grid-stride
    // loop, which its own pass compiles into rounds.
    if (!loops.has_barrier && kept == t.calls_kept.end() &&
        (loops.body.empty() || (file == sm.getMainFileID() && compile_grid_stride(context, calls, *kernel))))
      continue;
    if (loops.body.empty() || kept != t.calls_kept.end()) {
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
    for (const auto& [at, macro] : compilers_macros)
      t.result.warnings.push_back(file_name(file) + ":" + std::to_string(sm.getLineNumber(file, at)) +
                                  ": warning: cpudevice: kernel " + name +
                                  " is compiled into thread loops with " + "this conditional on " + macro +
                                  " resolved as clang's parse sees it, not as " + "the compiler does");
    const auto* body = kernel->getBody();
    t.rewriter->ReplaceText(SourceRange(body->getBeginLoc(), body->getEndLoc()), loops.body);
    t.compiled[file].emplace_back(sm.getFileOffset(sm.getExpansionLoc(body->getBeginLoc())),
                                  sm.getFileOffset(sm.getExpansionLoc(body->getEndLoc())));
    t.result.notes.push_back("kernel " + name + (loops.has_barrier ? "" : " without barriers") +
                             " compiled into thread loops");
  }
  return true;
}

}  // namespace cpudevice::translate
