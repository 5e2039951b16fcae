/*
 * Keeps a whole serial line in memory. Open hands out ports that each hold their own timeouts,
 * mask and closed flag, while input, output, line state, counters and failure switches live in the
 * provider they share. A test pushes bytes in with Feed, which raises the data event;
 * WaitCommEvent reports it, Read takes the bytes, and Write adds to what Written returns. Ports
 * keep a plain reference to the provider, so it must outlive them.
 */
#pragma once
// A scripted comm port provider for port-layer tests; install it with
// platform::CommPorts::Scope. Every operation can be made to fail by name, input is fed
// by the test, and everything written is recorded.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/CommPort.h"
#include "platform/PollEvent.h"

class FakeCommPorts : public platform::ICommPorts {
 public:
  // Operation names: "Open", "SetupQueues", "GetTimeouts", "SetTimeouts", "SetMask",
  // "GetMask", "Purge", "GetState", "SetState", "ClearError", "Read", "Write", "Close".
  std::set<std::string> fail;
  platform::CommIo write_result = platform::CommIo::Ok;
  // -1 becomes the largest size_t, so by default nothing is cut; with 3, a 10-byte Write records
  // and reports 3 bytes.
  std::size_t write_limit = static_cast<std::size_t>(-1);  // bytes a write takes at most
  std::uint32_t line_errors = 0;

  class Port : public platform::ICommPort {
   public:
    explicit Port(FakeCommPorts& owner) : m_owner(owner) {}
    bool SetupQueues(std::uint32_t, std::uint32_t) override { return Step("SetupQueues"); }
    bool GetTimeouts(platform::CommTimeouts& t) override {
      t = m_timeouts;
      return Step("GetTimeouts");
    }
    // The value is stored before Step looks at fail, so a call made to fail still changes what
    // GetTimeouts reads back. SetMask and SetState work the same way.
    bool SetTimeouts(const platform::CommTimeouts& t) override {
      m_timeouts = t;
      return Step("SetTimeouts");
    }
    bool SetMask(std::uint32_t mask) override {
      m_mask = mask;
      return Step("SetMask");
    }
    bool GetMask(std::uint32_t& mask) override {
      mask = m_mask;
      return Step("GetMask");
    }
    bool Purge(std::uint32_t flags) override {
      {
        std::lock_guard<std::mutex> lock(m_owner.m_mutex);
        m_owner.purges.push_back(flags);
        if (flags & (platform::kPurgeRxAbort | platform::kPurgeRxClear)) m_owner.input.clear();
      }
      return Step("Purge");
    }
    bool GetState(platform::CommState& s) override {
      s = m_owner.state;
      return Step("GetState");
    }
    bool SetState(const platform::CommState& s) override {
      {
        std::lock_guard<std::mutex> lock(m_owner.m_mutex);
        m_owner.state = s;
      }
      return Step("SetState");
    }
    // Checks fail directly because m_mutex is already held here and Step would lock it a second
    // time. ClearError, Read, Write and Close therefore leave no entry in calls.
    bool ClearError(std::uint32_t& errors, std::uint32_t& in_queue) override {
      std::lock_guard<std::mutex> lock(m_owner.m_mutex);
      errors = m_owner.line_errors;
      in_queue = static_cast<std::uint32_t>(m_owner.input.size());
      return !m_owner.fail.count("ClearError");
    }
    platform::CommIo Read(char* buffer, std::size_t size, std::int64_t, std::size_t& done) override {
      std::lock_guard<std::mutex> lock(m_owner.m_mutex);
      done = 0;
      if (m_owner.fail.count("Read")) return platform::CommIo::Failed;
      done = std::min(size, m_owner.input.size());
      m_owner.input.copy(buffer, done);
      m_owner.input.erase(0, done);
      // Lowered under the lock Feed uses, so a Feed cannot slip in between the check and the reset
      // and lose its signal. With 5 bytes waiting, a Read of 3 leaves the event set and the next
      // Read, which gets 2, resets it.
      if (m_owner.input.empty()) m_owner.data.ResetEvent();
      return platform::CommIo::Ok;
    }
    platform::CommIo Write(const char* bytes, std::size_t size, std::int64_t, std::size_t& done) override {
      std::lock_guard<std::mutex> lock(m_owner.m_mutex);
      done = std::min(size, m_owner.write_limit);
      if (m_owner.fail.count("Write")) return platform::CommIo::Failed;
      m_owner.written.append(bytes, done);
      return m_owner.write_result;
    }
    // Stop wins over a closed port, and a closed port over waiting data. The data event is not
    // consumed here, so repeated waits report it until a Read empties the input.
    platform::CommWait WaitCommEvent(const platform::PollEvent& stop, std::uint32_t& events) override {
      for (;;) {
        if (stop.IsSet()) return platform::CommWait::Stopped;
        if (m_closed.IsSet()) return platform::CommWait::Failed;
        if (m_owner.data.IsSet()) {
          events = platform::kEvRxChar;
          return platform::CommWait::Event;
        }
        stop.Wait(2);
      }
    }
    bool Close() override {
      // Set even when the close is made to fail, so a wait running on this port still ends.
      m_closed.Set();
      std::lock_guard<std::mutex> lock(m_owner.m_mutex);
      ++m_owner.closes;
      return !m_owner.fail.count("Close");
    }

   private:
    bool Step(const char* name) {
      std::lock_guard<std::mutex> lock(m_owner.m_mutex);
      m_owner.calls.push_back(name);
      return !m_owner.fail.count(name);
    }
    FakeCommPorts& m_owner;
    platform::CommTimeouts m_timeouts;
    std::uint32_t m_mask = 0;
    platform::PollEvent m_closed;
  };

  std::shared_ptr<platform::ICommPort> Open(const std::string& node) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    opened_nodes.push_back(node);
    if (fail.count("Open")) return nullptr;
    return std::make_shared<Port>(*this);
  }

  void Feed(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    input += bytes;
    data.Set();
  }
  std::string Written() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return written;
  }

  // Read under the lock from the test thread only when no port thread runs.
  std::vector<std::string> calls;
  std::vector<std::uint32_t> purges;
  std::vector<std::string> opened_nodes;
  // Belongs to the provider, so a SetState carries over to ports opened later.
  platform::CommState state{9600, 7, 2, 2, true, true, true, true, true};
  int closes = 0;

 private:
  std::mutex m_mutex;
  std::string input;
  std::string written;
  platform::PollEvent data;
};
