#include "barrier_inlining.h"

#include <algorithm>
#include <set>

#include <clang/AST/DeclCXX.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/ParentMapContext.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Lexer.h>

#include "device_calls.h"
#include "lock_step.h"

namespace cpudevice::translate {
namespace {

using namespace clang;

// A call the inlining cannot write out; the message says why.
struct Refusal {
  std::string why;
};

// How deep functions inlined may call others that wait at a barrier.
constexpr std::size_t max_depth = 32;

// Replacements of a file's text, each of the offsets [begin, end). For one
// begin the longer comes first, so that a replacement holding others is
// applied whole.
struct Span {
  unsigned begin, end;
};
struct SpanOrder {
  bool operator()(const Span& a, const Span& b) const {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  }
};
using Edits = std::map<Span, std::string, SpanOrder>;

// The text of one function being written out: its file and the
// replacements made in it.
struct Text {
  FileID file;
  llvm::StringRef source;
  Edits edits;

  // The source between two offsets, the outermost replacements inside applied.
  std::string render(unsigned begin, unsigned end) const {
    std::string out;
    unsigned at = begin;
    for (auto it = edits.lower_bound(Span{begin, ~0u}); it != edits.end() && it->first.begin < end; ++it) {
      if (it->first.begin < at || it->first.end > end) continue;
      out.append(source.substr(at, it->first.begin - at));
      out.append(it->second);
      at = it->first.end;
    }
    out.append(source.substr(at, end - at));
    return out;
  }
  // A replacement of text that keeps the line breaks it replaces, so that
  // what follows stays on its line.
  void replace(unsigned begin, unsigned end, std::string with) {
    with.append(static_cast<std::size_t>(source.substr(begin, end - begin).count('\n')), '\n');
    edits[Span{begin, end}] = std::move(with);
  }
};

// Where a call is computed: the statement it is in, and whether that
// statement stands where a block may not (an if's branch), and so needs
// braces around what it becomes.
struct Site {
  const Stmt* stmt = nullptr;
  bool wrap = false;
};

class Inliner {
 public:
  explicit Inliner(ASTContext& context) : ctx_(context), sm_(context.getSourceManager()), calls_(context) {}

  // The kernel's new body, braces included; empty when it calls no function
  // that waits. Throws a Refusal.
  // The functions written out in some kernel (a template's pattern for its
  // instantiations).
  const std::set<const FunctionDecl*>& written_out() const { return written_out_; }

  std::string kernel(const FunctionDecl& k) {
    hoisted_.clear();
    shared_names_.clear();
    stack_.clear();
    names_.clear();
    instances_.clear();
    kernel_context_ = k.getDeclContext()->getRedeclContext();
    const auto* body = cast<CompoundStmt>(k.getBody());
    Text text = text_of(body, k);
    // A template's pattern is rewritten, its instantiations telling which
    // functions its dependent calls reach.
    std::vector<const FunctionDecl*> instances;
    if (const FunctionTemplateDecl* t = k.getDescribedFunctionTemplate())
      for (const FunctionDecl* i : t->specializations())
        if (i->isTemplateInstantiation() && i->getBody() != nullptr) instances.push_back(i);
    enter(k, std::move(instances));
    const bool any = calls_in(text, body);
    const bool split = calls_.may_wait_at_barrier(&k) && split_declarations(text, body, k);
    if (!any && !split) return "";
    std::string out = "{";
    const unsigned open = offset(text, body->getLBracLoc(), k);
    if (!hoisted_.empty()) out += hoisted_ + directive(text.file, open);
    out += text.render(open + 1, offset(text, body->getRBracLoc(), k)) + "}";
    return out;
  }

 private:
  // ---- Locations ----

  [[noreturn]] static void refuse(std::string why) { throw Refusal{std::move(why)}; }

  static std::string name_of(const FunctionDecl& f) { return f.getNameAsString(); }

  Text text_of(const CompoundStmt* body, const FunctionDecl& f) const {
    const SourceLocation open = body->getLBracLoc(), close = body->getRBracLoc();
    if (open.isMacroID() || close.isMacroID() || sm_.getFileID(open) != sm_.getFileID(close))
      refuse("the body of " + name_of(f) + " comes from a macro");
    Text text;
    text.file = sm_.getFileID(open);
    text.source = sm_.getBufferData(text.file);
    return text;
  }

  unsigned offset(const Text& text, SourceLocation loc, const FunctionDecl& f) const {
    const SourceLocation at = sm_.getExpansionLoc(loc);
    if (sm_.getFileID(at) != text.file) refuse("part of " + name_of(f) + " comes from another file");
    return sm_.getFileOffset(at);
  }
  // A token written in the function's text itself, not by a macro.
  unsigned written(const Text& text, SourceLocation loc, const FunctionDecl& f) const {
    if (loc.isMacroID())
      refuse("a macro in " + name_of(f) + " writes a name the inlining of its calls replaces");
    return offset(text, loc, f);
  }
  unsigned token_end(const Text& text, SourceLocation loc, const FunctionDecl& f) const {
    const SourceLocation at = sm_.getExpansionRange(loc).getEnd();
    return offset(text, Lexer::getLocForEndOfToken(at, 0, sm_, ctx_.getLangOpts()), f);
  }
  // Just past a statement, its semicolon included.
  unsigned statement_end(const Text& text, const Stmt* s, const FunctionDecl& f) const {
    if (const auto* c = dyn_cast<CompoundStmt>(s)) return offset(text, c->getRBracLoc(), f) + 1;
    if (isa<DeclStmt>(s)) return offset(text, s->getEndLoc(), f) + 1;
    const SourceLocation end = sm_.getExpansionRange(s->getEndLoc()).getEnd();
    const SourceLocation after =
        Lexer::findLocationAfterToken(end, tok::semi, sm_, ctx_.getLangOpts(), false);
    if (after.isValid()) return offset(text, after, f);
    return token_end(text, end, f);
  }

