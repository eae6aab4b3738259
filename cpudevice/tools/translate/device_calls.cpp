#include "device_calls.h"

#include <clang/AST/DeclCXX.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>

#include "lock_step.h"

namespace cpudevice::translate {

namespace {

bool global_named(const clang::NamedDecl* d, llvm::StringRef name) {
  if (d == nullptr || !d->getDeclContext()->getRedeclContext()->isTranslationUnit()) return false;
  const clang::IdentifierInfo* id = d->getIdentifier();
  return id != nullptr && id->getName() == name;
}

bool in_cooperative_groups(const clang::FunctionDecl* f) {
  for (const clang::DeclContext* c = f->getDeclContext(); c != nullptr; c = c->getParent())
    if (const auto* n = clang::dyn_cast<clang::NamespaceDecl>(c);
        n != nullptr && n->getName() == "cooperative_groups")
      return true;
  return false;
}

}  // namespace

bool is_barrier(const clang::FunctionDecl* f) {
  if (global_named(f, "__syncthreads")) return true;
  // The block's sync in cooperative groups: thread_block::sync(), and
  // cooperative_groups::sync(block), wait(block) and wait_prior<N>(block)
  // (cooperative_groups/memcpy_async.h).
  if (f == nullptr || !in_cooperative_groups(f) || f->getIdentifier() == nullptr) return false;
  if (const auto* m = clang::dyn_cast<clang::CXXMethodDecl>(f))
    return f->getName() == "sync" && m->getParent()->getIdentifier() != nullptr &&
           m->getParent()->getName() == "thread_block";
  if (f->getName() != "sync" && f->getName() != "wait" && f->getName() != "wait_prior") return false;
  if (f->getNumParams() != 1) return false;
  const auto* group = f->getParamDecl(0)->getType().getNonReferenceType()->getAsCXXRecordDecl();
  return group != nullptr && group->getIdentifier() != nullptr && group->getName() == "thread_block";
}

bool waits_for_threads(const clang::FunctionDecl* f) {
  if (f == nullptr) return false;
  for (const clang::FunctionDecl* d :
       {f, static_cast<const clang::FunctionDecl*>(f->getTemplateInstantiationPattern())})
    if (d != nullptr)
      for (const auto* a : d->specific_attrs<clang::AnnotateAttr>())
        if (a->getAnnotation() == "cpudevice_waits_for_threads") return true;
  return false;
}

bool is_thread_index(const clang::ValueDecl* d) {
  return clang::isa_and_nonnull<clang::VarDecl>(d) && global_named(d, "threadIdx");
}

bool is_block_constant(const clang::ValueDecl* d) {
  return clang::isa_and_nonnull<clang::VarDecl>(d) &&
         (global_named(d, "blockIdx") || global_named(d, "blockDim") || global_named(d, "gridDim"));
}

bool reports_thread_index(const clang::Stmt* s) {
  if (const auto* e = clang::dyn_cast<clang::UnresolvedLookupExpr>(s))
    return e->getName().getAsString() == "__assert_fail";
  const auto* call = clang::dyn_cast<clang::CallExpr>(s);
  return call != nullptr && global_named(call->getDirectCallee(), "__assert_fail");
}

const clang::FunctionDecl* callee_of(const clang::Stmt* s, bool& found) {
  found = true;
  if (const auto* call = clang::dyn_cast<clang::CallExpr>(s)) {
    if (const clang::FunctionDecl* f = call->getDirectCallee()) return f;
    return nullptr;
  }
  if (const auto* construct = clang::dyn_cast<clang::CXXConstructExpr>(s)) return construct->getConstructor();
  if (const auto* del = clang::dyn_cast<clang::CXXDeleteExpr>(s)) return del->getOperatorDelete();
  if (const auto* n = clang::dyn_cast<clang::CXXNewExpr>(s)) return n->getOperatorNew();
  found = false;
  return nullptr;
}

namespace {

// Everything a function body refers to, lambdas' bodies included (a lambda
// defined in a function is called from it, as far as we can tell).
class FactFinder : public clang::RecursiveASTVisitor<FactFinder> {
 public:
  explicit FactFinder(const clang::ASTContext& context) : context_(context) {}
  bool lock_step = false;  // the warp-synchronous idiom (lock_step.h)
  bool thread_index = false, barrier = false, through_pointer = false;
  std::vector<const clang::FunctionDecl*> callees;

