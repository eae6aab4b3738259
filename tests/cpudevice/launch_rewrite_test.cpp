// The rewrite cpudevice-translate makes of kernel launches, and what it
// leaves alone.
#include "launch_rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using cpudevice::translate::join_spaced_brackets;
using cpudevice::translate::rewrite_launches;
using cpudevice::translate::translated_file;

// Checks three text functions by comparing strings, without compiling anything they produce.
// rewrite_launches turns a launch into a call chain or reports an error with its line,
// join_spaced_brackets closes up brackets written apart, and translated_file puts a header before
// the text. The cases sit in tables, and the untouched table serves both of the first two
// functions, since neither may change its sources.
struct Case {
  // Printed when a check fails, to tell which row of the table it was.
  const char* what;
  std::string source;
  // Left empty in the untouched table, whose tests compare the result with the source instead.
  std::string expected;
};

// The whole kernel expression is wrapped, so k<T<int>>, (*kp) and s.kernels[i] each go in entire,
// while a comment between kernel and brackets stays outside. In Block<int>>>>(x) the first >
// closes the template and the last three close the launch. Quotes matter as much: if the separator
// in 1'000 opened a character literal, it would run to the one in 0x1'0 and hide the >>> between
// them, yet the quote in case'{' does open one.
const std::vector<Case> rewrites = {
    {"a plain launch", "k<<<g, b>>>(x);", "__cpudevice_kernel(k).launch(g, b)(x);"},
    {"nested templates in the kernel name", "k<T<int>><<<g,b>>>(x)",
     "__cpudevice_kernel(k<T<int>>).launch(g,b)(x)"},
    {"a shift in the kernel's template argument", "k<(N >> 1)><<<1, 1>>>()",
     "__cpudevice_kernel(k<(N >> 1)>).launch(1, 1)()"},
    {"nested templates in the arguments", "k<<<g, b>>>(std::vector<std::vector<int>>{})",
     "__cpudevice_kernel(k).launch(g, b)(std::vector<std::vector<int>>{})"},
    {"a template closing at the end of the configuration", "k<<<g, Block<int>>>>(x)",
     "__cpudevice_kernel(k).launch(g, Block<int>)(x)"},
    {"shifts in the configuration and the arguments", "k<<<n >> 1, 32>>>(a >> 2)",
     "__cpudevice_kernel(k).launch(n >> 1, 32)(a >> 2)"},
    {"a conditional in the configuration", "k<<<c ? a : b, 32>>>()",
     "__cpudevice_kernel(k).launch(c ? a : b, 32)()"},
    {"shared memory bytes", "k<<<g, b, bytes>>>(x)", "__cpudevice_kernel(k).launch(g, b, bytes)(x)"},
    {"shared memory bytes and a stream", "k<<<g, b, 0, stream>>>(x)",
     "__cpudevice_kernel(k).launch(g, b, 0, stream)(x)"},
    {"calls and brackets in the configuration", "k<<<dim3(g[0], f(1)), b>>>(x)",
     "__cpudevice_kernel(k).launch(dim3(g[0], f(1)), b)(x)"},
    {"a qualified name", "ns::k<<<1, 1>>>()", "__cpudevice_kernel(ns::k).launch(1, 1)()"},
    {"a member", "s.kernels[i]<<<1, 1>>>()", "__cpudevice_kernel(s.kernels[i]).launch(1, 1)()"},
    {"through a pointer", "p->k<<<1, 1>>>()", "__cpudevice_kernel(p->k).launch(1, 1)()"},
    {"a parenthesised kernel", "(*kp)<<<1, 1>>>()", "__cpudevice_kernel((*kp)).launch(1, 1)()"},
    {"a launch in a block", "if (ok) { k<<<1, 1>>>(f(a[0])); }",
     "if (ok) { __cpudevice_kernel(k).launch(1, 1)(f(a[0])); }"},
    {"two launches on a line", "a<<<1, 1>>>(); b<<<2, 2>>>();",
     "__cpudevice_kernel(a).launch(1, 1)(); __cpudevice_kernel(b).launch(2, 2)();"},
    {"a launch over several lines", "k\n  <<<g,\n    b>>>(x)",
     "__cpudevice_kernel(k)\n.launch(g,\n    b)(x)"},
    {"digit separators", "k<<<1'000, 32>>>(0x1'0, 1e+5f, .5)",
     "__cpudevice_kernel(k).launch(1'000, 32)(0x1'0, 1e+5f, .5)"},
    {"a character literal", "c = '<'; k<<<1, 1>>>('>', '\\'');",
     "c = '<'; __cpudevice_kernel(k).launch(1, 1)('>', '\\'');"},
    {"a character literal after a keyword", "switch (c) { case'{': break; }\nk<<<1, 1>>>();",
     "switch (c) { case'{': break; }\n__cpudevice_kernel(k).launch(1, 1)();"},
    {"a prefixed character literal", "char8_t c = u8'('; k<<<1, 1>>>();",
     "char8_t c = u8'('; __cpudevice_kernel(k).launch(1, 1)();"},
    {"a raw string before a launch", "auto s = R\"(\")\"; k<<<1, 1>>>();",
     "auto s = R\"(\")\"; __cpudevice_kernel(k).launch(1, 1)();"},
    {"brackets written with spaces, as nvcc takes them", "k << <g, b >> > (x);",
     "__cpudevice_kernel(k).launch(g, b ) (x);"},
    {"spaced brackets over lines", "k <<\n<g, b>>\n>(x)", "__cpudevice_kernel(k).launch(\ng, b)\n(x)"},
    {"a template closing in spaced brackets", "k << <g, Block<int> >> > (x)",
     "__cpudevice_kernel(k).launch(g, Block<int> ) (x)"},
    {"a kernel template with <<< on the next line", "k<T, N>\n    <<<g, b>>>(x)",
     "__cpudevice_kernel(k<T, N>)\n.launch(g, b)(x)"},
    {"a kernel template and <<< in a macro's continued lines",
     "#define L(K, T) \\\n  K<T, 4> \\\n  <<<g, b, 0, s>>>(x)",
     "#define L(K, T) \\\n  __cpudevice_kernel(K<T, 4>) \\\n  .launch(g, b, 0, s)(x)"},
    {"a block comment before <<<", "k<int> /* tiles */ <<<g, b>>>(x)",
     "__cpudevice_kernel(k<int>) /* tiles */ .launch(g, b)(x)"},
    {"a line comment before <<<", "k<int> // tiles\n<<<g, b>>>(x)",
     "__cpudevice_kernel(k<int>) // tiles\n.launch(g, b)(x)"},
    {"a string with slashes on the line before <<<", "puts(\"a//b\"); k<int>\n<<<g, b>>>(x)",
     "puts(\"a//b\"); __cpudevice_kernel(k<int>)\n.launch(g, b)(x)"},
    {"blanks between a kernel and its template arguments", "ns::k /* c */ <float>\n<<<g, b>>>(x)",
     "__cpudevice_kernel(ns::k /* c */ <float>)\n.launch(g, b)(x)"},
};

