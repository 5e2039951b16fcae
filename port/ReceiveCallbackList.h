#pragma once
// The receive callbacks of a port: no duplicates, called in registration order.
#include <cstdint>
#include <mutex>
#include <vector>

#include "port/BaseSerialPort.h"

class CReceiveCallbackList {
 public:
  // False when the callback was already registered.
  bool Add(ReceiveCallback cb) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (ReceiveCallback c : m_list)
      if (c == cb) return false;
    m_list.push_back(cb);
    return true;
  }

  // Removes the first occurrence, if any.
  void Remove(ReceiveCallback cb) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto it = m_list.begin(); it != m_list.end(); ++it)
      if (*it == cb) {
        m_list.erase(it);
        return;
      }
  }

  // The lock is held while the callbacks run, so a callback removed on another thread is
  // never called after its removal has returned; a callback may itself (un)register.
  void Deliver(const char* data, std::int32_t length) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const std::vector<ReceiveCallback> callbacks = m_list;
    for (ReceiveCallback cb : callbacks) {
      try {
        cb(data, length);
      } catch (...) {
        // One callback's failure must not keep the chunk from the others.
      }
    }
  }

 private:
  std::recursive_mutex m_lock;
  std::vector<ReceiveCallback> m_list;
};