  // A directive that numbers the next line as the one `at` is on.
  std::string directive(FileID file, unsigned at) const {
    const PresumedLoc p = sm_.getPresumedLoc(sm_.getComposedLoc(file, at));
    std::string name;
    for (const char c : std::string(p.isValid() ? p.getFilename() : "")) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    return "\n#line " + std::to_string(p.isValid() ? p.getLine() : 1) + " \"" + name + "\"\n";
  }

  std::string type_name(QualType type, const std::string& what) const {
    PrintingPolicy policy(ctx_.getLangOpts());
    policy.SuppressTagKeyword = true;
    policy.FullyQualifiedName = true;
    std::string text = type.getCanonicalType().getAsString(policy);
    // A type of an unnamed namespace is named as a member of the namespace
    // around it, where the unnamed namespace's members are found too.
    constexpr std::string_view unnamed_namespace = "(anonymous namespace)::";
    for (std::size_t at = text.find(unnamed_namespace); at != std::string::npos;
         at = text.find(unnamed_namespace))
      text.erase(at, unnamed_namespace.size());
    if (text.find("(anonymous") != std::string::npos || text.find("(lambda") != std::string::npos ||
        text.find("(unnamed") != std::string::npos)
      refuse(what + " has a type without a name");
    return text;
  }

  // ---- Declarations of several variables ----

  // Each declaration of the kernel's own blocks that declares several
  // variables of one type (`const int t = threadIdx.x, n = blockDim.x;`)
  // split into one per variable, on its lines, so that the thread-loop
  // compiler treats each on its own (a value the same for every thread
  // beside one of the thread's). Whether there was any.
  bool split_declarations(Text& text, const CompoundStmt* body, const FunctionDecl& k) {
    struct Finder : RecursiveASTVisitor<Finder> {
      std::vector<const DeclStmt*> found;
      bool TraverseLambdaExpr(LambdaExpr*) { return true; }
      bool VisitCompoundStmt(CompoundStmt* c) {
        for (const Stmt* s : c->body())
          if (const auto* d = dyn_cast<DeclStmt>(s); d != nullptr && !d->isSingleDecl()) found.push_back(d);
        return true;
      }
    } finder;
    finder.TraverseStmt(const_cast<CompoundStmt*>(body));
    bool any = false;
    for (const DeclStmt* d : finder.found) {
      std::vector<const VarDecl*> vars;
      for (const Decl* decl : d->decls()) {
        const auto* v = dyn_cast<VarDecl>(decl);
        if (v == nullptr || !v->isLocalVarDecl() || v->isStaticLocal() || v->hasAttr<CUDASharedAttr>() ||
            v->getLocation().isMacroID() || v->getEndLoc().isMacroID() ||
            ctx_.getCanonicalType(v->getType()) !=
                ctx_.getCanonicalType(cast<VarDecl>(*d->decl_begin())->getType())) {
          vars.clear();
          break;
        }
        vars.push_back(v);
      }
      if (vars.empty() || d->getBeginLoc().isMacroID() || d->getEndLoc().isMacroID()) continue;
      const unsigned begin = offset(text, d->getBeginLoc(), k), end = offset(text, d->getEndLoc(), k) + 1;
      // A statement a call written out replaces keeps its declarations.
      bool edited = false;
      for (const auto& [span, with] : text.edits) edited |= span.begin < end && span.end > begin;
      if (edited) continue;
      // What comes before the first name is each one's (`const int `, `float* `).
      std::string type = text.source.substr(begin, offset(text, vars[0]->getLocation(), k) - begin).str();
      std::replace(type.begin(), type.end(), '\n', ' ');
      std::string out;
      unsigned at = offset(text, vars[0]->getLocation(), k);
      bool plain = true;
      for (std::size_t i = 0; i < vars.size() && plain; ++i) {
        const unsigned name = offset(text, vars[i]->getLocation(), k);
        if (i > 0) {
          // The comma between two, and the blanks around it (line breaks
          // among them); after it, the `*` or `&` the type before the first
          // name ends with, or nothing.
          const llvm::StringRef between = text.source.substr(at, name - at);
          const std::size_t comma = between.find(',');
          const llvm::StringRef before = between.substr(0, comma), after = between.substr(comma + 1);
          const llvm::StringRef marks = after.trim(" \t\r\n");
          const llvm::StringRef own = llvm::StringRef(type).rtrim(" \t\r");
          if (comma == llvm::StringRef::npos || !before.trim(" \t\r\n").empty() ||
              marks.find_first_not_of("*&") != llvm::StringRef::npos || !own.ends_with(marks)) {
            plain = false;
            break;
          }
          out += ";" + after.substr(0, after.size() - after.ltrim(" \t\r\n").size()).str() +
                 own.drop_back(marks.size()).str() + " " + after.ltrim(" \t\r\n").str();
        }
        out += text.source.substr(name, token_end(text, vars[i]->getEndLoc(), k) - name).str();
        at = token_end(text, vars[i]->getEndLoc(), k);
      }
      if (!plain || text.source.substr(at, end - at).trim(" \t\r\n") != ";") continue;
      text.edits[Span{offset(text, vars[0]->getLocation(), k), end}] = out + ";";
      any = true;
    }
    return any;
  }

