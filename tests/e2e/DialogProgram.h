#pragma once
// The dialog of the real program running in the background, its diagnostics
// (APNORA_DEBUG) in a file: what the window shows and where each control stands.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The program under test, running in the background with its diagnostics in a file.
class Program {
 public:
  Program(const std::vector<std::string>& env_extra) {
    char path[] = "/tmp/apnora-dialog-err-XXXXXX";
    int fd = mkstemp(path);
    m_errPath = path;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // "NAME=value" sets NAME; a bare "NAME" takes it away.
    for (const auto& extra : env_extra) {
      const bool set = extra.find('=') != std::string::npos;
      const std::string name = set ? extra.substr(0, extra.find('=') + 1) : extra + "=";
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      if (set) env.push_back(extra);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = APNORA_BINARY;
    char* argv[] = {binary.data(), nullptr};
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fd, 2);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    close(fd);
  }
  ~Program() {
    if (m_pid > 0 && !m_exited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    std::remove(m_errPath.c_str());
  }

  std::string Trace() const { return ReadFile(m_errPath); }
  bool WaitFor(const std::string& text, int timeout_ms) const {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (Trace().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The log list's lines, in order.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Trace());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("ui: line 1005 ", 0) == 0) lines.push_back(line.substr(14));
    return lines;
  }
  std::map<int, Rect> Places() const {
    std::map<int, Rect> places;
    std::istringstream in(Trace());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("ui: place ", 0) != 0) continue;
      std::istringstream fields(line.substr(10));
      int id;
      Rect r;
      if (fields >> id >> r.x >> r.y >> r.w >> r.h) places[id] = r;
    }
    return places;
  }
  // The exit status, or -1 when it did not end in time.
  int WaitExit(int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_exited = false;
  std::string m_errPath;
};

}  // namespace e2e
