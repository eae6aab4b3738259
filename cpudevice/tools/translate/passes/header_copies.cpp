// Header copies: the source's text, and a translated copy of each user
// header on the way to one that was rewritten (header_copies.h).
#include "pipeline.h"

#include <map>

#include <clang/Basic/SourceManager.h>

namespace cpudevice::translate {

using namespace clang;

namespace {

// The user headers the source reached, each once, with their texts as
// `read` gives them (the entry whose text was rewritten, if any); their
// names are added to `inputs`.
template <typename Read>
std::vector<SourceFile> reached_headers(const SourceManager& sm, std::vector<std::string>& inputs,
                                        Read read) {
  std::vector<SourceFile> headers;
  std::map<const FileEntry*, std::size_t> seen;
  for (FileID file : user_files(sm)) {
    const FileEntryRef ref = *sm.getFileEntryRefForID(file);
    const auto [it, first] = seen.emplace(&ref.getFileEntry(), headers.size());
    if (!first && headers[it->second].rewritten) continue;
    SourceFile header = read(sm, file);
    header.path = ref.getName().str();
    if (first) {
      inputs.push_back(header.path);
      headers.push_back(std::move(header));
    } else if (header.rewritten) {
      headers[it->second] = std::move(header);
    }
  }
  return headers;
}

}  // namespace

// Needs the texts the launches (or the lexer fallback) leave, and the
// parse's tree, if any, for the headers the source reached.
bool passes::header_copies(Translation& t) {
  FrontEndResult& result = t.result;
  std::vector<SourceFile> headers;
  result.inputs.push_back(t.path);
  if (t.unit != nullptr) headers = reached_headers(t.unit->getSourceManager(), result.inputs, t.read_header);
  HeaderCopies copies = copy_headers({t.path, t.main_text(), true}, headers,
                                     include_search(t.options.arguments), t.options.header_copy_dir);
  result.text = std::move(copies.main_text);
  result.headers = std::move(copies.copies);
  return true;
}

}  // namespace cpudevice::translate
