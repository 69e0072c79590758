// Running a helper program as a child process in tests, to read what it writes on its standard
// output and error (log lines, frame summaries) or to give it settings of its own.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace orl::testing {

struct ChildResult {
  int exit_code = -1;  // -1 when the child could not start or did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (searched in PATH when it has no slash), collects its standard output and error,
// and kills it when it has not finished within `timeout`. The child's environment is this
// process's without any ORLUNE_* variable (each test sets the logger and runtime settings it
// means), changed by `env_changes`: "NAME=value" sets NAME, a bare "NAME" removes it.
inline ChildResult run_child(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env_changes = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  ChildResult result;
  if (argv.empty()) return result;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = name_of(entry);
    if (name.rfind("ORLUNE_", 0) == 0) continue;
    bool changed = false;
    for (const auto& c : env_changes) changed = changed || name_of(c) == name;
    if (!changed) env_strings.push_back(entry);
  }
  for (const auto& c : env_changes) {
    if (c.find('=') != std::string::npos) env_strings.push_back(c);
  }
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_strings) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0) return result;
  if (::pipe(err_pipe) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// How a forked child ended.
struct ForkResult {
  bool timed_out = false;  // still running at the time limit, and killed
  int exit_code = -1;      // -1 when it did not exit normally
  int signal = 0;          // the signal that ended it, if one did
};

// Runs `body` in a forked child of this process and waits for it, at most `timeout`; a child
// still running then is killed. The child leaves with _exit(body()) unless `body` ends it
// itself (for instance with std::exit, to run the exit handlers too).
template <typename Body>
ForkResult run_forked(Body body, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  ForkResult result;
  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) ::_exit(body());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return result;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timed_out = true;
      return result;
    }
    ::usleep(5000);
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace orl::testing
