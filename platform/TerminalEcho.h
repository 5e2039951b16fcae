#pragma once
// Typing a secret at a terminal: what is typed is not shown, and the terminal gets its echo
// back however the reading ends, also when the program is told to end meanwhile.
namespace platform {

// Whether `fd` is a terminal (a person types there, and sees what the program writes).
bool IsTerminal(int fd);

// Turns the echo of the terminal on `fd` off for its lifetime; changes nothing for an fd
// that is not a terminal. SIGINT, SIGTERM, SIGHUP or SIGQUIT while it stands puts the
// echo back before the signal takes its usual effect.
class CTerminalEchoOff {
 public:
  explicit CTerminalEchoOff(int fd);
  ~CTerminalEchoOff();
  CTerminalEchoOff(const CTerminalEchoOff&) = delete;
  CTerminalEchoOff& operator=(const CTerminalEchoOff&) = delete;
  bool Active() const { return m_active; }

 private:
  bool m_active = false;
};

}  // namespace platform
