// What the runtime is told of each kernel a source defines (with its
// headers): its static shared memory, its device functions' included, and
// its __launch_bounds__ (cpudevice/internal/kernel_record.h). A kernel
// template's instantiations are told each by its name with its arguments,
// where these can be written; a kernel whose name is overloaded, or an
// instantiation whose arguments cannot, is left out, and the runtime takes
// it for one without static shared memory and launch bounds.
#pragma once

#include <string>

#include <clang/AST/ASTContext.h>

namespace cpudevice::translate {

// `text` in the namespaces that hold `d`, so that d's plain name finds it
// there, anonymous namespaces included.
std::string within_namespaces_of(const clang::Decl* d, const std::string& text);

// The registrations, one line each (after a first empty one), to follow the
// source; their functions' names hold `file_tag`, which tells the file apart.
std::string kernel_records(clang::ASTContext& context, const std::string& file_tag);

}  // namespace cpudevice::translate
