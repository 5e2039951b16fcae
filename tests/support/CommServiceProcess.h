#pragma once
// Runs the port-sharing service's stand-in (tools/commservice) as a child process in the
// test's runtime directory, waits until it serves (its pid file names it), and stops it.
#include <sys/types.h>

#include <string>
#include <vector>

// The test process's runtime directory: a fresh 0700 directory, exported as
// APNORA_RUNTIME_DIR on first use (call it before any thread starts).
const std::string& TestRuntimeDir();

class CommServiceProcess {
 public:
  CommServiceProcess() = default;
  ~CommServiceProcess();
  CommServiceProcess(const CommServiceProcess&) = delete;
  CommServiceProcess& operator=(const CommServiceProcess&) = delete;

  // Starts the stand-in with these options, its standard error going to errPath when one
  // is given; true once its pid file names it.
  bool Start(const std::vector<std::string>& args = {}, const std::string& errPath = "");
  void Signal(int sig);
  // SIGTERM (or sig) and wait; the exit status, or -1.
  int Stop(int sig = 15);
  pid_t Pid() const { return m_pid; }
  // Whether the service holds `path` (see HoldsLocked). Looks at its open files rather
  // than trying the port: a probing open would itself keep the service from taking the
  // port back.
  bool Holds(const std::string& path) const;
  bool Running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

// Whether process `pid` has `path` open with an exclusive flock on that descriptor. Having
// it open is not enough: a service owed a port that someone else still holds opens it
// every retry, finds the lock taken and closes it again, and as root it gets that far
// even past the holder's TIOCEXCL.
bool HoldsLocked(pid_t pid, const std::string& path);

// The path of the stand-in binary (set by the build).
const char* CommServicePath();
