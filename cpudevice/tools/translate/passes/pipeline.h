// The translator's pipeline: the passes a source goes through, in order
// (pipeline.cpp lists them). Each works on the Translation they share
// (translation.h) and returns false to stop the pipeline, its result then
// complete (an error, mostly). A pass runs for every source, only for one
// clang parsed, or only for one it could not: those take the lexer's way.
#pragma once

#include <span>

#include "translation.h"

namespace cpudevice::translate {

struct Pass {
  enum class Runs { always, parsed, unparsed };
  const char* name;
  Runs runs;
  bool (*run)(Translation&);
};

// The passes, one file each in this folder, named for what they do.
namespace passes {
bool parse(Translation& t);
bool host_calls(Translation& t);
bool device_assembly(Translation& t);
bool lexer_fallback(Translation& t);
bool survey(Translation& t);
bool inline_barrier_functions(Translation& t);
bool registrations(Translation& t);
bool launches(Translation& t);
bool shared_variables(Translation& t);
bool lock_step(Translation& t);
bool thread_loops(Translation& t);
bool grid_stride(Translation& t);
bool shared_declarations(Translation& t);
bool shared_fill(Translation& t);
bool plain_indices(Translation& t);
bool header_copies(Translation& t);
}  // namespace passes

// The passes in the order they run.
std::span<const Pass> pipeline();

}  // namespace cpudevice::translate
