#pragma once
// Auto- and manual-reset events with timed waits, and a wait for any of several events.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

constexpr std::int64_t kInfinite = -1;

enum class WaitResult { Signaled, Timeout };

class CEvent {
 public:
  enum class Reset { Auto, Manual };
  explicit CEvent(Reset kind = Reset::Auto, bool initially_set = false);
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set();
  void ResetEvent();
  bool IsSet() const;
  // Waits at most timeout_ms (kInfinite: no limit). An auto-reset event is consumed by
  // the wait that sees it.
  WaitResult Wait(std::int64_t timeout_ms);

 private:
  friend int WaitForAny(const std::vector<CEvent*>& events, std::int64_t timeout_ms);
  struct Waiter;
  bool TryConsumeLocked();

  const bool m_manual;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set;
  std::vector<Waiter*> m_waiters;
};

// Returns the index of the first signalled event (consuming it when it is auto-reset),
// or -1 on time-out. Empty list: -1 at once.
int WaitForAny(const std::vector<CEvent*>& events, std::int64_t timeout_ms);

}  // namespace platform
