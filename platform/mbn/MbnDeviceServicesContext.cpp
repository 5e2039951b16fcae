/*
 * Makes a new device service object for each valid braced service UUID, built from the context's
 * own sinks and control node. Nothing is cached, so asking twice for one UUID gives two objects.
 */
#include "platform/mbn/MbnDeviceServicesContext.h"

#include "platform/mbn/MbnDeviceService.h"
#include "platform/mbn/MbnInterfaceManager.h"
#include "platform/mbn/ServiceUuid.h"

namespace platform::mbn {

HRESULT MbnDeviceServicesContext::QueryInterface(Iid iid, void** out) { return QueryUnknownOnly(this, iid, out); }

HRESULT MbnDeviceServicesContext::GetDeviceService(const std::u16string& service_uuid, IMbnDeviceService** out) {
  if (!out) return kE_POINTER;
  *out = nullptr;
  auto uuid = ParseBracedUuid(service_uuid);
  if (!uuid) return kE_INVALIDARG;
  *out = new MbnDeviceService(m_sinks, m_node, *uuid);
  return kS_OK;
}

}  // namespace platform::mbn
