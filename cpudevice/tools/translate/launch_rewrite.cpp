#include "launch_rewrite.h"

#include <algorithm>
#include <vector>

#include "runtime_names.h"

namespace cpudevice::translate {
namespace {

constexpr std::size_t none = std::string::npos;

bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (word == w) return true;
  return false;
}

// The bracket in `out` that opens the one at `close`, or none. Inside < >
// the brackets ( ), [ ] and < > nest; inside ( ) and [ ], a < or > is a
// comparison and only ( ) and [ ] nest.
std::size_t opener(std::string_view out, std::size_t close) {
  const char c = out[close];
  const char open = c == ']' ? '[' : c == ')' ? '(' : '<';
  std::size_t p = close;
  while (p > 0) {
    --p;
    const char d = out[p];
    if (d == open) return p;
    if (d == ')' || d == ']' || (d == '>' && c == '>')) {
      p = opener(out, p);
      if (p == none) return none;
    }
  }
  return none;
}

// Where a line's // comment starts (outside string and character
// literals), or none.
std::size_t line_comment_start(std::string_view line) {
  char quote = 0;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (quote != 0) {
      if (c == '\\')
        ++k;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '/' && k + 1 < line.size() && line[k + 1] == '/') {
      return k;
    }
  }
  return none;
}

}  // namespace

std::size_t blank_start(std::string_view text, std::size_t end) {
  std::size_t pos = end;
  for (;;) {
    while (pos > 0 && is_space(text[pos - 1])) {
      // A line comment before the newline: the blank starts at its //.
      if (text[pos - 1] == '\n') {
        const std::size_t line = text.rfind('\n', pos - 1 == 0 ? 0 : pos - 2);
        const std::size_t from = line == none || pos < 2 ? 0 : line + 1;
        const std::size_t slashes = line_comment_start(text.substr(from, pos - 1 - from));
        if (slashes != none) {
          pos = from + slashes;
          continue;
        }
      }
      --pos;
    }
    if (pos > 0 && text[pos - 1] == '\\') {  // a line continued, in a macro
      --pos;
      continue;
    }
    if (pos >= 2 && text.substr(pos - 2, 2) == "*/") {
      const std::size_t open = pos >= 4 ? text.rfind("/*", pos - 4) : none;
      if (open == none) return pos;
      pos = open;
      continue;
    }
    return pos;
  }
}

namespace {

// The start of the kernel expression that ends at out[end - 1]: names
// joined by ::, . or ->, each perhaps followed by [..], (..) or <..>, with
// blanks (white space, comments, continued lines) before such a bracket.
std::size_t kernel_start(std::string_view out, std::size_t end) {
  std::size_t pos = end;
  while (pos > 0) {
    const char c = out[pos - 1];
    if (c == ']' || c == ')' || c == '>') {
      const std::size_t p = opener(out, pos - 1);
      if (p == none) return none;
      pos = p;
      const std::size_t before = blank_start(out, pos);
      if (before > 0 && before < pos && is_ident(out[before - 1])) pos = before;
      continue;
    }
    if (!is_ident(c)) break;
    while (pos > 0 && is_ident(out[pos - 1])) --pos;
    if (pos >= 2 && out.substr(pos - 2, 2) == "::")
      pos -= 2;
    else if (pos >= 1 && out[pos - 1] == '.')
      pos -= 1;
    else if (pos >= 2 && out.substr(pos - 2, 2) == "->")
      pos -= 2;
    else
      break;
  }
  return pos == end ? none : pos;
}

bool ends_with_word(const std::string& out, std::size_t end, std::string_view word) {
  if (end < word.size() || out.compare(end - word.size(), word.size(), word) != 0) return false;
  return end == word.size() || !is_ident(out[end - word.size() - 1]);
}

// What the scan does with each launch it finds: rewrite it, or only join
// a bracket written with spaces (`<< <`, `>> >`, as nvcc accepts) into one.
enum class Mode { rewrite, join };

class Rewriter {
 public:
  Rewriter(std::string_view source, Mode mode) : src_(source), mode_(mode) {
    out_.reserve(src_.size() + 1024);
  }

  Rewrite run() {
    while (i_ < src_.size()) {
      if (!step()) return {{}, error_, error_line_};
    }
    if (!open_.empty()) return {{}, "a <<< is never closed by >>>", open_.back().line};
    return {std::move(out_), {}, 0};
  }

