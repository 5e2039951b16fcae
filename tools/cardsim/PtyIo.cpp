/*
 * Puts a pty into raw mode, if its settings can be read, and writes whole buffers to a descriptor.
 */
#include "tools/cardsim/PtyIo.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace cardsim {

void MakeRaw(int master_fd) {
  termios tio{};
  if (tcgetattr(master_fd, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(master_fd, TCSANOW, &tio);
  }
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take part of the data; the next one starts after it.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace cardsim
