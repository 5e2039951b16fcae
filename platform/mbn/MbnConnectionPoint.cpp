#include "platform/mbn/MbnConnectionPoint.h"

#include "platform/mbn/MbnInterfaceManager.h"
#include "platform/mbn/MbnInterfaceWatcher.h"

namespace platform::mbn {
namespace {
// CONNECT_E_NOCONNECTION: the cookie names no advised sink.
constexpr HRESULT kNoConnection = static_cast<HRESULT>(0x80040200u);
}  // namespace

MbnConnectionPoint::MbnConnectionPoint() { MbnInterfaceWatcher::AddListener(this); }

MbnConnectionPoint::~MbnConnectionPoint() {
  MbnInterfaceWatcher::RemoveListener(this);
  for (auto& [cookie, sink] : m_sinks) sink->Release();
}

HRESULT MbnConnectionPoint::QueryInterface(Iid iid, void** out) { return QueryUnknownOnly(this, iid, out); }

HRESULT MbnConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie) {
  if (!sink || !cookie) return kE_POINTER;
  void* events = nullptr;
  const HRESULT hr = sink->QueryInterface(Iid::DeviceServicesEvents, &events);
  if (Failed(hr) || !events) return Failed(hr) ? hr : kE_NOINTERFACE;
  std::lock_guard<std::mutex> lock(m_mutex);
  *cookie = m_next_cookie++;
  m_sinks.emplace_back(*cookie, static_cast<IMbnDeviceServicesEvents*>(events));
  return kS_OK;
}

HRESULT MbnConnectionPoint::Unadvise(std::uint32_t cookie) {
  IMbnDeviceServicesEvents* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
      if (it->first == cookie) {
        sink = it->second;
        m_sinks.erase(it);
        break;
      }
    }
  }
  if (!sink) return kNoConnection;
  sink->Release();
  return kS_OK;
}

std::vector<Ref<IMbnDeviceServicesEvents>> MbnConnectionPoint::Sinks() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Ref<IMbnDeviceServicesEvents>> out;
  out.reserve(m_sinks.size());
  for (const auto& [cookie, sink] : m_sinks) out.emplace_back(sink);
  return out;
}

}  // namespace platform::mbn
