// API errors in the checking mode: each runtime call that fails for a
// reason of its own is one finding, with the call as the trace shows it and
// where the program made it, as a GPU's checker reports them.
#include <string>

#include "checks/checks.h"
#include "checks/source_lines.h"
#include "gate/gate.h"

namespace cpudevice::detail {

void report_failed_call(Op op, gate::Args args, cudaError_t e) {
  const std::string site = host_call_site();
  say_finding("API error: " + gate::call_text(op, args, gate::result_name(e)) +
              (site.empty() ? std::string() : ", called at " + site));
}

}  // namespace cpudevice::detail
