#pragma once
// The application log of the port-sharing client and service control. It writes only into
// a stream attached to it; nothing attaches one in normal operation.
#include <cstdio>

#include "platform/RecursiveMutex.h"

class CAppLog {
 public:
  static CAppLog& Instance();
  void LogInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Attaches a stream (not owned); nullptr detaches.
  void AttachStream(std::FILE* stream);

  static constexpr std::size_t kMessageSize = 10240;

 private:
  CAppLog() = default;
  std::FILE* m_pStream = nullptr;
  platform::CRecursiveMutex m_lock;
  // Shared by all callers, hence formatted under the lock.
  char m_message[kMessageSize] = {};
};
