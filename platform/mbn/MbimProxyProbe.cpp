/*
 * Tells whether mbim-proxy is up by connecting to its abstract unix socket and hanging up at once.
 */
#include "platform/mbn/MbimProxyProbe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace platform::mbn {

bool MbimProxyRunning() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  static const char kName[] = "mbim-proxy";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, kName, sizeof kName - 1);  // abstract: a leading zero byte
  // Every byte counted belongs to an abstract name, so only the 10 letters and the leading zero
  // are included.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof kName - 1);
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  close(fd);
  return up;
}

}  // namespace platform::mbn
