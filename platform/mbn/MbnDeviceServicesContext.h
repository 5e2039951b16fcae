#pragma once
// One card's device-services context: device service objects per service UUID, all bound
// to the card's control node and reporting to the manager's sinks.
#include <string>

#include "platform/MobileBroadband.h"
#include "platform/mbn/MbnConnectionPoint.h"
#include "platform/mbn/RefCounted.h"

namespace platform::mbn {

class MbnDeviceServicesContext final : public RefCounted<MbnDeviceServicesContext, IMbnDeviceServicesContext> {
 public:
  MbnDeviceServicesContext(Ref<MbnConnectionPoint> sinks, std::string control_node)
      : m_sinks(std::move(sinks)), m_node(std::move(control_node)) {}

  HRESULT QueryInterface(Iid iid, void** out) override;
  // A braced UUID ("{3C83A6ED-801E-4340-98F0-F8DC33BAA7CC}"); anything else kE_INVALIDARG.
  HRESULT GetDeviceService(const std::u16string& service_uuid, IMbnDeviceService** out) override;

 private:
  Ref<MbnConnectionPoint> m_sinks;
  std::string m_node;
};

}  // namespace platform::mbn
