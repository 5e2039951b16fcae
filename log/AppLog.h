#pragma once
// The application log of the port-sharing client and service control.
#include <cstdio>

#include "platform/RecursiveMutex.h"

class CAppLog {
 public:
  static CAppLog& Instance();
  void LogInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Attaches a stream (not owned); nothing attaches one in normal operation.
  void AttachStream(std::FILE* stream);

 private:
  CAppLog() = default;
  std::FILE* m_pStream = nullptr;
  platform::CRecursiveMutex m_lock;
};
