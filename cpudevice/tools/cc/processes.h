// How cpudevice-cc runs its steps: each with posix_spawnp and an argument
// vector (no shell sees a file name), shown under -v or --dryrun; a stop
// signal (Ctrl-C, a kill) is passed to the running step, and the driver then
// ends by it; the scratch directory of a drive is removed on its way out.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace cpudevice::cc {

// The stop signal that arrived, 0 if none did.
extern volatile std::sig_atomic_t stop_signal;
void catch_stop_signals();

// Runs a command and returns 0 when it succeeded, or the status to exit with.
extern bool dry_run;  // --dryrun: commands are shown, not run
int run(const std::vector<std::string>& command, bool verbose);

// A private directory for the translated sources and objects, removed on exit.
struct ScratchDir {
  std::string path;
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace cpudevice::cc
