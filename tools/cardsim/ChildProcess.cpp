/*
 * Runs a program to its end and collects its output, exit status or signal, run time and peak
 * memory. Environment, pipes and input are prepared first, then the child is spawned and the
 * parent drops its copies of the child's ends. One loop reads both output streams until they end
 * or the deadline kills the child, and the child is reaped in either case. `started` is set only
 * once a child exists.
 */
#include "tools/cardsim/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace cardsim {
namespace {

// Names are compared up to the "=". With PATH=/a and HOME=/b inherited, the extras "PATH=/c" and
// "HOME" leave just PATH=/c.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  // A bare name only takes the variable away.
  for (const auto& x : extra)
    if (x.find('=') != std::string::npos) env.push_back(x);
  return env;
}

// A file in memory holding `text`, read from its start; -1 for no text.
int StdinFile(const std::string& text) {
  if (text.empty()) return -1;
  // Unlike a pipe, a file takes the whole text at once, so the parent never has to feed input
  // while it reads output.
  int fd = memfd_create("stdin", MFD_CLOEXEC);
  if (fd < 0) return -1;
  // The child shares this descriptor's file position, so without the rewind it would start reading
  // at the end.
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int timeout_ms, const std::string& stdin_text,
                     const std::function<void(int pid)>& started) {
  ChildResult result;
  if (argv.empty()) return result;
  std::vector<std::string> merged = MergedEnvironment(env);
  std::vector<char*> cargv, cenv;
  // These pointers reach into `argv` and `merged`, which must stay unchanged until the spawn.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : merged) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec keeps the original ends out of the child; the copies made by dup2 on 1 and 2
  // lose the flag and remain.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  // Prepared before the child exists: nothing is opened on its side.
  int in = StdinFile(stdin_text);
  // No fork(): a forked copy of this threaded process may inherit a lock another thread
  // held (the umockdev preload's path lock is taken by every open), and the child would
  // wait on it forever. posix_spawn runs its file actions without our interposed calls.
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) == 0) {
    bool ready = posix_spawn_file_actions_adddup2(&actions, out[1], 1) == 0 &&
                 posix_spawn_file_actions_adddup2(&actions, err[1], 2) == 0 &&
                 (in >= 0 ? posix_spawn_file_actions_adddup2(&actions, in, 0)
                          : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0)) == 0;
    // No PATH search takes place: argv[0] must be a path to the program.
    if (!ready || posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // While the parent held a write end, its reads would never report the end of the stream.
  close(out[1]);
  close(err[1]);
  if (in >= 0) close(in);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  result.started = true;
  if (started) started(pid);
  // Counted from before the spawn, so time spent in `started` uses up the time-out as well.
  auto deadline = t0 + std::chrono::milliseconds(timeout_ms);
  bool out_open = true, err_open = true;
  char buf[4096];
  // Ends with the streams, not with the child: a descendant that keeps a pipe open holds the loop
  // until the deadline.
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // poll skips negative descriptors; a finished stream would otherwise report its hang-up again
    // and again.
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    int r = poll(fds, 2, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up alone also leads to a read, which returns what is left in the pipe and then 0.
      if (!fds[i].revents) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  rusage usage{};
  // wait4 reaps the child and gives the resource usage of that child alone.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.wall_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  close(out[0]);
  close(err[0]);
  // A child killed at the deadline normally shows up below, with SIGKILL as its signal.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.max_rss_kb = usage.ru_maxrss;
  return result;
}

}  // namespace cardsim
