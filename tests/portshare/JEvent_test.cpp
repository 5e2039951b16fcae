/*
 * Checks which wait receives a Set, what a wait consumes and when it gives up. Helper threads set
 * events while another thread waits, and a time limit of 0 means waiting without end. A wait for
 * any returns the index of the event it took, and a wait for all returns JEVENT_WAIT_OBJECT_0.
 * Tests that depend on a wait being asleep first use the process-wide count from WaitsAsleep, so
 * each thread must be joined before the next one is counted.
 */
#include "portshare/JEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "portshare/JThreadT.h"

namespace {

TEST(JEvent, WaitWithoutLimitReturnsOnceSet) {
  JEvent e;
  std::thread setter([&] {
    JThread::Sleep(50);
    e.Set();
  });
  EXPECT_EQ(e.Wait(0), JEVENT_WAIT_OK);
  setter.join();
}

TEST(JEvent, AutoResetIsConsumedManualResetIsNot) {
  JEvent autoReset(false), manual(true);
  autoReset.Set();
  manual.Set();
  EXPECT_EQ(autoReset.Wait(30), JEVENT_WAIT_OK);
  EXPECT_EQ(autoReset.Wait(30), JEVENT_WAIT_TIMEOUT);
  EXPECT_EQ(manual.Wait(30), JEVENT_WAIT_OK);
  EXPECT_EQ(manual.Wait(30), JEVENT_WAIT_OK);
}

// Polls for up to 1000 x 5 ms, about 5 seconds, and then reads the count once more. The count
// covers the whole process, so a sleeper left over from earlier would spoil the exact match.
bool AsleepSoon(int n) {
  for (int i = 0; i < 1000 && JEvent::WaitsAsleep() != n; ++i) JThread::Sleep(5);
  return JEvent::WaitsAsleep() == n;
}

// A pool's leader sets its hand-over event and, its work done, waits on that same event:
// it must not take back what a waiting follower was given.
TEST(JEvent, AutoResetSetGoesToAWaitAlreadyAsleep) {
  JEvent e(false), other(false);
  std::atomic<int> got{-2};
  std::thread sleeper([&] { got = e.Wait(5000); });
  ASSERT_TRUE(AsleepSoon(1));
  e.Set();
  EXPECT_EQ(e.Wait(30), JEVENT_WAIT_TIMEOUT) << "taken by a wait begun after the Set";
  sleeper.join();
  EXPECT_EQ(got.load(), JEVENT_WAIT_OK);

  // A wait for any takes one event; a second Set meant for it stays for the next wait.
  JEvent* both[] = {&e, &other};
  std::thread anyWaiter([&] { got = JEvent::WaitForAny(both, 2, false, 5000); });
  ASSERT_TRUE(AsleepSoon(1));
  e.Set();
  other.Set();
  anyWaiter.join();
  // Index 0 is e, the first one set. The Set on other was not used up, so the next line can still
  // take it.
  EXPECT_EQ(got.load(), 0);
  EXPECT_EQ(other.Wait(30), JEVENT_WAIT_OK);
  EXPECT_EQ(e.Wait(30), JEVENT_WAIT_TIMEOUT);

  // A wait for all collects each Set as it comes.
  std::thread allWaiter([&] { got = JEvent::WaitForAny(both, 2, true, 5000); });
  ASSERT_TRUE(AsleepSoon(1));
  other.Set();
  e.Set();
  allWaiter.join();
  EXPECT_EQ(got.load(), JEVENT_WAIT_OBJECT_0);
  // The wait for all consumed both events, so neither is left signalled.
  EXPECT_EQ(JEvent::WaitForAny(both, 2, false, 30), JEVENT_WAIT_TIMEOUT);
  // A wait that forgot to lower the count would make AsleepSoon wrong for later tests.
  EXPECT_EQ(JEvent::WaitsAsleep(), 0);
}

TEST(JEvent, WaitForAnyRefusesMoreThan32Events) {
  std::vector<JEvent> events(33);
  std::vector<JEvent*> ptrs;
  for (auto& e : events) {
    e.Set();
    ptrs.push_back(&e);
  }
  // No limit: a wait that did not refuse at once would never end.
  EXPECT_EQ(JEvent::WaitForAny(ptrs.data(), 33, false, 0), JEVENT_WAIT_TIMEOUT);
  EXPECT_EQ(JEvent::WaitForAny(ptrs.data(), 32, false, 0), 0);
  EXPECT_EQ(JEvent::WaitForAny(ptrs.data(), 0, false, 0), JEVENT_WAIT_TIMEOUT);
}

TEST(JEvent, WaitForAnyGivesTheFirstSignalledAndClearsIt) {
  JEvent a, b(false), c(true);
  JEvent* events[] = {&a, &b, &c};
  b.Set();
  c.Set();
  // Both b and c are set, and the lower place in the array decides: 1 for b.
  EXPECT_EQ(JEvent::WaitForAny(events, 3, false, 100), 1);
  EXPECT_EQ(JEvent::WaitForAny(events, 3, false, 100), 2);  // b was cleared
  EXPECT_EQ(JEvent::WaitForAny(events, 3, false, 100), 2);  // c is manual-reset
  JEvent* onlyA[] = {&a};
  EXPECT_EQ(JEvent::WaitForAny(onlyA, 1, false, 30), JEVENT_WAIT_TIMEOUT);
}

TEST(JEvent, WaitForAllNeedsEveryEventSeenOnce) {
  JEvent a, b, c;
  JEvent* events[] = {&a, &b, &c};
  a.Set();
  c.Set();
  EXPECT_EQ(JEvent::WaitForAny(events, 3, true, 50), JEVENT_WAIT_TIMEOUT);
  // Set again because the wait that timed out may already have consumed the first signals.
  a.Set();
  c.Set();
  std::thread late([&] {
    JThread::Sleep(40);
    b.Set();
  });
  EXPECT_EQ(JEvent::WaitForAny(events, 3, true, 0), JEVENT_WAIT_OBJECT_0);
  late.join();
}

// Sets that come before the waiter is back can merge into one, so the number of Sets says nothing.
// The setters go on until 20 have been seen, which also guarantees that the endless waits finish.
TEST(JEvent, EverySetFromManyThreadsIsSeen) {
  JEvent e;
  std::atomic<int> seen{0};
  std::thread waiter([&] {
    while (seen < 20)
      if (e.Wait(0) == JEVENT_WAIT_OK) ++seen;
  });
  std::vector<std::thread> setters;
  for (int t = 0; t < 4; ++t)
    setters.emplace_back([&] {
      while (seen < 20) {
        e.Set();
        JThread::Sleep(5);
      }
    });
  for (auto& s : setters) s.join();
  waiter.join();
  EXPECT_GE(seen.load(), 20);
}

struct Blocked {
  JEvent never;
  std::atomic<int> result{1};
  void Run() { result = never.Wait(0); }
};

// A kill makes the endless wait return JEVENT_WAIT_TIMEOUT, and Run then stores it and returns.
// The result is read straight after Kill, so Kill must not return before the body has ended.
TEST(JEvent, KilledThreadLeavesAnEndlessWait) {
  Blocked b;
  JThreadT<Blocked> t(&b, &Blocked::Run);
  ASSERT_EQ(t.Start(), 0);
  // Gives the thread time to enter the wait, so that the kill meets a blocked thread.
  JThread::Sleep(30);
  EXPECT_TRUE(t.IsRunning());
  EXPECT_EQ(t.Kill(), 0);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(b.result.load(), JEVENT_WAIT_TIMEOUT);
}

}  // namespace
