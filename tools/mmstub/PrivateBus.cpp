/*
 * Runs a dbus-daemon child on a Unix socket in a fresh temporary directory. Start polls the socket
 * until a connection succeeds; the destructor ends the child before it removes the directory.
 * m_pid and m_dir tell it how far Start came, so a partial start is cleaned up too.
 */
#include "tools/mmstub/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace mmstub {
namespace {

bool Accepts(const std::string& socket_path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

PrivateBus::~PrivateBus() {
  // Without a child m_pid is -1, and kill with -1 would signal every process the user may signal.
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  if (!m_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
}

bool PrivateBus::Start() {
  char tmpl[] = "/tmp/apnora-bus-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  m_dir = tmpl;
  const std::string socket_path = m_dir + "/bus";
  const std::string listen = "--address=unix:path=" + socket_path;
  // The daemon runs without a test's preloads; it sees only its own socket.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.emplace_back(*e);
  std::vector<char*> cenv;
  // The pointers refer to the strings in env, so env must not grow from here on.
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int r = posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) {
    m_pid = -1;
    return false;
  }
  // Up to 500 tries 10 ms apart, about 5 s; on time-out m_pid stays set for the destructor.
  for (int i = 0; i < 500; ++i) {
    if (Accepts(socket_path)) {
      m_address = "unix:path=" + socket_path;
      return true;
    }
    // An early exit is reaped here, so its pid is forgotten: the system may reuse it.
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return false;
    }
    usleep(10000);
  }
  return false;
}

}  // namespace mmstub
