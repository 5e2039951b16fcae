#pragma once
// A one-way gate: Wait blocks until Open (or the time-out). The card's restart waits on
// one until the program it ran has exited: umockdev aborts the sending process when a
// listener vanishes in the middle of an event, and a program on its way out after the
// restart command is exactly such a listener.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace cardsim {

class Latch {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
    }
    m_cv.notify_all();
  }
  bool Wait(int timeout_ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

}  // namespace cardsim
