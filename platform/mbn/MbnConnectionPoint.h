#pragma once
// The device-services manager's connection point for the events sink: advised sinks are
// held (one reference each) until Unadvise, and every completion and interface-state
// change of the manager's objects reaches all of them on the worker thread.
//
// Once Unadvise returns (on any thread but the worker) the sink is not being called and
// never will be again, and the platform holds no reference to it: a caller may destroy it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MobileBroadband.h"
#include "platform/mbn/RefCounted.h"

namespace platform::mbn {

class MbnConnectionPoint final : public RefCounted<MbnConnectionPoint, IConnectionPoint> {
 public:
  MbnConnectionPoint();
  ~MbnConnectionPoint();

  HRESULT QueryInterface(Iid iid, void** out) override;
  HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override;
  HRESULT Unadvise(std::uint32_t cookie) override;

  // Calls `f(sink)` on every sink advised now (worker thread).
  template <class F>
  void Notify(F&& f) {
    for (auto& entry : Begin()) {
      f(entry->sink);
      End(entry);
    }
  }

 private:
  struct Entry {
    std::uint32_t cookie;
    IMbnDeviceServicesEvents* sink;
    int calls = 0;  // notifications running on it
    bool advised = true;
  };
  std::vector<std::shared_ptr<Entry>> Begin();
  void End(const std::shared_ptr<Entry>& entry);

  std::mutex m_mutex;
  std::condition_variable m_idle;
  std::vector<std::shared_ptr<Entry>> m_sinks;
  std::uint32_t m_next_cookie = 1;
};

}  // namespace platform::mbn