  bool shouldVisitLambdaBody() const { return true; }
  bool shouldVisitImplicitCode() const { return true; }

  bool VisitDeclRefExpr(clang::DeclRefExpr* e) {
    if (is_thread_index(e->getDecl())) thread_index = true;
    if (is_barrier(clang::dyn_cast<clang::FunctionDecl>(e->getDecl()))) barrier = true;
    return true;
  }
  // A call left unresolved in a body clang does not check (a template's,
  // or device code's deferred one) still names what it calls.
  bool VisitUnresolvedLookupExpr(clang::UnresolvedLookupExpr* e) {
    if (e->getName().getAsString() == "__syncthreads") barrier = true;
    if (reports_thread_index(e)) thread_index = true;
    return true;
  }
  bool VisitStmt(clang::Stmt* s) {
    if (lock_step_array(context_, s) != nullptr) lock_step = true;
    bool found = false;
    const clang::FunctionDecl* f = callee_of(s, found);
    if (!found) return true;
    if (f == nullptr) {
      through_pointer = true;
    } else if (is_barrier(f)) {
      barrier = true;
    } else {
      callees.push_back(f);
    }
    return true;
  }

 private:
  const clang::ASTContext& context_;
};

}  // namespace

const DeviceCalls::Facts& DeviceCalls::facts(const clang::FunctionDecl* f) {
  static const Facts anything{true, true, true};
  static const Facts nothing{};
  static const Facts waiting{false, true, true};
  if (f == nullptr) return anything;
  if (auto it = known_.find(f); it != known_.end()) return it->second;
  // The standard library's and the CPU device's own functions (the front end
  // reads both as system headers) neither wait at the barrier nor read the
  // index, but for those that wait for other threads, and the cooperative
  // groups' and __activemask, which tell the calling thread's place; the C
  // library's assert reads the index (reports_thread_index).
  static const Facts reads_index{false, true};
  if (global_named(f, "__assert_fail")) return reads_index;
  const clang::SourceManager& sm = context_.getSourceManager();
  if (sm.isInSystemHeader(f->getLocation())) {
    if (waits_for_threads(f)) return waiting;
    if (global_named(f, "__activemask") || in_cooperative_groups(f)) return reads_index;
    return nothing;
  }
  const clang::FunctionDecl* definition = nullptr;
  if (!f->hasBody(definition) || definition == nullptr) {
    known_[f] = Facts{false, true};  // defined elsewhere: it cannot wait, but may read the index
    return known_[f];
  }
  known_[f] = Facts{};  // a recursive call adds nothing new
  FactFinder finder(context_);
  finder.TraverseStmt(definition->getBody());
  Facts mine{finder.barrier || finder.through_pointer, finder.thread_index || finder.through_pointer,
             finder.through_pointer || finder.lock_step};
  for (const clang::FunctionDecl* callee : finder.callees) {
    const Facts& theirs = facts(callee);
    mine.barrier |= theirs.barrier;
    mine.thread_index |= theirs.thread_index;
    mine.waits |= theirs.waits;
  }
  known_[f] = mine;
  return known_[f];
}

std::string wrong_side_call(const std::string& callee, const std::string& caller) {
  return "calling a __device__ function(\"" + callee + "\") from a __host__ function" +
         (caller.empty() ? "" : "(\"" + caller + "\")") + " is not allowed";
}

namespace {

// Whether a declaration of CUDA's device-only functions is written here.
bool declared_device_only(const clang::SourceManager& sm, const clang::FunctionDecl* d) {
  // clang declares a builtin (__builtin_popcount) where it is first used,
  // which may be one of these headers: it is the host's too.
  if (d->isImplicit()) return false;
  const clang::SourceLocation at = sm.getExpansionLoc(d->getLocation());
  if (!sm.isInSystemHeader(at)) return false;
  const clang::OptionalFileEntryRef file = sm.getFileEntryRefForID(sm.getFileID(at));
  if (!file) return false;
  const llvm::StringRef path = file->getName();
  for (const clang::DeclContext* c = d->getDeclContext(); c != nullptr; c = c->getParent())
    if (const auto* ns = clang::dyn_cast<clang::NamespaceDecl>(c);
        ns != nullptr && ns->getName() == "cooperative_groups")
      return path.ends_with("/cooperative_groups.h") || path.contains("/cooperative_groups/");
  if (!d->getDeclContext()->getRedeclContext()->isTranslationUnit() || d->getIdentifier() == nullptr)
    return false;
  const llvm::StringRef name = d->getName();
  if (path.ends_with("/curand_kernel.h")) return name.starts_with("curand");
  if (!path.ends_with("/cpudevice/device_functions.h") && !path.ends_with("/cpudevice/device_api.h") &&
      !path.ends_with("/cpudevice/warp_functions.h"))
    return false;
  return name.starts_with("__") || name.starts_with("atomic") || name == "clock64";
}

}  // namespace

bool is_device_only(const clang::SourceManager& sm, const clang::FunctionDecl* f) {
  if (f == nullptr) return false;
  // Some are the C library's too (glibc declares __expf): any declaration
  // in the CPU device's headers counts.
  const clang::FunctionDecl* pattern = f->getTemplateInstantiationPattern();
  for (const clang::FunctionDecl* g : {f, pattern})
    if (g != nullptr)
      for (const clang::FunctionDecl* d : g->redecls())
        if (declared_device_only(sm, d)) return true;
  return false;
}

namespace {

// Each call with the function it is written in.
class HostCalls : public clang::RecursiveASTVisitor<HostCalls> {
 public:
  explicit HostCalls(const clang::SourceManager& sm) : sm_(sm) {}
  std::optional<HostCall> found;

