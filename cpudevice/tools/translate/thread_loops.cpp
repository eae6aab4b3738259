#include "thread_loops.h"

#include "lock_step.h"
#include "shared_fill.h"
#include "signed_indices.h"
#include "runtime_names.h"
#include "uniformity.h"
#include "warp_meetings.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <clang/AST/DeclCXX.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/ParentMapContext.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/AST/StmtCXX.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Lexer.h>

namespace cpudevice::translate {
namespace {

using namespace clang;

// A kernel outside the shape the compiler handles; the message says why.
struct Unsupported {
  std::string why;
};

// A piece of the body: a stretch of statements between barriers, a barrier,
// or a statement around barriers whose condition is the same for every thread.
struct Item {
  // jump: a break or continue (under an if) whose condition is the same for
  // every thread; label: a case of a switch around barriers.
  enum Kind {
    stretch,
    barrier,
    block,
    for_loop,
    while_loop,
    do_loop,
    if_else,
    switch_stmt,
    jump,
    label,
    meeting
  } kind = stretch;
  const Stmt* stmt = nullptr;
  std::vector<const Stmt*> stmts;  // a stretch's statements
  unsigned begin = 0, end = 0;     // a stretch's text in the file
  // Where the stretch is entered: the barrier or loop before it, or the
  // brace or keyword that opens its region. The code the compiler adds at
  // its start carries this line, and what it adds at its end the line of
  // `end`, so that no line of one stretch stands in another's loop.
  unsigned entry = 0;
  int id = -1;
  std::vector<Item> body, other;  // other: the else branch
  bool has_else = false;
  std::string tail;     // a stretch's: what each thread runs at its end (warp_meetings.h)
  int meeting_id = -1;  // a meeting's: its id
  int condition = -1;   // an if's, converted: the id of its condition kept per thread
};
using Region = std::vector<Item>;

constexpr int region_level = -2;  // a use in a loop's or if's own header

// How a variable declared at the top of a stretch is treated.
enum class Treatment {
  local,      // used in its own stretch only
  shared,     // static storage (__shared__ among them): declared once, before the stretch's loop
  uniform,    // a pure value the same for every thread: computed once, before the loop
  recompute,  // a pure value of threadIdx too: declared again in every later stretch
  slot,       // anything else: kept per thread
};

class Compiler {
 public:
  Compiler(ASTContext& context, DeviceCalls& calls, const FunctionDecl& kernel, const std::string& file_name,
           const TextEdits& edits)
      : edits_(edits),
        ctx_(context),
        sm_(context.getSourceManager()),
        calls_(calls),
        kernel_(kernel),
        file_name_(file_name),
        file_(sm_.getFileID(sm_.getExpansionLoc(kernel.getLocation()))),
        source_(sm_.getBufferData(file_)) {}

  ThreadLoops run() {
    ThreadLoops result;
    const auto* body = dyn_cast_or_null<CompoundStmt>(kernel_.getBody());
    if (body == nullptr) return result;
    try {
      if (!survey(body)) return without_barriers(body);
      result.has_barrier = true;
      if (kernel_.isTemplateInstantiation()) throw Unsupported{"it is a template's instantiation"};
      check_in_file(body->getBeginLoc());
      check_in_file(body->getEndLoc());
      const Region top = regions(body);
      find_mutable_uniform();
      mark_tails(top, false);
      classify(top);
      result.body = compiled_body(top, body);
    } catch (const Unsupported& u) {
      result.has_barrier = true;  // survey() throws only for a kernel that waits at a barrier
      result.body.clear();
      result.why_not = u.why;
    }
    return result;
  }

  // A kernel without barriers, as one stretch: its returns leave the
  // thread's call of the stretch, no mask needed. Anything the compiler
  // refuses keeps the body as it is, which runs as before.
  ThreadLoops without_barriers(const CompoundStmt* body) {
    ThreadLoops result;
    if (!plain_why_.empty() || kernel_.isTemplated() || kernel_.isTemplateInstantiation()) return result;
    try {
      check_in_file(body->getBeginLoc());
      check_in_file(body->getEndLoc());
      // A body this compiler wrote already (a translated file included as a
      // header) stays as it is.
      const unsigned open = offset(body->getLBracLoc()), close = offset(body->getRBracLoc());
      if (source_.substr(open, close - open).contains(names::begin_whole_block)) return result;
      // A failed assert ends its thread alone, where thread loops would
      // end the block: such a kernel keeps the loop that calls it.
      std::set<const FunctionDecl*> seen;
      if (may_assert(body, seen)) return result;
      one_stretch_ = true;
      const Region top = regions(body);
      if (top.size() != 1 || top.front().kind != Item::stretch) return result;
      find_mutable_uniform();
      classify(top);
      result.body = compiled_body(top, body);
    } catch (const Unsupported&) { result.body.clear(); }
    return result;
  }

  // The body's regions, with what its data flow says of its values.
  Region regions(const CompoundStmt* body) {
    uniformity_.emplace(ctx_, *body);
    return build(children(body), offset(body->getRBracLoc()), offset(body->getLBracLoc()));
  }

  // The new body of a classified kernel: shared variables filled with the
  // checking mode's pattern where the block first reaches them, indices
  // computed in int where they fit.
  std::string compiled_body(const Region& top, const CompoundStmt* body) {
    for (SharedFill& fill : shared_fills(ctx_, *body))
      if (fill.file == file_) edits_.emplace(fill.offset, TextEdit{fill.offset, std::move(fill.calls)});
    compute_indices_in_int(*body);
    return emit(top, body);
  }

 private:
  // ---- What the body holds ----

  // Whether s, or a function of the program it calls, may fail an assert.
  bool may_assert(const Stmt* s, std::set<const FunctionDecl*>& seen) const {
    if (s == nullptr) return false;
    if (reports_thread_index(s)) return true;
    bool found = false;
    if (const FunctionDecl* f = callee_of(s, found);
        found && f != nullptr && seen.insert(f).second && !sm_.isInSystemHeader(f->getLocation())) {
      const FunctionDecl* definition = nullptr;
      if (f->hasBody(definition) && definition != nullptr && may_assert(definition->getBody(), seen))
        return true;
    }
    for (const Stmt* child : s->children())
      if (may_assert(child, seen)) return true;
    return false;
  }

  // True when the kernel waits at a barrier; throws when it does so in a
  // way the compiler does not handle, or waits for other threads otherwise
  // (warp functions, cooperative groups).
  bool survey(const CompoundStmt* body) {
    struct Finder : RecursiveASTVisitor<Finder> {
      Compiler& c;
      int lambda_depth = 0;
      bool direct = false;
      std::string why;
      explicit Finder(Compiler& compiler) : c(compiler) {}
      bool shouldVisitImplicitCode() const { return true; }
      bool TraverseLambdaExpr(LambdaExpr* e) {
        ++lambda_depth;
        const bool go_on = RecursiveASTVisitor::TraverseLambdaExpr(e);
        --lambda_depth;
        return go_on;
      }
      bool VisitStmt(Stmt* s) {
        if (isa<GotoStmt, IndirectGotoStmt, LabelStmt>(s)) note("it uses goto");
        if (const VarDecl* v = lock_step_array(c.ctx_, s))
          waits_for("it reads and writes the volatile " + v->getNameAsString() +
                    " in one statement, whose lanes meet in lock-step");
        bool found = false;
        const FunctionDecl* f = callee_of(s, found);
        if (!found) return true;
        if (f == nullptr && isa<CallExpr>(s)) {
          // A template's call its parameters leave unresolved: as each
          // instantiation resolves it.
          if (plain_in_every_instance(c.calls_, cast<CallExpr>(s))) return true;
          f = meeting_callee(cast<CallExpr>(s));
        }
        if (f != nullptr && is_barrier(f)) {
          if (lambda_depth > 0) note("a barrier is inside a lambda");
          direct = true;
        } else if (f == nullptr) {
          note("it calls a function through a pointer");
        } else if (is_loop_meeting(f)) {
          if (lambda_depth > 0) waits_for("it calls " + f->getNameAsString() + " inside a lambda");
          direct = true;
        } else if (waits_for_threads(f)) {
          waits_for("it calls " + f->getQualifiedNameAsString() + ", which waits for other threads");
        } else if (c.calls_.may_wait_for_threads(f)) {
          waits_for("the device function " + f->getNameAsString() + " waits for other threads");
        } else if (c.calls_.may_wait_at_barrier(f)) {
          note("a barrier is inside the device function " + f->getNameAsString());
          barrier_elsewhere = true;
        }
        return true;
      }
      void note(const std::string& w) {
        if (why.empty()) why = w;
      }
      // Waiting for other threads as thread loops do not comes first.
      void waits_for(const std::string& w) {
        if (waits.empty()) waits = w;
      }
      bool barrier_elsewhere = false;
      std::string waits;
    } finder(*this);
    finder.TraverseStmt(const_cast<CompoundStmt*>(body));
    plain_why_ = finder.why;
    if (!finder.waits.empty()) throw Unsupported{finder.waits};
    if (!finder.direct && !finder.barrier_elsewhere) return false;
    if (!finder.why.empty()) {
      // A call through a pointer matters only once the kernel waits at a barrier.
      throw Unsupported{finder.why};
    }
    return true;
  }

  static std::vector<const Stmt*> children(const CompoundStmt* c) {
    return std::vector<const Stmt*>(c->body_begin(), c->body_end());
  }

  bool is_barrier_call(const Stmt* s) const {
    // this_thread_block().sync() materializes its block.
    if (const auto* e = dyn_cast_or_null<ExprWithCleanups>(s)) s = e->getSubExpr();
    const auto* call = dyn_cast<CallExpr>(s);
    return call != nullptr && is_barrier(call->getDirectCallee());
  }

  bool contains_barrier(const Stmt* s) const {
    if (s == nullptr) return false;
    if (isa<LambdaExpr>(s)) return false;
    if (is_barrier_call(s)) return true;
    for (const Stmt* child : s->children())
      if (contains_barrier(child)) return true;
    return false;
  }

