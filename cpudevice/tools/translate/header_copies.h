// The translated copies of a .cu file's user headers. A header whose
// kernels or launches were rewritten is written again beside the translated
// source, and so is every user header on the way to it from the .cu file, so
// that nothing reaches the untranslated one. In the source and in each copy,
// an #include that resolves to a copied header names the copy by its
// absolute path; in a copy, a quoted #include of a header left as it is
// names the original by its absolute path, since the copy's own folder holds
// no such file. Each copy starts with a #line directive naming the original,
// so that messages, __FILE__ and debuggers point at it. System headers are
// never among the files given, and so never copied.
#pragma once

#include <string>
#include <vector>

namespace cpudevice::translate {

struct SourceFile {
  std::string path;        // as the compiler named it
  std::string text;        // after the rewrites
  bool rewritten = false;  // its kernels or launches changed
};

struct IncludeSearch {
  std::vector<std::string> quote_dirs;  // -iquote, for quoted includes only
  std::vector<std::string> dirs;        // -I, for both kinds
};

struct HeaderCopy {
  std::string path;  // where the copy goes
  std::string text;  // the whole copy, its #line directive included
};

struct HeaderCopies {
  std::string main_text;  // the source's text, its includes of copies redirected
  std::vector<HeaderCopy> copies;
};

// `headers` are the user headers the source reached; each copy goes to
// `copy_dir` followed by the original's absolute path.
HeaderCopies copy_headers(const SourceFile& main, const std::vector<SourceFile>& headers,
                          const IncludeSearch& search, const std::string& copy_dir);

// The include folders of compile options: -I and -iquote, joined or not.
IncludeSearch include_search(const std::vector<std::string>& arguments);

}  // namespace cpudevice::translate
