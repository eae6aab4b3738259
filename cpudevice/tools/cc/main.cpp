// cpudevice-cc [options] FILE...: nvcc's options read (options.h), the stop
// signals caught (processes.h), and the steps driven (drive.h).
#include <csignal>
#include <cstdlib>

#include "drive.h"
#include "processes.h"

int main(int argc, char** argv) {
  using namespace cpudevice::cc;
  if (std::getenv(step_variable) != nullptr)
    usage_error("run by a step of its own (CC, CXX or -ccbin leads back to cpudevice-cc): stopped");
  const Options options = parse(argc, argv);
  setenv(step_variable, "1", 1);
  catch_stop_signals();
  const int status = drive(options);  // the scratch directory is gone when it returns
  if (stop_signal != 0) {
    signal(stop_signal, SIG_DFL);
    raise(stop_signal);
  }
  return status;
}