  // ---- Locations ----

  // Statements may start or end in a macro's expansion (__shared__ is
  // one); barriers and the statements around them may not, as a macro
  // could hold more than one statement.
  void check_in_file(SourceLocation loc) const {
    if (sm_.getFileID(sm_.getExpansionLoc(loc)) != file_)
      throw Unsupported{"part of its body comes from another file"};
  }
  void check_written(SourceLocation loc) const {
    if (loc.isMacroID()) throw Unsupported{"a barrier, or a statement around one, comes from a macro"};
  }
  unsigned offset(SourceLocation loc) const {
    check_in_file(loc);
    return sm_.getFileOffset(sm_.getExpansionLoc(loc));
  }
  // The line (and file) an offset stands for, as #line directives say: those
  // of the device functions written out in the kernel (barrier_inlining.h).
  PresumedLoc presumed(unsigned at) const { return sm_.getPresumedLoc(sm_.getComposedLoc(file_, at)); }
  unsigned line(unsigned at) const {
    const PresumedLoc p = presumed(at);
    return p.isValid() ? p.getLine() : sm_.getLineNumber(file_, at);
  }
  // Just past a statement, its semicolon included.
  unsigned end_of(const Stmt* s) const {
    if (const auto* c = dyn_cast<CompoundStmt>(s)) return offset(c->getRBracLoc()) + 1;
    const SourceLocation after =
        Lexer::findLocationAfterToken(s->getEndLoc(), tok::semi, sm_, ctx_.getLangOpts(), false);
    if (after.isValid()) return offset(after);
    return offset(Lexer::getLocForEndOfToken(s->getEndLoc(), 0, sm_, ctx_.getLangOpts()));
  }
  std::string line_directive(unsigned at) const {
    std::string name;
    const PresumedLoc p = presumed(at);
    for (char c : p.isValid() ? std::string(p.getFilename()) : file_name_) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    return "\n#line " + std::to_string(line(at)) + " \"" + name + "\"\n";
  }
  // Text of several lines, every line of it numbered as the line of `at`.
  std::string on_line(unsigned at, const std::string& text) const {
    const std::string directive = line_directive(at);
    std::string out = directive;
    for (char c : text) {
      if (c == '\n') {
        out += directive;
        continue;
      }
      out += c;
    }
    return out;
  }

  // ---- The shape: stretches between barriers ----

  Region build(const std::vector<const Stmt*>& stmts, unsigned end, unsigned entry) {
    const bool labels = switch_body_;  // a switch's own block: its cases split it
    switch_body_ = false;
    Region out;
    std::vector<const Stmt*> pending;
    std::string tail;                    // what the threads run at the end of the pending stretch
    std::vector<const Stmt*> tail_uses;  // what the tail reads
    auto flush = [&](unsigned until) {
      if (pending.empty() && tail.empty()) return;
      Item s;
      s.kind = Item::stretch;
      s.stmts = pending;
      s.begin = pending.empty() ? until : offset(pending.front()->getBeginLoc());
      s.end = until;
      s.entry = entry;
      s.id = stretch_count_++;
      for (const Stmt* st : pending) collect_uses(st, s.id);
      note_statements(pending);
      if (!breakables_.empty() && breakables_.back()) breaks_from_switch_.insert(s.id);
      for (const Stmt* u : tail_uses) collect_uses(u, s.id);
      s.tail = std::move(tail);
      tail.clear();
      tail_uses.clear();
      out.push_back(std::move(s));
      pending.clear();
    };
    for (const Stmt* s : stmts) {
      for (const SwitchCase* c = dyn_cast<SwitchCase>(s); labels && c != nullptr;
           c = dyn_cast<SwitchCase>(s)) {
        flush(offset(c->getBeginLoc()));
        check_written(c->getBeginLoc());
        Item label;
        label.kind = Item::label;
        label.stmt = c;
        out.push_back(std::move(label));
        entry = offset(c->getColonLoc());
        s = c->getSubStmt();
      }
      if (!contains_barrier(s) && uniform_jump(s) != nullptr) {
        flush(offset(s->getBeginLoc()));
        check_written(s->getBeginLoc());
        Item jump;
        jump.kind = Item::jump;
        jump.stmt = s;
        for (const Expr* condition : jump_conditions(s)) collect_uses(condition, region_level);
        out.push_back(std::move(jump));
        entry = end_of(s) - 1;
        continue;
      }
      if (!contains_barrier(s) && contains_meeting(s)) {
        // A warp function's call: its operands are brought at the end of the
        // stretch before, the statement starts the next one.
        const MeetingStatement m = meeting_statement(ctx_, s);
        if (!m.why.empty()) throw Unsupported{m.why};
        if (m.call != nullptr) {
          check_written(s->getBeginLoc());
          // Each call's operands brought in turn; the meetings held one
          // after the other; the statement reads every result.
          std::vector<const CallExpr*> meeting_calls{m.call};
          meeting_calls.insert(meeting_calls.end(), m.more.begin(), m.more.end());
          std::vector<int> ids;
          for (const CallExpr* c : meeting_calls) {
            const int id = meeting_count_++;
            ids.push_back(id);
            const unsigned call_begin = offset(c->getBeginLoc());
            const unsigned call_end =
                offset(Lexer::getLocForEndOfToken(c->getEndLoc(), 0, sm_, ctx_.getLangOpts()));
            const std::string call(source_.substr(call_begin, call_end - call_begin));
            tail += bring_text(ctx_, id, *c, call, "__cpudevice_t");
            meeting_ops_[id] = meeting_op(*c, id);
            tail_uses.push_back(c);
            if (calls_index_reader(calls_, c)) sets_thread_index_.insert(stretch_count_);
            edits_[call_begin] = {call_end, take_text(ctx_, id, *c, call, "__cpudevice_t")};
          }
          flush(offset(s->getBeginLoc()));
          for (const int id : ids) {
            Item hold;
            hold.kind = Item::meeting;
            hold.stmt = s;
            hold.meeting_id = id;
            out.push_back(std::move(hold));
          }
          entry = offset(s->getBeginLoc());
          pending.push_back(s);
          continue;
        }
        const auto* i = dyn_cast<IfStmt>(s);
        if (const std::optional<Pure> same = i != nullptr ? pure(i->getCond()) : std::nullopt;
            i != nullptr && (!same || *same != Pure::uniform)) {
          // A condition that may differ between threads, kept per thread at
          // the end of the stretch before; one the same for every thread
          // (parameters, blockIdx...) stays once around its stretches.
          check_written(i->getIfLoc());
          if (i->getInit() != nullptr || i->getConditionVariable() != nullptr || i->isConsteval())
            throw Unsupported{"an if around a warp function declares in its condition"};
          const int id = condition_count_++;
          tail = " " + condition_name(id) + "[__cpudevice_t] = static_cast<bool>(" +
                 text(offset(i->getLParenLoc()) + 1, offset(i->getRParenLoc())) + ");";
          tail_uses = {i->getCond()};
          if (calls_index_reader(calls_, i->getCond())) sets_thread_index_.insert(stretch_count_);
          flush(offset(s->getBeginLoc()));
          out.push_back(converted_if(i, id));
          entry = end_of(s) - 1;
          continue;
        }
        if (isa<SwitchStmt>(s)) throw Unsupported{"a warp function is inside a switch"};
      }
      if (!contains_barrier(s) && !contains_meeting(s)) {
        pending.push_back(s);
        continue;
      }
      flush(offset(s->getBeginLoc()));
      out.push_back(control(s));
      entry = end_of(s) - 1;  // the barrier's semicolon, or the loop's closing brace
    }
    flush(end);
    return out;
  }

  // A body of a loop or if: a block, or one statement.
  // opener: the keyword that introduces it.
  Region build_body(const Stmt* s, SourceLocation opener) {
    if (const auto* c = dyn_cast<CompoundStmt>(s))
      return build(children(c), offset(c->getRBracLoc()), offset(c->getLBracLoc()));
    return build({s}, end_of(s), offset(opener));
  }

  // A loop under a loop #pragma (unroll and the like): the loop itself.
  // One around barriers becomes loops of its own, and its pragma, from
  // which the statement begins, is left out with the rest of its text.
  static const Stmt* without_loop_hints(const Stmt* s) {
    const auto* a = dyn_cast<AttributedStmt>(s);
    if (a == nullptr || !isa<ForStmt, WhileStmt, DoStmt>(a->getSubStmt())) return s;
    for (const Attr* attr : a->getAttrs())
      if (!isa<LoopHintAttr>(attr)) return s;
    return a->getSubStmt();
  }

  Item control(const Stmt* s) {
    s = without_loop_hints(s);
    Item item;
    item.kind = Item::barrier;
    item.stmt = s;
    check_written(s->getBeginLoc());
    if (is_barrier_call(s)) return item;
    if (const auto* c = dyn_cast<CompoundStmt>(s)) {
      item.kind = Item::block;
      item.body = build(children(c), offset(c->getRBracLoc()), offset(c->getLBracLoc()));
    } else if (const auto* f = dyn_cast<ForStmt>(s)) {
      item.kind = Item::for_loop;
      if (f->getConditionVariable() != nullptr)
        throw Unsupported{"a loop around a barrier declares in its condition"};
      if (f->getInit() != nullptr && !isa<Expr>(f->getInit())) {  // an expression is checked in classify
        const auto* d = dyn_cast<DeclStmt>(f->getInit());
        if (d == nullptr) throw Unsupported{"a loop around a barrier starts with an expression"};
        for (const Decl* decl : d->decls()) {
          const auto* v = dyn_cast<VarDecl>(decl);
          if (v == nullptr) throw Unsupported{"a loop around a barrier declares a type"};
          loop_counters_.insert(v);
        }
      }
      if (f->getInit() != nullptr) collect_uses(f->getInit(), region_level);
      if (f->getCond() != nullptr) collect_uses(f->getCond(), region_level);
      if (f->getInc() != nullptr) collect_uses(f->getInc(), region_level);
      item.body = loop_body(f->getBody(), f->getForLoc());
    } else if (const auto* w = dyn_cast<WhileStmt>(s)) {
      item.kind = Item::while_loop;
      if (w->getConditionVariable() != nullptr)
        throw Unsupported{"a loop around a barrier declares in its condition"};
      collect_uses(w->getCond(), region_level);
      item.body = loop_body(w->getBody(), w->getWhileLoc());
    } else if (const auto* d = dyn_cast<DoStmt>(s)) {
      item.kind = Item::do_loop;
      collect_uses(d->getCond(), region_level);
      item.body = loop_body(d->getBody(), d->getDoLoc());
    } else if (const auto* i = dyn_cast<IfStmt>(s)) {
      item.kind = Item::if_else;
      if (i->getInit() != nullptr || i->getConditionVariable() != nullptr || i->isConsteval())
        throw Unsupported{"an if around a barrier declares in its condition"};
      collect_uses(i->getCond(), region_level);
      item.body = build_body(i->getThen(), i->getIfLoc());
      if (i->getElse() != nullptr) {
        item.has_else = true;
        item.other = build_body(i->getElse(), i->getElseLoc());
      }
    } else if (const auto* sw = dyn_cast<SwitchStmt>(s)) {
      item.kind = Item::switch_stmt;
      switch_around_barrier(*sw, item);
    } else {
      throw Unsupported{std::string("a barrier is inside a ") + s->getStmtClassName()};
    }
    return item;
  }