  // ---- Which calls are written out ----

  bool waits(const FunctionDecl* f) {
    if (f == nullptr || is_barrier(f) || waits_for_threads(f)) return false;
    if (sm_.isInSystemHeader(sm_.getExpansionLoc(f->getLocation()))) return false;
    return calls_.may_wait_at_barrier(f) || calls_.may_wait_for_threads(f);
  }

  // The calls of `body` (not in its lambdas) of functions that wait, each
  // written out in the statement it is in. Whether there was any.
  bool calls_in(Text& text, const CompoundStmt* body) {
    const FunctionDecl& caller = *stack_.back();
    struct Finder : RecursiveASTVisitor<Finder> {
      Inliner& in;
      std::vector<const CallExpr*> found;
      explicit Finder(Inliner& inliner) : in(inliner) {}
      bool TraverseLambdaExpr(LambdaExpr*) { return true; }
      bool VisitStmt(Stmt* s) {
        bool is_call = false;
        const FunctionDecl* f = callee_of(s, is_call);
        if (const auto* call = dyn_cast<CallExpr>(s); is_call && f == nullptr && call != nullptr)
          f = in.dependent_callee(call);
        if (!is_call || !in.waits(f)) return true;
        if (const auto* m = dyn_cast<CXXMethodDecl>(f))
          refuse(m->isVirtual() ? "it calls the virtual function " + m->getQualifiedNameAsString() +
                                      ", which may wait at a barrier"
                                : "a barrier is inside the member function " + m->getQualifiedNameAsString());
        const auto* call = dyn_cast<CallExpr>(s);
        if (call == nullptr || isa<CXXOperatorCallExpr>(call))
          refuse("a barrier is inside " + f->getNameAsString() + ", which it calls as an operator");
        found.push_back(call);
        return true;
      }
    } finder(*this);
    finder.TraverseStmt(const_cast<CompoundStmt*>(body));
    if (finder.found.empty()) return false;

    struct Call {
      const CallExpr* call;
      unsigned begin, end;
    };
    std::vector<Call> found;
    for (const CallExpr* c : finder.found) {
      if (c->getBeginLoc().isMacroID() || c->getEndLoc().isMacroID())
        refuse("a macro writes a call of a function that waits");
      found.push_back({c, offset(text, c->getBeginLoc(), caller), token_end(text, c->getEndLoc(), caller)});
    }
    // Inner calls (in the arguments of another) and calls on the left first.
    std::sort(found.begin(), found.end(), [](const Call& a, const Call& b) { return a.end < b.end; });

    struct Statement {
      Site site;
      unsigned begin, end;
      std::string before;  // the calls written out
    };
    std::map<const Stmt*, Statement> statements;
    std::vector<const Stmt*> order;
    for (const Call& c : found) {
      const FunctionDecl* f = c.call->getDirectCallee();
      const std::vector<const FunctionDecl*> instances =
          f == nullptr ? resolved_in_instances(c.call) : std::vector<const FunctionDecl*>{};
      if (f == nullptr) f = pattern_of(instances.front());
      const Site site = site_of(c.call, *f);
      if (site.stmt->getBeginLoc().isMacroID())
        refuse("a macro writes the statement with its call of " + f->getNameAsString());
      auto [it, fresh] = statements.try_emplace(site.stmt);
      Statement& s = it->second;
      if (fresh) {
        s.site = site;
        s.begin = offset(text, site.stmt->getBeginLoc(), caller);
        s.end = statement_end(text, site.stmt, caller);
        order.push_back(site.stmt);
      }
      const bool discarded = value_discarded(site.stmt, c.call);
      if (!discarded && f->getReturnType()->isVoidType())
        refuse("the value of the void function " + f->getNameAsString() + " is used");
      if (!discarded && f->getReturnType()->isReferenceType())
        refuse("the device function " + f->getNameAsString() + " returns a reference");
      const int n = ++counter_;
      const std::string result = discarded ? "" : "__cpudevice_result_" + std::to_string(n);
      s.before += directive(text.file, s.begin) + written_out(text, c.call, *f, instances, n, result);
      text.replace(c.begin, c.end, discarded ? "" : result);
    }
    // Inner statements first: an if's branch before the if.
    std::sort(order.begin(), order.end(), [&](const Stmt* a, const Stmt* b) {
      const Statement &x = statements[a], &y = statements[b];
      return x.end - x.begin < y.end - y.begin;
    });
    for (const Stmt* stmt : order) {
      const Statement& s = statements[stmt];
      std::string with = s.before + directive(text.file, s.begin) + text.render(s.begin, s.end);
      if (s.site.wrap) with = "{" + with + "}";
      text.edits[Span{s.begin, s.end}] = std::move(with);
    }
    return true;
  }

