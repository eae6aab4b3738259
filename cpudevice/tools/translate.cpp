// cpudevice-translate IN.cu OUT.cpp
//
// Prepares a CUDA C++ source for the CPU device: every kernel launch
//     kernel<<<grid, block>>>(args)
// becomes
//     __cpudevice_kernel(kernel).launch(grid, block)(args)
// and nothing else changes. Every line stays where it was, and a #line
// directive names the original file, so compiler messages and __FILE__ and
// __LINE__ refer to the .cu source. Comments, string and character literals
// are copied untouched; a >>> that does not close a launch (as in nested
// templates) is left alone.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The start, in `out`, of the kernel expression that ends at out.size():
// names joined by ::, . or ->, each perhaps followed by [..], (..) or <..>.
std::size_t kernel_start(const std::string& out) {
  std::size_t end = out.size();
  while (end > 0 && (out[end - 1] == ' ' || out[end - 1] == '\t')) --end;
  std::size_t pos = end;
  while (pos > 0) {
    const char c = out[pos - 1];
    if (c == ']' || c == ')' || c == '>') {
      const char open = c == ']' ? '[' : c == ')' ? '(' : '<';
      int depth = 0;
      std::size_t p = pos;
      while (p > 0) {
        --p;
        if (out[p] == c) ++depth;
        else if (out[p] == open && --depth == 0) break;
      }
      if (depth != 0) return std::string::npos;
      pos = p;
      continue;
    }
    if (!is_ident(c)) break;
    while (pos > 0 && is_ident(out[pos - 1])) --pos;
    if (pos >= 2 && out.compare(pos - 2, 2, "::") == 0) pos -= 2;
    else if (pos >= 1 && out[pos - 1] == '.') pos -= 1;
    else if (pos >= 2 && out.compare(pos - 2, 2, "->") == 0) pos -= 2;
    else break;
  }
  if (pos == end) return std::string::npos;
  return pos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cpudevice-translate IN.cu OUT.cpp\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cpudevice-translate: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string src = buffer.str();

  std::string out;
  out.reserve(src.size() + 1024);
  // Launches still open: the bracket depth at which each one's >>> is expected.
  std::vector<int> open_launches;
  int depth = 0;
  int line = 1;
  for (std::size_t i = 0; i < src.size();) {
    const char c = src[i];
    if (c == '\n') ++line;
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      const std::size_t e = src.find('\n', i);
      const std::size_t stop = e == std::string::npos ? src.size() : e;
      out.append(src, i, stop - i);
      i = stop;
      continue;
    }
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      const std::size_t e = src.find("*/", i + 2);
      const std::size_t stop = e == std::string::npos ? src.size() : e + 2;
      for (std::size_t k = i; k < stop; ++k) line += src[k] == '\n';
      out.append(src, i, stop - i);
      i = stop;
      continue;
    }
    if (c == 'R' && i + 1 < src.size() && src[i + 1] == '"' && (i == 0 || !is_ident(src[i - 1]))) {
      const std::size_t paren = src.find('(', i + 2);
      if (paren != std::string::npos) {
        const std::string close = ")" + src.substr(i + 2, paren - i - 2) + "\"";
        const std::size_t e = src.find(close, paren);
        const std::size_t stop = e == std::string::npos ? src.size() : e + close.size();
        for (std::size_t k = i; k < stop; ++k) line += src[k] == '\n';
        out.append(src, i, stop - i);
        i = stop;
        continue;
      }
    }
    if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(src[i - 1]))))) {
      std::size_t k = i + 1;
      while (k < src.size() && src[k] != c && src[k] != '\n') k += src[k] == '\\' ? 2 : 1;
      const std::size_t stop = k < src.size() ? k + 1 : src.size();
      out.append(src, i, stop - i);
      i = stop;
      continue;
    }
    if (src.compare(i, 3, "<<<") == 0) {
      const std::size_t start = kernel_start(out);
      if (start == std::string::npos) {
        std::fprintf(stderr, "%s:%d: error: cpudevice-translate: no kernel name before <<<\n", argv[1], line);
        return 1;
      }
      std::string kernel = out.substr(start);
      while (!kernel.empty() && (kernel.back() == ' ' || kernel.back() == '\t')) kernel.pop_back();
      out.resize(start);
      out += "__cpudevice_kernel(" + kernel + ").launch(";
      open_launches.push_back(depth);
      i += 3;
      continue;
    }
    if (!open_launches.empty() && depth == open_launches.back() && src.compare(i, 3, ">>>") == 0) {
      out += ')';
      open_launches.pop_back();
      i += 3;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    out += c;
    ++i;
  }
  if (!open_launches.empty()) {
    std::fprintf(stderr, "%s: error: cpudevice-translate: a <<< is never closed by >>>\n", argv[1]);
    return 1;
  }

  std::ofstream file(argv[2], std::ios::binary);
  std::string name;  // the file name as a string literal
  for (const char* c = argv[1]; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') name += '\\';
    name += *c;
  }
  file << "#include <cuda_runtime.h>\n#line 1 \"" << name << "\"\n" << out;
  if (!file) {
    std::fprintf(stderr, "cpudevice-translate: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
