#pragma once
// A manual-reset event that a poll() can wait on beside file descriptors: the stop
// signal of threads that sleep in a wait on a port or a device monitor.
#include <atomic>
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
  // Readable while the event is set; never read from it. -1 when the process had no
  // descriptor left at construction (poll ignores it; waits then poll the flag).
  int Fd() const { return m_fd; }

 private:
  int m_fd;
  std::atomic<bool> m_flag{false};
};

}  // namespace platform
