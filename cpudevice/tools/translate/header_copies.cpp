/*
 * Decides which user headers need a translated copy and rewrites the include names that lead to
 * them. copy_headers resolves the directives of each file to canonical paths, spreads the need for
 * a copy from rewritten headers to the headers that include them, then builds the redirected
 * texts. Files are told apart by canonical path, so two spellings of one header count as one. The
 * folders from include_search must keep the order of the options, because the first match wins.
 */
#include "header_copies.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

namespace cpudevice::translate {
namespace {

namespace fs = std::filesystem;

// An #include "name" or #include <name> of the text: where its file name,
// quotes or brackets included, is written.
struct Include {
  // For `#include "a.h"` at the start of a text, `at` is 9 and `length` 5, quotes included, while
  // `name` is a.h without them.
  std::size_t at = 0, length = 0;
  bool angled = false;
  std::string name;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Scans the raw text without evaluating conditions, so a directive in an untaken #if is listed
// too, while one that names its file through a macro is not.
std::vector<Include> includes_of(std::string_view text) {
  std::vector<Include> found;
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    std::size_t i = line;
    auto blanks = [&] {
      while (i < end && is_blank(text[i])) ++i;
    };
    blanks();
    if (i < end && text[i] == '#') {
      ++i;
      blanks();
      constexpr std::string_view word = "include";
      // The character after the word must be a blank or an opening delimiter, which keeps out
      // `#include_next`.
      if (text.compare(i, word.size(), word) == 0 && i + word.size() < end &&
          (is_blank(text[i + word.size()]) || text[i + word.size()] == '"' || text[i + word.size()] == '<')) {
        i += word.size();
        blanks();
        if (i < end && (text[i] == '"' || text[i] == '<')) {
          const char close = text[i] == '"' ? '"' : '>';
          const std::size_t stop = text.find(close, i + 1);
          if (stop != std::string_view::npos && stop < end)
            found.push_back({i, stop + 1 - i, close == '>', std::string(text.substr(i + 1, stop - i - 1))});
        }
      }
    }
    line = end + 1;
  }
  return found;
}

std::string canonical_path(const fs::path& p) {
  std::error_code ec;
  // Fails when the file does not exist, so an empty result doubles as the existence test in
  // resolve.
  const fs::path c = fs::canonical(p, ec);
  return ec ? std::string() : c.string();
}

// The file an include names, searched as the compiler searches: a quoted
// name beside the including file first, then in the -iquote folders; both
// kinds in the -I folders. Empty when it is not found there (a system
// header, say).
std::string resolve(const Include& inc, const std::string& includer, const IncludeSearch& search) {
  if (fs::path(inc.name).is_absolute()) return canonical_path(inc.name);
  std::vector<fs::path> dirs;
  if (!inc.angled) {
    dirs.push_back(fs::path(includer).parent_path());
    dirs.insert(dirs.end(), search.quote_dirs.begin(), search.quote_dirs.end());
  }
  dirs.insert(dirs.end(), search.dirs.begin(), search.dirs.end());
  for (const fs::path& dir : dirs) {
    std::string c = canonical_path(dir / inc.name);
    if (!c.empty()) return c;
  }
  return {};
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::string line_directive_name(const std::string& path) {
  std::string name;
  for (char c : path) {
    // The name goes into a string literal, where quotes and backslashes need escaping; quoted
    // leaves them alone because an include name has no escapes.
    if (c == '"' || c == '\\') name += '\\';
    name += c;
  }
  return name;
}

}  // namespace

HeaderCopies copy_headers(const SourceFile& main, const std::vector<SourceFile>& headers,
                          const IncludeSearch& search, const std::string& copy_dir) {
  HeaderCopies result;
  // Files by their canonical path; 0 is the source itself.
  std::vector<const SourceFile*> files{&main};
  for (const SourceFile& h : headers) files.push_back(&h);
  std::map<std::string, std::size_t> index;
  std::vector<std::string> real(files.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    real[f] = canonical_path(files[f]->path);
    // The first entry wins, and the source goes in first: were it also among the headers, its path
    // would still map to 0 and not be redirected to a copy.
    if (!real[f].empty()) index.emplace(real[f], f);
  }
  // What each file includes: the resolved path of each directive.
  std::vector<std::vector<Include>> includes(files.size());
  std::vector<std::vector<std::string>> targets(files.size());
  bool any_rewritten = false;
  for (std::size_t f = 1; f < files.size(); ++f) any_rewritten |= files[f]->rewritten;
  if (!any_rewritten) {
    result.main_text = main.text;
    return result;
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    includes[f] = includes_of(files[f]->text);
    for (const Include& inc : includes[f]) targets[f].push_back(resolve(inc, files[f]->path, search));
  }
  // A header is copied when it was rewritten or includes a copied one.
  std::vector<bool> copied(files.size(), false);
  for (std::size_t f = 1; f < files.size(); ++f) copied[f] = files[f]->rewritten;
  // Repeats until a pass adds nothing. If a.h includes b.h, b.h includes c.h and only c.h was
  // rewritten, taken in that order, pass 1 marks b.h, pass 2 marks a.h and pass 3 ends it. Marks
  // are never removed, so include cycles end too.
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t f = 1; f < files.size(); ++f) {
      if (copied[f]) continue;
      for (const std::string& t : targets[f]) {
        const auto it = index.find(t);
        if (it != index.end() && it->second != 0 && copied[it->second]) {
          copied[f] = grew = true;
          break;
        }
      }
    }
  }
  // Plain joining works because canonical paths are absolute: /out and /src/a.h give /out/src/a.h.
  auto copy_path = [&](std::size_t f) { return copy_dir + real[f]; };
  auto redirected = [&](std::size_t f) {
    std::string text = files[f]->text;
    // From the last include back, so that the offsets before stay true.
    for (std::size_t k = includes[f].size(); k-- > 0;) {
      const Include& inc = includes[f][k];
      const std::string& target = targets[f][k];
      // An include that was not found keeps its spelling, for the compiler to resolve.
      if (target.empty()) continue;
      const auto it = index.find(target);
      if (it != index.end() && it->second != 0 && copied[it->second])
        text.replace(inc.at, inc.length, quoted(copy_path(it->second)));
      else if (f != 0 && !inc.angled)
        text.replace(inc.at, inc.length, quoted(target));
    }
    return text;
  };
  result.main_text = redirected(0);
  for (std::size_t f = 1; f < files.size(); ++f) {
    if (!copied[f] || real[f].empty()) continue;
    result.copies.push_back(
        {copy_path(f), "#line 1 \"" + line_directive_name(files[f]->path) + "\"\n" + redirected(f)});
  }
  return result;
}

IncludeSearch include_search(const std::vector<std::string>& arguments) {
  IncludeSearch search;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    for (auto [option, list] : {std::pair{std::string_view("-iquote"), &search.quote_dirs},
                                std::pair{std::string_view("-I"), &search.dirs}}) {
      // Takes the next argument as the folder and steps over it, so it is not read as an option
      // itself. A final `-I` with nothing after it adds nothing.
      if (a == option && i + 1 < arguments.size()) {
        list->push_back(arguments[++i]);
        break;
      }
      if (a.starts_with(option) && a.size() > option.size()) {
        list->push_back(a.substr(option.size()));
        break;
      }
    }
  }
  return search;
}

}  // namespace cpudevice::translate