  // The statement a call is computed before, where the order of evaluation
  // allows it.
  Site site_of(const CallExpr* call, const FunctionDecl& f) {
    const std::string called = "a call of " + f.getNameAsString();
    const Stmt* cur = call;
    while (true) {
      const auto parents = ctx_.getParents(*cur);
      if (parents.size() != 1) refuse(called + " is where it cannot be computed before");
      if (const auto* v = parents[0].get<VarDecl>()) {
        const auto up = ctx_.getParents(*v);
        const Stmt* d = up.size() == 1 ? up[0].get<DeclStmt>() : nullptr;
        if (d == nullptr) refuse(called + " initialises a variable where it cannot be computed before");
        cur = d;
        continue;
      }
      const Stmt* p = parents[0].get<Stmt>();
      if (p == nullptr) refuse(called + " is where it cannot be computed before");
      if (isa<CompoundStmt>(p)) return {cur, false};
      // Computed before an if or switch, but not after what it starts with.
      if (const auto* i = dyn_cast<IfStmt>(p)) {
        if (cur == i->getThen() || cur == i->getElse()) return {cur, true};
        if (i->getInit() != nullptr && cur != i->getInit())
          refuse(called + " follows the statement an if starts with");
        cur = p;
        continue;
      }
      if (const auto* s = dyn_cast<SwitchStmt>(p)) {
        if (cur == s->getBody()) return {cur, true};
        if (s->getInit() != nullptr && cur != s->getInit())
          refuse(called + " follows the statement a switch starts with");
        cur = p;
        continue;
      }
      if (const auto* l = dyn_cast<ForStmt>(p)) {
        if (cur == l->getBody()) return {cur, true};
        if (cur == l->getInit()) {
          cur = p;
          continue;
        }
        refuse(called + " is in the condition or the step of a loop");
      }
      if (const auto* l = dyn_cast<WhileStmt>(p)) {
        if (cur == l->getBody()) return {cur, true};
        refuse(called + " is in the condition of a loop");
      }
      if (const auto* l = dyn_cast<DoStmt>(p)) {
        if (cur == l->getBody()) return {cur, true};
        refuse(called + " is in the condition of a loop");
      }
      if (const auto* l = dyn_cast<CXXForRangeStmt>(p)) {
        if (cur == l->getBody()) return {cur, true};
        refuse(called + " is in the header of a loop");
      }
      if (isa<CaseStmt, DefaultStmt, LabelStmt>(p)) return {cur, true};
      if (isa<ReturnStmt>(p)) {
        cur = p;
        continue;
      }
      if (const auto* b = dyn_cast<BinaryOperator>(p)) {
        if (b->isLogicalOp() && cur == b->getRHS())
          refuse(called + " is an operand of " + b->getOpcodeStr().str() + " that may not be evaluated");
        if (b->getOpcode() == BO_Comma && cur == b->getRHS())
          refuse(called + " follows a comma operator's left operand");
      }
      if (const auto* c = dyn_cast<AbstractConditionalOperator>(p); c != nullptr && cur != c->getCond())
        refuse(called + " is an operand of ?: that may not be evaluated");
      if (isa<StmtExpr, LambdaExpr, CoroutineBodyStmt>(p) || !isa<Expr>(p))
        refuse(called + " is where it cannot be computed before");
      cur = p;
    }
  }

  // Whether the statement only calls: `f(v);` or `(void)f(v);`.
  static bool value_discarded(const Stmt* stmt, const CallExpr* call) {
    const auto* e = dyn_cast<Expr>(stmt);
    while (e != nullptr) {
      if (e == call) return true;
      if (const auto* w = dyn_cast<ExprWithCleanups>(e)) {
        e = w->getSubExpr();
      } else if (const auto* p = dyn_cast<ParenExpr>(e)) {
        e = p->getSubExpr();
      } else if (const auto* c = dyn_cast<CastExpr>(e);
                 c != nullptr && (isa<ImplicitCastExpr>(c) || c->getType()->isVoidType())) {
        e = c->getSubExpr();
      } else {
        return false;
      }
    }
    return false;
  }

  // ---- A call written out ----

  void enter(const FunctionDecl& f, std::vector<const FunctionDecl*> instances = {}) {
    stack_.push_back(&f);
    instances_.push_back(std::move(instances));
    std::set<std::string> names;
    for (const ParmVarDecl* p : f.parameters()) names.insert(p->getNameAsString());
    struct Names : RecursiveASTVisitor<Names> {
      std::set<std::string>& names;
      explicit Names(std::set<std::string>& n) : names(n) {}
      bool shouldVisitLambdaBody() const { return true; }
      bool VisitVarDecl(VarDecl* v) {
        names.insert(v->getNameAsString());
        return true;
      }
    } finder(names);
    finder.TraverseStmt(f.getBody());
    names_.push_back(std::move(names));
  }
  void leave() {
    stack_.pop_back();
    instances_.pop_back();
    names_.pop_back();
  }
  // Whether a name is declared in a function the text is written into.
  bool hidden_at_call(const std::string& name) const {
    for (std::size_t i = 0; i + 1 < names_.size(); ++i)
      if (names_[i].count(name) != 0) return true;
    return false;
  }

  // ---- Calls a template's pattern leaves unresolved ----

  static const FunctionDecl* pattern_of(const FunctionDecl* f) {
    const FunctionDecl* p = f->getTemplateInstantiationPattern();
    return p != nullptr ? p : f;
  }

  // The function each instantiation of the function being rewritten calls
  // where its pattern makes a dependent call; empty when one of them calls
  // none there that is known.
  std::vector<const FunctionDecl*> resolved_in_instances(const CallExpr* call) const {
    std::vector<const FunctionDecl*> out;
    if (instances_.empty()) return out;
    for (const FunctionDecl* instance : instances_.back()) {
      struct Find : RecursiveASTVisitor<Find> {
        const CallExpr* pattern;
        const CallExpr* found = nullptr;
        explicit Find(const CallExpr* p) : pattern(p) {}
        bool TraverseLambdaExpr(LambdaExpr*) { return true; }
        bool VisitCallExpr(CallExpr* c) {
          if (c->getBeginLoc() != pattern->getBeginLoc() || c->getEndLoc() != pattern->getEndLoc() ||
              c->getNumArgs() != pattern->getNumArgs())
            return true;
          found = c;
          return false;
        }
      } find(call);
      find.TraverseStmt(instance->getBody());
      if (find.found == nullptr || find.found->getDirectCallee() == nullptr) return {};
      out.push_back(find.found->getDirectCallee());
    }
    return out;
  }

