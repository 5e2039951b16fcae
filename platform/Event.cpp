/*
 * Keeps a flag under a mutex and lets threads wait for one event or for several at once. A single
 * wait sleeps on the event's own condition variable. A wait for several registers one Waiter from
 * its own stack with each event, and Set marks and wakes those too. Locks are taken event first,
 * then waiter.
 */
#include "platform/Event.h"

#include <algorithm>
#include <chrono>

namespace platform {

struct CEvent::Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
};

CEvent::CEvent(Reset kind, bool initially_set) : m_manual(kind == Reset::Manual), m_set(initially_set) {}

CEvent::~CEvent() = default;

void CEvent::Set() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = true;
  // These pointers stay valid while m_mutex is held, because WaitForAny takes its waiter out under
  // the same mutex before it returns.
  for (Waiter* w : m_waiters) {
    std::lock_guard<std::mutex> wl(w->mutex);
    w->woken = true;
    w->cv.notify_all();
  }
  if (m_manual)
    m_cv.notify_all();
  else
    m_cv.notify_one();
}

void CEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = false;
}

bool CEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_set;
}

bool CEvent::TryConsumeLocked() {
  if (!m_set) return false;
  if (!m_manual) m_set = false;
  return true;
}

WaitResult CEvent::Wait(std::int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (timeout_ms < 0) {
    m_cv.wait(lock, [this] { return m_set; });
  } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_set; })) {
    return WaitResult::Timeout;
  }
  TryConsumeLocked();
  return WaitResult::Signaled;
}

int WaitForAny(const std::vector<CEvent*>& events, std::int64_t timeout_ms) {
  if (events.empty()) return -1;
  CEvent::Waiter waiter;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(timeout_ms, 0));
  for (CEvent* e : events) {
    std::lock_guard<std::mutex> lock(e->m_mutex);
    e->m_waiters.push_back(&waiter);
  }
  int result = -1;
  for (;;) {
    // Scans in list order: with events 1 and 2 both set the result is 1, and event 2 stays set for
    // a later wait.
    for (size_t i = 0; i < events.size(); ++i) {
      std::lock_guard<std::mutex> lock(events[i]->m_mutex);
      if (events[i]->TryConsumeLocked()) {
        result = static_cast<int>(i);
        break;
      }
    }
    if (result >= 0) break;
    std::unique_lock<std::mutex> wl(waiter.mutex);
    // A Set that comes between the scan and this lock has already made woken true, so the sleep is
    // skipped and the scan runs again. Without the flag that wake-up would be lost.
    if (!waiter.woken) {
      if (timeout_ms < 0) {
        waiter.cv.wait(wl, [&] { return waiter.woken; });
      } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; })) {
        break;
      }
    }
    waiter.woken = false;
  }
  for (CEvent* e : events) {
    std::lock_guard<std::mutex> lock(e->m_mutex);
    auto& ws = e->m_waiters;
    ws.erase(std::remove(ws.begin(), ws.end(), &waiter), ws.end());
  }
  return result;
}

}  // namespace platform
