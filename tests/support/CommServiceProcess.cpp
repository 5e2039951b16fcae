/*
 * Starts the service binary, follows it through its pid file and /proc, and reaps it. m_pid ties
 * the methods together: it is positive from a successful spawn until the child has been reaped,
 * and Signal, Stop and Holds do nothing to any process otherwise. The runtime directory is set up
 * once per test process and passed on through the environment, so the child writes its pid file
 * where Start looks for it.
 */
#include "CommServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

#ifndef APNORA_COMMSERVICE_PATH
// Used when the build gives no path. posix_spawn does not search PATH, so the bare name is looked
// up in the current directory.
#define APNORA_COMMSERVICE_PATH "commservice"
#endif

const char* CommServicePath() { return APNORA_COMMSERVICE_PATH; }

const std::string& TestRuntimeDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/apnora-rt-XXXXXX";
    const char* d = mkdtemp(tmpl);
    std::string s = d ? d : "/tmp";
    chmod(s.c_str(), 0700);
    setenv("APNORA_RUNTIME_DIR", s.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::getenv("APNORA_RUNTIME_DIR"), ec);
    });
    return s;
  }();
  return dir;
}

CommServiceProcess::~CommServiceProcess() { Stop(SIGKILL); }

bool CommServiceProcess::Start(const std::vector<std::string>& args, const std::string& errPath) {
  Stop(SIGKILL);
  // A killed service leaves its pid file behind, so the old one is removed before the new child
  // can write its own.
  const std::string pidfile = TestRuntimeDir() + "/CommService.pid";
  ::unlink(pidfile.c_str());
  std::vector<std::string> all = {CommServicePath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, so all must not change between here and the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!errPath.empty())
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, CommServicePath(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  m_pid = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream f(pidfile);
    long p = 0;
    // The number must be the child's own pid. A file caught half written, say 12 of 1234, does not
    // match and is read again 5 ms later.
    if (f >> p && p == pid) return true;
    int status = 0;
    // A child that ends before it serves is reaped here, so Start fails at once instead of after
    // 20 seconds.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      m_pid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Stop(SIGKILL);
  return false;
}

bool HoldsLocked(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  // With ec, a /proc directory that cannot be opened gives an empty range, so a process that has
  // gone holds nothing.
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    // The link must equal path exactly. A descriptor closed since the listing gives an empty
    // target and is passed over.
    if (std::filesystem::read_symlink(fd.path(), ec) != path) continue;
    // The lock shows in the descriptor's fdinfo as "lock:\t1: FLOCK  ADVISORY  WRITE ...".
    std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);)
      if (line.rfind("lock:", 0) == 0 && line.find("FLOCK") != std::string::npos &&
          line.find("WRITE") != std::string::npos)
        return true;
  }
  return false;
}

bool CommServiceProcess::Holds(const std::string& path) const { return m_pid > 0 && HoldsLocked(m_pid, path); }

void CommServiceProcess::Signal(int sig) {
  // The check matters: kill with 0 or -1 would signal a whole group or every process it may reach.
  if (m_pid > 0) ::kill(m_pid, sig);
}

// With sig 0 nothing is delivered, so Stop(0) only waits for a service that is ending by itself. A
// child ended by a signal gives -1, just as no child does.
int CommServiceProcess::Stop(int sig) {
  if (m_pid <= 0) return -1;
  ::kill(m_pid, sig);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(m_pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  m_pid = -1;
  // A killed service leaves its socket and pid file behind, as a crash would.
  return (r > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}
