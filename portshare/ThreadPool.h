#pragma once
// CThreadPool: a leader/follower pool of four task threads over work items of type T.
// Exactly one thread, the leader, waits in the fetch callback; when it gets an item it
// hands leadership to an idle follower and then processes the item itself, so the next
// fetch is already waiting while the item is dispatched.
//
// The callbacks and the running flag belong to the pool object (one pool does not
// disturb another). The optional wake callback ends a blocked fetch when a task thread
// is killed.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>

#include "platform/Timing.h"
#include "portshare/JEvent.h"
#include "portshare/JMutex.h"
#include "portshare/JThreadT.h"
#include "portshare/PortShareLog.h"

template <class T>
class CThreadPool {
 public:
  using FetchFn = std::unique_ptr<T> (*)(void* context);
  using ProcessFn = void (*)(std::unique_ptr<T> item, void* context);
  using WakeFn = void (*)(void* context);
  using TaskThread = JThreadTP<CThreadPool<T>, void*>;

  static constexpr int kMinThreads = 4;

  CThreadPool() : m_evElect(false), m_evStop(true), m_evAllEnded(false) {}

  ~CThreadPool() {
    // Threads still running are killed (their blocked fetch woken) as their objects go.
    m_threads.clear();
    m_fetch = nullptr;
    m_process = nullptr;
    m_wake = nullptr;
    m_context = nullptr;
  }

  CThreadPool(const CThreadPool&) = delete;
  CThreadPool& operator=(const CThreadPool&) = delete;

  bool Init(FetchFn fetch, ProcessFn process, void* context, WakeFn wake = nullptr) {
    if (m_bInitialised || !fetch || !process) return false;
    m_fetch = fetch;
    m_process = process;
    m_wake = wake;
    m_context = context;
    m_bRunning = true;
    if (!Create_Threads(kMinThreads)) {
      PortShareLog("create the min threads: %d failure", kMinThreads);
      m_bRunning = false;
      Shutdown(0, false);
      return false;
    }
    m_bInitialised = true;
    return true;
  }

  void Shutdown(std::int64_t limit_ms, bool graceful) {
    if (graceful) {
      m_bRunning = false;
      m_evStop.Set();
      platform::SleepMs(platform::ScaledMs(500));
      if (m_evAllEnded.Wait(limit_ms) == JEVENT_WAIT_OK) {
        PortShareLog("all task_thread ended nicely!");
        return;
      }
      PortShareLog("end all task_thread timeout!");
      std::lock_guard<JMutex> lock(m_lockDeque);
      if (m_deque_pt_all.empty()) {
        PortShareLog("end all task_thread is EMPTY!");
      } else {
        for (void* t : m_deque_pt_all) PortShareLog("pMyThread = %0x", Id(t));
        PortShareLog("pool size is %d before exit. header END", static_cast<int>(m_deque_pt_all.size()));
      }
      return;
    }
    std::deque<void*> all;
    {
      std::lock_guard<JMutex> lock(m_lockDeque);
      PortShareLog("kill all thread now");
      all = m_deque_pt_all;
    }
    // Killing waits for the thread to leave, and leaving takes the deque lock.
    for (void* t : all) {
      auto* thread = static_cast<TaskThread*>(t);
      if (thread->IsRunning()) thread->KillWait(0);
    }
  }

  // For tests: the thread currently leading (nullptr when none) and the deque sizes.
  void* Leader() {
    std::lock_guard<JMutex> lock(m_lock_Leader);
    return m_pLeader;
  }
  size_t IdleCount() {
    std::lock_guard<JMutex> lock(m_lockDeque);
    return m_deque_pt_idle.size();
  }
  size_t AllCount() {
    std::lock_guard<JMutex> lock(m_lockDeque);
    return m_deque_pt_all.size();
  }

