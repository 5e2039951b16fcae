#pragma once
// The event object every wait of the port-sharing code uses: a flag that a waiter sleeps
// on until it is set, so a wait ends as soon as its event is. A JThread that is asked to
// end leaves a wait as timed out.
//
// Setting an auto-reset event that someone already waits on hands it to the longest
// waiting of them; it is set for the next wait to take only when nobody waits.
#include <cstdint>

constexpr int JEVENT_WAIT_OK = 0;
constexpr int JEVENT_WAIT_OBJECT_0 = 0;
constexpr int JEVENT_WAIT_TIMEOUT = -1;
constexpr int JEVENT_MAX_WAIT_OBJECTS = 32;

class JEvent {
 public:
  explicit JEvent(bool manual_reset = false);
  JEvent(const JEvent&) = delete;
  JEvent& operator=(const JEvent&) = delete;

  void Set();
  // Limit in ms, 0 = no limit. JEVENT_WAIT_OK or JEVENT_WAIT_TIMEOUT.
  int Wait(std::int64_t limit_ms);

  // The index of the first event seen signalled (wait_all clear), or JEVENT_WAIT_OBJECT_0
  // once every event has been seen (wait_all set); JEVENT_WAIT_TIMEOUT when the time ran
  // out or more than 32 events (or none) are passed.
  static int WaitForAny(JEvent* const* events, int count, bool wait_all, std::int64_t limit_ms);

  // Wakes every wait so it looks again at whether its thread has been asked to end.
  static void WakeWaiters();

  // For tests: how many waits are asleep.
  static int WaitsAsleep();

  // One wait in progress (for the implementation).
  struct Waiter;

 private:
  // The caller holds the events' lock.
  bool TakeIfSignalled();
  bool HandToSleeper();

  bool m_bSignalled = false;
  const bool m_bManualReset;
};

// Milliseconds since 1970 from the wall clock, as the time stamps of the messages measure.
std::int64_t JEventClockMs();
