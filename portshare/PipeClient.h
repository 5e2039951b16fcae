#pragma once
// The client end of the port-sharing service's pipe: connect, write one message, read
// one message. Shared by the thread that sends requests, the reconnect thread and the
// pool's reading leader; the connection is swapped and broken under a lock, and a reader
// keeps its own reference, so a connection is never closed under a blocked read.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/MessagePipe.h"
#include "portshare/DataNode.h"

class CPipeClient {
 public:
  CPipeClient() = default;
  ~CPipeClient();
  CPipeClient(const CPipeClient&) = delete;
  CPipeClient& operator=(const CPipeClient&) = delete;

  // Connects to "\\.\pipe\" + serverName, waiting out a busy server up to three times
  // 2000 ms. cancelled (optional) ends the waiting early.
  bool ConnectServer(const char* serverName, const std::function<bool()>& cancelled = {});
  // Writes one message. The byte count, or -1 (then the connection is torn down and a
  // blocked reader woken).
  int SendData(const char* data, int length);
  // Reads one message, blocking until one arrives, the connection breaks or WakeReader
  // is called. Nothing when not connected, on a failed, empty or oversized read (the
  // connection then counts as broken) or when woken.
  std::unique_ptr<S_READ_DATA> GetData();
  // Ends a blocked GetData without breaking the connection.
  void WakeReader();
  bool IsConnected() const { return m_bConnected.load(); }
  // Breaks the connection (both directions) and wakes a blocked reader.
  void Close();

 private:
  std::shared_ptr<platform::CMessagePipe> Pipe() const;

  mutable std::mutex m_lock;
  std::shared_ptr<platform::CMessagePipe> m_hPipe;
  std::atomic<bool> m_bConnected{false};
};
