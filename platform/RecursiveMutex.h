#pragma once
// A recursive mutex with timed waits, as the original code used its Win32 mutexes:
// the owning thread may lock again, other threads wait at most the given time.
// Built on a plain mutex and a condition variable so that every sanitizer understands it
// (timed locks of the standard recursive mutex are invisible to ThreadSanitizer).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {

class CRecursiveMutex {
 public:
  // Negative timeout: wait without limit.
  bool Lock(std::int64_t timeout_ms = -1) {
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_count > 0 && m_owner == me) {
      ++m_count;
      return true;
    }
    auto free = [this] { return m_count == 0; };
    if (timeout_ms < 0) {
      m_cv.wait(lock, free);
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), free)) {
      return false;
    }
    m_owner = me;
    m_count = 1;
    return true;
  }

  // Only the owner may unlock; anything else is ignored rather than corrupting the count.
  void Unlock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count == 0 || m_owner != std::this_thread::get_id()) return;
    if (--m_count == 0) {
      m_owner = std::thread::id();
      m_cv.notify_one();
    }
  }

  // BasicLockable, for std::lock_guard and std::unique_lock.
  void lock() { Lock(-1); }
  void unlock() { Unlock(); }
  bool try_lock() { return Lock(0); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::thread::id m_owner;
  unsigned m_count = 0;
};

}  // namespace platform
