#pragma once
// The mutex that guards every lock of the port-sharing code: recursive, so the thread
// that holds it may take it again.
#include "platform/RecursiveMutex.h"

class JMutex {
 public:
  int Lock() { return m_mutex.Lock(-1) ? 0 : -1; }
  int Unlock() {
    m_mutex.Unlock();
    return 0;
  }
  // BasicLockable, for std::lock_guard.
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }

 private:
  platform::CRecursiveMutex m_mutex;
};