  Region loop_body(const Stmt* s, SourceLocation opener) {
    ++region_loops_;
    breakables_.push_back(false);
    Region body = build_body(s, opener);
    breakables_.pop_back();
    --region_loops_;
    return body;
  }

  // A switch whose cases all stand in its own block: each case's label
  // stays once among the loops of its stretches.
  void switch_around_barrier(const SwitchStmt& sw, Item& item) {
    if (sw.getInit() != nullptr || sw.getConditionVariable() != nullptr)
      throw Unsupported{"a switch around a barrier declares in its condition"};
    const auto* c = dyn_cast<CompoundStmt>(sw.getBody());
    if (c == nullptr) throw Unsupported{"a switch around a barrier has no block"};
    std::set<const Stmt*> direct;
    for (const Stmt* child : c->body())
      for (const auto* label = dyn_cast<SwitchCase>(child); label != nullptr;
           label = dyn_cast<SwitchCase>(label->getSubStmt()))
        direct.insert(label);
    for (const SwitchCase* label = sw.getSwitchCaseList(); label != nullptr;
         label = label->getNextSwitchCase())
      if (direct.count(label) == 0)
        throw Unsupported{"a case of a switch around a barrier is inside a block"};
    collect_uses(sw.getCond(), region_level);
    ++region_switches_;
    breakables_.push_back(true);
    switch_body_ = true;
    item.body = build(children(c), offset(c->getRBracLoc()), offset(c->getLBracLoc()));
    breakables_.pop_back();
    --region_switches_;
  }

  // A break or continue that leaves the stretch for the loop or switch
  // around it, as a statement of its own or under ifs (without else, one
  // inside the other) whose conditions are the same for every thread: the
  // jump.
  const Stmt* uniform_jump(const Stmt* s) const {
    const Stmt* jump = s;
    while (const auto* i = dyn_cast<IfStmt>(jump)) {
      if (i->getInit() != nullptr || i->getConditionVariable() != nullptr || i->getElse() != nullptr ||
          i->isConsteval() || !uniformity_->uniform(i->getCond()))
        return nullptr;
      jump = i->getThen();
      if (const auto* c = dyn_cast<CompoundStmt>(jump)) {
        if (c->size() != 1) return nullptr;
        jump = c->body_front();
      }
    }
    if (isa<BreakStmt>(jump) && region_loops_ + region_switches_ > 0) return jump;
    if (isa<ContinueStmt>(jump) && region_loops_ > 0) return jump;
    return nullptr;
  }

  // The conditions of the ifs a uniform jump is under, outermost first.
  static std::vector<const Expr*> jump_conditions(const Stmt* s) {
    std::vector<const Expr*> out;
    while (const auto* i = dyn_cast<IfStmt>(s)) {
      out.push_back(i->getCond());
      s = i->getThen();
      if (const auto* c = dyn_cast<CompoundStmt>(s); c != nullptr && c->size() == 1) s = c->body_front();
    }
    return out;
  }

  // A stretch's statements that are whole assignments of a local, and its
  // declarations: which uniform locals can be kept once for the block.
  void note_statements(const std::vector<const Stmt*>& stmts) {
    for (const Stmt* s : stmts) {
      if (const auto* d = dyn_cast<DeclStmt>(s))
        for (const Decl* decl : d->decls())
          if (const auto* v = dyn_cast<VarDecl>(decl)) declared_in_stretch_.insert(v);
      if (const VarDecl* v = assigned_local(s)) {
        assignment_statements_[s] = v;
        ++whole_assignments_[v];
      }
    }
  }

  // The local a whole statement assigns, alone or under ifs (without else,
  // one inside the other: a local kept once for the block is assigned only
  // under conditions the same for every thread).
  const VarDecl* assigned_local(const Stmt* s) const {
    while (const auto* i = dyn_cast_or_null<IfStmt>(s)) {
      if (i->getInit() != nullptr || i->getConditionVariable() != nullptr || i->getElse() != nullptr ||
          i->isConsteval() || i->getCond()->HasSideEffects(ctx_))
        return nullptr;
      s = i->getThen();
      if (const auto* c = dyn_cast<CompoundStmt>(s)) s = c->size() == 1 ? c->body_front() : nullptr;
    }
    const auto* e = dyn_cast_or_null<Expr>(s);
    if (e == nullptr) return nullptr;
    e = e->IgnoreParens();
    const Expr* target = nullptr;
    if (const auto* b = dyn_cast<BinaryOperator>(e); b != nullptr && b->isAssignmentOp())
      target = b->getLHS();
    if (const auto* u = dyn_cast<UnaryOperator>(e); u != nullptr && u->isIncrementDecrementOp())
      target = u->getSubExpr();
    const auto* d = target != nullptr ? dyn_cast<DeclRefExpr>(target->IgnoreParens()) : nullptr;
    return d != nullptr ? dyn_cast<VarDecl>(d->getDecl()) : nullptr;
  }

  // The uniform locals kept once for the block: declared at the top of a
  // stretch (or by a loop around barriers), and changed only by whole
  // statements of stretches (and loops' headers), which run once per pass.
  void find_mutable_uniform() {
    for (const auto& [v, where] : uses_) {
      if (!uniformity_->uniform_local(v) || !uniformity_->assigned(v)) continue;
      if (declared_in_stretch_.count(v) == 0 && loop_counters_.count(v) == 0) continue;
      auto writes = stretch_writes_.find(v);
      auto whole = whole_assignments_.find(v);
      if ((writes == stretch_writes_.end() ? 0 : writes->second) !=
          (whole == whole_assignments_.end() ? 0 : whole->second))
        continue;
      mutable_uniform_.insert(v);
    }
  }

  static bool loads_or_calls(const Stmt* s) {
    if (s == nullptr) return false;
    if (isa<ArraySubscriptExpr, CallExpr>(s)) return true;
    if (const auto* u = dyn_cast<UnaryOperator>(s); u != nullptr && u->getOpcode() == UO_Deref) return true;
    for (const Stmt* child : s->children())
      if (loads_or_calls(child)) return true;
    return false;
  }

  bool reads_mutable_uniform(const Stmt* s) const {
    if (s == nullptr) return false;
    if (const auto* d = dyn_cast<DeclRefExpr>(s))
      if (const auto* v = dyn_cast<VarDecl>(d->getDecl()); v != nullptr && mutable_uniform_.count(v) != 0)
        return true;
    for (const Stmt* child : s->children())
      if (reads_mutable_uniform(child)) return true;
    return false;
  }

  // The stretches after which a loop's body ends: a continue there skips
  // only the rest of the stretch for its thread.
  void mark_tails(const Region& region, bool tail) {
    for (std::size_t k = 0; k < region.size(); ++k) {
      const Item& item = region[k];
      const bool last = tail && k + 1 == region.size();
      switch (item.kind) {
        case Item::stretch:
          if (last) tail_stretches_.insert(item.id);
          break;
        case Item::block: mark_tails(item.body, last); break;
        case Item::if_else:
          mark_tails(item.body, last);
          mark_tails(item.other, last);
          break;
        case Item::for_loop:
        case Item::while_loop:
        case Item::do_loop: mark_tails(item.body, true); break;
        case Item::switch_stmt: mark_tails(item.body, false); break;
        case Item::barrier:
        case Item::jump:
        case Item::label:
        case Item::meeting: break;
      }
    }
  }

  // An if around warp functions but no barrier, whose condition may differ
  // between threads: each stretch inside it is guarded by its condition.
  Item converted_if(const IfStmt* i, int id) {
    Item item;
    item.kind = Item::if_else;
    item.stmt = i;
    item.condition = id;
    if (contains_block_vote(i))
      throw Unsupported{"a barrier is under a condition that may differ between threads"};
    item.body = build_body(i->getThen(), i->getIfLoc());
    if (i->getElse() != nullptr) {
      if (contains_meeting(i->getThen()) && contains_meeting(i->getElse()))
        throw Unsupported{
            "warp functions are on both sides of an if whose condition may differ between threads"};
      item.has_else = true;
      item.other = build_body(i->getElse(), i->getElseLoc());
    }
    return item;
  }

  // ---- Uses and writes of variables ----

