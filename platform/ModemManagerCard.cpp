#include "platform/ModemManagerCard.h"

#include <libudev.h>

#include <strings.h>

#include <cstring>

namespace platform {
namespace {

bool IsTrue(const char* value) {
  return value && (std::strcmp(value, "1") == 0 || strcasecmp(value, "true") == 0 ||
                   strcasecmp(value, "yes") == 0);
}

std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool SameDeviceUid(const std::string& a, const std::string& b) { return Trimmed(a) == Trimmed(b); }

ModemManagerCard ModemManagerCardOfNode(const std::string& node, const char* subsystem) {
  ModemManagerCard card;
  // By name, not by device number: the node's name is what the port layer opened.
  const std::string::size_type slash = node.rfind('/');
  const std::string sysname = slash == std::string::npos ? node : node.substr(slash + 1);
  if (sysname.empty()) return card;
  udev* u = udev_new();
  if (!u) return card;
  if (udev_device* port = udev_device_new_from_subsystem_sysname(u, subsystem, sysname.c_str())) {
    card.port = sysname;
    // The parent belongs to the child and goes with it.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(port, "usb", "usb_device");
    if (const char* syspath = usb ? udev_device_get_syspath(usb) : nullptr) card.device_path = syspath;
    // The physical device's property wins over the port's, as in ModemManager.
    const char* uid = usb ? udev_device_get_property_value(usb, "ID_MM_PHYSDEV_UID") : nullptr;
    if (!uid || !*uid) uid = udev_device_get_property_value(port, "ID_MM_PHYSDEV_UID");
    card.uid = uid && *uid ? uid : card.device_path;
    const bool ignored =
        IsTrue(udev_device_get_property_value(port, "ID_MM_PORT_IGNORE")) ||
        IsTrue(udev_device_get_property_value(port, "ID_MM_DEVICE_IGNORE")) ||
        (usb && IsTrue(udev_device_get_property_value(usb, "ID_MM_DEVICE_IGNORE")));
    card.candidate = !ignored && IsTrue(udev_device_get_property_value(port, "ID_MM_CANDIDATE"));
    udev_device_unref(port);
  }
  udev_unref(u);
  return card;
}

}  // namespace platform
