#pragma once
// Waits and sleeps. The long constants of the system (30000 ms answer waits, 2000 ms
// read waits, ...) go through ScaledMs so a test can shorten them without changing
// behaviour; the test setting APNORA_TIME_SCALE (a factor such as "0.01") does the same
// for a whole process, which end-to-end tests use on the real binary.
#include <cstdint>

namespace platform {

// ms multiplied by the current time scale (at least 1 ms for a non-zero input).
std::int64_t ScaledMs(std::int64_t ms);

void SleepMs(std::int64_t ms);

// A monotonic millisecond clock.
std::int64_t MonotonicMs();

// Overrides the time scale for the lifetime of the scope (tests).
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double factor);
  ~ScopedTimeScale();
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

 private:
  double m_prev;
};

}  // namespace platform
