#include "platform/UsbDevicePath.h"

#include <libudev.h>

namespace platform {

std::string UsbDevicePathOfNode(const std::string& node) {
  // By name, not by device number: the node's name is what the port layer opened.
  const std::string::size_type slash = node.rfind('/');
  const std::string sysname = slash == std::string::npos ? node : node.substr(slash + 1);
  if (sysname.empty()) return {};
  udev* u = udev_new();
  if (!u) return {};
  std::string path;
  if (udev_device* tty = udev_device_new_from_subsystem_sysname(u, "tty", sysname.c_str())) {
    // The parent belongs to the child and goes with it.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (const char* syspath = usb ? udev_device_get_syspath(usb) : nullptr) path = syspath;
    udev_device_unref(tty);
  }
  udev_unref(u);
  return path;
}

}  // namespace platform
