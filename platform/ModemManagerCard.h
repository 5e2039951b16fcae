#pragma once
// What ModemManager knows of the card behind a port, read from udev the way ModemManager
// reads it: the port's kernel name (its modems list ports by it), the physical device's
// uid (what InhibitDevice takes), and whether its udev rules let it probe the port at all.
#include <string>

namespace platform {

struct ModemManagerCard {
  std::string port;         // kernel name of the node: ttyUSB2, cdc-wdm0
  std::string device_path;  // sysfs path of the USB device above the port
  // ID_MM_PHYSDEV_UID when a udev rule sets it (on the USB device or the port), else the
  // USB device's sysfs path: the modem's "Device" and the uid to inhibit.
  std::string uid;
  // ID_MM_CANDIDATE is set and neither the port nor the device is marked to be ignored:
  // a running ModemManager will probe the port and open it.
  bool candidate = false;
};

// Whether two uids name the same device: a sysfs path may come with a trailing slash.
bool SameDeviceUid(const std::string& a, const std::string& b);

// From the node's name (/dev/ttyUSB2); `subsystem` is the node's udev subsystem. Empty
// fields when udev does not know the node or no USB device is above it.
ModemManagerCard ModemManagerCardOfNode(const std::string& node, const char* subsystem = "tty");

}  // namespace platform