 private:
  static unsigned Id(void* thread) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(thread)); }

  static void Remove(std::deque<void*>& d, void* t) { d.erase(std::remove(d.begin(), d.end(), t), d.end()); }

  bool Create_Threads(int count) {
    for (int i = 0; i < count; ++i) {
      std::unique_ptr<TaskThread> t(new (std::nothrow) TaskThread());
      if (!t) {
        PortShareLog("new JThreadT fail");
        return false;
      }
      t->Bind(this, &CThreadPool::Task_Thread, t.get());
      t->SetKillHook([this] {
        if (WakeFn wake = m_wake.load()) wake(m_context.load());
      });
      if (t->Start() != 0) {
        PortShareLog("StartThread Task_Thread fail");
        return false;
      }
      m_threads.push_back(std::move(t));
    }
    PortShareLog("CThreadPool<T>::Create_Threads ok");
    return true;
  }

  bool Stopping() const { return !m_bRunning || JThread::CurrentKillRequested(); }

  void Task_Thread(void* pMyThread) {
    PortShareLog("pMyThread = %0x", Id(pMyThread));
    {
      std::lock_guard<JMutex> lock(m_lockDeque);
      m_deque_pt_idle.push_back(pMyThread);
      m_deque_pt_all.push_back(pMyThread);
    }
    PortShareLog("CThreadPool<T>::Task_Thread");
    for (;;) {
      // Step 2: become leader, or wait as a follower.
      m_lock_Leader.Lock();
      if (m_pLeader == nullptr) {
        PortShareLog("CThreadPool::Task_Thread() m_pLeader == NULL. now make header %0x", Id(pMyThread));
      } else {
        m_lock_Leader.Unlock();
        JEvent* events[2] = {&m_evElect, &m_evStop};
        int r = JEvent::WaitForAny(events, 2, false, 0);
        if (r == JEVENT_WAIT_OBJECT_0) {
          PortShareLog("CThreadPool::Task_Thread() JEVENT_WAIT_OBJECT_0 beleader,m_pLeader = %0x", Id(pMyThread));
          m_lock_Leader.Lock();
        } else if (r == 1 || JThread::CurrentKillRequested()) {
          std::lock_guard<JMutex> lock(m_lockDeque);
          PortShareLog("CThreadPool::Task_Thread() one ended ");
          Remove(m_deque_pt_idle, pMyThread);
          Remove(m_deque_pt_all, pMyThread);
          Exit();
          return;
        } else {
          continue;
        }
      }
      // Step 4: lead.
      m_pLeader = pMyThread;
      m_lock_Leader.Unlock();
      {
        std::lock_guard<JMutex> lock(m_lockDeque);
        Remove(m_deque_pt_idle, pMyThread);
        m_deque_pt_busy.push_back(pMyThread);
        PortShareLog("CThreadPool::Task_Thread() m_lock_Leader, m_deque_pt_idle.size = %d, pMyThread = %0x",
                     static_cast<int>(m_deque_pt_idle.size()), Id(pMyThread));
      }
      PortShareLog("to GetData");
      // Step 5: fetch.
      std::unique_ptr<T> item;
      for (;;) {
        item = m_fetch.load()(m_context.load());
        if (item || Stopping()) break;
        JThread::Sleep(20);
      }
      if (!item || Stopping()) {
        // Step 9: leave as leader (an item fetched while stopping is dropped).
        item.reset();
        {
          std::lock_guard<JMutex> lock(m_lock_Leader);
          if (m_pLeader == pMyThread) m_pLeader = nullptr;
        }
        std::lock_guard<JMutex> lock(m_lockDeque);
        Remove(m_deque_pt_busy, pMyThread);
        Remove(m_deque_pt_all, pMyThread);
        Exit();
        return;
      }
      // Step 7: hand leadership on.
      size_t idle;
      {
        std::lock_guard<JMutex> lock(m_lockDeque);
        idle = m_deque_pt_idle.size();
      }
      if (idle > 0) {
        PortShareLog("CThreadPool::Elect_New_Leader(),m_deque_pt_idle.size = %d", static_cast<int>(idle));
        m_evElect.Set();
      } else {
        PortShareLog("m_deque_pt_idle is empty !!!!!!!!!!!!!!!!!!!!");
        std::lock_guard<JMutex> lock(m_lock_Leader);
        m_pLeader = nullptr;
      }
      // Step 8: process, then back to the followers.
      m_process.load()(std::move(item), m_context.load());
      {
        std::lock_guard<JMutex> lock(m_lockDeque);
        Remove(m_deque_pt_busy, pMyThread);
        m_deque_pt_idle.push_back(pMyThread);
        PortShareLog("CThreadPool::Task_Thread() m_lock_Leader, m_deque_pt_idle.size = %d 222 pMyThread = %0x",
                     static_cast<int>(m_deque_pt_idle.size()), Id(pMyThread));
      }
    }
  }

  // Step 10; the caller holds the deque lock.
  void Exit() {
    PortShareLog("CThreadPool::Task_Thread() one exit");
    if (m_deque_pt_all.empty()) m_evAllEnded.Set();
  }

  std::atomic<FetchFn> m_fetch{nullptr};
  std::atomic<ProcessFn> m_process{nullptr};
  std::atomic<WakeFn> m_wake{nullptr};
  std::atomic<void*> m_context{nullptr};
  std::atomic<bool> m_bRunning{false};
  bool m_bInitialised = false;

  std::list<std::unique_ptr<TaskThread>> m_threads;
  std::deque<void*> m_deque_pt_all;
  std::deque<void*> m_deque_pt_idle;
  std::deque<void*> m_deque_pt_busy;
  void* m_pLeader = nullptr;
  JMutex m_lock_Leader;
  JMutex m_lockDeque;
  JEvent m_evElect;
  JEvent m_evStop;
  JEvent m_evAllEnded;
};
