/*
 * Checks the timing and wake-up rules of events, the recursive mutex and scaled delays. Zero
 * timeouts test state without waiting, while short sleeps in helper threads let the main thread
 * start waiting first.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/RecursiveMutex.h"
#include "platform/Timing.h"

using platform::CEvent;
using platform::WaitResult;

TEST(Event, AutoResetIsConsumedByOneWait) {
  CEvent e(CEvent::Reset::Auto);
  e.Set();
  EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
}

TEST(Event, ManualResetStaysSetUntilReset) {
  CEvent e(CEvent::Reset::Manual);
  e.Set();
  EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
  e.ResetEvent();
  EXPECT_EQ(e.Wait(10), WaitResult::Timeout);
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  CEvent e;
  std::thread t([&] {
    platform::SleepMs(20);
    e.Set();
  });
  EXPECT_EQ(e.Wait(5000), WaitResult::Signaled);
  t.join();
}

TEST(Event, WaitForAnyReturnsFirstSignalledAndConsumesAutoReset) {
  CEvent stop(CEvent::Reset::Manual), data(CEvent::Reset::Auto);
  // The result is the index in the list, or -1 when nothing was signalled in time.
  EXPECT_EQ(platform::WaitForAny({&stop, &data}, 10), -1);
  data.Set();
  EXPECT_EQ(platform::WaitForAny({&stop, &data}, 0), 1);
  EXPECT_FALSE(data.IsSet());
  std::thread t([&] {
    platform::SleepMs(20);
    stop.Set();
  });
  EXPECT_EQ(platform::WaitForAny({&stop, &data}, platform::kInfinite), 0);
  // Unlike the auto-reset event, this one survives the wait.
  EXPECT_TRUE(stop.IsSet());
  t.join();
  EXPECT_EQ(platform::WaitForAny({}, 0), -1);
}

TEST(RecursiveMutex, OwnerReentersOthersTimeOut) {
  platform::CRecursiveMutex m;
  ASSERT_TRUE(m.Lock(0));
  ASSERT_TRUE(m.Lock(0));
  // Starts true, so only a failed Lock in the other thread can make it false.
  std::atomic<bool> got{true};
  std::thread t([&] { got = m.Lock(20); });
  t.join();
  EXPECT_FALSE(got);
  // Two locks need two unlocks before another thread can enter.
  m.Unlock();
  m.Unlock();
  std::thread t2([&] {
    got = m.Lock(1000);
    if (got) m.Unlock();
  });
  t2.join();
  EXPECT_TRUE(got);
}

TEST(Timing, ScaleShortensLongConstants) {
  EXPECT_EQ(platform::ScaledMs(30000), 30000);
  platform::ScopedTimeScale scale(0.01);
  EXPECT_EQ(platform::ScaledMs(30000), 300);
  // 10 * 0.01 is 0.1, yet the result is 1: a nonzero delay does not shrink to 0.
  EXPECT_EQ(platform::ScaledMs(10), 1);
  EXPECT_EQ(platform::ScaledMs(0), 0);
}