// Brackets in comments and literals are text, even where a backslash carries a line comment on to
// the next line or a k<<< in a block comment is never closed. In operator<<<T> the first two
// brackets belong to the operator's name and the third opens its template arguments, so no launch
// starts there.
const std::vector<Case> untouched = {
    {"a line comment", "// k<<<1, 1>>>()\nint x;", ""},
    {"a line comment continued on the next line", "// note \\\nk<<<1, 1>>>()\nint x;", ""},
    {"a block comment", "/* k<<<1, 1>>>()\n k<<< */ int x;", ""},
    {"a string", "puts(\"k<<<1, 1>>>()\");", ""},
    {"a string with an escaped quote", "puts(\"\\\"<<<\");", ""},
    {"a raw string", "R\"x(a \"quoted\" k<<<1,1>>>() )\" )x\"", ""},
    {"a prefixed raw string over lines", "auto s = LR\"(\n<<<\n)\";", ""},
    {"a u8 raw string", "auto s = u8R\"d(<<< \")d\";", ""},
    {"a character literal", "char c = '<'; char d = '\\'';", ""},
    {"operator<< with template arguments",
     "friend std::ostream& operator<<<T>(std::ostream&, const Box<T>&);", ""},
    {"nested templates alone", "std::vector<std::vector<std::vector<int>>> v;", ""},
    {"a shift", "x = a >> 3; y = b << 2;", ""},
    {"nested templates closed with a space", "A<B<C<int>> > x; y = a << b;", ""},
    {"operator<< and its template arguments apart", "return operator<< <T>(os, box);", ""},
};

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1. That is
// enough for comparing two texts.
std::size_t lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