  // For a dependent call of a function (not an operator nor a member) that
  // waits in some instantiation: the instantiation's function. Refuses when
  // the instantiations reach different functions.
  const FunctionDecl* dependent_callee(const CallExpr* call) {
    if (!isa<UnresolvedLookupExpr>(call->getCallee()->IgnoreParenImpCasts())) return nullptr;
    const std::vector<const FunctionDecl*> resolved = resolved_in_instances(call);
    const FunctionDecl* waiting = nullptr;
    for (const FunctionDecl* f : resolved)
      if (waits(f)) waiting = f;
    if (waiting == nullptr) return nullptr;
    for (const FunctionDecl* f : resolved)
      if (pattern_of(f) != pattern_of(waiting))
        refuse("its instantiations call different functions where it calls " + waiting->getNameAsString());
    return waiting;
  }

  // A type's text where a template's type parameter was: as it is when it
  // names a type, otherwise whole in an alias (so that `const T` keeps
  // its meaning for a pointer).
  static std::string as_type(const std::string& text) {
    if (text.find_first_of("*&[(") == std::string::npos) return text;
    return "::std::enable_if_t<true, " + text + ">";
  }

  // The texts a template's pattern written out puts for its parameters: the
  // call's template arguments, or the types of the arguments its function
  // parameters deduce them from.
  std::map<const NamedDecl*, std::string> template_texts(const Text& caller_text, const CallExpr* call,
                                                         const FunctionDecl& f) const {
    std::map<const NamedDecl*, std::string> out;
    const FunctionTemplateDecl* t = f.getDescribedFunctionTemplate();
    if (t == nullptr) return out;
    const FunctionDecl& caller = *stack_.back();
    const std::string name = f.getNameAsString();
    const auto* lookup = cast<UnresolvedLookupExpr>(call->getCallee()->IgnoreParenImpCasts());
    const TemplateParameterList* params = t->getTemplateParameters();
    const auto explicit_args = lookup->template_arguments();
    for (unsigned i = 0; i < params->size(); ++i) {
      const NamedDecl* param = params->getParam(i);
      if (param->isParameterPack() || isa<TemplateTemplateParmDecl>(param))
        refuse("the device function template " + name + " has a pack or a template for a parameter");
      if (i < explicit_args.size()) {
        const SourceRange range = explicit_args[i].getSourceRange();
        out[param] = caller_text.render(offset(caller_text, range.getBegin(), caller),
                                        token_end(caller_text, range.getEnd(), caller));
        continue;
      }
      const auto* type_param = dyn_cast<TemplateTypeParmDecl>(param);
      const QualType own = type_param != nullptr ? ctx_.getTypeDeclType(type_param) : QualType();
      for (unsigned a = 0; !own.isNull() && a < call->getNumArgs() && a < f.getNumParams(); ++a) {
        const QualType p = f.getParamDecl(a)->getType().getNonReferenceType().getUnqualifiedType();
        if (ctx_.getCanonicalType(p) != ctx_.getCanonicalType(own)) continue;
        const QualType arg = call->getArg(a)->getType().getNonReferenceType().getUnqualifiedType();
        if (arg.isNull() || arg->isArrayType() || arg->isFunctionType() ||
            arg->isSpecificBuiltinType(BuiltinType::Dependent) ||
            (arg->isDependentType() && !arg->isTemplateTypeParmType()))
          break;
        PrintingPolicy policy(ctx_.getLangOpts());
        policy.SuppressTagKeyword = true;
        out[param] = arg.getAsString(policy);
        break;
      }
      if (out.count(param) == 0)
        refuse("a call of the device function template " + name + " deduces " + param->getNameAsString() +
               " from what its pattern cannot name");
    }
    return out;
  }

