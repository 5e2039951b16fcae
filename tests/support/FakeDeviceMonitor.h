/*
 * Passes changes from the test to watches through a record that the monitor and the watch share.
 * Notify copies the change into each record and raises its event, Wait polls that event, and Drain
 * takes the list and lowers the event. A new watch starts empty and does not see earlier changes.
 */
#pragma once
// Device-change notifications triggered by the test; install with
// platform::DeviceMonitor::Scope. Every watch opened sees every later Notify.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/DeviceMonitor.h"
#include "platform/PollEvent.h"

class FakeDeviceMonitor : public platform::IDeviceMonitor {
 public:
  bool fail_open = false;

  void Notify(platform::DeviceChange change = {"add", "tty", "", "/sys/fake", "/dev/ttyFAKE"}) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& w : m_watches) {
      std::lock_guard<std::mutex> wl(w->mutex);
      w->pending.push_back(change);
      w->ready.Set();
    }
  }
  // Counts successful opens, not live watches: a record stays in the list after its watch is
  // destroyed.
  int Opened() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_watches.size());
  }

  std::unique_ptr<platform::IDeviceWatch> Open() override {
    if (fail_open) return nullptr;
    auto shared = std::make_shared<Shared>();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watches.push_back(shared);
    return std::make_unique<Watch>(shared);
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<platform::DeviceChange> pending;
    platform::PollEvent ready;
  };
  class Watch : public platform::IDeviceWatch {
   public:
    explicit Watch(std::shared_ptr<Shared> s) : m_s(std::move(s)) {}
    int Fd() const override { return m_s->ready.Fd(); }
    platform::WatchResult Wait(const platform::PollEvent& stop, std::int64_t timeout_ms) override {
      const std::int64_t step = 5;
      for (std::int64_t waited = 0;; waited += step) {
        if (stop.IsSet()) return platform::WatchResult::Stopped;
        if (m_s->ready.IsSet()) return platform::WatchResult::Changed;
        // A negative timeout never expires. Time is counted in steps of 5, so a timeout of 12
        // gives up when waited reaches 15, and 0 checks once without waiting.
        if (timeout_ms >= 0 && waited >= timeout_ms) return platform::WatchResult::Timeout;
        stop.Wait(step);
      }
    }
    std::vector<platform::DeviceChange> Drain() override {
      std::lock_guard<std::mutex> lock(m_s->mutex);
      // Reset under the lock Notify holds while pushing, so a later change raises the event again.
      m_s->ready.ResetEvent();
      return std::exchange(m_s->pending, {});
    }

   private:
    std::shared_ptr<Shared> m_s;
  };

  std::mutex m_mutex;
  std::vector<std::shared_ptr<Shared>> m_watches;
};
