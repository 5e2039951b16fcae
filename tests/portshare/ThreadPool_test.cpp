/*
 * Drives CThreadPool<int> with a queue in place of the pipe. One pool thread, the leader, waits in
 * Fetch; once it has an item, an idle thread becomes leader and the first goes on to Process.
 * Source keeps its state under one mutex and condition variable, through which the tests push
 * items, hold the processing and wait for results. The pool itself is watched through its counts,
 * Leader() and its log lines. Its threads settle only after Init has returned, so a test that
 * depends on their roles first waits for three idle threads and a leader.
 */
#include "portshare/ThreadPool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "LogCapture.h"
#include "platform/Timing.h"

namespace {

// A source of work items whose fetch blocks like a pipe read, and a processing step that
// can be held.
struct Source {
  // Guards the fields below. Tests set hold and blocking without it, but only before Init, when no
  // pool thread exists yet.
  std::mutex m;
  std::condition_variable cv;
  std::deque<int> items;
  bool wake = false;
  // When false, Fetch returns nullptr at once on an empty queue, so the leader is never stuck in
  // it.
  bool blocking = true;
  bool hold = false;
  int inProcess = 0;
  // A multiset, so that an item processed twice shows up as a count of 2.
  std::multiset<int> processed;
  std::set<std::thread::id> processors;

  static std::unique_ptr<int> Fetch(void* ctx) {
    auto* s = static_cast<Source*>(ctx);
    std::unique_lock<std::mutex> l(s->m);
    if (!s->blocking && s->items.empty()) return nullptr;
    s->cv.wait(l, [s] { return !s->items.empty() || s->wake; });
    // One wake ends one wait. It is used up here even if an item has arrived as well, in which
    // case the item is returned; with an empty queue the caller gets nullptr.
    s->wake = false;
    if (s->items.empty()) return nullptr;
    auto item = std::make_unique<int>(s->items.front());
    s->items.pop_front();
    return item;
  }
  static void Process(std::unique_ptr<int> item, void* ctx) {
    auto* s = static_cast<Source*>(ctx);
    std::unique_lock<std::mutex> l(s->m);
    ++s->inProcess;
    // Announced before the wait for hold, so a test can see that a thread has got this far and is
    // being held.
    s->cv.notify_all();
    // The wait lets go of m, so other threads can still fetch and enter Process while this one is
    // held.
    s->cv.wait(l, [s] { return !s->hold; });
    --s->inProcess;
    s->processed.insert(*item);
    s->processors.insert(std::this_thread::get_id());
    s->cv.notify_all();
  }
  static void Wake(void* ctx) {
    auto* s = static_cast<Source*>(ctx);
    std::lock_guard<std::mutex> l(s->m);
    s->wake = true;
    s->cv.notify_all();
  }
  void Push(int v) {
    std::lock_guard<std::mutex> l(m);
    items.push_back(v);
    cv.notify_all();
  }
  // p runs with m locked: it may read the fields directly, but must not call Push or Release,
  // which would lock m again. It is retried on notifications of cv, so it suits Source's state and
  // not the pool's.
  template <class Pred>
  bool WaitFor(Pred p, int ms = 5000) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return p(); });
  }
  void Release() {
    std::lock_guard<std::mutex> l(m);
    hold = false;
    cv.notify_all();
  }
};

// Polls, because changes in the pool's counts and in the log do not notify any condition variable
// the tests could wait on.
template <class Pred>
bool Eventually(Pred p, int ms = 5000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (p()) return true;
    platform::SleepMs(5);
  }
  return p();
}

class ThreadPoolTest : public ::testing::Test {
 protected:
  platform::ScopedTimeScale scale{0.1};
  LogCapture log;
  // Outlives the pool, which is a local of the test body, so pool threads can use it until they
  // have ended.
  Source src;
};

TEST_F(ThreadPoolTest, OneLeaderAmongFourIdleThreads) {
  CThreadPool<int> pool;
  ASSERT_TRUE(pool.Init(&Source::Fetch, &Source::Process, &src, &Source::Wake));
  // A second Init is refused while the pool runs; the single "Create_Threads ok" below shows that
  // it started no more threads.
  EXPECT_FALSE(pool.Init(&Source::Fetch, &Source::Process, &src, &Source::Wake));
  ASSERT_TRUE(Eventually([&] { return pool.AllCount() == 4 && pool.IdleCount() == 3 && pool.Leader(); }));
  EXPECT_EQ(log.CountPrefix("CThreadPool::Task_Thread() m_pLeader == NULL. now make header "), 1);
  EXPECT_EQ(log.Count("CThreadPool<T>::Create_Threads ok"), 1);
  EXPECT_EQ(log.Count("to GetData"), 1);
}

TEST_F(ThreadPoolTest, MissingCallbackFailsInit) {
  CThreadPool<int> pool;
  EXPECT_FALSE(pool.Init(nullptr, &Source::Process, &src));
  EXPECT_FALSE(pool.Init(&Source::Fetch, nullptr, &src));
}

