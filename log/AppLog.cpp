/*
 * Formats each message into one shared buffer under a lock and, while a stream is attached, writes
 * it there as a single timestamped line and flushes it.
 */
#include "log/AppLog.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/SystemServices.h"

CAppLog& CAppLog::Instance() {
  static CAppLog instance;
  return instance;
}

void CAppLog::AttachStream(std::FILE* stream) {
  std::lock_guard<platform::CRecursiveMutex> lock(m_lock);
  m_pStream = stream;
}

void CAppLog::LogInfo(const char* format, ...) {
  std::lock_guard<platform::CRecursiveMutex> lock(m_lock);
  std::memset(m_message, 0, sizeof m_message);
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_message, sizeof m_message, format, args);
    va_end(args);
  }
  // Without a stream the message is still formatted, but the clock is not read.
  if (!m_pStream) return;
  platform::LocalTime t = platform::SystemServices::Get().Now();
  char stamp[256];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d:%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  // vsnprintf has cut the message to at most 10239 bytes, so even a long one keeps its newline.
  std::string line = std::string("[") + stamp + "] INFO:" + m_message + "\n";
  std::fwrite(line.data(), 1, line.size(), m_pStream);
  std::fflush(m_pStream);
}
