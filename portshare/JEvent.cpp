#include "portshare/JEvent.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "portshare/JThread.h"

// One wait in progress: which events it watches and what it has been given so far.
struct JEvent::Waiter {
  JEvent* const* events;
  int count;
  bool waitAll;
  bool seen[JEVENT_MAX_WAIT_OBJECTS] = {};
  int seenCount = 0;
  int taken = JEVENT_WAIT_TIMEOUT;  // wait-any: the index it was given

  bool Done() const { return waitAll ? seenCount == count : taken != JEVENT_WAIT_TIMEOUT; }

  // Takes event i for this wait if the wait still wants it.
  bool Take(int i) {
    if (waitAll) {
      if (seen[i]) return false;
      seen[i] = true;
      ++seenCount;
      return true;
    }
    if (taken != JEVENT_WAIT_TIMEOUT) return false;
    taken = i;
    return true;
  }
};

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

// The waits asleep, longest waiting first.
std::vector<JEvent::Waiter*>& Sleepers() {
  static std::vector<JEvent::Waiter*> sleepers;
  return sleepers;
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
    if (m_bManualReset || !HandToSleeper()) m_bSignalled = true;
  }
  EventsChanged().notify_all();
}

bool JEvent::HandToSleeper() {
  // An auto-reset Set belongs to a wait already asleep on the event: a thread that starts
  // waiting after the Set (a pool's leader coming back from its work) must not take the
  // hand-over meant for a follower that was waiting all along.
  for (Waiter* w : Sleepers())
    for (int i = 0; i < w->count; ++i)
      if (w->events[i] == this && w->Take(i)) return true;
  return false;
}

int JEvent::WaitsAsleep() {
  std::lock_guard<std::mutex> lock(EventsLock());
  return static_cast<int>(Sleepers().size());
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
  Waiter me{events, count, wait_all};
  // A steady clock: setting the wall clock neither ends a wait early nor stretches it.
  // A limit of centuries stands for none rather than overflowing the clock.
  constexpr std::int64_t kLongestMs = std::int64_t{1} << 40;
  if (limit_ms > kLongestMs) limit_ms = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  std::unique_lock<std::mutex> lock(EventsLock());
  auto& sleepers = Sleepers();
  bool asleep = false;
  auto wakeUp = [&] {
    if (asleep) sleepers.erase(std::find(sleepers.begin(), sleepers.end(), &me));
    asleep = false;
  };
  for (;;) {
    // Manual-reset events stay set for every waiter; an auto-reset one set while nobody
    // slept on it goes to the first wait that looks.
    for (int i = 0; i < count && !me.Done(); ++i)
      if (events[i] && !(wait_all && me.seen[i]) && events[i]->TakeIfSignalled()) me.Take(i);
    if (me.Done()) {
      wakeUp();
      return wait_all ? JEVENT_WAIT_OBJECT_0 : me.taken;
    }
    if (JThread::CurrentKillRequested() ||
        (limit_ms != 0 && std::chrono::steady_clock::now() >= deadline)) {
      wakeUp();
      return JEVENT_WAIT_TIMEOUT;
    }
    if (!asleep) {
      sleepers.push_back(&me);
      asleep = true;
    }
    if (limit_ms == 0) {
      EventsChanged().wait(lock);
    } else {
      EventsChanged().wait_until(lock, deadline);
    }
  }
}
