#pragma once
// The client of the port-sharing service: keeps one pipe connection alive (reconnecting
// once a second while it is broken), reads the service's messages on a leader/follower
// pool, and asks the service to hand the card's port over (OccupyBegin) and to take it
// back (OccupyEnd), waiting up to 15000 ms for its answer.
#include <atomic>
#include <cstdint>
#include <memory>

#include "portshare/DataNode.h"
#include "portshare/JEvent.h"
#include "portshare/JMutex.h"
#include "portshare/JThreadT.h"
#include "portshare/PipeClient.h"
#include "portshare/ThreadPool.h"

class CATR2SMgrPort {
 public:
  CATR2SMgrPort();
  ~CATR2SMgrPort();
  CATR2SMgrPort(const CATR2SMgrPort&) = delete;
  CATR2SMgrPort& operator=(const CATR2SMgrPort&) = delete;

  // 20000, or 20002 when the pool or the reconnect thread cannot start. A missing pipe
  // server is not a failure: the reconnect thread connects later.
  std::int32_t Init();
  // clientId 0 stands for this process. 20000 granted/confirmed; 20001, 20002, 20005, -1.
  std::int32_t OccupyBegin(std::int32_t clientId);
  std::int32_t OccupyEnd(std::int32_t clientId);
  std::int32_t SendControlToServer(std::int32_t clientId, const char* controlText);

  // The pool's process callback: dispatches the nodes of one message.
  void ProcessData(std::unique_ptr<S_READ_DATA> item);
  // The body of the reconnect thread.
  void ReConnectThread();

  bool IsConnected() const { return m_pipe.IsConnected(); }

 private:
  struct RequestTexts;
  std::int32_t Occupy(std::int32_t clientId, const RequestTexts& texts);

  static std::unique_ptr<S_READ_DATA> FetchCallback(void* context);
  static void ProcessCallback(std::unique_ptr<S_READ_DATA> item, void* context);
  static void WakeCallback(void* context);

  JMutex m_lockApi;
  JMutex m_lockAnswer;
  CPipeClient m_pipe;
  JEvent m_evControlAnswer{false};
  std::unique_ptr<S_PARSED_NODE> m_pControlAnswerData;
  std::atomic<bool> m_bKeepReconnecting{true};
  std::unique_ptr<JThreadT<CATR2SMgrPort>> m_pReconnectThread;
  std::unique_ptr<CThreadPool<S_READ_DATA>> m_pThreadPool;
};
