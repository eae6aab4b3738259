// What nvcc makes of the kernels of transpose: in each kernel's PTX, some
// loop (a label and a branch back to it) holds both a load from and a store
// to global memory, so every repetition really moves the data again. Both are
// volatile, so the PTX assembler may not merge or hoist them either.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// transpose.cu compiled to PTX, or "" when nvcc fails.
std::string compileToPtx() {
  const std::string ptx = std::string(PTX_DIR) + "/transpose.ptx";
  const std::string command = std::string("\"") + NVCC + "\" -ptx -arch=compute_75 -std=c++17 -I\"" +
                              COMMON_DIR + "\" \"" + TRANSPOSE_SOURCE + "\" -o \"" + ptx + "\"";
  if (std::system(command.c_str()) != 0) return "";
  std::ifstream in(ptx);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of the body of the entry point `name` (a mangled name).
std::vector<std::string> entryBody(const std::string& ptx, const std::string& name) {
  std::vector<std::string> body;
  std::istringstream in(ptx);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line.find(".entry " + name + "(") != std::string::npos)
      inside = true;
    else if (inside && line == "}")
      break;
    if (inside) body.push_back(line);
  }
  return body;
}

// True when some backward branch closes a loop holding both a volatile global
// load and a volatile global store.
bool loopLoadsAndStoresGlobal(const std::vector<std::string>& body) {
  const std::regex label(R"(^(\$L__BB\w+):)"), branch(R"(\bbra(\.uni)?\s+(\$L__BB\w+);)");
  const std::regex load(R"(\bld\.volatile\.global\.)"), store(R"(\bst\.volatile\.global\.)");
  std::map<std::string, size_t> labels;
  for (size_t i = 0; i < body.size(); i++) {
    std::smatch m;
    if (std::regex_search(body[i], m, label)) labels[m[1]] = i;
    if (!std::regex_search(body[i], m, branch) || !labels.count(m[2])) continue;
    bool loads = false, stores = false;
    for (size_t j = labels[m[2]]; j <= i; j++) {
      loads = loads || std::regex_search(body[j], load);
      stores = stores || std::regex_search(body[j], store);
    }
    if (loads && stores) return true;
  }
  return false;
}

TEST(TransposePtx, EveryKernelLoadsAndStoresGlobalMemoryInsideItsRepetitionLoop) {
  const std::string ptx = compileToPtx();
  ASSERT_NE(ptx, "") << "nvcc could not compile transpose.cu to PTX";
  const char* const names[] = {"_Z4copyPfS_iii", "_Z14transposeNaivePfS_iii", "_Z18transposeCoalescedPfS_iii",
                               "_Z24transposeNoBankConflictsPfS_iii"};
  for (const char* name : names) {
    const std::vector<std::string> body = entryBody(ptx, name);
    ASSERT_FALSE(body.empty()) << name << " is not in the PTX";
    EXPECT_TRUE(loopLoadsAndStoresGlobal(body)) << name;
  }
}

}  // namespace
