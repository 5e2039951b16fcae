#include "portshare/JEvent.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "portshare/JThread.h"

namespace {
// Serialises the scans of WaitForAny.
JMutex& ScanLock() {
  static JMutex lock;
  return lock;
}

// A clock set back counts as elapsed time too.
bool LimitReached(std::int64_t start, std::int64_t limit_ms) {
  return limit_ms != 0 && std::llabs(JEventClockMs() - start) >= limit_ms;
}
}  // namespace

std::int64_t JEventClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

JEvent::JEvent(bool manual_reset) : m_bManualReset(manual_reset) {}

void JEvent::Set() {
  std::lock_guard<JMutex> lock(m_lock);
  m_bSignalled = true;
}

bool JEvent::TakeIfSignalled() {
  std::lock_guard<JMutex> lock(m_lock);
  if (!m_bSignalled) return false;
  if (!m_bManualReset) m_bSignalled = false;
  return true;
}

int JEvent::Wait(std::int64_t limit_ms) {
  const std::int64_t start = JEventClockMs();
  for (;;) {
    JThread::Sleep(10);
    if (TakeIfSignalled()) return JEVENT_WAIT_OK;
    if (LimitReached(start, limit_ms) || JThread::CurrentKillRequested()) return JEVENT_WAIT_TIMEOUT;
  }
}

int JEvent::WaitForAny(JEvent* const* events, int count, bool wait_all, std::int64_t limit_ms) {
  if (!events || count <= 0 || count > JEVENT_MAX_WAIT_OBJECTS) return JEVENT_WAIT_TIMEOUT;
  bool seen[JEVENT_MAX_WAIT_OBJECTS] = {};
  int seen_count = 0;
  const std::int64_t start = JEventClockMs();
  for (;;) {
    JThread::Sleep(10);
    for (int i = 0; i < count; ++i) {
      std::lock_guard<JMutex> scan(ScanLock());
      if (!events[i] || (wait_all && seen[i])) continue;
      if (events[i]->TakeIfSignalled()) {
        if (!wait_all) return i;
        seen[i] = true;
        ++seen_count;
      }
    }
    if (wait_all && seen_count == count) return JEVENT_WAIT_OBJECT_0;
    if (LimitReached(start, limit_ms) || JThread::CurrentKillRequested()) return JEVENT_WAIT_TIMEOUT;
  }
}
