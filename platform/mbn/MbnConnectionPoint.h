#pragma once
// The device-services manager's connection point for the events sink: advised sinks are
// held (one reference each) until Unadvise, and every completion and interface-state
// change of the manager's objects reaches all of them on the worker thread.
#include <mutex>
#include <utility>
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

  // The sinks advised now, each held for the caller.
  std::vector<Ref<IMbnDeviceServicesEvents>> Sinks() const;

  // Calls `f(sink)` on every sink advised now.
  template <class F>
  void Notify(F&& f) const {
    for (const auto& sink : Sinks()) f(sink.get());
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::uint32_t, IMbnDeviceServicesEvents*>> m_sinks;
  std::uint32_t m_next_cookie = 1;
};

}  // namespace platform::mbn
