#include "portshare/JEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "portshare/JThread.h"

namespace {
// Every event's flag sits under one lock and every waiter sleeps on one condition: a
// WaitForAny watches several events at once, and with the handful of waiters a process
// has, waking all of them on each Set costs less than keeping a list per event.
std::mutex& EventsLock() {
  static std::mutex lock;
  return lock;
}

std::condition_variable& EventsChanged() {
  static std::condition_variable changed;
  return changed;
}
}  // namespace

std::int64_t JEventClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

JEvent::JEvent(bool manual_reset) : m_bManualReset(manual_reset) {}

void JEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(EventsLock());
    m_bSignalled = true;
  }
  EventsChanged().notify_all();
}

void JEvent::WakeWaiters() {
  // Taking the lock orders the wake after a waiter's last look at its thread's kill flag.
  { std::lock_guard<std::mutex> lock(EventsLock()); }
  EventsChanged().notify_all();
}

bool JEvent::TakeIfSignalled() {
  if (!m_bSignalled) return false;
  if (!m_bManualReset) m_bSignalled = false;
  return true;
}

int JEvent::Wait(std::int64_t limit_ms) {
  JEvent* self = this;
  return WaitForAny(&self, 1, false, limit_ms) == 0 ? JEVENT_WAIT_OK : JEVENT_WAIT_TIMEOUT;
}

int JEvent::WaitForAny(JEvent* const* events, int count, bool wait_all, std::int64_t limit_ms) {
  if (!events || count <= 0 || count > JEVENT_MAX_WAIT_OBJECTS) return JEVENT_WAIT_TIMEOUT;
  bool seen[JEVENT_MAX_WAIT_OBJECTS] = {};
  int seen_count = 0;
  // A steady clock: setting the wall clock neither ends a wait early nor stretches it.
  // A limit of centuries stands for none rather than overflowing the clock.
  constexpr std::int64_t kLongestMs = std::int64_t{1} << 40;
  if (limit_ms > kLongestMs) limit_ms = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  std::unique_lock<std::mutex> lock(EventsLock());
  for (;;) {
    for (int i = 0; i < count; ++i) {
      if (!events[i] || (wait_all && seen[i])) continue;
      if (events[i]->TakeIfSignalled()) {
        if (!wait_all) return i;
        seen[i] = true;
        ++seen_count;
      }
    }
    if (wait_all && seen_count == count) return JEVENT_WAIT_OBJECT_0;
    if (JThread::CurrentKillRequested()) return JEVENT_WAIT_TIMEOUT;
    if (limit_ms == 0) {
      EventsChanged().wait(lock);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return JEVENT_WAIT_TIMEOUT;
    } else {
      EventsChanged().wait_until(lock, deadline);
    }
  }
}
