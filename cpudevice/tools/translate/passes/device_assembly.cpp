// Device assembly: inline assembly in a kernel or a __device__ function of
// the user's is PTX, which the host's assembler cannot read; the first is
// refused with one line. (A __host__ __device__ function's is the host's,
// as with nvcc.)
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>

#include "pipeline.h"

namespace cpudevice::translate {

using namespace clang;

namespace {

class DeviceAssembly : public RecursiveASTVisitor<DeviceAssembly> {
 public:
  explicit DeviceAssembly(const SourceManager& sm) : sm_(sm) {}
  const AsmStmt* found = nullptr;

  bool TraverseFunctionDecl(FunctionDecl* f) {
    const bool outer = device_;
    device_ =
        (f->hasAttr<CUDAGlobalAttr>() || (f->hasAttr<CUDADeviceAttr>() && !f->hasAttr<CUDAHostAttr>())) &&
        !sm_.isInSystemHeader(sm_.getExpansionLoc(f->getLocation()));
    const bool go_on = RecursiveASTVisitor::TraverseFunctionDecl(f);
    device_ = outer;
    return go_on;
  }
  bool VisitAsmStmt(AsmStmt* s) {
    if (!device_) return true;
    found = s;
    return false;
  }

 private:
  const SourceManager& sm_;
  bool device_ = false;
};

}  // namespace

// Needs the parse's syntax tree.
bool passes::device_assembly(Translation& t) {
  ASTContext& context = t.unit->getASTContext();
  const SourceManager& sm = context.getSourceManager();
  DeviceAssembly finder(sm);
  finder.TraverseDecl(context.getTranslationUnitDecl());
  if (finder.found == nullptr) return true;
  // clang may leave the statement of a device function without its own
  // place; its text has one.
  SourceLocation where = finder.found->getBeginLoc();
  if (const auto* gcc = dyn_cast<GCCAsmStmt>(finder.found); where.isInvalid() && gcc != nullptr)
    where = gcc->getAsmString()->getBeginLoc();
  const PresumedLoc at = sm.getPresumedLoc(sm.getExpansionLoc(where));
  return t.refuse("inline PTX assembly is not supported on the CPU device",
                  at.isValid() ? at.getFilename() : t.path, at.isValid() ? at.getLine() : 0);
}

}  // namespace cpudevice::translate