  // Whether this reference only reads the variable's value.
  bool read_only(const Expr* e) {
    const Stmt* cur = e;
    while (true) {
      const auto parents = ctx_.getParents(*cur);
      if (parents.size() != 1) return false;
      const Stmt* p = parents[0].get<Stmt>();
      if (const auto* expr = dyn_cast<Expr>(cur); expr != nullptr && expr->isTypeDependent())
        if (const std::optional<bool> read = dependent_use_reads(expr, parents[0])) return *read;
      if (p == nullptr) return false;
      // An argument of a template's unresolved call of a warp function,
      // which takes it by value.
      if (const auto* call = dyn_cast<CallExpr>(p); call != nullptr && call->getDirectCallee() == nullptr)
        if (const FunctionDecl* f = meeting_callee(call))
          for (unsigned i = 0; i < call->getNumArgs() && i < f->getNumParams(); ++i)
            if (call->getArg(i) == cur) return !f->getParamDecl(i)->getType()->isReferenceType();
      if (const auto* cast = dyn_cast<ImplicitCastExpr>(p)) {
        if (cast->getCastKind() == CK_LValueToRValue) return true;
        if (cast->getCastKind() == CK_NoOp || cast->getCastKind() == CK_ArrayToPointerDecay) {
          cur = p;
          continue;
        }
        return false;
      }
      if (isa<ParenExpr>(p)) {
        cur = p;
        continue;
      }
      if (const auto* m = dyn_cast<MemberExpr>(p)) {
        if (m->isArrow() || m->getBase() != cur) return false;
        cur = p;
        continue;
      }
      if (const auto* a = dyn_cast<ArraySubscriptExpr>(p)) {
        if (a->getBase() != cur) return true;  // the index, read
        cur = p;
        continue;
      }
      if (const auto* c = dyn_cast<CXXConstructExpr>(p)) {
        const CXXConstructorDecl* ctor = c->getConstructor();
        return ctor->isCopyOrMoveConstructor() && ctor->isTrivial();
      }
      if (isa<UnaryExprOrTypeTraitExpr>(p)) return true;
      return false;
    }
  }

  // In a template, an expression of a type that depends on its parameters
  // has no implicit conversions to tell that it is read: these uses only
  // read it (true), these may write it (false); otherwise nothing is known.
  static std::optional<bool> dependent_use_reads(const Expr* cur, const DynTypedNode& parent) {
    if (const auto* v = parent.get<VarDecl>()) return !v->getType()->isReferenceType();  // copied
    const Stmt* p = parent.get<Stmt>();
    if (p == nullptr) return false;
    const bool pointer = cur->getType()->isPointerType();
    if (const auto* a = dyn_cast<ArraySubscriptExpr>(p))
      return a->getBase() == cur && pointer ? std::optional(true) : std::nullopt;
    if (const auto* b = dyn_cast<BinaryOperator>(p)) return !b->isAssignmentOp() || b->getRHS() == cur;
    if (const auto* u = dyn_cast<UnaryOperator>(p)) {
      if (u->isIncrementDecrementOp() || u->getOpcode() == UO_AddrOf) return false;
      if (u->getOpcode() == UO_Deref && pointer) return true;
      return u->getOpcode() == UO_Deref ? std::nullopt : std::optional(true);
    }
    if (const auto* c = dyn_cast<ConditionalOperator>(p))
      return c->getCond() == cur ? std::optional(true) : std::nullopt;
    if (const auto* m = dyn_cast<CXXDependentScopeMemberExpr>(p))
      return m->isArrow() && pointer ? std::optional(true) : std::nullopt;
    if (const auto* o = dyn_cast<CXXOperatorCallExpr>(p)) {
      switch (o->getOperator()) {
        case OO_Plus:
        case OO_Minus:
        case OO_Star:
        case OO_Slash:
        case OO_Percent:
        case OO_Caret:
        case OO_Amp:
        case OO_Pipe:
        case OO_Tilde:
        case OO_Exclaim:
        case OO_Less:
        case OO_Greater:
        case OO_LessEqual:
        case OO_GreaterEqual:
        case OO_EqualEqual:
        case OO_ExclaimEqual:
        case OO_AmpAmp:
        case OO_PipePipe:
        case OO_LessLess:
        case OO_GreaterGreater: return true;
        default: return false;
      }
    }
    if (isa<CallExpr, CXXUnresolvedConstructExpr, ParenListExpr, InitListExpr>(p))
      return false;  // may bind a reference
    return std::nullopt;
  }

  void collect_uses(const Stmt* s, int where) {
    struct Uses : RecursiveASTVisitor<Uses> {
      Compiler& c;
      int where;
      Uses(Compiler& compiler, int w) : c(compiler), where(w) {}
      bool shouldVisitLambdaBody() const { return true; }
      bool VisitDeclRefExpr(DeclRefExpr* e) {
        const auto* v = dyn_cast<VarDecl>(e->getDecl());
        if (v == nullptr) return true;
        if (is_thread_index(v) && e->getQualifier() != nullptr) c.qualified_thread_index_.insert(where);
        if (!v->isLocalVarDeclOrParm()) return true;
        c.uses_[v].insert(where);
        if (!c.read_only(e)) {
          if (isa<ParmVarDecl>(v)) throw Unsupported{"its parameter " + v->getNameAsString() + " changes"};
          if (where != region_level) {
            c.written_.insert(v);
            ++c.stretch_writes_[v];
          }
        }
        return true;
      }
    } uses(*this, where);
    uses.TraverseStmt(const_cast<Stmt*>(s));
  }

  // ---- Which values are pure, which are the same for every thread ----

  enum class Pure { uniform, thread };

  std::optional<Pure> pure(const Expr* e) const {
    if (e == nullptr) return std::nullopt;
    e = e->IgnoreParens();
    if (isa<IntegerLiteral, FloatingLiteral, CharacterLiteral, CXXBoolLiteralExpr, CXXNullPtrLiteralExpr,
            UnaryExprOrTypeTraitExpr, ImplicitValueInitExpr>(e))
      return Pure::uniform;
    if (const auto* d = dyn_cast<DeclRefExpr>(e)) return pure_name(d->getDecl());
    if (const auto* u = dyn_cast<UnaryOperator>(e)) {
      if (u->getOpcode() == UO_Deref && uniformity_->unwritten_memory(u->getSubExpr()))
        return pure(u->getSubExpr());
      if (u->isIncrementDecrementOp() || u->getOpcode() == UO_AddrOf || u->getOpcode() == UO_Deref)
        return std::nullopt;
      return pure(u->getSubExpr());
    }
    if (const auto* b = dyn_cast<BinaryOperator>(e)) {
      if (b->isAssignmentOp()) return std::nullopt;
      return both(pure(b->getLHS()), pure(b->getRHS()));
    }
    if (const auto* c = dyn_cast<ConditionalOperator>(e))
      return both(pure(c->getCond()), both(pure(c->getTrueExpr()), pure(c->getFalseExpr())));
    if (const auto* c = dyn_cast<CastExpr>(e)) {
      // A shared array's address is the block's: a pointer to it, say an
      // argument of a device function written out, is kept once, not per thread.
      if (const auto* r = dyn_cast<DeclRefExpr>(c->getSubExpr()->IgnoreParens());
          r != nullptr && c->getCastKind() == CK_ArrayToPointerDecay) {
        const auto* v = dyn_cast<VarDecl>(r->getDecl());
        if (v != nullptr && v->hasAttr<CUDASharedAttr>() && !v->getType()->isReferenceType())
          return Pure::uniform;
      }
      return pure(c->getSubExpr());
    }
    if (const auto* m = dyn_cast<MemberExpr>(e)) {
      if (m->isArrow()) return std::nullopt;
      return pure(m->getBase());
    }
    if (const auto* c = dyn_cast<CXXConstructExpr>(e)) {
      if (c->getNumArgs() == 1 && c->getConstructor()->isCopyOrMoveConstructor() &&
          c->getConstructor()->isTrivial())
        return pure(c->getArg(0));
      return std::nullopt;
    }
    if (const auto* m = dyn_cast<MaterializeTemporaryExpr>(e)) return pure(m->getSubExpr());
    if (const auto* w = dyn_cast<ExprWithCleanups>(e)) return pure(w->getSubExpr());
    if (const auto* l = dyn_cast<InitListExpr>(e)) {
      std::optional<Pure> all = Pure::uniform;
      for (const Expr* x : l->inits()) all = both(all, pure(x));
      return all;
    }
    // Loads of memory the kernel does not write, and the known pure functions.
    if (const auto* a = dyn_cast<ArraySubscriptExpr>(e)) {
      if (!uniformity_->unwritten_memory(a->getBase())) return std::nullopt;
      return both(pure(a->getBase()), pure(a->getIdx()));
    }
    if (const auto* call = dyn_cast<CallExpr>(e)) {
      if (isa<CXXOperatorCallExpr, CXXMemberCallExpr>(call) ||
          !is_pure_function(sm_, call->getDirectCallee()))
        return std::nullopt;
      std::optional<Pure> all = Pure::uniform;
      for (const Expr* x : call->arguments()) all = both(all, pure(x));
      return all;
    }
    return std::nullopt;
  }

  static std::optional<Pure> both(std::optional<Pure> a, std::optional<Pure> b) {
    if (!a || !b) return std::nullopt;
    return (*a == Pure::thread || *b == Pure::thread) ? Pure::thread : Pure::uniform;
  }

  std::optional<Pure> pure_name(const ValueDecl* d) const {
    if (is_thread_index(d)) return Pure::thread;
    if (is_block_constant(d) || isa<EnumConstantDecl, NonTypeTemplateParmDecl>(d)) return Pure::uniform;
    const auto* v = dyn_cast<VarDecl>(d);
    if (v == nullptr) return std::nullopt;
    if (isa<ParmVarDecl>(v)) return Pure::uniform;  // a parameter that changed has been refused
    if (!v->isLocalVarDecl()) {
      if (v->isUsableInConstantExpressions(ctx_)) return Pure::uniform;
      return std::nullopt;
    }
    if (loop_counters_.count(v) != 0 || mutable_uniform_.count(v) != 0) return Pure::uniform;
    if (auto it = treatment_.find(v); it != treatment_.end()) {
      if (it->second == Treatment::uniform) return Pure::uniform;
      if (it->second == Treatment::recompute) return Pure::thread;
    }
    if (v->isUsableInConstantExpressions(ctx_)) return Pure::uniform;
    return std::nullopt;
  }

