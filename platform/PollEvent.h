#pragma once
// A manual-reset event that a poll() can wait on beside file descriptors: the stop
// signal of threads that sleep in a wait on a port or a device monitor.
#include <cstdint>

namespace platform {

class PollEvent {
 public:
  PollEvent();
  ~PollEvent();
  PollEvent(const PollEvent&) = delete;
  PollEvent& operator=(const PollEvent&) = delete;

  void Set();
  void ResetEvent();
  bool IsSet() const;
  // Waits at most timeout_ms (-1: no limit); true when the event is set.
  bool Wait(std::int64_t timeout_ms) const;
  // Readable while the event is set; never read from it.
  int Fd() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace platform
