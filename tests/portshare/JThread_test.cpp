/*
 * Checks how threads bound to member functions are started, stopped, killed and started again.
 * StopWait gives the body some seconds to end by itself and then kills it, while KillWait(0) does
 * not wait first. A kill is a request that the body has to notice, through CurrentKillRequested, a
 * JEvent wait that returns, or a kill hook for other blocking calls. The body then leaves by its
 * normal path and its locks are released.
 */
#include "portshare/JThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "portshare/JEvent.h"
#include "portshare/JThreadT.h"

namespace {

struct Worker {
  std::atomic<bool> finishedNormally{false};
  std::atomic<int> runs{0};
  JEvent never;
  std::mutex lock;
  int param = 0;

  void Short() {
    ++runs;
    JThread::Sleep(150);
    // Stays false if a kill was requested during the 150 ms sleep, which shows whether StopWait(1)
    // really let the body finish.
    finishedNormally = !JThread::CurrentKillRequested();
  }
  void Endless() {
    std::lock_guard<std::mutex> held(lock);  // must be free again after the kill
    while (!JThread::CurrentKillRequested()) never.Wait(0);
  }
  void WithParam(int p) { param = p; }
};

TEST(JThread, StopWaitLetsAShortThreadEndByItself) {
  Worker w;
  JThreadT<Worker> t(&w, &Worker::Short);
  ASSERT_EQ(t.Start(), 0);
  EXPECT_TRUE(t.IsRunning());
  t.StopWait(1);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_TRUE(w.finishedNormally);
}

TEST(JThread, StopWaitKillsAThreadThatNeverEnds) {
  Worker w;
  JThreadT<Worker> t(&w, &Worker::Endless);
  ASSERT_EQ(t.Start(), 0);
  auto start = JEventClockMs();
  t.StopWait(1);
  auto elapsed = JEventClockMs() - start;
  EXPECT_FALSE(t.IsRunning());
  // The full second must pass before the kill; 900 leaves room for timer inaccuracy.
  EXPECT_GE(elapsed, 900);
  // The killed body left through its normal path: its lock is free.
  EXPECT_TRUE(w.lock.try_lock());
  w.lock.unlock();
}

TEST(JThread, KillWaitEndsAtOnceAndStartAgainRuns) {
  Worker w;
  JThreadT<Worker> t(&w, &Worker::Endless);
  ASSERT_EQ(t.Start(), 0);
  EXPECT_EQ(t.Start(), -1);  // already running
  t.KillWait(0);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(t.Kill(), -1);

  t.Bind(&w, &Worker::Short);
  ASSERT_EQ(t.Start(), 0);
  t.StopWait(2);
  // Only Short counts its runs, so 1 shows that the new binding was used after the restart.
  EXPECT_EQ(w.runs.load(), 1);
}

TEST(JThread, ParameterReachesTheMemberFunction) {
  Worker w;
  {
    JThreadTP<Worker, int> t(&w, &Worker::WithParam, 77);
    ASSERT_EQ(t.Start(), 0);
    t.StopWait(2);
  }
  EXPECT_EQ(w.param, 77);
}

TEST(JThread, KillHookWakesABlockingCall) {
  struct Blocking {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    void Run() {
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [this] { return woken; });
    }
  } b;
  JThreadT<Blocking> t(&b, &Blocking::Run);
  // The condition variable knows nothing of the kill request, so the hook has to wake it. It must
  // also set woken under the mutex, or the predicate would send the thread back to sleep.
  t.SetKillHook([&] {
    std::lock_guard<std::mutex> l(b.m);
    b.woken = true;
    b.cv.notify_all();
  });
  ASSERT_EQ(t.Start(), 0);
  t.KillWait(0);
  EXPECT_FALSE(t.IsRunning());
}

}  // namespace