  // A loop's or an if's header: pure and the same for every thread; a loop's
  // step may change its own counters.
  void check_uniform(const Expr* e, bool step) const {
    if (e == nullptr) return;
    if (!step) {
      const std::optional<Pure> p = pure(e);
      if (!p || *p != Pure::uniform)
        throw Unsupported{"a barrier is under a condition that may differ between threads"};
      return;
    }
    const Expr* x = e->IgnoreParenImpCasts();
    auto counter = [&](const Expr* target) {
      const auto* d = dyn_cast<DeclRefExpr>(target->IgnoreParenImpCasts());
      const auto* v = d != nullptr ? dyn_cast<VarDecl>(d->getDecl()) : nullptr;
      if (v == nullptr || (loop_counters_.count(v) == 0 && mutable_uniform_.count(v) == 0))
        throw Unsupported{"the step of a loop around a barrier changes more than its counter"};
    };
    if (const auto* u = dyn_cast<UnaryOperator>(x); u != nullptr && u->isIncrementDecrementOp()) {
      counter(u->getSubExpr());
      return;
    }
    if (const auto* b = dyn_cast<BinaryOperator>(x)) {
      if (b->isAssignmentOp()) {
        counter(b->getLHS());
        check_uniform(b->getRHS(), false);
        return;
      }
      if (b->getOpcode() == BO_Comma) {
        check_uniform(b->getLHS(), true);
        check_uniform(b->getRHS(), true);
        return;
      }
    }
    check_uniform(e, false);
  }

  // ---- Classification, in the order of the source ----

  void classify(const Region& region) {
    for (const Item& item : region) {
      switch (item.kind) {
        case Item::stretch:
          for (bool leading = true; const Stmt* s : item.stmts)
            leading = classify_statement(s, item.id, leading);
          check_stretch(item);
          break;
        case Item::barrier: break;
        case Item::block: classify(item.body); break;
        case Item::for_loop: {
          const auto* f = cast<ForStmt>(item.stmt);
          if (const auto* init = dyn_cast_or_null<Expr>(f->getInit())) {
            check_uniform(init, true);
          } else if (f->getInit() != nullptr)
            for (const Decl* d : cast<DeclStmt>(f->getInit())->decls()) {
              const auto* v = cast<VarDecl>(d);
              if (written_.count(v) != 0 && mutable_uniform_.count(v) == 0)
                throw Unsupported{"the counter " + v->getNameAsString() + " changes between barriers"};
              if (v->getInit() != nullptr) {
                const std::optional<Pure> p = pure(v->getInit());
                if (!p || *p != Pure::uniform)
                  throw Unsupported{"a loop around a barrier starts differently in each thread"};
              }
            }
          check_uniform(f->getCond(), false);
          check_uniform(f->getInc(), true);
          classify(item.body);
          break;
        }
        case Item::while_loop:
          check_uniform(cast<WhileStmt>(item.stmt)->getCond(), false);
          classify(item.body);
          break;
        case Item::do_loop:
          check_uniform(cast<DoStmt>(item.stmt)->getCond(), false);
          classify(item.body);
          break;
        case Item::if_else:
          if (item.condition < 0) check_uniform(cast<IfStmt>(item.stmt)->getCond(), false);
          classify(item.body);
          classify(item.other);
          break;
        case Item::switch_stmt:
          check_uniform(cast<SwitchStmt>(item.stmt)->getCond(), false);
          classify(item.body);
          break;
        case Item::jump:
          for (const Expr* condition : jump_conditions(item.stmt)) {
            const std::optional<Pure> p = pure(condition);
            if (!p || *p != Pure::uniform)
              throw Unsupported{isa<BreakStmt>(uniform_jump(item.stmt))
                                    ? "a break leaves a stretch between barriers"
                                    : "a continue leaves a stretch between barriers"};
          }
          break;
        case Item::label: break;
        case Item::meeting: break;
      }
    }
  }

  bool live_across(const VarDecl* v, int stretch) const {
    auto it = uses_.find(v);
    if (it == uses_.end()) return false;
    for (int where : it->second)
      if (where != stretch) return true;
    return false;
  }

  // Returns whether the statements up to this one all run before the
  // stretch's loop (`leading`: those before it do).
  bool classify_statement(const Stmt* s, int stretch, bool leading) {
    const auto* d = dyn_cast<DeclStmt>(s);
    if (d == nullptr) return leading && hoisted_assignment(s) != nullptr;
    std::vector<const VarDecl*> vars;
    for (const Decl* decl : d->decls()) {
      const auto* v = dyn_cast<VarDecl>(decl);
      if (v == nullptr) throw Unsupported{"it declares a type between barriers"};
      vars.push_back(v);
    }
    int statics = 0;
    bool all_pure = true, all_uniform = true, any_live = false;
    for (const VarDecl* v : vars) {
      if (v->isStaticLocal() || v->hasAttr<CUDASharedAttr>()) ++statics;
      const bool kept_once = mutable_uniform_.count(v) != 0;
      const std::optional<Pure> p =
          kept_once && v->getInit() == nullptr ? std::optional(Pure::uniform) : pure(v->getInit());
      const bool value = !v->getType()->isReferenceType() && !v->getType().isVolatileQualified();
      if (!p || !value || (written_.count(v) != 0 && !kept_once)) all_pure = false;
      if (!p || *p != Pure::uniform) all_uniform = false;
      // A value of a local kept once for the block that changes is neither
      // recomputed later nor hoisted past the stretch's own statements: it is
      // taken once before them, or kept per thread.
      if (reads_mutable_uniform(v->getInit()) && (!leading || !p || *p != Pure::uniform))
        all_pure = all_uniform = false;
      // A load or a call, computed once before the loop when it is the same
      // for every thread, is kept per thread rather than done again in each
      // later stretch.
      if (p && *p == Pure::thread && loads_or_calls(v->getInit())) all_pure = false;
      any_live |= live_across(v, stretch);
    }
    Treatment t = Treatment::slot;
    if (statics == static_cast<int>(vars.size())) {
      t = Treatment::shared;
    } else if (statics != 0) {
      throw Unsupported{"it declares static and automatic variables together"};
    } else if (all_pure && all_uniform) {
      t = Treatment::uniform;
    } else if (!any_live) {
      t = Treatment::local;
    } else if (all_pure) {
      t = Treatment::recompute;
    }
    statement_treatment_[d] = t;
    for (const VarDecl* v : vars) {
      if (t != Treatment::uniform) mutable_uniform_.erase(v);
      treatment_[v] = t;
      if (t == Treatment::slot && live_across(v, stretch)) slot_type(v);  // refuses what it cannot keep
      if ((t == Treatment::local || t == Treatment::recompute || t == Treatment::slot) &&
          uses_[v].count(region_level) != 0)
        throw Unsupported{"a barrier is under a condition that may differ between threads"};
    }
    return leading && (t == Treatment::shared || t == Treatment::uniform);
  }

  // The local kept once for the block that a whole statement assigns.
  const VarDecl* hoisted_assignment(const Stmt* s) const {
    auto it = assignment_statements_.find(s);
    if (it == assignment_statements_.end() || mutable_uniform_.count(it->second) == 0) return nullptr;
    return it->second;
  }

  std::string slot_type(const VarDecl* v) const {
    const QualType type = v->getType().getUnqualifiedType();
    // A type that depends on a template's parameters is checked in each
    // instantiation (the body's if constexpr).
    if (type->isReferenceType() || (!type->isDependentType() && !type.isTriviallyCopyableType(ctx_)) ||
        type->isIncompleteType())
      throw Unsupported{"the value of " + v->getNameAsString() +
                        " lives across a barrier and cannot be copied"};
    PrintingPolicy policy(ctx_.getLangOpts());
    policy.SuppressTagKeyword = true;
    policy.FullyQualifiedName = true;
    const std::string text = type.getAsString(policy);
    if (text.find("(anonymous") != std::string::npos || text.find("(lambda") != std::string::npos ||
        text.find("(unnamed") != std::string::npos)
      throw Unsupported{"the value of " + v->getNameAsString() +
                        " lives across a barrier and has no type name"};
    return text;
  }

  // A stretch's own statements stay inside it; a break or continue that
  // leaves it, or a return in a macro, cannot.
  void check_stretch(const Item& stretch) {
    struct Exits : RecursiveASTVisitor<Exits> {
      Compiler& c;
      int loops = 0, switches = 0;
      bool calls_index_reader = false;
      bool tail = false;          // the stretch ends its loop's body
      bool from_switch = false;   // its break leaves a switch
      const Stmt* top = nullptr;  // the stretch's statement being looked at
      explicit Exits(Compiler& compiler) : c(compiler) {}
      bool TraverseLambdaExpr(LambdaExpr* e) {
        // Its returns and jumps are its own; its calls count.
        Exits inner(c);
        inner.loops = inner.switches = 1;
        inner.TraverseStmt(e->getBody());
        calls_index_reader |= inner.calls_index_reader;
        return true;
      }
      bool TraverseStmt(Stmt* s) {
        if (s == nullptr) return true;
        const bool loop = isa<ForStmt, WhileStmt, DoStmt, CXXForRangeStmt>(s);
        const bool sw = isa<SwitchStmt>(s);
        loops += loop;
        switches += sw;
        const bool go_on = RecursiveASTVisitor::TraverseStmt(s);
        loops -= loop;
        switches -= sw;
        return go_on;
      }
      bool VisitStmt(Stmt* s) {
        if (isa<BreakStmt>(s) && loops == 0 && switches == 0) {
          // Any break that leaves it skips the barriers of the loop's later
          // passes, or of the switch's case after it.
          if (!c.uniformity_->under_uniform_control(s, top))
            throw Unsupported{
                std::string("a break under a condition that may differ between threads leaves a ") +
                (from_switch ? "switch" : "loop") + " around barriers"};
          throw Unsupported{"a break leaves a stretch between barriers"};
        }
        if (isa<ContinueStmt>(s) && loops == 0) {
          if (tail) {
            // After the body's last barrier: the thread skips the rest of the stretch.
            c.check_written(s->getBeginLoc());
            const unsigned at = c.offset(s->getBeginLoc());
            c.edits_[at] = {at + 8, "return"};
            return true;
          }
          if (!c.uniformity_->under_uniform_control(s, top))
            throw Unsupported{
                "a continue under a condition that may differ between threads skips a "
                "barrier"};
          throw Unsupported{"a continue leaves a stretch between barriers"};
        }
        bool found = false;
        const FunctionDecl* f = callee_of(s, found);
        if (f == nullptr && isa<CallExpr>(s)) f = meeting_callee(cast<CallExpr>(s));
        // A warp function's call is replaced by its result, read by index.
        if (found && c.calls_.may_read_thread_index(f) && !replaced_by_result(f)) calls_index_reader = true;
        if (reports_thread_index(s)) calls_index_reader = true;
        return true;
      }
    } exits(*this);
    exits.tail = tail_stretches_.count(stretch.id) != 0;
    exits.from_switch = breaks_from_switch_.count(stretch.id) != 0;
    for (const Stmt* s : stretch.stmts) {
      exits.top = s;
      exits.TraverseStmt(const_cast<Stmt*>(s));
    }
    if (exits.calls_index_reader || qualified_thread_index_.count(stretch.id) != 0)
      sets_thread_index_.insert(stretch.id);
    collect_returns(stretch);
  }

