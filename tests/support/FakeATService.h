#pragma once
// A scripted AT service for unit tests: answers per command, records every command.
// Install it with ScopedATService so GetATService returns it.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "at/ATService.h"

// Constructing a CATService clears the process-wide pointer; a fake made while another
// service is installed puts it back, so fakes can nest inside scopes.
struct KeepInstalledATService {
  CATService* installed = g_pATService;
};

class FakeATService : private KeepInstalledATService, public CATService {
 public:
  FakeATService() { g_pATService = installed; }

  struct Reply {
    int result = 0;      // what SendATCommand returns
    std::string answer;  // the card's whole answer; the buffer gets what fits
  };

  // Answers by exact command text; commands without a script get default_reply.
  std::map<std::string, Reply> replies;
  Reply default_reply{0, "OK\r\n"};
  bool open_result = true;

  std::vector<std::string> commands;
  std::vector<std::u16string> opened_names;
  std::vector<std::uint32_t> lengths_passed;
  std::vector<std::uint32_t> timeouts_passed;
  std::vector<int> device_events;
  bool buffer_was_zeroed = true;

  ~FakeATService() override = default;
  bool Open(const char16_t* device_name) override {
    opened_names.emplace_back(device_name);
    return open_result;
  }
  void Close() override {}
  int SendATCommand(const char* command, char* answer, std::uint32_t* length,
                    std::uint32_t timeout_ms) override {
    commands.emplace_back(command);
    lengths_passed.push_back(*length);
    timeouts_passed.push_back(timeout_ms);
    for (std::uint32_t i = 0; i < *length; ++i)
      if (answer[i] != '\0') buffer_was_zeroed = false;
    auto it = replies.find(command);
    const Reply& reply = it == replies.end() ? default_reply : it->second;
    std::size_t n = std::min<std::size_t>(reply.answer.size(), *length);
    std::memcpy(answer, reply.answer.data(), n);
    *length = static_cast<std::uint32_t>(reply.answer.size());
    return reply.result;
  }
  void OnATResponse(const AtResponse*) override {}
  void OnDeviceEvent(int event) override { device_events.push_back(event); }
};

// Makes GetATService return the given service for the life of the scope.
class ScopedATService {
 public:
  explicit ScopedATService(CATService& service) : m_prev(g_pATService) { g_pATService = &service; }
  ~ScopedATService() { g_pATService = m_prev; }
  ScopedATService(const ScopedATService&) = delete;
  ScopedATService& operator=(const ScopedATService&) = delete;

 private:
  CATService* m_prev;
};
