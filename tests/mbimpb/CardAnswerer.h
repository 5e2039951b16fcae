#pragma once
// Answers the requests a device service of the platform double receives, the way a card
// would: each new set or query whose command id has a scripted answer gets it, delivered on
// the double's worker thread. Requests without a script stay unanswered (time-outs).
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeMobileBroadband.h"

class CardAnswerer {
 public:
  struct Script {
    platform::mbn::HRESULT status = 0;
    std::vector<std::uint8_t> bytes;
  };
  CardAnswerer(FakeMobileBroadband& mbb, FakeDeviceService& service)
      : m_mbb(mbb), m_service(service), m_thread([this] { Run(); }) {}
  ~CardAnswerer() {
    m_stop = true;
    m_thread.join();
  }
  void Answer(std::uint32_t commandId, Script script) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[commandId] = std::move(script);
  }
  void Silence(std::uint32_t commandId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.erase(commandId);
  }

 private:
  void Run() {
    std::size_t seen = 0;
    while (!m_stop) {
      auto requests = m_service.Requests();
      for (; seen < requests.size(); ++seen) {
        const FakeRequest& r = requests[seen];
        if (r.op != "SetCommand" && r.op != "QueryCommand") continue;
        Script script;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          auto it = m_scripts.find(r.command_id);
          if (it == m_scripts.end()) continue;
          script = it->second;
        }
        if (r.op == "SetCommand")
          m_mbb.DeliverSet(m_service, r.request_id, script.bytes, script.status);
        else
          m_mbb.DeliverQuery(m_service, r.request_id, script.bytes, script.status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  FakeMobileBroadband& m_mbb;
  FakeDeviceService& m_service;
  std::mutex m_mutex;
  std::map<std::uint32_t, Script> m_scripts;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};
