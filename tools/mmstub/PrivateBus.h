#pragma once
// A D-Bus daemon of the test's own: started on a socket in a fresh directory, ended (by its
// pid) when the object goes. Nothing of the machine's buses is touched.
#include <sys/types.h>

#include <string>

namespace mmstub {

class PrivateBus {
 public:
  PrivateBus() = default;
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Starts dbus-daemon and waits until it takes connections; false when it cannot.
  bool Start();
  // "unix:path=..." once started.
  const std::string& Address() const { return m_address; }

 private:
  pid_t m_pid = -1;
  std::string m_dir;
  std::string m_address;
};

}  // namespace mmstub
