// Source lines from libdw, looked up on a thread of their own: libdw's first
// look at the program's modules and line tables takes more stack than a
// block's thread on fibers has (128K by default), and a finding's thread
// may be one.
#include "checks/source_lines.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace cpudevice::detail {
namespace {

std::string hex(std::uintptr_t a) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, a);
  return text;
}

// The process's modules, reported once; null when libdw cannot read them.
Dwfl* modules() {
  static Dwfl* dwfl = [] {
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                             nullptr};
    Dwfl* d = dwfl_begin(&callbacks);
    if (d != nullptr &&
        (dwfl_linux_proc_report(d, getpid()) != 0 || dwfl_report_end(d, nullptr, nullptr) != 0)) {
      dwfl_end(d);
      d = nullptr;
    }
    return d;
  }();
  return dwfl;
}

std::mutex lookups;

// The file and line of the instruction at `pc`, if the program has them.
const char* file_of(Dwfl* dwfl, std::uintptr_t pc, int& number) {
  Dwfl_Line* line = dwfl_getsrc(dwfl, pc);
  number = 0;
  const char* file =
      line == nullptr ? nullptr : dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
  return number == 0 ? nullptr : file;
}

std::string look_up_source_line(std::uintptr_t return_address) {
  std::lock_guard lock(lookups);
  Dwfl* dwfl = modules();
  if (dwfl == nullptr) return hex(return_address);
  int number;
  const char* file = file_of(dwfl, return_address - 1, number);
  if (file == nullptr) return hex(return_address);
  return std::string(file) + ":" + std::to_string(number);
}

// The first name of a symbol: a C function's own, or the first component
// of a mangled C++ name (its namespace or its function).
std::string_view leading_name(std::string_view symbol) {
  if (!symbol.starts_with("_Z")) return symbol;
  std::size_t i = 2;
  if (i < symbol.size() && symbol[i] == 'N') {
    ++i;
    while (i < symbol.size() && (symbol[i] == 'K' || symbol[i] == 'V' || symbol[i] == 'r')) ++i;
  }
  std::size_t length = 0;
  while (i < symbol.size() && symbol[i] >= '0' && symbol[i] <= '9')
    length = length * 10 + (symbol[i++] - '0');
  return symbol.substr(std::min(i, symbol.size()), length);
}

bool named_as_api(std::string_view name) {
  return name.starts_with("cuda") || name.starts_with("cublas") || name.starts_with("curand");
}

// A frame of the stack: its function's symbol and where its call is, from
// the innermost function written out into it to the function itself (each
// inlined call's site in the function around it).
struct Frame {
  const char* function = nullptr;  // its symbol, if known
  GElf_Off offset = 0;             // from the function's start
  std::uintptr_t pc = 0;
  std::vector<std::pair<const char*, int>> locations;
};

Frame frame_at(Dwfl* dwfl, std::uintptr_t return_address) {
  Frame f;
  f.pc = return_address - 1;  // the call, before its return address
  Dwfl_Module* module = dwfl_addrmodule(dwfl, f.pc);
  if (module == nullptr) return f;
  GElf_Sym symbol;
  f.function = dwfl_module_addrinfo(module, f.pc, &f.offset, &symbol, nullptr, nullptr, nullptr);
  int number;
  if (const char* file = file_of(dwfl, f.pc, number)) f.locations.emplace_back(file, number);
  Dwarf_Addr bias = 0;
  Dwarf_Die* unit = dwfl_module_addrdie(module, f.pc, &bias);
  Dwarf_Files* files = nullptr;
  Dwarf_Die* scopes = nullptr;
  if (unit == nullptr || dwarf_getsrcfiles(unit, &files, nullptr) != 0) return f;
  const int count = dwarf_getscopes(unit, f.pc - bias, &scopes);
  for (int i = 0; i < count; ++i) {
    if (dwarf_tag(&scopes[i]) != DW_TAG_inlined_subroutine) continue;
    Dwarf_Attribute attribute;
    Dwarf_Word file_index = 0, line = 0;
    if (dwarf_formudata(dwarf_attr(&scopes[i], DW_AT_call_file, &attribute), &file_index) != 0 ||
        dwarf_formudata(dwarf_attr(&scopes[i], DW_AT_call_line, &attribute), &line) != 0)
      continue;
    if (const char* file = dwarf_filesrc(files, file_index, nullptr, nullptr))
      f.locations.emplace_back(file, static_cast<int>(line));
  }
  std::free(scopes);
  return f;
}

bool ours(const char* file) { return std::string_view(file).starts_with(CPUDEVICE_SOURCE_ROOT); }

// The frame's first location outside the CPU device's sources, as
// FILE:LINE; else, for a function without lines that is not the CPU
// device's (its API's wrappers and its namespace), FUNCTION+OFFSET; else
// empty.
std::string program_location(const Frame& f) {
  for (const auto& [file, line] : f.locations)
    if (!ours(file)) return std::string(file) + ":" + std::to_string(line);
  if (!f.locations.empty()) return "";
  if (f.function == nullptr) return hex(f.pc + 1);
  const std::string_view name = leading_name(f.function);
  if (named_as_api(name) || name == "cpudevice") return "";
  int status = 0;
  char* demangled = abi::__cxa_demangle(f.function, nullptr, nullptr, &status);
  std::string text = status == 0 && demangled != nullptr ? demangled : f.function;
  std::free(demangled);
  return text + "+" + hex(f.offset + 1);
}

// The program's frame: the first one past the CPU device's API entry point
// (a C function named cuda..., cublas... or curand..., which helpers of its
// own without names of their own may precede) that is not the CPU
// device's; with no entry point on the stack (a launch), the first frame
// that is not.
std::string look_up_call_site(void* const* frames, int count) {
  std::lock_guard lock(lookups);
  Dwfl* dwfl = modules();
  if (dwfl == nullptr) return "";
  int i = 0;
  while (i < count) {
    const Frame f = frame_at(dwfl, reinterpret_cast<std::uintptr_t>(frames[i++]));
    if (f.function != nullptr && !std::string_view(f.function).starts_with("_Z") && named_as_api(f.function))
      break;
  }
  if (i == count) {
    // No entry point: past the frames that took the backtrace (a
    // sanitizer's interceptor of backtrace() comes before ours).
    i = 0;
    while (i < count &&
           !program_location(frame_at(dwfl, reinterpret_cast<std::uintptr_t>(frames[i]))).empty())
      ++i;
  }
  for (; i < count; ++i) {
    const std::string location =
        program_location(frame_at(dwfl, reinterpret_cast<std::uintptr_t>(frames[i])));
    if (!location.empty()) return location;
  }
  return "";
}

}  // namespace

std::string source_line(std::uintptr_t return_address) {
  std::string line;
  std::thread([&] { line = look_up_source_line(return_address); }).join();
  return line;
}

std::string host_call_site() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  std::string site;
  std::thread([&] { site = look_up_call_site(frames, count); }).join();
  return site;
}

}  // namespace cpudevice::detail
