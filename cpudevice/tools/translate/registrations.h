// What the translation writes after the source so that the runtime knows
// the program's device variables (cpudevice/internal/device_variable.h) and
// its kernels by their addresses (cpudevice/internal/kernel_entry.h): each
// registration is a function the program runs before its own static
// initialisation, written in the namespace of what it registers, so that
// its plain name finds it, anonymous namespaces included.
#pragma once

#include <string>
#include <vector>

#include <clang/AST/ASTContext.h>
#include <clang/AST/Decl.h>

namespace cpudevice::translate {

// `text` inside the namespaces that hold `decl`, on one line.
std::string in_namespaces_of(const clang::Decl* decl, const std::string& text);

// The name of the `number`th registration function of the translation of
// `source`: its own to that source, so that a source which includes
// another's translation (a test of a program's kernels, say) defines no
// function twice.
std::string registration_name(const std::string& source, const char* what, int number);

// The registrations of device variables defined at namespace scope.
std::string variable_registrations(const std::string& source,
                                   const std::vector<const clang::VarDecl*>& variables);

// The registrations of the kernels defined at namespace scope among
// `kernels` (definitions, a kernel template's pattern among them): each
// kernel, each instantiation of a template the translation unit uses. An
// instantiation whose template arguments name a type the end of the file
// cannot (a local class, an unnamed one) is left out.
// The type of a kernel as text that names it at a launch of it in the same
// file, each parameter's type from the global namespace ("void (float *,
// ::geo::Point)"); empty when a parameter's type cannot be named so (a
// local or unnamed class, or one in an unnamed namespace).
std::string kernel_type_name(const clang::ASTContext& context, const clang::FunctionDecl* kernel);

std::string kernel_registrations(clang::ASTContext& context, const std::string& source,
                                 const std::vector<const clang::FunctionDecl*>& kernels);

}  // namespace cpudevice::translate
