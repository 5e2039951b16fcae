/*
 * Keeps the advised sinks and lets notifications run on them without the lock held. Begin counts a
 * call on each listed entry and hands out a copy of the list; End takes the count back once the
 * sink has returned. Unadvise unlists an entry and, off the worker, waits for its count to reach
 * zero before releasing the sink.
 */
#include "platform/mbn/MbnConnectionPoint.h"

#include "platform/mbn/MbnInterfaceManager.h"
#include "platform/mbn/MbnInterfaceWatcher.h"
#include "platform/mbn/MbnWorker.h"

namespace platform::mbn {
namespace {
// CONNECT_E_NOCONNECTION: the cookie names no advised sink.
constexpr HRESULT kNoConnection = static_cast<HRESULT>(0x80040200u);
}  // namespace

MbnConnectionPoint::MbnConnectionPoint() { MbnInterfaceWatcher::AddListener(this); }

MbnConnectionPoint::~MbnConnectionPoint() {
  MbnInterfaceWatcher::RemoveListener(this);
  for (auto& entry : m_sinks) entry->sink->Release();
}

HRESULT MbnConnectionPoint::QueryInterface(Iid iid, void** out) { return QueryUnknownOnly(this, iid, out); }

HRESULT MbnConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie) {
  if (!sink || !cookie) return kE_POINTER;
  void* events = nullptr;
  // The reference this query returns is the one the entry keeps, until Unadvise or the destructor
  // releases it.
  const HRESULT hr = sink->QueryInterface(Iid::DeviceServicesEvents, &events);
  if (Failed(hr) || !events) return Failed(hr) ? hr : kE_NOINTERFACE;
  std::lock_guard<std::mutex> lock(m_mutex);
  *cookie = m_next_cookie++;
  m_sinks.push_back(std::make_shared<Entry>(Entry{*cookie, static_cast<IMbnDeviceServicesEvents*>(events)}));
  return kS_OK;
}

HRESULT MbnConnectionPoint::Unadvise(std::uint32_t cookie) {
  std::shared_ptr<Entry> entry;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
      if ((*it)->cookie == cookie) {
        entry = *it;
        m_sinks.erase(it);
        break;
      }
    }
    if (!entry) return kNoConnection;
    entry->advised = false;
    // A sink unadvising itself from inside a call is that call: nothing to wait for.
    if (!MbnWorker::Instance().OnWorker()) m_idle.wait(lock, [&] { return entry->calls == 0; });
  }
  // Released with the lock let go, so a sink that calls back in while being destroyed does not
  // deadlock.
  entry->sink->Release();
  return kS_OK;
}

std::vector<std::shared_ptr<MbnConnectionPoint::Entry>> MbnConnectionPoint::Begin() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The whole list is counted up front, so Unadvise on another thread also waits for a sink whose
  // turn is still to come.
  for (auto& entry : m_sinks) ++entry->calls;
  return m_sinks;
}

void MbnConnectionPoint::End(const std::shared_ptr<Entry>& entry) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (--entry->calls == 0 && !entry->advised) m_idle.notify_all();
}

}  // namespace platform::mbn
