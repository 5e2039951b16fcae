#include "platform/PollEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Timing.h"

namespace platform {

PollEvent::PollEvent() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollEvent::~PollEvent() {
  if (m_fd >= 0) close(m_fd);
}

void PollEvent::Set() {
  // Out of descriptors at construction: the flag alone carries the signal, and waits
  // look at it in short steps.
  m_flag.store(true);
  if (m_fd < 0) return;
  // The counter only needs to be non-zero; a saturated counter (EAGAIN) is still set.
  std::uint64_t one = 1;
  ssize_t n;
  do {
    n = write(m_fd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

void PollEvent::ResetEvent() {
  m_flag.store(false);
  if (m_fd < 0) return;
  std::uint64_t value;
  ssize_t n;
  do {
    n = read(m_fd, &value, sizeof value);
  } while (n < 0 && errno == EINTR);
}

bool PollEvent::IsSet() const { return Wait(0); }

bool PollEvent::Wait(std::int64_t timeout_ms) const {
  const std::int64_t deadline = timeout_ms < 0 ? -1 : MonotonicMs() + timeout_ms;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      std::int64_t left = deadline - MonotonicMs();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    if (m_fd < 0) {
      if (m_flag.load()) return true;
      if (wait == 0) return false;
      SleepMs(wait < 0 || wait > 10 ? 10 : wait);
      continue;
    }
    struct pollfd p {m_fd, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace platform
