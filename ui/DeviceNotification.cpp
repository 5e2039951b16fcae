/*
 * Turns the add and remove of whole USB devices into event codes; other actions, such as bind,
 * give nullopt.
 */
#include "ui/DeviceNotification.h"

namespace ui {

std::optional<WPARAM> DeviceChangeEvent(const platform::DeviceChange& change) {
  if (change.subsystem != "usb" || change.devtype != "usb_device") return std::nullopt;
  if (change.action == "add") return DBT_DEVICEARRIVAL;
  if (change.action == "remove") return DBT_DEVICEREMOVECOMPLETE;
  return std::nullopt;
}

}  // namespace ui
