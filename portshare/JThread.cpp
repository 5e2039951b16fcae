/*
 * Runs a virtual body on a thread that ends cooperatively. Start waits for the body's started
 * notice, and Kill raises a flag, wakes the thread's waits and waits until Run reports the end.
 * One mutex guards the state flags, and one condition variable carries the started, kill and
 * stopped notices. A thread-local pointer lets static functions find the JThread they run on.
 */
#include "portshare/JThread.h"

#include <chrono>
#include <system_error>

#include "portshare/JEvent.h"

namespace {
thread_local JThread* t_current = nullptr;
}

JThread::JThread() = default;

// The derived part is already gone here, so a derived class must call KillAndJoin in its own
// destructor.
JThread::~JThread() { KillAndJoin(); }

int JThread::Start() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_running) return -1;
  if (m_thread.joinable()) {
    // A previous run has ended; collect it before starting again.
    std::thread old = std::move(m_thread);
    lock.unlock();
    old.join();
    lock.lock();
  }
  // The flags are set before the thread exists, so they cannot overwrite what it reports.
  m_running = true;
  m_started = false;
  m_killRequested = false;
  try {
    m_thread = std::thread(&JThread::Run, this);
  } catch (const std::system_error&) {
    m_running = false;
    return -2;
  }
  m_cv.wait(lock, [this] { return m_started || !m_running; });
  return 0;
}

void JThread::Run() {
  t_current = this;
  Thread();
  t_current = nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_running = false;
  // Releases Start even if the body returned without calling ThreadStarted.
  m_started = true;
  m_cv.notify_all();
}

void JThread::ThreadStarted() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_started = true;
  m_cv.notify_all();
}

int JThread::Kill() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running) return -1;
    m_killRequested = true;
    hook = m_killHook;
    m_cv.notify_all();
  }
  // Must run without m_mutex held: a JEvent wait holds the events' lock while it reads the kill
  // flag under m_mutex, so the opposite order could deadlock.
  JEvent::WakeWaiters();
  // Waiting for its own end would never finish.
  if (t_current == this) return 0;
  if (hook) hook();
  std::unique_lock<std::mutex> lock(m_mutex);
  // The hook may have fired before the thread reached its blocking call: repeat it.
  while (m_running) {
    if (m_cv.wait_for(lock, std::chrono::milliseconds(80), [this] { return !m_running; })) break;
    hook = m_killHook;
    lock.unlock();
    if (hook) hook();
    lock.lock();
  }
  return 0;
}

void JThread::KillAndJoin() {
  if (t_current == this) return;
  Kill();
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    t = std::move(m_thread);
  }
  // m_running turns false slightly before the thread has left Run, so the join is still needed.
  if (t.joinable()) t.join();
}

bool JThread::IsRunning() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running;
}

void JThread::SetKillHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_killHook = std::move(hook);
}

bool JThread::KillRequested() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_killRequested;
}

bool JThread::CurrentKillRequested() { return t_current && t_current->KillRequested(); }

void JThread::Sleep(std::int64_t ms) {
  if (ms <= 0) return;
  JThread* self = t_current;
  if (!self) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  std::unique_lock<std::mutex> lock(self->m_mutex);
  // A kill requested before the sleep began satisfies the predicate, so the sleep returns at once.
  self->m_cv.wait_for(lock, std::chrono::milliseconds(ms), [self] { return self->m_killRequested; });
}