TEST(LaunchRewrite, RewritesLaunches) {
  for (const Case& c : rewrites) {
    const auto r = rewrite_launches(c.source);
    EXPECT_EQ(r.error, "") << c.what;
    EXPECT_EQ(r.text, c.expected) << c.what;
    // Holds for each row apart from its expected text, so a row written with a newline too many or
    // too few fails here. Line numbers in messages depend on it: after a #line directive, one lost
    // newline would shift all that follow.
    EXPECT_EQ(lines(r.text), lines(c.source)) << c.what;
  }
}

TEST(LaunchRewrite, LeavesWhatIsNoLaunchAlone) {
  for (const Case& c : untouched) {
    const auto r = rewrite_launches(c.source);
    // Finding no launch is no error; the text comes back whole, unlike after a malformed launch,
    // which gives an empty one.
    EXPECT_EQ(r.error, "") << c.what;
    EXPECT_EQ(r.text, c.source) << c.what;
  }
}

TEST(LaunchRewrite, ReportsTheLineOfAMalformedLaunch) {
  struct Error {
    const char* what;
    std::string source;
    std::string message;
    int line;
  };
  const std::vector<Error> errors = {
      {"no kernel", "<<<1, 1>>>();", "no kernel name before <<<", 1},
      {"no kernel after a block comment", "/* a\n b */\n = <<<1, 1>>>();", "no kernel name before <<<", 3},
      {"no kernel after a raw string", "R\"(\n\n)\";\n<<<1, 1>>>();", "no kernel name before <<<", 4},
      {"no kernel after a continued string", "\"a\\\nb\";\n<<<1, 1>>>();", "no kernel name before <<<", 3},
      {"never closed", "\n\nk<<<1, 1>>(x);\n", "a <<< is never closed by >>>", 3},
      {"closed inside brackets only", "k<<<f(1, 1>>>(x));", "a <<< is never closed by >>>", 1},
  };
  for (const Error& e : errors) {
    const auto r = rewrite_launches(e.source);
    EXPECT_EQ(r.error, e.message) << e.what;
    EXPECT_EQ(r.error_line, e.line) << e.what;
    // No half-rewritten text comes with an error, so a caller cannot take one for a result.
    EXPECT_EQ(r.text, "") << e.what;
  }
}

// For clang, which reads only <<< and >>>, brackets written with spaces are
// joined, the text keeping its length and its lines; the rest stays.
TEST(LaunchRewrite, JoinsSpacedBracketsInPlace) {
  // The last bracket moves left and the blank it crosses lands behind it: "k << <g" becomes "k <<<
  // g", 7 characters before and after. A newline moves the same way, so the text after it stays on
  // its line.
  const std::vector<Case> joins = {
      {"spaced brackets", "k << <g, b >> > (x);", "k <<< g, b >>>  (x);"},
      {"spaced brackets over lines", "k <<\n<g, b>>\n>(x)", "k <<<\ng, b>>>\n(x)"},
      {"a launch written as one", "k<<<g, b>>>(x);", "k<<<g, b>>>(x);"},
      {"in a macro", "#define L(k) k << <1, 1 >> > ()", "#define L(k) k <<< 1, 1 >>>  ()"},
      {"in a string", "puts(\"k << <1, 1 >> > ()\");", "puts(\"k << <1, 1 >> > ()\");"},
  };
  for (const Case& c : joins) EXPECT_EQ(join_spaced_brackets(c.source), c.expected) << c.what;
  // Some of these rows hold spaced brackets that must stay apart: the ">> >" closing A<B<C<int>> >
  // has no launch open before it, and the "<< <" in operator<< <T> belongs to an operator.
  for (const Case& c : untouched) EXPECT_EQ(join_spaced_brackets(c.source), c.source) << c.what;
}

// Messages and __FILE__ name the .cu file, from its first line on.
TEST(LaunchRewrite, TheTranslatedFileNamesTheSource) {
  // The include has to stand before the #line, which gives number 1 to the line after it: int x;
  // is the third line written but counts as the first.
  EXPECT_EQ(translated_file("int x;\n", "dir/a.cu"),
            "#include <cuda_runtime.h>\n#line 1 \"dir/a.cu\"\nint x;\n");
  // The name goes into a string literal, so its quotes and backslashes are escaped; a bare quote
  // would end the name early. An empty source still gets both header lines.
  EXPECT_EQ(translated_file("", "odd \"name\"\\x.cu"),
            "#include <cuda_runtime.h>\n#line 1 \"odd \\\"name\\\"\\\\x.cu\"\n");
}

}  // namespace
