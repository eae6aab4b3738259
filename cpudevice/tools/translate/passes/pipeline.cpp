#include "pipeline.h"

namespace cpudevice::translate {

namespace {

using enum Pass::Runs;

// In order. What each needs of those before it is said at its definition.
constexpr Pass passes_in_order[] = {
    // clang parses the source as CUDA C++, host side only.
    {"parse", always, passes::parse},
    // A call of a __device__ function from host code stops the translation.
    {"host calls", always, passes::host_calls},
    // Inline assembly in device code (PTX) stops the translation.
    {"device assembly", parsed, passes::device_assembly},
    // clang could not parse it: the lexer rewrites the launches, and every
    // kernel runs on fibers as written.
    {"lexer fallback", unparsed, passes::lexer_fallback},
    // The launches, kernels, device functions and device variables.
    {"survey", parsed, passes::survey},
    // The calls kernels make of device functions that wait at a barrier
    // written out in their bodies, for thread loops to compile; the source
    // parsed again then, and surveyed again.
    {"inline barrier functions", parsed, passes::inline_barrier_functions},
    // Each device variable and kernel registered with the runtime.
    {"registrations", parsed, passes::registrations},
    // Each launch becomes a call into the CPU device.
    {"launches", parsed, passes::launches},
    // The __shared__ declarations rewritten, and the static shared memory
    // of each kernel held to the limit.
    {"shared variables", parsed, passes::shared_variables},
    // The warp-synchronous idiom made to step in lock-step.
    {"lock-step idiom", parsed, passes::lock_step},
    // Each kernel with barriers compiled into loops over its block's threads
    // where it can be (with its signed indices checked); the others run on
    // fibers.
    {"thread loops", parsed, passes::thread_loops},
    // Each kernel without barriers whose body is one grid-stride loop
    // compiled into rounds over its block's threads.
    {"grid-stride loops", parsed, passes::grid_stride},
    // The __shared__ declarations outside the bodies thread loops replaced.
    {"shared declarations", parsed, passes::shared_declarations},
    // The shared variables outside those bodies filled with the checking
    // mode's pattern.
    {"shared fill", parsed, passes::shared_fill},
    // The index arithmetic of the kernels without barriers computed in int
    // where it fits.
    {"plain indices", parsed, passes::plain_indices},
    // The source's text, and a translated copy of each user header it needs.
    {"header copies", always, passes::header_copies},
};

}  // namespace

std::span<const Pass> pipeline() { return passes_in_order; }

bool Translation::refuse(std::string why, std::string file, unsigned line) {
  result.error = std::move(why);
  result.error_file = std::move(file);
  result.error_line = line;
  return false;
}

FrontEndResult translate_source(const std::string& path, const std::string& source,
                                const FrontEndOptions& options) {
  Translation t(path, source, options);
  for (const Pass& pass : pipeline()) {
    if ((pass.runs == Pass::Runs::parsed && !t.parsed) || (pass.runs == Pass::Runs::unparsed && t.parsed))
      continue;
    if (!pass.run(t)) break;
  }
  return std::move(t.result);
}

}  // namespace cpudevice::translate
