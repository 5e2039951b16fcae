/*
 * Resolves an interface id to a context for its control node, and gives out the one connection
 * point on which event sinks are advised. That point is made with the manager and passed to every
 * context, so sinks advised once hear the services of all of them. An interface id is looked up by
 * a fresh scan at each call; ContextForControlNode does the last step alone, for a node already
 * known.
 */
#include "platform/mbn/MbnDeviceServicesManager.h"

#include "platform/mbn/MbimInterfaces.h"
#include "platform/mbn/MbimStatus.h"
#include "platform/mbn/MbnDeviceServicesContext.h"
#include "platform/mbn/ServiceUuid.h"

namespace platform::mbn {

MbnDeviceServicesManager::MbnDeviceServicesManager() : m_point(Ref<MbnConnectionPoint>::Adopt(new MbnConnectionPoint)) {}

HRESULT MbnDeviceServicesManager::QueryInterface(Iid iid, void** out) {
  if (!out) return kE_POINTER;
  switch (iid) {
    // The cast always goes through the same base, so every query for Unknown gives the same
    // pointer, as COM identity requires.
    case Iid::Unknown:
      *out = static_cast<IUnknown*>(static_cast<IMbnDeviceServicesManager*>(this));
      break;
    case Iid::ConnectionPointContainer:
      *out = static_cast<IConnectionPointContainer*>(this);
      break;
    default:
      *out = nullptr;
      return kE_NOINTERFACE;
  }
  AddRef();
  return kS_OK;
}

HRESULT MbnDeviceServicesManager::GetDeviceServicesContext(const std::u16string& interface_id,
                                                           IMbnDeviceServicesContext** out) {
  if (!out) return kE_POINTER;
  *out = nullptr;
  for (const auto& info : ScanMbimInterfaces())
    if (Widen(info.id) == interface_id) return ContextForControlNode(info.control_node, out);
  return kHrNotFound;
}

HRESULT MbnDeviceServicesManager::FindConnectionPoint(Iid iid, IConnectionPoint** out) {
  if (!out) return kE_POINTER;
  if (iid != Iid::DeviceServicesEvents) {
    *out = nullptr;
    return kE_NOINTERFACE;  // CONNECT_E_NOCONNECTION's meaning; no other point exists
  }
  // The caller gets a reference of its own to release; the manager keeps the one in m_point.
  m_point->AddRef();
  *out = m_point.get();
  return kS_OK;
}

HRESULT MbnDeviceServicesManager::ContextForControlNode(const std::string& control_node,
                                                        IMbnDeviceServicesContext** out) {
  if (!out) return kE_POINTER;
  *out = new MbnDeviceServicesContext(m_point, control_node);
  return kS_OK;
}

}  // namespace platform::mbn
