#pragma once
// The physical device behind a tty: the sysfs path of the USB device the tty belongs to,
// as udev reports it (/sys/devices/.../usb1/1-1). ModemManager names modems by it.
#include <string>

namespace platform {

// Empty when the node is no udev tty or has no USB device above it.
std::string UsbDevicePathOfNode(const std::string& node);

}  // namespace platform
