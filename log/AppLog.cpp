#include "log/AppLog.h"

// Placeholder until the log is written: messages are dropped.
CAppLog& CAppLog::Instance() {
  static CAppLog instance;
  return instance;
}
void CAppLog::LogInfo(const char*, ...) {}
void CAppLog::AttachStream(std::FILE* stream) {
  std::lock_guard<platform::CRecursiveMutex> lock(m_lock);
  m_pStream = stream;
}
