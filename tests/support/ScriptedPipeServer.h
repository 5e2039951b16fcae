/*
 * Runs a pipe server on one background thread, which accepts clients and reads their messages
 * while the test thread sends, waits and drops connections. The mutex guards the current
 * connection, the accept count and the received messages, and the condition variable wakes the
 * waits when a client or a message arrives. Check ok() after construction, since the thread starts
 * even when listening failed.
 */
#pragma once
// A test double of the port-sharing service: an in-process pipe server at its socket
// path that sends whatever a test scripts (malformed messages included) and records what
// it receives.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "platform/MessagePipe.h"
#include "platform/Timing.h"
#include "portshare/DataNode.h"
#include "CommServiceProcess.h"

class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<bool(const platform::PeerCredentials&)> trust = {}) : m_trust(std::move(trust)) {
    auto path = platform::PipeSocketPath(TestRuntimeDir(), std::string(kPortSharePipePrefix) + kPortSharePipeServer);
    m_ok = path && m_server.Listen(*path);
    // Started last, when every member exists and m_ok has its final value.
    m_thread = std::thread([this] { Loop(); });
  }
  ~ScriptedServer() {
    // An idle loop sees the flag after its 10 ms poll; the join must finish before the members the
    // loop uses are destroyed.
    m_stop = true;
    m_thread.join();
  }
  bool ok() const { return m_ok; }

  // Waits for a client connection (the newest one).
  bool WaitForClient(int ms = 5000) {
    std::unique_lock<std::mutex> l(m_mutex);
    return m_cv.wait_for(l, std::chrono::milliseconds(ms), [this] { return m_conn != nullptr; });
  }
  int Accepted() {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_accepted;
  }
  std::shared_ptr<platform::CMessagePipe> Conn() {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_conn;
  }
  // Sends one message, waiting while the client's queue is full.
  bool Send(const std::vector<char>& bytes) {
    auto c = Conn();
    if (!c) return false;
    // Only EAGAIN is retried, up to 5000 times with a 1 ms sleep, so a client that never reads
    // costs about five seconds or more.
    for (int i = 0; i < 5000; ++i) {
      if (c->Write(bytes.data(), bytes.size()) >= 0) return true;
      if (errno != EAGAIN) return false;
      platform::SleepMs(1);
    }
    return false;
  }
  std::vector<std::vector<char>> Received() {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_received;
  }
  bool WaitForReceived(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> l(m_mutex);
    // n counts messages since construction, so waiting for 1 returns at once when one has already
    // come.
    return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_received.size() >= n; });
  }
  // Drops the current connection (the client sees its read fail).
  void DropClient() {
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_conn) m_conn->Shutdown();
    m_conn.reset();
  }

 private:
  void Loop() {
    std::vector<char> buf(65536);
    while (!m_stop) {
      // This copy keeps the connection alive for the whole turn, even if DropClient resets m_conn
      // meanwhile.
      auto c = Conn();
      // poll skips a negative descriptor and leaves its revents at 0, so having no client needs no
      // separate branch.
      pollfd fds[2] = {{m_server.Fd(), POLLIN, 0}, {c ? c->Fd() : -1, POLLIN, 0}};
      ::poll(fds, 2, 10);
      if (fds[0].revents & POLLIN) {
        while (auto n = m_server.Accept(m_trust)) {
          std::lock_guard<std::mutex> l(m_mutex);
          m_conn = n;
          ++m_accepted;
          m_cv.notify_all();
        }
      }
      if (c && (fds[1].revents & (POLLIN | POLLHUP))) {
        size_t n = 0;
        auto st = c->Read(buf.data(), buf.size(), &n, false);
        std::lock_guard<std::mutex> l(m_mutex);
        if (st == platform::CMessagePipe::ReadStatus::Message) {
          m_received.emplace_back(buf.begin(), buf.begin() + n);
          m_cv.notify_all();
        } else if (st == platform::CMessagePipe::ReadStatus::Closed && m_conn == c) {
          // Reset only while c is still current: the accept step above may have put a newer client
          // in its place during this turn.
          m_conn.reset();
        }
      }
    }
  }

  std::function<bool(const platform::PeerCredentials&)> m_trust;
  platform::CMessagePipeServer m_server;
  bool m_ok = false;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::shared_ptr<platform::CMessagePipe> m_conn;
  int m_accepted = 0;
  std::vector<std::vector<char>> m_received;
  std::thread m_thread;
};
