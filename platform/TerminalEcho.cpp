#include "platform/TerminalEcho.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// One echo-off at a time (the password prompt); the handler reads these, so they are set
// before it is installed and cleared after it is gone.
int g_fd = -1;
struct termios g_saved {};
struct sigaction g_previous[std::size(kSignals)];

void RestoreEcho() {
  while (tcsetattr(g_fd, TCSAFLUSH, &g_saved) != 0 && errno == EINTR) {
  }
}

void OnSignal(int sig) {
  RestoreEcho();
  // The signal then acts as it would have: the earlier handler, or its default.
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  raise(sig);
}

}  // namespace

bool IsTerminal(int fd) { return fd >= 0 && isatty(fd) == 1; }

CTerminalEchoOff::CTerminalEchoOff(int fd) {
  if (g_fd >= 0 || !IsTerminal(fd) || tcgetattr(fd, &g_saved) != 0) return;
  g_fd = fd;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
  struct termios quiet = g_saved;
  // The line is still edited by the terminal (erase, kill); only its echo goes.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  quiet.c_lflag |= ECHONL;
  if (tcsetattr(fd, TCSAFLUSH, &quiet) == 0) {
    m_active = true;
    return;
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_fd = -1;
}

CTerminalEchoOff::~CTerminalEchoOff() {
  if (!m_active) return;
  RestoreEcho();
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_fd = -1;
}

}  // namespace platform
