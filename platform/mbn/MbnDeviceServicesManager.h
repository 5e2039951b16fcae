#pragma once
// The device-services manager: contexts per interface id, and the connection point of the
// events sink (QueryInterface(Iid::ConnectionPointContainer)).
#include <string>

#include "platform/MobileBroadband.h"
#include "platform/mbn/MbnConnectionPoint.h"
#include "platform/mbn/RefCounted.h"

namespace platform::mbn {

class MbnDeviceServicesManager final
    : public RefCounted<MbnDeviceServicesManager, IMbnDeviceServicesManager, IConnectionPointContainer> {
 public:
  MbnDeviceServicesManager();

  HRESULT QueryInterface(Iid iid, void** out) override;
  // The interface is looked for in udev now: an id of no MBIM interface present fails.
  HRESULT GetDeviceServicesContext(const std::u16string& interface_id, IMbnDeviceServicesContext** out) override;
  HRESULT FindConnectionPoint(Iid iid, IConnectionPoint** out) override;

  // A context bound to a control node known beforehand (a simulated card's pty in tests).
  HRESULT ContextForControlNode(const std::string& control_node, IMbnDeviceServicesContext** out);

 private:
  Ref<MbnConnectionPoint> m_point;
};

}  // namespace platform::mbn
