#pragma once
// The thread class the port-sharing code derives its threads from: start, kill,
// is-running, a virtual body and the started notice the body gives first.
//
// A kill here never cancels a thread at an arbitrary point, which could leave a lock
// held or a read pending on a descriptor about to be closed. It asks the thread to end
// and wakes it wherever it can wait: its interruptible sleeps, its JEvent waits (they
// end as timed out), and whatever the kill hook wakes (a blocked pipe read). The
// body then returns through its normal path, and Kill returns once it has.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class JThread {
 public:
  JThread();
  virtual ~JThread();
  JThread(const JThread&) = delete;
  JThread& operator=(const JThread&) = delete;

  // 0 when the thread runs and has given its started notice; -1 when it already runs,
  // -2 when it cannot be created.
  int Start();
  // Asks the thread to end, wakes it, and waits until it has; 0, or -1 when it was not
  // running. From the thread itself it only asks.
  int Kill();
  bool IsRunning() const;

  // Called (from Kill, possibly repeatedly) to wake the thread out of a blocking call
  // that neither a sleep nor a JEvent wait covers.
  void SetKillHook(std::function<void()> hook);

  // Whether the calling thread is a JThread that has been asked to end.
  static bool CurrentKillRequested();
  // Sleeps ms; a JThread asked to end wakes at once.
  static void Sleep(std::int64_t ms);

 protected:
  virtual void* Thread() = 0;
  // The body calls this first; Start returns once it has.
  void ThreadStarted();
  // For destructors of derived classes: the body must not outlive the object it runs.
  void KillAndJoin();

 private:
  void Run();
  bool KillRequested() const;

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::thread m_thread;
  bool m_running = false;
  bool m_started = false;
  bool m_killRequested = false;
  std::function<void()> m_killHook;
};
