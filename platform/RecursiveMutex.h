#pragma once
// A recursive mutex with timed waits, as the original code used its Win32 mutexes:
// the owning thread may lock again, other threads wait at most the given time.
#include <chrono>
#include <cstdint>
#include <mutex>

namespace platform {

class CRecursiveMutex {
 public:
  // Negative timeout: wait without limit.
  bool Lock(std::int64_t timeout_ms = -1) {
    if (timeout_ms < 0) {
      m_mutex.lock();
      return true;
    }
    return m_mutex.try_lock_for(std::chrono::milliseconds(timeout_ms));
  }
  void Unlock() { m_mutex.unlock(); }

  // BasicLockable, for std::lock_guard and std::unique_lock.
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool try_lock() { return m_mutex.try_lock(); }

 private:
  std::recursive_timed_mutex m_mutex;
};

}  // namespace platform