  void collect_returns(const Item& stretch) {
    struct Returns : RecursiveASTVisitor<Returns> {
      Compiler& c;
      explicit Returns(Compiler& compiler) : c(compiler) {}
      bool TraverseLambdaExpr(LambdaExpr*) { return true; }
      bool VisitReturnStmt(ReturnStmt* r) {
        c.check_written(r->getReturnLoc());
        if (c.one_stretch_) return true;  // the thread's call of the stretch ends: that is all
        const unsigned at = c.offset(r->getReturnLoc());
        c.edits_[at] = {at + 6, "return (void)(__cpudevice_alive[__cpudevice_t] = 0)"};
        c.has_returns_ = true;
        return true;
      }
    } returns(*this);
    for (const Stmt* s : stretch.stmts) returns.TraverseStmt(const_cast<Stmt*>(s));
  }

  // ---- The new body ----

  void compute_indices_in_int(const CompoundStmt& body) {
    for (const SignedIndex& s : find_signed_indices(ctx_, body)) {
      auto next = edits_.lower_bound(s.begin);
      if (next != edits_.end() && next->first < s.end) continue;
      if (next != edits_.begin() && std::prev(next)->second.end > s.begin) continue;
      const std::string as_written(source_.substr(s.begin, s.end - s.begin));
      edits_[s.begin] = {s.end, signed_index_text(s, as_written)};
      signed_indices_.push_back(s);
    }
  }

  // The source between two offsets with the edits inside it applied.
  std::string text(unsigned begin, unsigned end) const {
    std::string out;
    unsigned at = begin;
    for (auto it = edits_.lower_bound(begin); it != edits_.end() && it->first < end; ++it) {
      if (it->first < at || it->second.end > end) continue;
      out.append(source_.substr(at, it->first - at));
      out.append(it->second.text);
      at = it->second.end;
    }
    out.append(source_.substr(at, end - at));
    return out;
  }

  struct Scope {
    std::vector<std::pair<unsigned, unsigned>> recomputed;  // declarations, as text ranges
    std::vector<const VarDecl*> slots;
    std::vector<const VarDecl*> recomputed_variables;  // those the declarations declare
  };

  std::string emit(const Region& top, const CompoundStmt* body) {
    // A value the kernel declares in one stretch and uses in a later one is
    // declared again there; the first declaration may then go unused, which
    // is the compilation's doing, not the kernel's.
    std::string out = line_directive(offset(body->getLBracLoc()));
    out += std::string("const ") + names::whole_block + " __cpudevice_block = " + names::begin_whole_block +
           "(); ";
    out += "[[maybe_unused]] const uint3 blockIdx = ::blockIdx; ";
    out += "[[maybe_unused]] const dim3 blockDim = ::blockDim, gridDim = ::gridDim;";
    if (!signed_indices_.empty()) out += signed_indices_flag_declaration(signed_indices_);
    if (has_returns_)
      out += std::string(" unsigned char* const __cpudevice_alive = ") + names::alive_threads +
             "(__cpudevice_block);";
    scopes_.push_back({});
    std::string region = emit_region(top);
    for (const VarDecl* v : slot_order_)
      out += " auto* const " + slot_name(v) + " = " + names::thread_slots + "<" + slot_type(v) +
             ">(__cpudevice_block);";
    for (int id = 0; id < meeting_count_; ++id) out += meeting_declaration(id, "__cpudevice_block");
    for (int id = 0; id < condition_count_; ++id) out += condition_declaration(id, "__cpudevice_block");
    out += region;
    // A value of a type that depends on the template's parameters can be kept
    // in a slot only when the instantiation's type is trivially copyable;
    // other instantiations run the body as written, on fibers.
    std::string keepable;
    for (const VarDecl* v : slot_order_)
      if (v->getType()->isDependentType())
        keepable += (keepable.empty() ? "" : " && ") + std::string("::std::is_trivially_copyable_v<") +
                    slot_type(v) + ">";
    if (!keepable.empty()) {
      const unsigned open = offset(body->getLBracLoc()) + 1, close = offset(body->getRBracLoc());
      out = "if constexpr (" + keepable + ") {" + out + "} else {" + line_directive(open) +
            std::string(source_.substr(open, close - open)) + "}";
    }
    return "{_Pragma(\"GCC diagnostic push\") _Pragma(\"GCC diagnostic ignored \\\"-Wunused-variable\\\"\")" +
           out + line_directive(offset(body->getRBracLoc())) + "_Pragma(\"GCC diagnostic pop\")}";
  }

  std::string slot_name(const VarDecl* v) {
    auto it = slot_names_.find(v);
    if (it != slot_names_.end()) return it->second;
    const std::string name =
        "__cpudevice_slot_" + std::to_string(slot_names_.size()) + "_" + v->getNameAsString();
    slot_names_[v] = name;
    slot_order_.push_back(v);
    return name;
  }

  // What a thread meets first after region[k], where a meeting it leaves
  // out would wait for it on fibers.
  std::string what_follows(const Region& region, std::size_t k) const {
    for (std::size_t j = k + 1; j < region.size(); ++j)
      if (const char* first = first_meeting(region[j])) return first;
    return follows_.empty() ? "returned" : follows_.back();
  }
  static const char* first_meeting(const Item& item) {
    if (item.kind == Item::barrier) return "at_barrier";
    if (item.kind == Item::meeting) return "elsewhere";
    for (const std::vector<Item>* region : {&item.body, &item.other})
      for (const Item& i : *region)
        if (const char* first = first_meeting(i)) return first;
    return nullptr;
  }

  // What the checking mode does at a barrier the block passes at `s`: a
  // new epoch for racecheck, and a thread that returned before it leaves
  // the barrier to the others.
  std::string barrier_checks(const Stmt* s) const {
    std::string out = std::string(" if (__builtin_expect(") + names::checking + ", 0)) " +
                      names::thread_loop_barrier + "();";
    if (has_returns_)
      out += std::string(" ") + names::at_thread_loop_barrier +
             "(__cpudevice_alive, __cpudevice_block.count, " +
             std::to_string(line(offset(s->getBeginLoc()))) + "u);";
    return out;
  }

  std::string emit_region(const Region& region) {
    std::string out;
    for (const Item& item : region) {
      const std::size_t k = static_cast<std::size_t>(&item - region.data());
      follows_.push_back(what_follows(region, k));
      switch (item.kind) {
        case Item::stretch: out += emit_stretch(item); break;
        case Item::barrier:
          // The checking mode counts the barrier where it runs (racecheck),
          // not at each split of the body; tested here, so that a step over
          // it does not enter the CPU device's header.
          out += barrier_checks(item.stmt);
          break;
        case Item::block:
          out += "{";
          out += nested(item.body);
          out += "}";
          break;
        case Item::for_loop: {
          const auto* f = cast<ForStmt>(item.stmt);
          out += line_directive(offset(f->getForLoc()));
          out += "for (" + text(offset(f->getLParenLoc()) + 1, offset(f->getRParenLoc())) + ") {";
          out += nested(item.body);
          out += "}";
          break;
        }
        case Item::while_loop: {
          const auto* w = cast<WhileStmt>(item.stmt);
          out += line_directive(offset(w->getWhileLoc()));
          out += "while (" + text(offset(w->getLParenLoc()) + 1, offset(w->getRParenLoc())) + ") {";
          out += nested(item.body);
          out += "}";
          break;
        }
        case Item::do_loop: {
          const auto* d = cast<DoStmt>(item.stmt);
          out += "do {";
          out += nested(item.body);
          out += "}";
          out += line_directive(offset(d->getWhileLoc()));
          out += "while (" + text(offset(d->getCond()->getBeginLoc()), offset(d->getRParenLoc())) + ");";
          break;
        }
        case Item::meeting: {
          if (contains_block_vote(item.stmt)) out += barrier_checks(item.stmt);  // a barrier too
          // The lanes that come: those the kept conditions around let in.
          std::string came = names::every_lane;
          if (!came_.empty()) {
            came = "[&](const int __cpudevice_t) { return ";
            for (std::size_t k = 0; k < came_.size(); ++k) came += (k == 0 ? "" : " && ") + came_[k];
            came += "; }";
          }
          out += std::string(" ") + names::hold_loop_meeting + "(*" + meeting_name(item.meeting_id) + ", " +
                 meeting_ops_.at(item.meeting_id) + ", __cpudevice_block, " +
                 (has_returns_ ? "__cpudevice_alive" : "nullptr") + ", " + names::missing_lanes +
                 "::" + (skipping_.empty() ? "returned" : skipping_.back()) + ", " + came + ");";
          break;
        }
        case Item::if_else: {
          const auto* i = cast<IfStmt>(item.stmt);
          if (item.condition >= 0) {
            const std::string kept = condition_name(item.condition) + "[__cpudevice_t]";
            guards_.push_back(" if (!" + kept + ") return;");
            came_.push_back(kept);
            skipping_.push_back(follows_.back());
            out += "{" + nested(item.body) + "}";
            guards_.back() = " if (" + kept + ") return;";
            came_.back() = "!" + kept;
            if (item.has_else) out += "{" + nested(item.other) + "}";
            guards_.pop_back();
            came_.pop_back();
            skipping_.pop_back();
            break;
          }
          out += line_directive(offset(i->getIfLoc()));
          out += "if (" + text(offset(i->getLParenLoc()) + 1, offset(i->getRParenLoc())) + ") {";
          out += nested(item.body);
          out += "}";
          if (item.has_else) {
            out += " else {";
            out += nested(item.other);
            out += "}";
          }
          break;
        }
        case Item::switch_stmt: {
          const auto* sw = cast<SwitchStmt>(item.stmt);
          out += line_directive(offset(sw->getSwitchLoc()));
          out += "switch (" + text(offset(sw->getLParenLoc()) + 1, offset(sw->getRParenLoc())) + ") {";
          out += nested(item.body);
          out += "}";
          break;
        }
        case Item::jump:
          out += line_directive(offset(item.stmt->getBeginLoc())) +
                 text(offset(item.stmt->getBeginLoc()), end_of(item.stmt));
          break;
        case Item::label: {
          const auto* c = cast<SwitchCase>(item.stmt);
          // The empty statement: a barrier alone after the label leaves no code.
          out += line_directive(offset(c->getBeginLoc())) +
                 text(offset(c->getBeginLoc()), offset(c->getColonLoc()) + 1) + ";";
          break;
        }
      }
      follows_.pop_back();
    }
    return out;
  }

