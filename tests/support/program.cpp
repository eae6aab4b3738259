/*
 * Starts programs as child processes and returns their output and how they ended. One path feeds
 * standard input and collects both outputs through pipes under a deadline, with a child
 * environment rebuilt for that run; the other sends output to files, waits without a deadline and
 * reads the files back. Small helpers build program paths, tell which build is running, and split
 * or load text.
 */
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#if CUDALAB_GPU_BUILD
#include <cuda_runtime_api.h>
#endif

extern char** environ;

namespace cudalab::test {

std::string program_path(const std::string& name) { return std::string(CUDALAB_BIN_DIR) + "/" + name; }

bool cpu_device_build() { return !CUDALAB_GPU_BUILD; }

bool gpu_present() {
#if CUDALAB_GPU_BUILD
  // The static keeps the first answer, so the runtime is asked for its device count once per test
  // process.
  static const bool present = [] {
    int count = 0;
    return cudaGetDeviceCount(&count) == cudaSuccess && count > 0;
  }();
  return present;
#else
  return false;
#endif
}

// "a\n\nb" gives "a", "", "b", while "a\n" gives just "a": a final line feed adds no empty line,
// and empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

Result run(const std::string& name, const Run& how) {
  // The test's environment, less CPUDEVICE_* and what the run sets itself.
  auto set_by_run = [&](const char* entry) {
    // The '=' after the prefix makes the whole name match: a run that sets PATH drops "PATH=/bin"
    // but keeps "PATHX=1".
    for (const auto& kv : how.env)
      if (std::strncmp(entry, kv.first.c_str(), kv.first.size()) == 0 && entry[kv.first.size()] == '=')
        return true;
    return false;
  };
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "CPUDEVICE_", 10) != 0 && !set_by_run(*e)) env_strings.emplace_back(*e);
  for (const auto& [k, v] : how.env) env_strings.push_back(k + "=" + v);
  // Pointers are taken only once env_strings is complete, since a later push_back could move the
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings{program_path(name)};
  arg_strings.insert(arg_strings.end(), how.args.begin(), how.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Close-on-exec leaves the child only the copies dup2 makes on 0, 1 and 2. If it inherited in[1]
  // as well, it would never see the end of its own input.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (how.close_stdin)
    posix_spawn_file_actions_addclose(&fa, 0);
  else
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends; while it held out[1] or err[1] open, reading the outputs
  // would never reach their end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + arg_strings[0]);

  Result r;
  std::size_t written = 0;
  if (how.input.empty()) close(in[1]);
  // A child may exit without reading its input. With SIGPIPE ignored, write then returns -1 and
  // the loop closes the pipe, instead of the signal killing the test.
  signal(SIGPIPE, SIG_IGN);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(how.timeout_seconds * 1000));
  bool out_open = true, err_open = true, in_open = !how.input.empty();
  // Input and both outputs share one poll, so a child blocked on a full output pipe is drained
  // while input remains to be sent.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in_open) fds[n++] = {in[1], POLLOUT, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    poll(fds, n, static_cast<int>(std::min<long>(left.count(), 1000)));
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in[1]) {
        const ssize_t w = write(in[1], how.input.data() + written, how.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 || written == how.input.size()) {
          close(in[1]);
          in_open = false;
        }
        continue;
      }
      char buf[65536];
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        (fds[i].fd == out[0] ? out_open : err_open) = false;
        continue;
      }
      (fds[i].fd == out[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
    }
  }
  if (in_open) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  // Reaps the child after a timeout too: the kill then shows as signal SIGKILL, with status still
  // -1.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Outcome run_command(const std::vector<std::string>& command, const std::filesystem::path& dir) {
  // With output going to files there is no pipe to fill, so a plain wait is enough before reading
  // them.
  const std::filesystem::path out = dir / "out.txt", err = dir / "err.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {-1, "", "cannot start " + command[0]};
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

}  // namespace cudalab::test
