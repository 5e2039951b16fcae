/*
 * Answers service queries from a map the test fills in: the manager looks a name up in services,
 * and the handle it returns reads and updates that same Entry. Both handles hold raw pointers into
 * the fake, so the fake must outlive them.
 */
#pragma once
// A scripted service table for unit tests; install it with platform::ServiceControl::Scope.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ServiceControl.h"

class FakeServiceControl : public platform::IServiceControl {
 public:
  struct Entry {
    std::optional<int> state = platform::SERVICE_RUNNING;  // nothing: the query fails
    bool stopRefused = false;
    int stopCalls = 0;
  };
  bool managerOpens = true;
  std::map<std::string, Entry> services;  // absent: not installed / no right

  std::unique_ptr<platform::IServiceManager> OpenManager() override {
    if (!managerOpens) return nullptr;
    return std::make_unique<Manager>(this);
  }

 private:
  class Service : public platform::IService {
   public:
    explicit Service(Entry* e) : m_e(e) {}
    std::optional<int> QueryState() override { return m_e->state; }
    bool Stop() override {
      // Counted before the refusal is looked at, so refused stops count too; state stays as the
      // test set it.
      ++m_e->stopCalls;
      return !m_e->stopRefused;
    }

   private:
    Entry* m_e;
  };
  class Manager : public platform::IServiceManager {
   public:
    explicit Manager(FakeServiceControl* f) : m_f(f) {}
    std::unique_ptr<platform::IService> OpenService(const std::string& name) override {
      auto it = m_f->services.find(name);
      if (it == m_f->services.end()) return nullptr;
      // Map elements keep their address when others are added, so this pointer holds until the
      // entry itself is erased.
      return std::make_unique<Service>(&it->second);
    }

   private:
    FakeServiceControl* m_f;
  };
};