  // The statements that compute the call, declaring `result` (when not
  // empty) before them and setting it at the function's final return.
  std::string written_out(const Text& caller_text, const CallExpr* call, const FunctionDecl& f,
                          std::vector<const FunctionDecl*> instances, int n, const std::string& result) {
    const FunctionDecl& caller = *stack_.back();
    const std::string name = f.getNameAsString();
    const FunctionDecl* def = nullptr;
    if (!f.hasBody(def) || def == nullptr || def->getBody() == nullptr)
      refuse("the body of the device function " + name + " is not in the source");
    if (std::find(stack_.begin(), stack_.end(), def) != stack_.end())
      refuse("the device function " + name + " calls itself");
    if (stack_.size() > max_depth) refuse("the device functions it calls call others too deep");
    if (def->isVariadic()) refuse("the device function " + name + " takes a variable number of arguments");
    const DeclContext* context = def->getDeclContext()->getRedeclContext();
    if (!context->Equals(kernel_context_) && !context->Encloses(kernel_context_))
      refuse("the device function " + name + " is in another namespace");
    if (def->getTemplateSpecializationArgs() != nullptr)
      for (const TemplateArgument& a : def->getTemplateSpecializationArgs()->asArray())
        if (a.getKind() == TemplateArgument::Pack || a.getKind() == TemplateArgument::Template)
          refuse("the device function template " + name + " has a pack or a template for a parameter");
    const auto* body = dyn_cast<CompoundStmt>(def->getBody());
    if (body == nullptr) refuse("the body of the device function " + name + " is not a block");
    // The warp-synchronous idiom stays in its function, which the lock-step
    // rewrite reaches, and keeps the kernel on fibers.
    struct LockStep : RecursiveASTVisitor<LockStep> {
      const ASTContext& ctx;
      bool found = false;
      explicit LockStep(const ASTContext& c) : ctx(c) {}
      bool VisitStmt(Stmt* s) {
        found |= lock_step_array(ctx, s) != nullptr;
        return !found;
      }
    } lock_step(ctx_);
    lock_step.TraverseStmt(const_cast<CompoundStmt*>(body));
    if (lock_step.found) refuse("the device function " + name + " waits for other threads");
    Text text = text_of(body, *def);
    // A template's pattern (for a dependent call of a kernel template's):
    // its parameters become the call's arguments.
    const std::map<const NamedDecl*, std::string> params = def->getDescribedFunctionTemplate() != nullptr
                                                               ? template_texts(caller_text, call, *def)
                                                               : std::map<const NamedDecl*, std::string>{};
    if (def->getReturnType()->isUndeducedType() || def->getReturnType()->getContainedAutoType() != nullptr)
      refuse("the device function " + name + " returns a deduced type");
    std::vector<const FunctionDecl*> callee_instances;
    for (const FunctionDecl* i : instances)
      callee_instances.push_back(i->getDefinition() ? i->getDefinition() : i);
    enter(*def, std::move(callee_instances));
    written_out_.insert(
        def->getTemplateInstantiationPattern() != nullptr ? def->getTemplateInstantiationPattern() : def);

    const std::map<const VarDecl*, std::string> renamed = substitute(text, *def, body, params);
    // A type the template's parameters give, as written with them replaced.
    // (Its range leaves out a qualifier it starts with, which the result
    // does without; a parameter's is taken from where its declaration starts.)
    auto written_type = [&](QualType type, SourceLocation begin, TypeLoc loc, const std::string& what) {
      if (!type->isDependentType()) return type_name(type, what);
      return text.render(offset(text, begin, *def), token_end(text, loc.getEndLoc(), *def));
    };
    auto param_type = [&](unsigned i) {
      const ParmVarDecl* p = def->getParamDecl(i);
      if (p->getType()->isDependentType() && p->getOriginalType()->isArrayType())
        refuse("the device function template " + name + " takes an array");
      return written_type(p->getType(), p->getBeginLoc(), p->getTypeSourceInfo()->getTypeLoc(),
                          "the parameter " + p->getNameAsString());
    };

    std::string out;
    if (!result.empty())
      out += (def->getReturnType()->isDependentType()
                  ? written_type(def->getReturnType(), def->getFunctionTypeLoc().getReturnLoc().getBeginLoc(),
                                 def->getFunctionTypeLoc().getReturnLoc(), "")
                  : type_name(f.getReturnType().getUnqualifiedType(), "the value of " + name)) +
             " " + result + "{};";
    out += " {";
    // The arguments, in the caller's text; then the parameters, in the function's.
    for (unsigned i = 0; i < call->getNumArgs(); ++i) {
      const Expr* arg = call->getArg(i);
      if (isa<CXXDefaultArgExpr>(arg)) refuse("a call of " + name + " takes a default argument");
      if (i >= def->getNumParams()) refuse("a call of " + name + " has more arguments than parameters");
      const unsigned begin = offset(caller_text, arg->getBeginLoc(), caller);
      const unsigned end = token_end(caller_text, arg->getEndLoc(), caller);
      out += directive(caller_text.file, begin) + param_type(i) + " __cpudevice_arg_" + std::to_string(n) +
             "_" + std::to_string(i) + " = (" + caller_text.render(begin, end) + ");";
    }
    for (unsigned i = 0; i < def->getNumParams(); ++i) {
      const ParmVarDecl* p = def->getParamDecl(i);
      if (p->getName().empty()) continue;
      const QualType type = p->getType();
      const std::string arg = "__cpudevice_arg_" + std::to_string(n) + "_" + std::to_string(i);
      const std::string type_text = param_type(i);
      const auto new_name = renamed.find(p);
      out += directive(text.file, offset(text, p->getLocation(), *def)) + type_text + " " +
             (new_name != renamed.end() ? new_name->second : p->getNameAsString()) + " = " +
             (type->isRValueReferenceType() ? "static_cast<" + type_text + ">(" + arg + ")" : arg) + ";";
    }
    final_return(text, *def, body, result);
    calls_in(text, body);
    const unsigned open = offset(text, body->getLBracLoc(), *def);
    out += directive(text.file, open) + text.render(open + 1, offset(text, body->getRBracLoc(), *def)) + "}";
    leave();
    return out;
  }

