// The survey: what the later passes work on, found in the syntax tree.
#include "pipeline.h"

#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>

namespace cpudevice::translate {

using namespace clang;

namespace {

// Collects the launches and the kernels with bodies, in the source and in
// the user headers it includes (system headers are left as they are), and
// in the whole translation unit the device variables it defines.
class Survey : public RecursiveASTVisitor<Survey> {
 public:
  explicit Survey(const SourceManager& sm) : sm_(sm) {}
  std::vector<const CUDAKernelCallExpr*> launches;
  std::vector<const FunctionDecl*> kernels;
  std::vector<const VarDecl*> variables;
  bool shouldVisitTemplateInstantiations() const { return false; }

  // __device__, __constant__ and __managed__ variables defined at namespace
  // scope (not variable templates): what the symbol calls may name.
  bool VisitVarDecl(VarDecl* v) {
    const bool device_space = v->hasAttr<CUDADeviceAttr>() || v->hasAttr<CUDAConstantAttr>();
    if (device_space && v->getDeclContext()->getRedeclContext()->isFileContext() &&
        v->isThisDeclarationADefinition() == VarDecl::Definition && !v->isTemplated() &&
        !isa<VarTemplateSpecializationDecl>(v))
      variables.push_back(v);
    return true;
  }

  bool VisitCUDAKernelCallExpr(CUDAKernelCallExpr* e) {
    launches.push_back(e);
    return true;
  }
  std::vector<const FunctionDecl*> device_functions;  // kernels among them
  bool VisitFunctionDecl(FunctionDecl* f) {
    if (!f->doesThisDeclarationHaveABody()) return true;
    const SourceLocation at = sm_.getExpansionLoc(f->getLocation());
    if (f->hasAttr<CUDAGlobalAttr>() && !sm_.isInSystemHeader(at)) kernels.push_back(f);
    // The lock-step rewrite reaches the main file's statements only.
    if ((f->hasAttr<CUDAGlobalAttr>() || f->hasAttr<CUDADeviceAttr>()) && sm_.isWrittenInMainFile(at))
      device_functions.push_back(f);
    return true;
  }

 private:
  const SourceManager& sm_;
};

}  // namespace

// Needs the parsed tree. Leaves the launches, kernels, device functions and
// device variables.
bool passes::survey(Translation& t) {
  ASTContext& context = t.unit->getASTContext();
  Survey survey(context.getSourceManager());
  survey.TraverseDecl(context.getTranslationUnitDecl());
  t.launches = std::move(survey.launches);
  t.kernels = std::move(survey.kernels);
  t.device_functions = std::move(survey.device_functions);
  t.variables = std::move(survey.variables);
  return true;
}

}  // namespace cpudevice::translate
