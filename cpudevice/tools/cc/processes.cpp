/*
 * Starts a command as a child process, waits for it and turns its end into an exit status. The
 * signal handler and run share two globals: the handler stores the signal in stop_signal and
 * forwards it to running_step, which run sets once a child has started and clears after the wait.
 * With stop_signal set, run starts nothing more and returns 1, so the caller can return normally
 * and ScratchDir's destructor gets to delete the directory.
 */
#include "processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace cpudevice::cc {
namespace {

void show(const std::vector<std::string>& command) {
  std::string line = "#$";
  for (const std::string& a : command) {
    // An empty argument is quoted too, as '' on the shown line, or it would vanish from it.
    const bool plain = !a.empty() && a.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~") == std::string::npos;
    line += ' ';
    if (plain) {
      line += a;
      continue;
    }
    line += '\'';
    // A single quote can't be escaped inside single quotes, so the quoting closes, adds \' and
    // reopens: it's is shown as 'it'\''s'.
    for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A signal that asks the driver to stop (Ctrl-C, a kill): the running step
// is passed the same signal, the scratch directory is removed, and the
// driver then ends by that signal.
volatile pid_t running_step = 0;

}  // namespace

volatile std::sig_atomic_t stop_signal = 0;

namespace {

extern "C" void on_stop_signal(int sig) {
  stop_signal = sig;
  if (running_step > 0) kill(running_step, sig);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
}

bool dry_run = false;

int run(const std::vector<std::string>& command, bool verbose) {
  if (stop_signal != 0) return 1;
  if (verbose || dry_run) show(command);
  if (dry_run) return 0;
  std::vector<char*> argv;
  // The pointers borrow from command, which must stay unchanged until the spawn returns.
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The stop signals are held while the step starts, so that one arriving
  // meanwhile still finds the step's pid.
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  pid_t pid;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child would otherwise inherit the blocked mask and not react to a forwarded stop signal.
  posix_spawnattr_setsigmask(&attributes, &previous);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int rc = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc == 0) running_step = pid;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "cpudevice-cc: cannot run %s: %s\n", argv[0], std::strerror(rc));
    return 1;
  }
  int status = 0;
  // A handled signal can interrupt the wait with EINTR; waiting again reaps the child before run
  // returns.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "cpudevice-cc: lost %s: %s\n", argv[0], std::strerror(errno));
      running_step = 0;
      return 1;
    }
  }
  running_step = 0;
  // A stop outranks the child's own status, even if it exited with 0.
  if (stop_signal != 0) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "cpudevice-cc: %s ended by signal %d\n", argv[0], WTERMSIG(status));
  return 1;
}

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cpudevice-cc.XXXXXX";
  // mkdtemp replaces the XXXXXX in pattern's own buffer, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cpudevice-cc: cannot make a scratch directory %s: %s\n", pattern.c_str(),
                 std::strerror(errno));
    std::exit(1);
  }
  path = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code, remove_all reports a failed removal without throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace cpudevice::cc