  // What the text of the function names that the kernel knows by another
  // name: a template's parameters, the function's __shared__ variables
  // (declared once at the top of the kernel), its variables and parameters
  // named as a variable of a function it is written into (the thread-loop
  // compiler declares the variables of nested blocks side by side), and the
  // names of namespace scope such variables hide. Returns the variables
  // and parameters renamed.
  std::map<const VarDecl*, std::string> substitute(Text& text, const FunctionDecl& f,
                                                   const CompoundStmt* body,
                                                   const std::map<const NamedDecl*, std::string>& params) {
    struct Statics : RecursiveASTVisitor<Statics> {
      std::vector<const DeclStmt*> shared;
      std::string refused;
      bool TraverseLambdaExpr(LambdaExpr*) { return true; }
      bool VisitDeclStmt(DeclStmt* d) {
        int count = 0, vars = 0;
        for (const Decl* decl : d->decls()) {
          const auto* v = dyn_cast<VarDecl>(decl);
          if (v == nullptr) continue;
          ++vars;
          if (v->hasAttr<CUDASharedAttr>()) {
            ++count;
          } else if (v->isStaticLocal() && refused.empty()) {
            refused = v->getNameAsString();
          }
        }
        if (count != 0 && count != vars && refused.empty()) refused = "declared with a __shared__ one";
        if (count != 0) shared.push_back(d);
        return true;
      }
    } statics;
    statics.TraverseStmt(const_cast<CompoundStmt*>(body));
    const std::string name = f.getNameAsString();
    if (!statics.refused.empty())
      refuse("the device function " + name + " has a static variable " + statics.refused);
    std::map<const VarDecl*, std::string> renamed;
    std::vector<const DeclStmt*> new_here;
    for (const DeclStmt* d : statics.shared) {
      bool fresh = false;
      for (const Decl* decl : d->decls()) {
        const auto* v = cast<VarDecl>(decl);
        auto [it, added] = shared_names_.try_emplace(v, "");
        if (added) {
          it->second = "__cpudevice_shared_" + std::to_string(++counter_) + "_" + v->getNameAsString();
          fresh = true;
        }
        renamed[v] = it->second;
      }
      if (fresh) new_here.push_back(d);
    }

    struct Locals : RecursiveASTVisitor<Locals> {
      std::vector<const VarDecl*> found;
      bool TraverseLambdaExpr(LambdaExpr*) { return true; }
      bool VisitVarDecl(VarDecl* v) {
        found.push_back(v);
        return true;
      }
    } locals;
    locals.TraverseStmt(const_cast<CompoundStmt*>(body));
    for (const ParmVarDecl* p : f.parameters()) locals.found.push_back(p);
    for (const VarDecl* v : locals.found)
      if (renamed.count(v) == 0 && !v->getName().empty() && hidden_at_call(v->getNameAsString()))
        renamed[v] = "__cpudevice_" + std::to_string(++counter_) + "_" + v->getNameAsString();

    struct Names : RecursiveASTVisitor<Names> {
      Inliner& in;
      Text& text;
      const FunctionDecl& f;
      const std::map<const VarDecl*, std::string>& renamed;
      const std::map<const NamedDecl*, std::string>& params;
      Names(Inliner& inliner, Text& t, const FunctionDecl& fn, const std::map<const VarDecl*, std::string>& r,
            const std::map<const NamedDecl*, std::string>& p)
          : in(inliner), text(t), f(fn), renamed(r), params(p) {}
      bool shouldVisitLambdaBody() const { return true; }
      void token(SourceLocation at, const std::string& with) {
        const unsigned begin = in.written(text, at, f);
        text.replace(begin, in.token_end(text, at, f), with);
      }
      bool VisitSubstTemplateTypeParmTypeLoc(SubstTemplateTypeParmTypeLoc tl) {
        token(tl.getNameLoc(), in.type_name(tl.getType(), "a template argument of " + f.getNameAsString()));
        return true;
      }
      bool VisitTemplateTypeParmTypeLoc(TemplateTypeParmTypeLoc tl) {
        if (auto it = params.find(tl.getDecl()); it != params.end())
          token(tl.getNameLoc(), as_type(it->second));
        return true;
      }
      bool TraverseSubstNonTypeTemplateParmExpr(SubstNonTypeTemplateParmExpr* e) {
        std::string value;
        llvm::raw_string_ostream os(value);
        e->getReplacement()->printPretty(os, nullptr, PrintingPolicy(in.ctx_.getLangOpts()));
        token(e->getExprLoc(), "(" + os.str() + ")");
        return true;
      }
      bool VisitVarDecl(VarDecl* v) {
        if (auto it = renamed.find(v); it != renamed.end()) token(v->getLocation(), it->second);
        return true;
      }
      bool VisitDeclRefExpr(DeclRefExpr* e) {
        const ValueDecl* d = e->getDecl();
        if (auto it = params.find(d); it != params.end()) {
          token(e->getLocation(), "(" + it->second + ")");
          return true;
        }
        if (const auto* v = dyn_cast<VarDecl>(d)) {
          if (auto it = renamed.find(v); it != renamed.end()) {
            token(e->getLocation(), it->second);
            return true;
          }
        }
        if (e->getQualifier() != nullptr || e->getDecl()->getIdentifier() == nullptr) return true;
        const DeclContext* home = d->getDeclContext()->getRedeclContext();
        if (!home->isFileContext() || !in.hidden_at_call(d->getNameAsString())) return true;
        const std::string qualified = d->getQualifiedNameAsString();
        if (qualified.find("(anonymous") != std::string::npos)
          refuse("a variable where " + f.getNameAsString() + " is written out hides the name " +
                 d->getNameAsString() + " it uses");
        token(e->getLocation(), "::" + qualified);
        return true;
      }
    } names(*this, text, f, renamed, params);
    names.TraverseStmt(const_cast<CompoundStmt*>(body));
    if (!params.empty()) {
      for (const ParmVarDecl* p : f.parameters()) names.TraverseTypeLoc(p->getTypeSourceInfo()->getTypeLoc());
      names.TraverseTypeLoc(f.getFunctionTypeLoc().getReturnLoc());
    }

    for (const DeclStmt* d : new_here) {
      const unsigned begin = offset(text, d->getBeginLoc(), f), end = offset(text, d->getEndLoc(), f) + 1;
      hoisted_ += directive(text.file, begin) + text.render(begin, end);
    }
    for (const DeclStmt* d : statics.shared)
      text.replace(offset(text, d->getBeginLoc(), f), offset(text, d->getEndLoc(), f) + 1, "");
    return renamed;
  }

