// The dialog's card worker, and the headless window's queue that its results come back on.
#include "app/CardWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/headless/HeadlessWindow.h"

namespace {

using namespace std::chrono_literals;

// A job that waits until it is let go (or cut).
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false, entered = false;
  int cuts = 0;
  void Wait() {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open || cuts > 0; });
  }
  void Cut() {
    std::lock_guard<std::mutex> lock(m);
    ++cuts;
    cv.notify_all();
  }
  void Let() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return entered; });
  }
  int Cuts() {
    std::lock_guard<std::mutex> lock(m);
    return cuts;
  }
};

TEST(CardWorker, OneJobAtATimeAndEachEndTold) {
  Gate gate;
  std::atomic<int> done{0};
  CCardWorker worker([&] { gate.Cut(); }, [&] { ++done; });
  EXPECT_FALSE(worker.OnWorkerThread());
  std::atomic<bool> on_worker{false};
  ASSERT_TRUE(worker.Post([&] {
    on_worker = worker.OnWorkerThread();
    gate.Wait();
  }));
  gate.WaitEntered();
  EXPECT_FALSE(worker.Post([] {})) << "a second job while the first runs";
  gate.Let();
  // Once the end is told, the next job is taken.
  while (done == 0) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(worker.Post([] {}));
  worker.Stop();
  EXPECT_EQ(done, 2);
  EXPECT_TRUE(on_worker);
  EXPECT_FALSE(worker.Post([] {})) << "stopped";
}

// A job waiting on the card is cut (again, should it wait anew) until it ends.
TEST(CardWorker, StopCutsAWaitingJobUntilItEnds) {
  Gate gate;
  CCardWorker worker([&] { gate.Cut(); }, nullptr);
  std::atomic<bool> saw_stopping{false};
  ASSERT_TRUE(worker.Post([&] {
    gate.Wait();
    saw_stopping = worker.Stopping();
    // A second wait after the first cut: an open begun before the cut.
    std::unique_lock<std::mutex> lock(gate.m);
    const int first = gate.cuts;
    gate.cv.wait(lock, [&] { return gate.cuts > first; });
  }));
  gate.WaitEntered();
  const auto start = std::chrono::steady_clock::now();
  worker.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_GE(gate.Cuts(), 2);
  EXPECT_TRUE(saw_stopping);
}

// Inside a hold (a write and its read-back) nothing is cut: Stop waits for its end; a hold
// asked for once stopping is refused, so nothing new is begun.
TEST(CardWorker, AHoldIsAwaitedNotCutAndRefusedOnceStopping) {
  Gate gate;
  std::atomic<int> cuts_in_hold{-1};
  std::atomic<bool> later_hold{true};
  CCardWorker worker([&] { gate.Cut(); }, nullptr);
  ASSERT_TRUE(worker.Post([&] {
    {
      CCardWorker::Hold hold(worker);
      ASSERT_TRUE(hold.Granted());
      std::unique_lock<std::mutex> lock(gate.m);
      gate.entered = true;
      gate.cv.notify_all();
      gate.cv.wait(lock, [&] { return gate.open; });
      cuts_in_hold = gate.cuts;
    }
    CCardWorker::Hold after(worker);
    later_hold = after.Granted();
  }));
  gate.WaitEntered();
  std::thread letter([&] {
    std::this_thread::sleep_for(100ms);
    gate.Let();
  });
  worker.Stop();
  letter.join();
  EXPECT_EQ(cuts_in_hold, 0);
  EXPECT_FALSE(later_hold);
}

// Messages posted from other threads arrive whole, each thread's in its order, and run
// on the window's thread; after the close nothing more is queued.
TEST(HeadlessWindow, PostsFromOtherThreadsAreQueuedAndRunOnTheWindowsThread) {
  ui::CDialog dialog(ui::DialogTemplate{1, u"", 10, 10, false, {}});
  ui::HeadlessWindow window(dialog);
  window.Create(false);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) window.PostMessage(ui::WM_USER + t, static_cast<ui::WPARAM>(i), 0);
    });
  for (auto& p : posters) p.join();
  const auto log = window.PostedLog();
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<ui::WPARAM> next(kThreads, 0);
  for (const auto& p : log) EXPECT_EQ(p.wparam, next[p.msg - ui::WM_USER]++);
  window.Close();
  window.PostMessage(ui::WM_USER, 0, 0);
  EXPECT_EQ(window.PostedLog().size(), log.size());
}

}  // namespace
