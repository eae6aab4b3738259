// runtime_names_uses OUT.cpp [NAME...]
//
// Writes a source that uses every name the translator writes into its
// output (cpudevice/tools/translate/runtime_names.h), and the NAMEs given
// after them, against the CPU device's headers: a using-declaration for
// each qualified name, a check that each other one is a macro. It compiles
// only while each name is one of the headers'.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime_names.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: runtime_names_uses OUT.cpp [NAME...]\n", stderr);
    return 2;
  }
  std::vector<std::string> names(std::begin(cpudevice::translate::names::every_name),
                                 std::end(cpudevice::translate::names::every_name));
  names.insert(names.end(), argv + 2, argv + argc);
  std::string text = "// Written by runtime_names_uses.\n#include <cuda_runtime.h>\n";
  for (const std::string& name : names) {
    if (std::string_view(name).starts_with("::"))
      text += "namespace uses {\nusing " + name + ";\n}\n";
    else
      text +=
          "#ifndef " + name + "\n#error \"" + name + " is no macro of the CPU device's headers\"\n#endif\n";
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << text;
  return out ? 0 : 1;
}
