/*
 * Talks to the port-sharing server over a pipe, pairs control requests with their answers and
 * keeps the link up. Init connects and starts the thread pool and the reconnect thread. The pool
 * fetches messages from the pipe and passes them to ProcessData, which stores a control answer and
 * sets m_evControlAnswer; Occupy sends a request, waits for that event and judges the stored
 * answer. m_lockApi keeps requests one at a time, and m_lockAnswer guards the single answer slot.
 */
#include "portshare/ATR2SMgrPort.h"

#include <cstring>
#include <mutex>

#include "platform/SystemServices.h"
#include "platform/Timing.h"
#include "portshare/ATR2SMgrDataQueue.h"
#include "portshare/ControlRequest.h"
#include "portshare/PortShareLog.h"

// The command word and the log lines in which OccupyBegin and OccupyEnd differ, so that both can
// share Occupy.
struct CATR2SMgrPort::RequestTexts {
  const char* request;
  const char* waitOk;
  const char* missing;
  const char* success;
  const char* timeout;
};

CATR2SMgrPort::CATR2SMgrPort()
    : m_pReconnectThread(new JThreadT<CATR2SMgrPort>()), m_pThreadPool(new CThreadPool<S_READ_DATA>()) {}

// Takes things down from the users to what they use: the reconnect thread is told to stop, then
// the pool goes, since its callbacks work on this object and its pipe, and only then is the pipe
// closed.
CATR2SMgrPort::~CATR2SMgrPort() {
  m_bKeepReconnecting = false;
  // An idle reconnect loop looks at the flag about every 10 ms, so it normally leaves by itself in
  // this time. One still connecting or in its longer sleep is dealt with below.
  platform::SleepMs(50);
  if (m_pReconnectThread->IsRunning()) {
    PortShareLog("CATR2SMgrPort::ReConnectThread 2.");
    m_pReconnectThread->StopWait(1);
  }
  m_pThreadPool->Shutdown(platform::ScaledMs(500), true);
  // A leader still blocked in the pipe read is woken and leaves as the pool goes.
  m_pThreadPool.reset();
  m_pReconnectThread.reset();
  m_pipe.Close();
  std::lock_guard<JMutex> lock(m_lockAnswer);
  m_pControlAnswerData.reset();
}

// The context is the this pointer that Init gave to the pool, so the pool's threads must be gone
// before the port is.
std::unique_ptr<S_READ_DATA> CATR2SMgrPort::FetchCallback(void* context) {
  return static_cast<CATR2SMgrPort*>(context)->m_pipe.GetData();
}

void CATR2SMgrPort::ProcessCallback(std::unique_ptr<S_READ_DATA> item, void* context) {
  static_cast<CATR2SMgrPort*>(context)->ProcessData(std::move(item));
}

void CATR2SMgrPort::WakeCallback(void* context) { static_cast<CATR2SMgrPort*>(context)->m_pipe.WakeReader(); }

std::int32_t CATR2SMgrPort::Init() {
  PortShareLog("CATR2SMgrPort::Init");
  std::lock_guard<JMutex> api(m_lockApi);
  // A failed connection is only logged, because the reconnect thread started below keeps trying.
  // ATR2SMGR_OK from Init therefore does not mean that the server was reached.
  if (!m_pipe.ConnectServer(kPortSharePipeServer)) PortShareLog("connect To Server failed.");
  if (!m_pThreadPool->Init(&FetchCallback, &ProcessCallback, this, &WakeCallback)) {
    PortShareLog("m_pThreadPool init fail");
    return ATR2SMGR_FAILED;
  }
  if (!m_pReconnectThread->IsRunning()) {
    m_pReconnectThread->Bind(this, &CATR2SMgrPort::ReConnectThread);
    if (m_pReconnectThread->Start() != 0) {
      PortShareLog("Restarting ReConnectThread failed!");
      return ATR2SMGR_FAILED;
    }
  }
  return ATR2SMGR_OK;
}

std::int32_t CATR2SMgrPort::SendControlToServer(std::int32_t clientId, const char* controlText) {
  if (clientId < 0 || !controlText) return ATR2SMGR_BAD_ARGUMENT;
  // Occupy calls this with m_lockApi already held, so the lock must let the same thread take it
  // again.
  std::lock_guard<JMutex> api(m_lockApi);
  ControlRequest request;
  std::int32_t r = BuildControlRequest(clientId, controlText, request);
  if (r != ATR2SMGR_OK) return r;
  if (m_pipe.SendData(reinterpret_cast<const char*>(request.bytes.get()), static_cast<int>(request.length)) == -1) {
    PortShareLog("Send data failed.");
    return ATR2SMGR_FAILED;
  }
  return ATR2SMGR_OK;
}

std::int32_t CATR2SMgrPort::OccupyBegin(std::int32_t clientId) {
  static const RequestTexts texts = {"OCCUPYBEGIN", "CATR2SMgrPort::OccupyBegin JEVENT_WAIT_OK",
                                     "CATR2SMgrPort::OccupyBegin NULL == m_pControlAnswerData",
                                     "CATR2SMgrPort::OccupyBegin", "OccupyBegin timeout."};
  return Occupy(clientId, texts);
}

std::int32_t CATR2SMgrPort::OccupyEnd(std::int32_t clientId) {
  static const RequestTexts texts = {"OCCUPYEND", "CATR2SMgrPort::OccupyEnd JEVENT_WAIT_OK",
                                     "CATR2SMgrPort::OccupyEnd NULL == m_pControlAnswerData",
                                     "CATR2SMgrPort::OccupyEnd", "OccupyEnd timeout."};
  return Occupy(clientId, texts);
}

