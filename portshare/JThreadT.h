#pragma once
// Threads that run a member function of an object: JThreadT<T> calls (obj->*fn)(),
// JThreadTP<T, P> calls (obj->*fn)(param). Both give the started notice first.
#include <cstdint>

#include "portshare/JEvent.h"
#include "portshare/JThread.h"

namespace jthread_detail {

// Polls every 80 ms until the thread stops by itself or seconds have passed.
inline void PollWhileRunning(const JThread& t, int seconds) {
  const std::int64_t start = JEventClockMs();
  while (t.IsRunning() && JEventClockMs() - start < static_cast<std::int64_t>(seconds) * 1000)
    JThread::Sleep(80);
}

}  // namespace jthread_detail

template <class T>
class JThreadT : public JThread {
 public:
  using Fn = void (T::*)();
  JThreadT() = default;
  JThreadT(T* obj, Fn fn) : m_pObj(obj), m_fn(fn) {}
  ~JThreadT() override {
    StopWait(5);
    KillAndJoin();
  }

  void Bind(T* obj, Fn fn) {
    m_pObj = obj;
    m_fn = fn;
  }

  // Lets the thread end by itself for up to seconds, then kills it.
  void StopWait(int seconds) {
    if (!IsRunning()) return;
    jthread_detail::PollWhileRunning(*this, seconds);
    if (IsRunning()) Kill();
  }
  // Kills the thread at once, then waits up to seconds for it to report stopped.
  void KillWait(int seconds) {
    if (!IsRunning()) return;
    Kill();
    jthread_detail::PollWhileRunning(*this, seconds);
  }

 protected:
  void* Thread() override {
    ThreadStarted();
    if (m_pObj && m_fn) (m_pObj->*m_fn)();
    return nullptr;
  }

 private:
  T* m_pObj = nullptr;
  Fn m_fn = nullptr;
};

template <class T, class P>
class JThreadTP : public JThread {
 public:
  using Fn = void (T::*)(P);
  JThreadTP() = default;
  JThreadTP(T* obj, Fn fn, P param) : m_pObj(obj), m_fn(fn), m_param(param) {}
  ~JThreadTP() override {
    KillWait(5);
    KillAndJoin();
  }

  void Bind(T* obj, Fn fn, P param) {
    m_pObj = obj;
    m_fn = fn;
    m_param = param;
  }

  void StopWait(int seconds) {
    if (!IsRunning()) return;
    jthread_detail::PollWhileRunning(*this, seconds);
    if (IsRunning()) Kill();
  }
  void KillWait(int seconds) {
    if (!IsRunning()) return;
    Kill();
    jthread_detail::PollWhileRunning(*this, seconds);
  }

 protected:
  void* Thread() override {
    ThreadStarted();
    if (m_pObj && m_fn) (m_pObj->*m_fn)(m_param);
    return nullptr;
  }

 private:
  T* m_pObj = nullptr;
  Fn m_fn = nullptr;
  P m_param{};
};