 private:
  struct OpenLaunch {
    int depth;  // the bracket depth at which its >>> is expected
    int line;
  };

  bool at(std::string_view text) const { return src_.compare(i_, text.size(), text) == 0; }
  char peek(std::size_t ahead) const { return i_ + ahead < src_.size() ? src_[i_ + ahead] : '\0'; }

  // Copies the source up to `stop` unchanged.
  void copy_to(std::size_t stop) {
    for (std::size_t k = i_; k < stop; ++k) line_ += src_[k] == '\n';
    out_.append(src_, i_, stop - i_);
    i_ = stop;
  }

  bool step() {
    const char c = src_[i_];
    if (at("//")) return line_comment();
    if (at("/*")) {
      const std::size_t e = src_.find("*/", i_ + 2);
      copy_to(e == none ? src_.size() : e + 2);
      return true;
    }
    if (c == '"' || c == '\'') return quoted(c);
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return number();
    if (is_ident(c)) return identifier();
    if (const std::size_t length = bracket('<')) return launch_open(length);
    if (!open_.empty() && depth_ == open_.back().depth) {
      if (const std::size_t length = bracket('>')) return launch_close(length);
    }
    if (c == '(' || c == '[' || c == '{') ++depth_;
    if (c == ')' || c == ']' || c == '}') --depth_;
    copy_to(i_ + 1);
    return true;
  }

  // To the end of the line; a backslash before the newline continues it.
  bool line_comment() {
    std::size_t k = i_ + 2;
    while (k < src_.size() && src_[k] != '\n') {
      if (src_[k] == '\\' && k + 1 < src_.size() && src_[k + 1] == '\n')
        k += 2;
      else if (src_[k] == '\\' && src_.compare(k + 1, 2, "\r\n") == 0)
        k += 3;
      else
        ++k;
    }
    copy_to(k);
    return true;
  }

  // A string or character literal, to its closing quote (or the end of the
  // line, where the compiler will complain about it).
  bool quoted(char quote) {
    std::size_t k = i_ + 1;
    while (k < src_.size() && src_[k] != quote && src_[k] != '\n') k += src_[k] == '\\' ? 2 : 1;
    copy_to(k < src_.size() && src_[k] == quote ? k + 1 : std::min(k, src_.size()));
    return true;
  }

  // R"delimiter( ... )delimiter", with i_ at the opening quote.
  bool raw_string() {
    std::size_t paren = i_ + 1;
    while (paren < src_.size() && paren - i_ - 1 <= 16 && src_[paren] != '(' && src_[paren] != ')' &&
           src_[paren] != '\\' && !is_space(src_[paren]))
      ++paren;
    if (paren >= src_.size() || src_[paren] != '(') return quoted('"');  // not a raw string after all
    std::string close(1, ')');
    close.append(src_, i_ + 1, paren - i_ - 1);
    close += '"';
    const std::size_t e = src_.find(close, paren + 1);
    copy_to(e == none ? src_.size() : e + close.size());
    return true;
  }

  // A preprocessing number: 1'000, 0x1p-3, 1e+5f, .5 ... A ' inside it is a
  // digit separator, not the start of a character literal.
  bool number() {
    std::size_t k = i_ + 1;
    while (k < src_.size()) {
      const char d = src_[k];
      const char next = k + 1 < src_.size() ? src_[k + 1] : '\0';
      if ((d == 'e' || d == 'E' || d == 'p' || d == 'P') && (next == '+' || next == '-'))
        k += 2;
      else if (d == '\'' && is_ident(next))
        k += 2;
      else if (is_ident(d) || d == '.')
        ++k;
      else
        break;
    }
    copy_to(k);
    return true;
  }

  // A whole identifier, so that the prefix of a literal (u8"..", LR"(..)")
  // is seen as one.
  bool identifier() {
    std::size_t k = i_;
    while (k < src_.size() && is_ident(src_[k])) ++k;
    const std::string_view word = src_.substr(i_, k - i_);
    copy_to(k);
    const char next = peek(0);
    if (next == '"' && one_of(word, {"R", "LR", "uR", "UR", "u8R"})) return raw_string();
    if ((next == '"' || next == '\'') && one_of(word, {"L", "u", "U", "u8"})) return quoted(next);
    return true;
  }

