// Before main (startup.h): the CPUDEVICE_* settings are read, so that a
// malformed one stops the program before it does anything else, and the
// checks they name are on.
#include "checks/checks.h"
#include "gate/settings.h"

namespace cpudevice::detail {

bool startup() {
  settings();
  read_check_settings();
  return true;
}

}  // namespace cpudevice::detail
