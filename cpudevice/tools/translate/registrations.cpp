#include "registrations.h"

#include <cstdint>
#include <cstdio>

#include <clang/AST/Attr.h>
#include <clang/AST/DeclTemplate.h>
#include <clang/AST/QualTypeNames.h>
#include <clang/AST/Type.h>
#include <llvm/Support/raw_ostream.h>

#include "shared_variables.h"
#include "runtime_names.h"

namespace cpudevice::translate {
namespace {

using namespace clang;

// The type beneath a type's pointers, references and arrays.
QualType innermost(QualType type) {
  for (;;) {
    if (type.isNull()) return type;
    if (const auto* p = type->getAs<PointerType>())
      type = p->getPointeeType();
    else if (const auto* r = type->getAs<ReferenceType>())
      type = r->getPointeeType();
    else if (const auto* a = type->getAsArrayTypeUnsafe())
      type = a->getElementType();
    else
      return type;
  }
}

// Whether a type can be named at the end of the file: no local or unnamed
// class in it, through pointers, references and arrays.
bool nameable(QualType type) {
  type = innermost(type);
  if (type.isNull()) return false;
  if (const TagDecl* tag = type->getAsTagDecl()) {
    if (tag->getDeclName().isEmpty() || tag->getDeclContext()->isFunctionOrMethod()) return false;
    if (const auto* record = dyn_cast<CXXRecordDecl>(tag); record != nullptr && record->isLambda())
      return false;
  }
  return true;
}

bool nameable(const TemplateArgument& argument) {
  switch (argument.getKind()) {
    case TemplateArgument::Type: return nameable(argument.getAsType());
    case TemplateArgument::Integral: return true;
    case TemplateArgument::Pack:
      for (const TemplateArgument& a : argument.pack_elements())
        if (!nameable(a)) return false;
      return true;
    default: return false;  // declarations, null pointers, expressions: left out
  }
}

PrintingPolicy policy_of(const ASTContext& context) {
  PrintingPolicy policy = context.getPrintingPolicy();
  policy.SuppressUnwrittenScope = true;  // no "(anonymous namespace)::"
  policy.PrintCanonicalTypes = true;
  policy.SuppressTagKeyword = true;
  return policy;
}

// One kernel's registration: its name (with its template arguments) as the
// trace shows it, and its address as a pointer of its own type, which picks
// it among overloads.
// With it, what a GPU's compiler would know of it: its static shared memory
// (its device functions' included) and its __launch_bounds__
// (cpudevice/internal/kernel_entry.h).
int constant_of(const ASTContext& context, const Expr* e) {
  if (e == nullptr || e->isValueDependent()) return 0;
  const auto value = e->getIntegerConstantExpr(context);
  return value && *value > 0 && *value <= 1 << 30 ? static_cast<int>(value->getExtValue()) : 0;
}

std::string limits_of(const ASTContext& context, const FunctionDecl* kernel) {
  const FunctionDecl* definition = nullptr;
  if (!kernel->hasBody(definition) || definition == nullptr) return "";
  int max_threads = 0, min_blocks = 0;
  if (const auto* bounds = definition->getAttr<CUDALaunchBoundsAttr>()) {
    max_threads = constant_of(context, bounds->getMaxThreads());
    min_blocks = constant_of(context, bounds->getMinBlocks());
  }
  return ", " + std::to_string(static_shared_bytes(context, *definition)) + "u, " +
         std::to_string(max_threads) + ", " + std::to_string(min_blocks);
}

std::string registration(const ASTContext& context, const FunctionDecl* kernel, const std::string& name,
                         const PrintingPolicy& policy, const std::string& function) {
  const std::string type = kernel->getType().getCanonicalType().getAsString(policy);
  std::string quoted;
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return in_namespaces_of(kernel, "[[gnu::constructor(101)]] static void " + function + "() { " +
                                      names::kernel_entry + "<static_cast<::std::add_pointer_t<" + type +
                                      ">>(&" + name + ")>(\"" + quoted + "\"" + limits_of(context, kernel) +
                                      "); }");
}

// __managed__ (cpudevice/device_api.h) marks a variable so.
bool is_managed(const VarDecl* v) {
  for (const auto* a : v->specific_attrs<AnnotateAttr>())
    if (a->getAnnotation() == "cpudevice_managed") return true;
  return false;
}

// The registration of a device variable with the runtime
// (cpudevice/internal/device_variable.h), in the variable's own namespace.
std::string registration(const VarDecl* v, const std::string& function) {
  const char* space = is_managed(v) ? "managed" : v->hasAttr<CUDAConstantAttr>() ? "constant" : "global";
  return in_namespaces_of(v, "[[gnu::constructor(101)]] static void " + function + "() { " +
                                 names::device_variable + "(" + v->getNameAsString() + ", " +
                                 names::variable_space + "::" + space + "); }");
}

bool parameters_nameable(const FunctionDecl* f) {
  for (const ParmVarDecl* p : f->parameters())
    if (!nameable(p->getType())) return false;
  return true;
}

}  // namespace

std::string in_namespaces_of(const Decl* decl, const std::string& text) {
  std::vector<const NamespaceDecl*> scopes;
  for (const DeclContext* c = decl->getDeclContext(); !c->isTranslationUnit(); c = c->getParent())
    if (const auto* n = dyn_cast<NamespaceDecl>(c)) scopes.push_back(n);
  std::string out;
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    if ((*it)->isInline()) out += "inline ";
    out += (*it)->isAnonymousNamespace() ? "namespace { " : "namespace " + (*it)->getNameAsString() + " { ";
  }
  out += text;
  for (std::size_t i = 0; i < scopes.size(); ++i) out += " }";
  return out + "\n";
}