  std::string nested(const Region& region) {
    scopes_.push_back({});
    std::string out = emit_region(region);
    scopes_.pop_back();
    return out;
  }

  // The values of enclosing blocks declared again at the top of a stretch's
  // loop, and the variables its own statements declare, share one scope
  // there: two of one name (a block's variable hiding another) cannot.
  void check_names_apart(const Item& stretch) const {
    std::map<std::string, const VarDecl*> names;
    auto add = [&](const VarDecl* v) {
      const auto [it, fresh] = names.emplace(v->getNameAsString(), v);
      if (!fresh && it->second != v)
        throw Unsupported{"the variable " + v->getNameAsString() +
                          " hides another of its name across a barrier"};
    };
    for (const Scope& scope : scopes_) {
      for (const VarDecl* v : scope.slots) add(v);
      for (const VarDecl* v : scope.recomputed_variables) add(v);
    }
    for (const Stmt* s : stretch.stmts)
      if (const auto* d = dyn_cast<DeclStmt>(s))
        for (const Decl* decl : d->decls())
          if (const auto* v = dyn_cast<VarDecl>(decl)) add(v);
  }

  // The thread's x, or a local recomputed from it alone, of an integer type
  // that holds every x a block has.
  bool is_thread_x(const Expr* e) const {
    e = e->IgnoreParenImpCasts();
    const auto* b = e->getType().getCanonicalType()->getAs<BuiltinType>();
    if (b == nullptr || !b->isInteger() || b->getKind() == BuiltinType::Bool ||
        ctx_.getTypeSize(e->getType()) < 16)
      return false;
    if (const auto* m = dyn_cast<MemberExpr>(e)) {
      const auto* base = dyn_cast<DeclRefExpr>(m->getBase()->IgnoreParenImpCasts());
      return base != nullptr && is_thread_index(base->getDecl()) && m->getMemberDecl()->getName() == "x";
    }
    const auto* r = dyn_cast<DeclRefExpr>(e);
    const auto* v = r != nullptr ? dyn_cast<VarDecl>(r->getDecl()) : nullptr;
    if (v == nullptr || v->getInit() == nullptr) return false;
    const auto it = treatment_.find(v);
    return it != treatment_.end() && it->second == Treatment::recompute && is_thread_x(v->getInit());
  }
  // A bound the same for every thread that reads nothing kept per thread:
  // it can be computed before the stretch's loop.
  bool is_block_bound(const Expr* e) const {
    if (!uniformity_->uniform(e) || e->HasSideEffects(ctx_)) return false;
    bool block_values = true;
    struct Finder : RecursiveASTVisitor<Finder> {
      const Compiler& c;
      bool& ok;
      Finder(const Compiler& compiler, bool& result) : c(compiler), ok(result) {}
      bool VisitDeclRefExpr(DeclRefExpr* r) {
        const auto* v = dyn_cast<VarDecl>(r->getDecl());
        if (v == nullptr || !v->isLocalVarDecl() || v->isUsableInConstantExpressions(c.ctx_) ||
            c.loop_counters_.count(v) != 0 || c.mutable_uniform_.count(v) != 0)
          return true;
        const auto it = c.treatment_.find(v);
        if (it == c.treatment_.end() || it->second != Treatment::uniform) ok = false;
        return true;
      }
    } finder(*this, block_values);
    finder.TraverseStmt(const_cast<Expr*>(e));
    return block_values;
  }
  bool edit_crosses(unsigned at) const {
    for (const auto& [begin, edit] : edits_)
      if (begin < at && edit.end > at) return true;
    return false;
  }
  // A stretch that is one `if (x < E)` (no else; `x <= E`, `E > x`,
  // `E >= x`, `x == 0` too), x the thread's x and E the same for every
  // thread, does nothing in the threads of a row past the first few: the
  // count of those that pass, computed before its loop, or empty. Only the
  // plain order's loop of optimised code stops there; the stretch's test,
  // told that the thread passes, is left out of that loop.
  std::string passing_count(const std::vector<const Stmt*>& own, const Item& stretch) {
    if (own.size() != 1 || !stretch.tail.empty() || has_returns_ || !guards_.empty()) return "";
    const auto* i = dyn_cast<IfStmt>(own[0]);
    if (i == nullptr || i->getElse() != nullptr || i->getInit() != nullptr ||
        i->getConditionVariable() != nullptr || i->isConstexpr() || i->isConsteval())
      return "";
    const auto* b = dyn_cast<BinaryOperator>(i->getCond()->IgnoreParens());
    if (b == nullptr) return "";
    const Expr *index = b->getLHS(), *bound = b->getRHS();
    std::string op;
    switch (b->getOpcode()) {
      case BO_LT: op = "<"; break;
      case BO_LE: op = "<="; break;
      case BO_GT: op = "<", std::swap(index, bound); break;
      case BO_GE: op = "<=", std::swap(index, bound); break;
      case BO_EQ: {
        op = "==";
        if (!is_thread_x(index)) std::swap(index, bound);
        const auto* zero = dyn_cast<IntegerLiteral>(bound->IgnoreParenImpCasts());
        if (zero == nullptr || zero->getValue() != 0) return "";
        break;
      }
      default: return "";
    }
    if (!is_thread_x(index) || !is_block_bound(bound)) return "";
    const auto* bound_type = bound->IgnoreParenImpCasts()->getType().getCanonicalType()->getAs<BuiltinType>();
    if (bound_type == nullptr || !bound_type->isInteger()) return "";
    for (SourceLocation loc :
         {i->getLParenLoc(), i->getRParenLoc(), bound->getBeginLoc(), bound->getEndLoc()})
      if (loc.isMacroID()) return "";
    const unsigned open = offset(i->getLParenLoc()) + 1, close = offset(i->getRParenLoc());
    if (edit_crosses(open) || edit_crosses(close)) return "";
    const unsigned bound_begin = offset(bound->getBeginLoc()),
                   bound_end =
                       offset(Lexer::getLocForEndOfToken(bound->getEndLoc(), 0, sm_, ctx_.getLangOpts()));
    if (edit_crosses(bound_begin) || edit_crosses(bound_end)) return "";
    const std::string type =
        index->IgnoreParenImpCasts()->getType().getCanonicalType().getUnqualifiedType().getAsString(
            ctx_.getPrintingPolicy());
    const std::string e = "(" + text(bound_begin, bound_end) + ")";
    const std::string guess =
        op == "==" ? "1LL, false" : "static_cast<long long>(" + e + "), " + (op == "<=" ? "true" : "false");
    return std::string(names::passing_prefix) + "(__cpudevice_block.x, " + guess +
           ", [&](const int __cpudevice_x) { return static_cast<" + type + ">(__cpudevice_x) " + op + " " +
           e + "; })";
  }

