/*
 * Collects the kernels a translation unit defines and writes, for those it can name, a start-up
 * function that hands the kernel's address, static shared bytes and launch bounds to the runtime.
 * Kernels walks the AST and gathers plain kernels and template instantiations in the order met.
 * kernel_records turns each entry into a line of source, and within_namespaces_of reopens the
 * namespaces around it. The output is text to be compiled, so names that cannot be spelled there
 * are refused during the walk.
 */
#include "kernel_records.h"

#include <optional>
#include <vector>

#include <clang/AST/Attr.h>
#include <clang/AST/Decl.h>
#include <clang/AST/DeclTemplate.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/AST/TemplateBase.h>
#include <llvm/Support/raw_ostream.h>

#include "shared_variables.h"

namespace cpudevice::translate {
namespace {

using namespace clang;

struct Kernel {
  const FunctionDecl* definition;  // the kernel, or the instantiation, with its body
  const Decl* scope;               // what names it: the function, or its template
  std::string name;                // as the registration writes it
};

// Whether `name` means this one function (or template) where it is declared.
bool names_one(const NamedDecl* d) {
  // Lookup gives the redeclarations of one function as a single entry, so a prototype and its
  // definition count 1; k(int) and k(float) count 2, and neither is registered, as &k would be
  // ambiguous.
  const DeclContext* c = d->getDeclContext()->getRedeclContext();
  const auto found = c->lookup(d->getDeclName());
  int count = 0;
  for (const NamedDecl* n : found)
    if (isa<FunctionDecl>(n) || isa<FunctionTemplateDecl>(n)) ++count;
  return count == 1;
}

// `<arguments>` of an instantiation, when each is a type or a value the
// registration can write in the kernel's namespace.
std::optional<std::string> written_arguments(const ASTContext& context, const FunctionDecl& f) {
  const TemplateArgumentList* arguments = f.getTemplateSpecializationArgs();
  if (arguments == nullptr) return std::nullopt;
  std::vector<TemplateArgument> flat;
  for (const TemplateArgument& a : arguments->asArray()) {
    // Packs are spread out, as an argument list writes them: int and a pack of float and 3 become
    // <int, float, 3>.
    if (a.getKind() == TemplateArgument::Pack)
      for (const TemplateArgument& p : a.pack_elements()) flat.push_back(p);
    else
      flat.push_back(a);
  }
  PrintingPolicy policy(context.getLangOpts());
  policy.SuppressUnwrittenScope = true;
  policy.SuppressTagKeyword = true;
  policy.PrintCanonicalTypes = true;
  std::string text = "<";
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const TemplateArgument& a = flat[i];
    if (a.getKind() != TemplateArgument::Type && a.getKind() != TemplateArgument::Integral)
      return std::nullopt;
    if (a.getKind() == TemplateArgument::Type) {
      const QualType t = a.getAsType();
      if (t->isDependentType() ||
          (t->getAsTagDecl() != nullptr && t->getAsTagDecl()->getDeclName().isEmpty()))
        return std::nullopt;
    }
    std::string one;
    llvm::raw_string_ostream out(one);
    a.print(policy, out, true);
    out.flush();
    // The test above sees only the argument itself; this one catches a nameless type deeper in it,
    // such as a lambda's type inside another template's arguments.
    for (const char* unwritable : {"(anonymous", "(unnamed", "(lambda", "lambda at"})
      if (one.find(unwritable) != std::string::npos) return std::nullopt;
    if (i > 0) text += ", ";
    text += one;
  }
  return text + ">";
}

class Kernels : public RecursiveASTVisitor<Kernels> {
 public:
  explicit Kernels(const ASTContext& context) : context_(context) {}
  std::vector<Kernel> found;
  // Instantiations are taken from the template's own list in VisitFunctionTemplateDecl, so the
  // walk need not enter them.
  bool shouldVisitTemplateInstantiations() const { return false; }