  bool TraverseDecl(clang::Decl* d) {
    const auto* f = clang::dyn_cast_or_null<clang::FunctionDecl>(d);
    if (f != nullptr) callers_.push_back(f);
    const bool go_on = RecursiveASTVisitor::TraverseDecl(d);
    if (f != nullptr) callers_.pop_back();
    return go_on;
  }
  bool TraverseLambdaExpr(clang::LambdaExpr* e) {
    callers_.push_back(e->getCallOperator());
    const bool go_on = RecursiveASTVisitor::TraverseLambdaExpr(e);
    callers_.pop_back();
    return go_on;
  }
  bool VisitCallExpr(clang::CallExpr* call) {
    if (callers_.empty()) return true;
    const clang::FunctionDecl* caller = callers_.back();
    if (caller->hasAttr<clang::CUDADeviceAttr>() || caller->hasAttr<clang::CUDAGlobalAttr>()) return true;
    if (sm_.isInSystemHeader(sm_.getExpansionLoc(call->getBeginLoc()))) return true;
    const clang::FunctionDecl* callee = call->getDirectCallee();
    if (!is_device_only(sm_, callee)) return true;
    found = HostCall{call, callee, caller};
    return false;
  }

 private:
  const clang::SourceManager& sm_;
  std::vector<const clang::FunctionDecl*> callers_;
};

}  // namespace

std::optional<HostCall> host_call_of_device_function(clang::ASTContext& context) {
  HostCalls calls(context.getSourceManager());
  calls.TraverseDecl(context.getTranslationUnitDecl());
  return calls.found;
}

}  // namespace cpudevice::translate