  std::string emit_stretch(const Item& stretch) {
    std::string out;
    Scope mine;
    std::vector<const VarDecl*> kept;
    std::vector<const VarDecl*> shadowed;
    std::string replayed;
    bool any_left = false;
    unsigned first_left = stretch.end;  // the first statement the loop runs
    std::vector<const Stmt*> own;       // the statements the loop runs
    for (std::size_t k = 0; k < stretch.stmts.size(); ++k) {
      const Stmt* s = stretch.stmts[k];
      const unsigned begin = offset(s->getBeginLoc());
      const unsigned end =
          k + 1 < stretch.stmts.size() ? offset(stretch.stmts[k + 1]->getBeginLoc()) : stretch.end;
      const auto* d = dyn_cast<DeclStmt>(s);
      const Treatment t = d != nullptr ? statement_treatment_[d] : Treatment::local;
      if (const VarDecl* v = hoisted_assignment(s); v != nullptr && any_left) {
        // A change of a local kept once for the block after the stretch's own
        // statements: each thread makes it on its own copy, and the block's
        // value is changed once after the loop.
        if (std::find(shadowed.begin(), shadowed.end(), v) == shadowed.end()) shadowed.push_back(v);
        replayed += line_directive(begin) + text(begin, std::min(end, end_of(s)));
      } else if (v != nullptr) {
        const unsigned own_end = std::min(end, end_of(s));
        out += line_directive(begin) + text(begin, own_end);
        edits_[begin] = {own_end, ""};
        continue;
      }
      if (t == Treatment::shared || t == Treatment::uniform) {
        // Up to its semicolon: the line breaks after it stay, so that the
        // loop's first statement keeps its own line.
        const unsigned own_end = std::min(end, end_of(s));
        out += line_directive(begin) + text(begin, own_end);
        edits_[begin] = {own_end, ""};
        continue;
      }
      if (!any_left) first_left = begin;
      any_left = true;
      own.push_back(s);
      if (t == Treatment::recompute) {
        mine.recomputed.push_back({begin, end});
        for (const Decl* decl : d->decls()) mine.recomputed_variables.push_back(cast<VarDecl>(decl));
      }
      if (t == Treatment::slot)
        for (const Decl* decl : d->decls()) {
          const auto* v = cast<VarDecl>(decl);
          if (live_across(v, stretch.id)) {
            kept.push_back(v);
            mine.slots.push_back(v);
          }
        }
    }
    if (!stretch.tail.empty()) any_left = true;
    if (any_left) {
      check_names_apart(stretch);
      const std::string passing = passing_count(own, stretch);
      // What the loop adds around the stretch's lines carries the line where
      // it is entered, and at its end the line of the barrier or brace that
      // ends it. The loop in the plain order is written out here, and a
      // value is kept with the compiler's memcpy, so that a debugger's step
      // goes from line to line of the kernel without entering the CPU
      // device's headers.
      // Optimised code keeps for_each_thread's loop, which the compiler
      // arranges best (written out here, the tiled transpose ran 7% slower).
      if (!shadowed.empty()) out += "{";
      for (const VarDecl* v : shadowed)
        out += " const auto __cpudevice_block_" + v->getNameAsString() + " = " + v->getNameAsString() + ";";
      if (passing.empty())
        out += std::string("\n#if defined(__OPTIMIZE__)\n ") + names::for_each_thread + "(__cpudevice_block,";
      else {
        // The test is the kernel's own: its warnings are given once, in the stretch.
        const std::string count = "__cpudevice_passing_" + std::to_string(stretch.id);
        out +=
            "\n#if defined(__OPTIMIZE__)\n_Pragma(\"GCC diagnostic push\") "
            "_Pragma(\"GCC diagnostic ignored \\\"-Wsign-compare\\\"\") const int " +
            count + " = " + passing + "; _Pragma(\"GCC diagnostic pop\") " + names::for_each_thread_below +
            "(__cpudevice_block, " + count + ",";
      }
      out += "\n#else\n { auto&& __cpudevice_stretch =\n#endif";
      out += line_directive(stretch.entry);
      out +=
          " [&](const int __cpudevice_x, "
          "const int __cpudevice_y, const int __cpudevice_z, [[maybe_unused]] const int __cpudevice_t";
      out += passing.empty() ? ") {" : ", [[maybe_unused]] const bool __cpudevice_passes = false) {";
      if (has_returns_) out += " if (!__cpudevice_alive[__cpudevice_t]) return;";
      for (const std::string& guard : guards_) out += guard;
      out +=
          " [[maybe_unused]] const uint3 threadIdx{static_cast<unsigned>(__cpudevice_x), "
          "static_cast<unsigned>(__cpudevice_y), static_cast<unsigned>(__cpudevice_z)};";
      if (sets_thread_index_.count(stretch.id) != 0) out += " ::threadIdx = threadIdx;";
      for (const VarDecl* v : shadowed)
        out += " [[maybe_unused]] auto " + v->getNameAsString() + " = __cpudevice_block_" +
               v->getNameAsString() + ";";
      for (const Scope& scope : scopes_)
        for (const auto& [b, e] : scope.recomputed)
          out += on_line(stretch.entry, "[[maybe_unused]] " + text(b, e));
      for (const Scope& scope : scopes_)
        for (const VarDecl* v : scope.slots)
          out += " auto& " + v->getNameAsString() + " = " + slot_name(v) + "[__cpudevice_t];";
      // Statements declared before the loop leave what follows them (the
      // checking mode's fill of a shared variable) on the entry's line.
      // Unoptimised, the fill is tested here, so that a step over it does
      // not enter the CPU device's header (optimised, the test in the call
      // is faster: the tiled transpose ran 3% slower with it here).
      const std::string lead = text(stretch.begin, first_left);
      const std::string fill = std::string(" ") + names::poison_shared + "(";
      std::string tested_lead;
      for (std::size_t at = 0; at < lead.size();) {
        const std::size_t found = lead.find(fill, at);
        tested_lead += lead.substr(at, found - at);
        if (found == std::string::npos) break;
        tested_lead += std::string(" if (__builtin_expect(") + names::filling_shared + ", 0))";
        tested_lead += fill;
        at = found + fill.size();
      }
      if (tested_lead == lead)
        out += on_line(stretch.entry, lead);
      else
        out += "\n#if defined(__OPTIMIZE__)" + on_line(stretch.entry, lead) + "\n#else" +
               on_line(stretch.entry, tested_lead) + "\n#endif";
      if (passing.empty()) {
        out += line_directive(first_left) + text(first_left, stretch.end);
      } else {
        const auto* i = cast<IfStmt>(own.front());
        const unsigned close = offset(i->getRParenLoc());
        // After the test, which keeps its columns for the messages about it.
        out += line_directive(first_left) + text(first_left, close) + " || __cpudevice_passes" +
               text(close, stretch.end);
      }
      out += line_directive(stretch.end) + ";";
      if (!stretch.tail.empty()) out += on_line(stretch.end, stretch.tail);
      for (const VarDecl* v : kept) {
        const std::string slot = slot_name(v) + "[__cpudevice_t]";
        out += " __builtin_memcpy(static_cast<void*>(__builtin_addressof(" + slot +
               ")), static_cast<const void*>(__builtin_addressof(" + v->getNameAsString() + ")), sizeof(" +
               slot + "));";
      }
      // Unoptimised, the loop is written out as for_each_thread orders its
      // cases: the checking mode, the plain order, another schedule's.
      const std::string block = "__cpudevice_block";
      out += " }\n#if defined(__OPTIMIZE__)\n);\n#else\n;";
      out += std::string(" if (__builtin_expect(") + names::checking + ", 0)) " + names::for_each_thread +
             "(" + block + ", __cpudevice_stretch); else if (" + block + ".order == nullptr) ";
      out += "for (int __cpudevice_k = 0; __cpudevice_k < " + block + ".z; ++__cpudevice_k) ";
      out += "for (int __cpudevice_j = 0; __cpudevice_j < " + block + ".y; ++__cpudevice_j) ";
      out += "for (int __cpudevice_i = 0; __cpudevice_i < " + block + ".x; ++__cpudevice_i) ";
      out += "__cpudevice_stretch(__cpudevice_i, __cpudevice_j, __cpudevice_k, __cpudevice_i + " + block +
             ".x * (__cpudevice_j + " + block + ".y * __cpudevice_k));";
      out +=
          std::string(" else ") + names::for_each_thread + "(" + block + ", __cpudevice_stretch); }\n#endif";
      if (!shadowed.empty()) out += "\n}" + replayed;
      out += line_directive(stretch.end);
    }
    Scope& current = scopes_.back();
    current.recomputed.insert(current.recomputed.end(), mine.recomputed.begin(), mine.recomputed.end());
    current.slots.insert(current.slots.end(), mine.slots.begin(), mine.slots.end());
    current.recomputed_variables.insert(current.recomputed_variables.end(), mine.recomputed_variables.begin(),
                                        mine.recomputed_variables.end());
    return out;
  }

  TextEdits edits_;
  ASTContext& ctx_;
  const SourceManager& sm_;
  DeviceCalls& calls_;
  const FunctionDecl& kernel_;
  const std::string& file_name_;
  FileID file_;  // the file the kernel is written in
  llvm::StringRef source_;

  int stretch_count_ = 0;
  std::optional<Uniformity> uniformity_;
  int region_loops_ = 0, region_switches_ = 0;  // loops and switches around the region being built
  std::vector<bool> breakables_;                // those, innermost last: true for a switch
  std::set<int> breaks_from_switch_;            // stretches whose break leaves a switch
  bool switch_body_ = false;                    // the next region built is a switch's block
  std::set<const VarDecl*> declared_in_stretch_;
  std::map<const Stmt*, const VarDecl*> assignment_statements_;
  std::map<const VarDecl*, int> whole_assignments_, stretch_writes_;
  std::set<const VarDecl*> mutable_uniform_;  // uniform locals that change, kept once for the block
  std::set<int> tail_stretches_;
  std::set<const VarDecl*> loop_counters_;
  std::map<const VarDecl*, std::set<int>> uses_;
  std::set<const VarDecl*> written_;
  std::set<int> qualified_thread_index_;
  std::set<int> sets_thread_index_;
  std::map<const VarDecl*, Treatment> treatment_;
  std::map<const DeclStmt*, Treatment> statement_treatment_;
  bool has_returns_ = false;
  bool one_stretch_ = false;  // a kernel without barriers: its body is the one stretch
  std::string plain_why_;     // why a kernel without barriers cannot be one stretch
  std::vector<SignedIndex> signed_indices_;
  std::vector<Scope> scopes_;
  std::map<const VarDecl*, std::string> slot_names_;
  std::vector<const VarDecl*> slot_order_;
  int meeting_count_ = 0;                   // the warp functions' meetings
  int condition_count_ = 0;                 // the conditions kept per thread
  std::vector<std::string> guards_;         // of the converted ifs around the stretch being written
  std::vector<std::string> came_;           // their tests, which a thread passes to come to a meeting
  std::map<int, std::string> meeting_ops_;  // each meeting's WarpOp, as its hold names it
  std::vector<std::string> follows_;        // what a thread meets after each item being written
  std::vector<std::string> skipping_;       // that, for the threads each converted if around it leaves out
};

}  // namespace

ThreadLoops compile_thread_loops(ASTContext& context, DeviceCalls& calls, const FunctionDecl& kernel,
                                 const std::string& file_name, const TextEdits& edits) {
  resolve_calls_through(&kernel);
  return Compiler(context, calls, kernel, file_name, edits).run();
}

}  // namespace cpudevice::translate