  bool VisitFunctionDecl(FunctionDecl* f) {
    // A prototype is passed over, so a kernel is found once, at its body. Explicit specializations
    // are turned away too, since the template's list holds them.
    if (!is_kernel_at_namespace_scope(f) || !f->doesThisDeclarationHaveABody() || f->isTemplated() ||
        f->isTemplateInstantiation() || f->getTemplateSpecializationKind() != TSK_Undeclared)
      return true;
    if (names_one(f)) found.push_back({f, f, f->getNameAsString()});
    return true;
  }

  bool VisitFunctionTemplateDecl(FunctionTemplateDecl* t) {
    const FunctionDecl* pattern = t->getTemplatedDecl();
    if (!is_kernel_at_namespace_scope(pattern) || !t->isThisDeclarationADefinition() || !names_one(t))
      return true;
    for (const FunctionDecl* spec : t->specializations()) {
      const FunctionDecl* definition = nullptr;
      // hasBody points `definition` at the redeclaration that holds the body; a specialization
      // named but never instantiated has none and gets no record.
      if (!spec->hasBody(definition) || definition == nullptr) continue;
      const auto arguments = written_arguments(context_, *spec);
      if (arguments) found.push_back({definition, t, t->getNameAsString() + *arguments});
    }
    return true;
  }

 private:
  static bool is_kernel_at_namespace_scope(const FunctionDecl* f) {
    return f != nullptr && f->hasAttr<CUDAGlobalAttr>() &&
           f->getDeclContext()->getRedeclContext()->isFileContext();
  }
  const ASTContext& context_;
};

// 0 stands for a bound that is absent, not constant, not positive or above 1 << 30. The range test
// comes before the cast, so the value fits an int: 256 gives 256, -1 gives 0.
int constant_of(const ASTContext& context, const Expr* e) {
  if (e == nullptr || e->isValueDependent()) return 0;
  const auto value = e->getIntegerConstantExpr(context);
  return value && *value > 0 && *value <= 1 << 30 ? static_cast<int>(value->getExtValue()) : 0;
}

}  // namespace

std::string within_namespaces_of(const Decl* d, const std::string& text) {
  std::vector<const NamespaceDecl*> scopes;
  // Innermost first, hence the reverse walk below: for a kernel in a::b the result is `namespace a
  // { namespace b { text } }`. Linkage blocks such as extern "C" are skipped.
  for (const DeclContext* c = d->getDeclContext(); !c->isTranslationUnit(); c = c->getParent())
    if (const auto* n = dyn_cast<NamespaceDecl>(c)) scopes.push_back(n);
  std::string out;
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    if ((*it)->isInline()) out += "inline ";
    out += (*it)->isAnonymousNamespace() ? "namespace { " : "namespace " + (*it)->getNameAsString() + " { ";
  }
  out += text;
  for (std::size_t i = 0; i < scopes.size(); ++i) out += " }";
  return out;
}

std::string kernel_records(ASTContext& context, const std::string& file_tag) {
  Kernels kernels(context);
  kernels.TraverseDecl(context.getTranslationUnitDecl());
  std::string out;
  for (std::size_t i = 0; i < kernels.found.size(); ++i) {
    const Kernel& k = kernels.found[i];
    int max_threads = 0, min_blocks = 0;
    if (const auto* bounds = k.definition->getAttr<CUDALaunchBoundsAttr>()) {
      max_threads = constant_of(context, bounds->getMaxThreads());
      min_blocks = constant_of(context, bounds->getMinBlocks());
    }
    const std::string call = "::cpudevice::detail::kernel_record(&" + k.name + ", " +
                             std::to_string(static_shared_bytes(context, *k.definition)) + "u, " +
                             std::to_string(max_threads) + ", " + std::to_string(min_blocks) + ");";
    // The index keeps names apart within a file. Priority 101 is the first not reserved for the
    // implementation, so the records are made before static initialisers without a priority run.
    out += within_namespaces_of(k.scope, "[[gnu::constructor(101)]] static void __cpudevice_kernel_" +
                                             file_tag + "_" + std::to_string(i) + "() { " + call + " }") +
           "\n";
  }
  // The leading newline keeps the first registration off a last source line that lacks its own,
  // where a // comment would swallow it.
  return out.empty() ? out : "\n" + out;
}

}  // namespace cpudevice::translate
