#pragma once
// Threads that run a member function of an object: JThreadT<T> calls (obj->*fn)(),
// JThreadTP<T, P> calls (obj->*fn)(param). Both give the started notice first.
#include <cstdint>

#include "portshare/JEvent.h"
#include "portshare/JThread.h"

// The timed stops both member-function threads offer.
class JThreadTimedStop : public JThread {
 public:
  // Lets the thread end by itself for up to seconds, then kills it.
  void StopWait(int seconds) {
    if (!IsRunning()) return;
    PollWhileRunning(seconds);
    if (IsRunning()) Kill();
  }
  // Kills the thread at once, then waits up to seconds for it to report stopped.
  void KillWait(int seconds) {
    if (!IsRunning()) return;
    Kill();
    PollWhileRunning(seconds);
  }

 private:
  // Polls every 80 ms until the thread stops by itself or seconds have passed.
  void PollWhileRunning(int seconds) const {
    const std::int64_t start = JEventClockMs();
    while (IsRunning() && JEventClockMs() - start < static_cast<std::int64_t>(seconds) * 1000)
      JThread::Sleep(80);
  }
};

template <class T>
class JThreadT : public JThreadTimedStop {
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
class JThreadTP : public JThreadTimedStop {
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