std::int32_t CATR2SMgrPort::Occupy(std::int32_t clientId, const RequestTexts& t) {
  // Held through the wait for the answer, so another request or Init on a second thread can block
  // for the whole time-out, 15 s before scaling.
  std::lock_guard<JMutex> api(m_lockApi);
  // Zero stands for the calling process. Its id goes into the request and is also what the
  // answer's lClientId is compared with below.
  if (clientId == 0) clientId = static_cast<std::int32_t>(platform::SystemServices::Get().ProcessId());
  std::int32_t r = SendControlToServer(clientId, t.request);
  if (r != ATR2SMGR_OK) return r;
  // An answer stored after an earlier request timed out is still pending here and is
  // judged as the answer to this one.
  if (m_evControlAnswer.Wait(platform::ScaledMs(15000)) != JEVENT_WAIT_OK) {
    PortShareLog("%s", t.timeout);
    return ATR2SMGR_TIMEOUT;
  }
  PortShareLog("%s", t.waitOk);
  std::unique_ptr<S_PARSED_NODE> answer;
  {
    // Moving the answer out under the lock empties the slot, so no answer is judged twice.
    std::lock_guard<JMutex> lock(m_lockAnswer);
    answer = std::move(m_pControlAnswerData);
  }
  // The event can be set with the slot empty: if a second answer is stored before the first
  // wake-up takes it, its own Set comes after the slot was emptied, and the next request wakes to
  // nothing.
  if (!answer) {
    PortShareLog("%s", t.missing);
    return ATR2SMGR_FAILED;
  }
  // An answer for another client is used up and reported as a time-out at once; there is no second
  // wait for the right one.
  if (answer->header.lClientId != clientId) {
    PortShareLog("%s", t.timeout);
    return ATR2SMGR_TIMEOUT;
  }
  // The whole text must match, case included; any other answer counts as a refusal.
  if (std::strcmp(answer->pBuffer.get(), "SUCCEED") == 0) {
    PortShareLog("%s", t.success);
    return ATR2SMGR_OK;
  }
  return ATR2SMGR_FAILED;
}

void CATR2SMgrPort::ProcessData(std::unique_ptr<S_READ_DATA> item) {
  PortShareLog("Begin outPutData");
  DataNodeList nodes;
  // The result is not looked at: nodes ahead of a bad one are already in the list and are still
  // handled.
  if (item && item->pData) CATR2SMgrDataQueue::ParseData(item->pData.get(), item->lSize, nodes);
  item.reset();
  // The request waiting for an answer is woken once per message, after all its answers
  // are stored: of several answers in one message only the newest is judged.
  bool answered = false;
  for (auto& node : nodes) {
    PortShareLog("switch(pData->lCommandType)");
    switch (node->header.lCommandType) {
      case COMMAND_TYPE_CONTROL: {
        const char* text = node->pBuffer.get();
        // INSERT and PULLOUT are notices from the server and wake nobody. Any other control text
        // is taken as the answer to a request.
        if (std::strcmp(text, "INSERT") == 0) {
          PortShareLog("Process ANSWER_COMMAND_INSERT");
          PortShareLog("ATR2MGR_DEV_STATE_INSERT 1");
          PortShareLog("ATR2MGR_DEV_STATE_INSERT 2");
        } else if (std::strcmp(text, "PULLOUT") == 0) {
          PortShareLog("Process ANSWER_COMMAND_PULLOUT");
          PortShareLog("ANSWER_COMMAND_PULLOUT 1");
          PortShareLog("ANSWER_COMMAND_PULLOUT 2");
        } else {
          {
            std::lock_guard<JMutex> lock(m_lockAnswer);
            // This replaces an answer not yet collected and leaves the list entry null, so node
            // must not be used after this line.
            m_pControlAnswerData = std::move(node);
          }
          answered = true;
          PortShareLog("End COMMAND_TYPE_CONTROL SetEvent");
        }
        break;
      }
      case COMMAND_TYPE_AT_RESULT:
        PortShareLog("A at send result ");
        break;
      case COMMAND_TYPE_PORT:
      case COMMAND_TYPE_PORT_2:
        PortShareLog("A port-command ");
        PortShareLog("A port-command 2");
        PortShareLog("A port-command 3");
        PortShareLog("A port-command 4");
        break;
      default:
        break;
    }
  }
  if (answered) m_evControlAnswer.Set();
}

void CATR2SMgrPort::ReConnectThread() {
  // ConnectServer gets the same test, so an attempt under way can also end when the destructor
  // clears the flag or a kill is requested.
  auto cancelled = [this] { return !m_bKeepReconnecting || JThread::CurrentKillRequested(); };
  while (!cancelled()) {
    JThread::Sleep(10);
    // continue goes back to the loop condition, so a connected pipe costs one check every 10 ms
    // and a cancelled thread leaves there.
    if (m_pipe.IsConnected() || cancelled()) continue;
    if (m_pipe.ConnectServer(kPortSharePipeServer, cancelled)) {
      PortShareLog("ReConnect To Server ok.");
    } else {
      PortShareLog("ReConnect To Server failed.");
      // Without this pause an absent server would be tried again, and a failure logged, every 10
      // ms.
      JThread::Sleep(platform::ScaledMs(1000));
    }
  }
}
