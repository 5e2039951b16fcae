#pragma once
// USB device arrivals and removals as WM_DEVICECHANGE events: every USB device counts
// (the dialog tells the card apart by the device's path); its interfaces and ttys do not.
#include <optional>

#include "platform/DeviceMonitor.h"
#include "ui/WindowMessages.h"

namespace ui {

std::optional<WPARAM> DeviceChangeEvent(const platform::DeviceChange& change);

// Calls deliver(wParam, lParam) for a USB device's arrival or removal, lParam pointing to
// the device's DeviceBroadcast for the length of the call.
template <class Deliver>
void DeliverDeviceChange(const platform::DeviceChange& change, Deliver&& deliver) {
  if (auto event = DeviceChangeEvent(change)) {
    const DeviceBroadcast broadcast{change.syspath.c_str()};
    deliver(*event, reinterpret_cast<LPARAM>(&broadcast));
  }
}

}  // namespace ui
