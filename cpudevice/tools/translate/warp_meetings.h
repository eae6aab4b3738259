// Warp functions in a kernel compiled into thread loops. A statement that
// calls one (a shuffle, vote, match, reduction or __syncwarp of the CPU
// device's headers) is split like a barrier: at the end of the stretch before
// it each lane brings the call's operands to a meeting
// (cpudevice/internal/warp_meetings.h), the block holds the meeting once, and
// the next stretch starts with the statement, the call replaced by the
// lane's result. An `if` whose condition may differ between threads, around
// such statements but around no barrier, is converted: its condition is
// kept per thread and guards each stretch inside it, so that the lanes it
// leaves out do not come to the meetings inside.
#pragma once

#include <string>
#include <vector>

#include <clang/AST/ASTContext.h>
#include <clang/AST/Expr.h>
#include <clang/AST/Stmt.h>

#include "device_calls.h"

namespace cpudevice::translate {

// A warp function thread loops hold as a meeting, or a collective of
// cooperative groups over a tile or a coalesced group.
bool is_loop_meeting(const clang::FunctionDecl* f);

// The function a call reaches: its own callee, or, for a call a kernel
// template's parameters leave unresolved (`__shfl_xor_sync(m, v, o)` with
// `v` of type T), the warp function every instantiation of the kernel set
// by resolve_calls_through calls there, when all call one of the same name
// (the overloads of one warp function); null otherwise.
const clang::FunctionDecl* meeting_callee(const clang::CallExpr* call);
void resolve_calls_through(const clang::FunctionDecl* kernel);
// Whether every instantiation of that kernel makes, where its pattern makes
// the unresolved `call`, a call of a function that neither waits at a
// barrier nor for other threads, or (for an operator) none at all.
bool plain_in_every_instance(DeviceCalls& calls, const clang::CallExpr* call);

// A warp function whose call the next stretch replaces by the lane's
// result; the collectives of cooperative groups are called again there
// instead, to read the result and finish it as the group's code does.
bool replaced_by_result(const clang::FunctionDecl* f);

// Whether s calls a function that reads the thread's index (other than a
// warp function replaced by its result): the stretch whose end runs s
// then sets it.
bool calls_index_reader(DeviceCalls& calls, const clang::Stmt* s);

// __syncthreads_count, _and, _or: a barrier held as a meeting of the whole
// block, which counts the predicates of the threads that come.
bool is_block_vote(const clang::FunctionDecl* f);
bool contains_block_vote(const clang::Stmt* s);

// Whether s calls such a function anywhere (lambdas aside).
bool contains_meeting(const clang::Stmt* s);

// The call of a statement that is itself a meeting point: an expression or
// a declaration of one variable whose one warp function call is always
// evaluated, first among the statement's effects on its operands. Null
// with `why` empty when the statement's calls are inside statements of its
// own (a loop's or an if's body); null with `why` set when the compiler
// cannot split it there.
// Several warp functions in one statement, none in another's operands,
// each always evaluated and of operands without effects
// (`__shfl_down_sync(m, a, 1) + __shfl_down_sync(m, b, 2)`), are `call` and
// `more`: their operands are all brought before the statement, their
// meetings held one after the other.
struct MeetingStatement {
  const clang::CallExpr* call = nullptr;
  std::string why;
  std::vector<const clang::CallExpr*> more;
};
MeetingStatement meeting_statement(clang::ASTContext& context, const clang::Stmt* s);

// The storage of meeting `id` and of the kept condition `id`, declared at
// the kernel's start.
std::string meeting_name(int id);
std::string condition_name(int id);
std::string meeting_declaration(int id, const std::string& block);
std::string condition_declaration(int id, const std::string& block);

// What a lane runs at the end of the stretch before the meeting, with
// `call_text` the call's text (a warp function's operands through its twin
// in lane_operands, kept in the meeting's arrays); and what replaces the
// call in the statement.
std::string bring_text(clang::ASTContext& context, int id, const clang::CallExpr& call,
                       const std::string& call_text, const std::string& thread);
// The meeting's WarpOp, as the hold of meeting `id` names it: the
// function's own, or for a collective of cooperative groups and a block
// vote what their call left in the meeting.
std::string meeting_op(const clang::CallExpr& call, int id);
std::string take_text(clang::ASTContext& context, int id, const clang::CallExpr& call,
                      const std::string& call_text, const std::string& thread);

}  // namespace cpudevice::translate