std::string registration_name(const std::string& source, const char* what, int number) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : source) hash = (hash ^ c) * 1099511628211ull;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("__cpudevice_") + what + "_" + digits + "_" + std::to_string(number);
}

std::string variable_registrations(const std::string& source, const std::vector<const VarDecl*>& variables) {
  std::string out;
  for (std::size_t i = 0; i < variables.size(); ++i)
    out += registration(variables[i], registration_name(source, "variable", static_cast<int>(i)));
  return out;
}

namespace {

// Whether a class of the type, or of its template arguments, is in an
// unnamed namespace, which no qualified name reaches past a name of the same
// spelling nearer the launch.
bool names_unnamed_namespace(QualType type) {
  type = innermost(type);
  if (type.isNull()) return false;
  const TagDecl* tag = type->getAsTagDecl();
  if (tag == nullptr) return false;
  if (tag->isInAnonymousNamespace()) return true;
  if (const auto* s = dyn_cast<ClassTemplateSpecializationDecl>(tag))
    for (const TemplateArgument& a : s->getTemplateArgs().asArray())
      if (a.getKind() == TemplateArgument::Type && names_unnamed_namespace(a.getAsType())) return true;
  return false;
}

}  // namespace

std::string kernel_type_name(const ASTContext& context, const FunctionDecl* kernel) {
  if (kernel->getType()->isDependentType() || !parameters_nameable(kernel)) return "";
  const auto* type = kernel->getType()->getAs<FunctionProtoType>();
  if (type == nullptr || type->isVariadic()) return "";
  for (const QualType parameter : type->getParamTypes())
    if (names_unnamed_namespace(parameter.getCanonicalType())) return "";
  // Each parameter's type from the global namespace, so that a namespace of
  // the launch's that has a name of the type's own changes nothing.
  PrintingPolicy policy = policy_of(context);
  policy.PrintCanonicalTypes = false;  // which would drop the qualifiers written here
  std::string name = "void (";
  for (unsigned i = 0; i < type->getNumParams(); ++i) {
    if (i > 0) name += ", ";
    name += TypeName::getFullyQualifiedName(type->getParamType(i).getCanonicalType(), context, policy, true);
  }
  name += ")";
  if (type->isNothrow()) name += " noexcept";
  return name;
}

std::string kernel_registrations(ASTContext& context, const std::string& source,
                                 const std::vector<const FunctionDecl*>& kernels) {
  const PrintingPolicy policy = policy_of(context);
  std::string out;
  int number = 0;
  for (const FunctionDecl* kernel : kernels) {
    if (!kernel->getDeclContext()->getRedeclContext()->isFileContext()) continue;  // members: not here
    if (kernel->getPrimaryTemplate() != nullptr) continue;  // an explicit specialization: with its template
    const std::string name = kernel->getNameAsString();
    const FunctionTemplateDecl* pattern = kernel->getDescribedFunctionTemplate();
    if (pattern == nullptr) {
      if (!kernel->isTemplated() && parameters_nameable(kernel))
        out += registration(context, kernel, name, policy, registration_name(source, "kernel", number++));
      continue;
    }
    for (const FunctionDecl* instance : pattern->specializations()) {
      if (!instance->isDefined() || !parameters_nameable(instance)) continue;
      const TemplateArgumentList* arguments = instance->getTemplateSpecializationArgs();
      bool all_nameable = arguments != nullptr;
      for (unsigned i = 0; all_nameable && i < arguments->size(); ++i)
        all_nameable = nameable(arguments->get(i));
      if (!all_nameable) continue;
      std::string id;
      llvm::raw_string_ostream os(id);
      os << name;
      printTemplateArgumentList(os, arguments->asArray(), policy);
      os.flush();
      out += registration(context, instance, id, policy, registration_name(source, "kernel", number++));
    }
  }
  return out;
}

}  // namespace cpudevice::translate