  // The function's final `return e;` sets the result; a return before its end is refused.
  void final_return(Text& text, const FunctionDecl& f, const CompoundStmt* body, const std::string& result) {
    struct Returns : RecursiveASTVisitor<Returns> {
      std::vector<const ReturnStmt*> found;
      bool TraverseLambdaExpr(LambdaExpr*) { return true; }
      bool VisitReturnStmt(ReturnStmt* r) {
        found.push_back(r);
        return true;
      }
    } returns;
    returns.TraverseStmt(const_cast<CompoundStmt*>(body));
    for (const ReturnStmt* r : returns.found) {
      if (body->body_empty() || r != body->body_back())
        refuse("the device function " + f.getNameAsString() + " returns before its end");
      const unsigned at = written(text, r->getReturnLoc(), f);
      const Expr* value = r->getRetValue();
      if (value == nullptr) {
        text.replace(at, at + 6, "");
        continue;
      }
      text.replace(at, at + 6, result.empty() ? "(void)(" : result + " = (");
      const unsigned end = token_end(text, value->getEndLoc(), f);
      text.edits[Span{end, end}] = ")";
    }
  }

  ASTContext& ctx_;
  const SourceManager& sm_;
  DeviceCalls calls_;
  int counter_ = 0;
  std::set<const FunctionDecl*> written_out_;
  // For the kernel being rewritten:
  const DeclContext* kernel_context_ = nullptr;
  std::string hoisted_;  // the __shared__ declarations of the functions written out
  std::map<const VarDecl*, std::string> shared_names_;
  std::vector<const FunctionDecl*> stack_;  // the kernel, and the functions being written out in it
  std::vector<std::vector<const FunctionDecl*>>
      instances_;                             // the instantiations of each, for a template's pattern
  std::vector<std::set<std::string>> names_;  // the variables each of them declares
};

}  // namespace

std::string kernel_key(const SourceManager& sm, const FunctionDecl& kernel) {
  const PresumedLoc at = sm.getPresumedLoc(sm.getExpansionLoc(kernel.getLocation()));
  return kernel.getQualifiedNameAsString() + ":" + std::to_string(at.isValid() ? at.getLine() : 0);
}

InlinedCalls inline_barrier_functions(ASTContext& context, const std::vector<const FunctionDecl*>& kernels) {
  InlinedCalls out;
  const SourceManager& sm = context.getSourceManager();
  Inliner inliner(context);
  // The new texts, by file and offset: the main file's and the user headers'.
  std::map<FileID, std::map<unsigned, std::pair<unsigned, std::string>>> bodies;
  auto rewritable = [&](SourceLocation at) {
    if (at.isMacroID() || sm.isInSystemHeader(at)) return false;
    return sm.isWrittenInMainFile(at) || sm.getFileEntryRefForID(sm.getFileID(at)).has_value();
  };
  for (const FunctionDecl* k : kernels) {
    const auto* body = dyn_cast_or_null<CompoundStmt>(k->getBody());
    if (body == nullptr || k->isTemplateInstantiation()) continue;
    const SourceLocation open = body->getLBracLoc(), close = body->getRBracLoc();
    if (!rewritable(open) || !rewritable(close) || sm.getFileID(open) != sm.getFileID(close)) continue;
    try {
      std::string text = inliner.kernel(*k);
      if (text.empty()) continue;
      bodies[sm.getFileID(open)][sm.getFileOffset(open)] = {sm.getFileOffset(close) + 1, std::move(text)};
      out.kernels.push_back(kernel_key(sm, *k));
    } catch (const Refusal& r) { out.refused[kernel_key(sm, *k)] = r.why; }
  }
  if (bodies.empty()) return out;
  // A function of internal linkage that no kernel calls any more is made
  // inline, which the compiler does not warn of when unused.
  for (const FunctionDecl* f : inliner.written_out()) {
    const SourceLocation at = sm.getExpansionLoc(f->getInnerLocStart());
    if (f->isExternallyVisible() || f->isInlineSpecified() || f->isConstexpr() || !rewritable(at)) continue;
    auto& file = bodies[sm.getFileID(at)];
    const unsigned begin = sm.getFileOffset(at);
    if (file.count(begin) == 0) file[begin] = {begin, "inline "};
  }
  for (const auto& [file, edits] : bodies) {
    const llvm::StringRef source = sm.getBufferData(file);
    std::string text;
    unsigned at = 0;
    for (const auto& [begin, body] : edits) {
      text.append(source.substr(at, begin - at));
      text.append(body.second);
      at = body.first;
    }
    text.append(source.substr(at));
    if (file == sm.getMainFileID())
      out.text = std::move(text);
    else
      out.headers.emplace_back(sm.getFileEntryRefForID(file)->getName().str(), std::move(text));
  }
  if (out.text.empty()) out.text = sm.getBufferData(sm.getMainFileID()).str();
  return out;
}

}  // namespace cpudevice::translate