TEST_F(ThreadPoolTest, LeaderHandsOverToExactlyOneFollower) {
  CThreadPool<int> pool;
  ASSERT_TRUE(pool.Init(&Source::Fetch, &Source::Process, &src, &Source::Wake));
  ASSERT_TRUE(Eventually([&] { return pool.IdleCount() == 3 && pool.Leader(); }));
  void* first = pool.Leader();
  src.Push(1);
  ASSERT_TRUE(src.WaitFor([&] { return src.processed.count(1) == 1; }));
  // The old leader is still busy or idle again, so the second "to GetData" must come from the
  // follower that was elected in its place.
  ASSERT_TRUE(Eventually([&] { return pool.Leader() && pool.Leader() != first && log.Count("to GetData") == 2; }));
  EXPECT_EQ(log.Count("CThreadPool::Elect_New_Leader(),m_deque_pt_idle.size = 3"), 1);
  EXPECT_EQ(log.CountPrefix("CThreadPool::Task_Thread() JEVENT_WAIT_OBJECT_0 beleader,m_pLeader = "), 1);
}

TEST_F(ThreadPoolTest, NoIdleFollowerClearsTheLeader) {
  CThreadPool<int> pool;
  src.hold = true;
  ASSERT_TRUE(pool.Init(&Source::Fetch, &Source::Process, &src, &Source::Wake));
  ASSERT_TRUE(Eventually([&] { return pool.IdleCount() == 3 && pool.Leader(); }));
  // Each held item ties up one thread and the next leader comes from the idle ones, so they go
  // from 3 to 2, 1 and 0. The thread that fetches the fourth item finds no follower, and the pool
  // is left without a leader until Release.
  for (int i = 0; i < 4; ++i) {
    src.Push(i);
    ASSERT_TRUE(src.WaitFor([&] { return src.inProcess == i + 1; })) << i;
  }
  EXPECT_EQ(log.Count("m_deque_pt_idle is empty !!!!!!!!!!!!!!!!!!!!"), 1);
  EXPECT_EQ(pool.Leader(), nullptr);
  src.Release();
  ASSERT_TRUE(src.WaitFor([&] { return src.processed.size() == 4; }));
  ASSERT_TRUE(Eventually([&] { return pool.Leader() != nullptr && pool.IdleCount() == 3; }));
}

TEST_F(ThreadPoolTest, EveryItemProcessedOnceUnderLoad) {
  CThreadPool<int> pool;
  ASSERT_TRUE(pool.Init(&Source::Fetch, &Source::Process, &src, &Source::Wake));
  for (int i = 0; i < 500; ++i) src.Push(i);
  ASSERT_TRUE(src.WaitFor([&] { return src.processed.size() == 500; }, 30000));
  // With 500 results in all and each number present once, nothing was lost or processed twice.
  for (int i = 0; i < 500; ++i) EXPECT_EQ(src.processed.count(i), 1u) << i;
}

TEST_F(ThreadPoolTest, GracefulShutdownWithAFetchThatReturns) {
  // Must be set before Init. A leader that keeps returning from Fetch gets to see the shutdown, so
  // all four threads can end within the time allowed.
  src.blocking = false;
  CThreadPool<int> pool;
  ASSERT_TRUE(pool.Init(&Source::Fetch, &Source::Process, &src, &Source::Wake));
  ASSERT_TRUE(Eventually([&] { return pool.AllCount() == 4; }));
  pool.Shutdown(platform::ScaledMs(500), true);
  EXPECT_EQ(log.Count("all task_thread ended nicely!"), 1);
  EXPECT_EQ(pool.AllCount(), 0u);
  EXPECT_EQ(log.Count("CThreadPool::Task_Thread() one exit"), 4);
}

TEST_F(ThreadPoolTest, LeaderBlockedInFetchOutlivesGracefulShutdownAndIsWokenAtDestruction) {
  auto pool = std::make_unique<CThreadPool<int>>();
  ASSERT_TRUE(pool->Init(&Source::Fetch, &Source::Process, &src, &Source::Wake));
  ASSERT_TRUE(Eventually([&] { return pool->IdleCount() == 3 && pool->Leader(); }));
  // The three idle threads end, but the leader is still waiting in Fetch, so the time runs out
  // with a pool size of 1.
  pool->Shutdown(platform::ScaledMs(500), true);
  EXPECT_EQ(log.Count("end all task_thread timeout!"), 1);
  auto lines = log.Lines();
  auto it = std::find(lines.begin(), lines.end(), "end all task_thread timeout!");
  ASSERT_NE(it, lines.end());
  // The timeout line and the two after it are read as it[0] to it[2], so at least three must be
  // left.
  ASSERT_GE(lines.end() - it, 3);
  EXPECT_EQ(it[1].rfind("pMyThread = ", 0), 0u);
  EXPECT_EQ(it[2], "pool size is 1 before exit. header END");
  pool.reset();  // must not hang: the blocked fetch is woken
  // Three exits came from the shutdown and the fourth from the leader, once Wake had ended its
  // fetch.
  EXPECT_EQ(log.Count("CThreadPool::Task_Thread() one exit"), 4);
}

TEST_F(ThreadPoolTest, KillModeEndsEveryThread) {
  CThreadPool<int> pool;
  ASSERT_TRUE(pool.Init(&Source::Fetch, &Source::Process, &src, &Source::Wake));
  ASSERT_TRUE(Eventually([&] { return pool.IdleCount() == 3 && pool.Leader(); }));
  pool.Shutdown(0, false);
  EXPECT_EQ(log.Count("kill all thread now"), 1);
  EXPECT_EQ(pool.AllCount(), 0u);
}

}  // namespace
