/*
 * Registers the object as the port-share log observer and gathers the lines under a mutex that the
 * readers take too. Destruction sets the observer to null instead of putting an earlier one back,
 * so captures must not be nested.
 */
#include "LogCapture.h"

#include "portshare/PortShareLog.h"

LogCapture::LogCapture() { SetPortShareLogObserver(&LogCapture::Observe, this); }
LogCapture::~LogCapture() { SetPortShareLogObserver(nullptr, nullptr); }

void LogCapture::Observe(const char* line, void* self) {
  auto* me = static_cast<LogCapture*>(self);
  std::lock_guard<std::mutex> lock(me->m_mutex);
  me->m_lines.emplace_back(line);
}

std::vector<std::string> LogCapture::Lines() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

int LogCapture::Count(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = 0;
  for (auto& l : m_lines) n += (l == line);
  return n;
}

int LogCapture::CountPrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = 0;
  // Searching from position 0 tests only the start of the line; an empty prefix counts every line.
  for (auto& l : m_lines) n += (l.rfind(prefix, 0) == 0);
  return n;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.clear();
}
