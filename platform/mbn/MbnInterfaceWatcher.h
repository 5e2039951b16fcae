#pragma once
// Arrival and removal of MBIM interfaces: a udev monitor (usb, usbmisc, net, wwan) read as a
// GSource on the worker's context. After each batch of uevents the interfaces are listed
// again and compared with the last list, so the order in which a card's devices come and go
// does not matter (a USB interface is announced before its control node and network
// interface exist). A removed interface first ends every request of its card with
// kHrDeviceGone, then every advised sink hears OnInterfaceStateChange.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mbn/MbimInterfaces.h"

namespace platform::mbn {

class MbnConnectionPoint;

class MbnInterfaceWatcher {
 public:
  // Connection points whose sinks hear interface-state changes. The first starts the watch.
  static void AddListener(MbnConnectionPoint* point);
  static void RemoveListener(MbnConnectionPoint* point);
  static void StopOnWorker();

  struct Changes {
    std::vector<MbimInterfaceInfo> removed, arrived;
  };
  // What changed from `before` to `now`; an interface at or below, or above, a sys path a
  // remove uevent named counts as gone even if sysfs still shows it.
  static Changes Compare(const std::vector<MbimInterfaceInfo>& before, std::vector<MbimInterfaceInfo> now,
                         const std::vector<std::string>& removed_syspaths);
};

}  // namespace platform::mbn