  // The length of the launch bracket <<< (or >>>) at i_: the three
  // characters, or two and one with white space between; 0 when there is none.
  std::size_t bracket(char c) const {
    if (peek(0) != c || peek(1) != c) return 0;
    if (peek(2) == c) return 3;
    std::size_t k = 2;
    while (is_space(peek(k))) ++k;
    return k > 2 && peek(k) == c && peek(k + 1) != c ? k + 1 : 0;
  }
  // The newlines of a bracket written with spaces, kept so that lines stay
  // where they were.
  std::string bracket_newlines(std::size_t length) {
    std::string newlines;
    for (std::size_t k = i_; k < i_ + length; ++k)
      if (src_[k] == '\n') newlines += '\n';
    line_ += static_cast<int>(newlines.size());
    return newlines;
  }
  // In join mode, the bracket written as one, its white space after it.
  void join(char c, std::size_t length) {
    out_.append(3, c);
    for (std::size_t k = i_; k < i_ + length; ++k)
      if (src_[k] != c) out_ += src_[k];
    for (std::size_t k = i_; k < i_ + length; ++k) line_ += src_[k] == '\n';
    i_ += length;
  }

  bool launch_open(std::size_t length) {
    const std::size_t end = blank_start(out_, out_.size());
    // operator<< with a template argument list, as in a friend declaration.
    if (ends_with_word(out_, end, "operator")) {
      copy_to(i_ + (length == 3 ? 3 : 2));
      return true;
    }
    const std::size_t start = kernel_start(out_, end);
    if (start == none) {
      if (length != 3 || mode_ == Mode::join) {  // not a launch after all
        copy_to(i_ + (length == 3 ? 3 : 2));
        return true;
      }
      return fail("no kernel name before <<<");
    }
    if (mode_ == Mode::join) {
      open_.push_back({depth_, line_});
      join('<', length);
      return true;
    }
    const std::string kernel = out_.substr(start, end - start);
    // Between the name and <<<: its newlines, so lines stay where they
    // were, or all of it where comments or continued lines are in it.
    std::string blank = out_.substr(end);
    if (std::all_of(blank.begin(), blank.end(), is_space))
      std::erase_if(blank, [](char c) { return c != '\n'; });
    out_.resize(start);
    out_ += names::kernel + ("(" + kernel + ")") + blank + ".launch(";
    open_.push_back({depth_, line_});
    out_ += bracket_newlines(length);
    i_ += length;
    return true;
  }

  // In a run of more than three >, the first ones close template argument
  // lists of the configuration and the last three the launch.
  bool launch_close(std::size_t length) {
    open_.pop_back();
    if (length > 3 || (length == 3 && peek(3) != '>')) {  // written with spaces, or just >>>
      if (mode_ == Mode::join) {
        join('>', length);
        return true;
      }
      out_ += ')' + bracket_newlines(length);
      i_ += length;
      return true;
    }
    std::size_t run = 0;
    while (peek(run) == '>') ++run;
    if (mode_ == Mode::join) {
      copy_to(i_ + run);
      return true;
    }
    out_.append(run - 3, '>');
    out_ += ')';
    i_ += run;
    return true;
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    error_line_ = line_;
    return false;
  }

  std::string_view src_;
  Mode mode_;
  std::size_t i_ = 0;
  int line_ = 1;
  int depth_ = 0;
  std::vector<OpenLaunch> open_;
  std::string out_;
  std::string error_;
  int error_line_ = 0;
};

}  // namespace

Rewrite rewrite_launches(std::string_view source) { return Rewriter(source, Mode::rewrite).run(); }

std::string join_spaced_brackets(std::string_view source) {
  if (source.find("<<") == std::string_view::npos) return std::string(source);
  Rewrite joined = Rewriter(source, Mode::join).run();
  return joined.error.empty() ? std::move(joined.text) : std::string(source);
}

std::size_t kernel_expression_start(std::string_view text, std::size_t end) {
  return kernel_start(text, end);
}

std::string translated_file(std::string_view rewritten, std::string_view source_name) {
  std::string name;  // as the contents of a string literal
  for (char c : source_name) {
    if (c == '"' || c == '\\') name += '\\';
    name += c;
  }
  std::string file = "#include <cuda_runtime.h>\n#line 1 \"" + name + "\"\n";
  file.append(rewritten);
  return file;
}

}  // namespace cpudevice::translate
