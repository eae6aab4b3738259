#include "warp_meetings.h"

#include <set>
#include <string_view>
#include <vector>

#include <clang/AST/ExprCXX.h>
#include <clang/AST/ParentMapContext.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Lexer.h>

#include "device_calls.h"
#include "runtime_names.h"

namespace cpudevice::translate {
namespace {

using namespace clang;

// The warp functions of cpudevice/warp_functions.h (and their overloads
// for halves): each is one meeting of the lanes of its mask.
constexpr std::string_view meeting_functions[] = {
    "__syncwarp",       "__shfl_sync",       "__shfl_up_sync",    "__shfl_down_sync",  "__shfl_xor_sync",
    "__ballot_sync",    "__all_sync",        "__any_sync",        "__uni_sync",        "__match_any_sync",
    "__match_all_sync", "__reduce_add_sync", "__reduce_min_sync", "__reduce_max_sync", "__reduce_and_sync",
    "__reduce_or_sync", "__reduce_xor_sync",
};

struct Calls : RecursiveASTVisitor<Calls> {
  std::vector<const CallExpr*> found;
  bool shouldVisitImplicitCode() const { return true; }
  bool TraverseLambdaExpr(LambdaExpr*) { return true; }
  bool VisitCallExpr(CallExpr* c) {
    if (is_loop_meeting(c->getDirectCallee())) found.push_back(c);
    return true;
  }
};

std::vector<const CallExpr*> calls_in(const Stmt* s) {
  Calls calls;
  calls.TraverseStmt(const_cast<Stmt*>(s));
  return calls.found;
}

// The statement or declaration above `node`, as clang's parent map says.
DynTypedNode parent_of(ASTContext& context, const DynTypedNode& node) {
  const auto parents = context.getParents(node);
  return parents.size() == 1 ? parents[0] : DynTypedNode();
}

std::string source_of(ASTContext& context, SourceRange range) {
  const SourceManager& sm = context.getSourceManager();
  const CharSourceRange r = sm.getExpansionRange(range);
  return Lexer::getSourceText(r, sm, context.getLangOpts()).str();
}

}  // namespace

bool is_loop_meeting(const FunctionDecl* f) {
  if (f == nullptr || !waits_for_threads(f) || f->isCXXClassMember()) return false;
  const IdentifierInfo* id = f->getIdentifier();
  if (id == nullptr) return false;
  for (std::string_view name : meeting_functions)
    if (std::string_view(id->getName()) == name) return true;
  return false;
}

bool contains_meeting(const Stmt* s) { return s != nullptr && !calls_in(s).empty(); }

MeetingStatement meeting_statement(ASTContext& context, const Stmt* s) {
  const std::vector<const CallExpr*> calls = calls_in(s);
  if (calls.empty()) return {};
  const auto* decl = dyn_cast<DeclStmt>(s);
  const bool statement = isa<Expr>(s) || (decl != nullptr && decl->isSingleDecl());
  for (const CallExpr* call : calls) {
    const std::string name = call->getDirectCallee()->getNameAsString();
    DynTypedNode cur = DynTypedNode::create(*static_cast<const Stmt*>(call));
    while (call != s) {
      const DynTypedNode up = parent_of(context, cur);
      const Stmt* p = up.get<Stmt>();
      if (p == s) break;
      if (const auto* v = up.get<VarDecl>()) {
        if (decl != nullptr && decl->isSingleDecl() && decl->getSingleDecl() == v) break;
        return {nullptr, "it calls " + name + " in a declaration it cannot split"};
      }
      if (p == nullptr) return {nullptr, "it calls " + name + " where the compiler cannot follow it"};
      if (!isa<Expr>(p)) {
        if (statement) return {nullptr, "it calls " + name + " inside a statement expression"};
        break;  // inside a statement of s: a meeting point of its own
      }
      const Stmt* c = cur.get<Stmt>();
      if (const auto* b = dyn_cast<BinaryOperator>(p);
          b != nullptr && (b->isLogicalOp() || b->isCommaOp()) && b->getRHS() == c)
        return {nullptr, "it calls " + name + " after another operand that decides or changes its own"};
      if (const auto* o = dyn_cast<AbstractConditionalOperator>(p); o != nullptr && o->getCond() != c)
        return {nullptr, "it calls " + name + " in one branch of a conditional expression"};
      cur = up;
    }
    if (!statement) {
      // A call in s's own header (an if's condition, a loop's) rather than
      // in a statement of its body.
      const Stmt* top = call;
      const Stmt* owner = nullptr;
      for (DynTypedNode at = DynTypedNode::create(*top);;) {
        const DynTypedNode up = parent_of(context, at);
        const Stmt* p = up.get<Stmt>();
        if (p == nullptr || !isa<Expr>(p)) {
          owner = p;
          break;
        }
        top = p;
        at = up;
      }
      bool in_header = false;
      if (owner == s) {
        if (const auto* i = dyn_cast<IfStmt>(s)) in_header = i->getCond() == top;
        if (const auto* f = dyn_cast<ForStmt>(s)) in_header = f->getCond() == top || f->getInc() == top;
        if (const auto* w = dyn_cast<WhileStmt>(s)) in_header = w->getCond() == top;
        if (const auto* d = dyn_cast<DoStmt>(s)) in_header = d->getCond() == top;
        if (const auto* w = dyn_cast<SwitchStmt>(s)) in_header = w->getCond() == top;
      }
      if (in_header) return {nullptr, "the result of " + name + " decides a loop or an if"};
    }
  }
  if (!statement) return {};
  if (calls.size() > 1)
    return {nullptr, "it calls " + calls[1]->getDirectCallee()->getNameAsString() +
                         " and another warp "
                         "function in one statement"};
  const CallExpr* call = calls.front();
  if (call->getBeginLoc().isMacroID() || call->getEndLoc().isMacroID())
    return {nullptr, "its call of " + call->getDirectCallee()->getNameAsString() + " comes from a macro"};
  return {call, ""};
}

std::string meeting_name(int id) { return "__cpudevice_meeting_" + std::to_string(id); }
std::string condition_name(int id) { return "__cpudevice_condition_" + std::to_string(id); }

std::string meeting_declaration(int id, const std::string& block) {
  return " auto* const " + meeting_name(id) + " = " + names::loop_meeting + "(" + block + ");";
}
std::string condition_declaration(int id, const std::string& block) {
  return " auto* const " + condition_name(id) + " = " + names::thread_slots + "<bool>(" + block + ");";
}

std::string bring_text(int id, const std::string& call, const std::string& thread) {
  return std::string(" ") + names::bring_to_meeting + "(" + meeting_name(id) + ", " + thread +
         "); static_cast<void>(" + call + ");";
}

std::string take_text(ASTContext& context, int id, const CallExpr& call, const std::string& call_text,
                      const std::string& thread) {
  if (call.getDirectCallee()->getName() == "__match_all_sync" && call.getNumArgs() == 3)
    return std::string(names::meeting_match_all) + "(" + meeting_name(id) + ", " + thread + ", (" +
           source_of(context, call.getArg(2)->getSourceRange()) + "))";
  return std::string(names::meeting_result) + "<decltype(" + call_text + ")>(" + meeting_name(id) + ", " +
         thread + ")";
}

}  // namespace cpudevice::translate
