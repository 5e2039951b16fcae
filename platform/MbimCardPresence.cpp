#include "platform/MbimCardPresence.h"

#include <libudev.h>

#include <charconv>
#include <cstdint>
#include <memory>

#include "platform/AcceptedIdentities.h"
#include "platform/UdevPtr.h"

namespace platform {
namespace {

std::optional<std::uint32_t> HexId(const std::string& text) {
  std::uint32_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v, 16);
  if (text.empty() || text.size() > 4 || ec != std::errc() || p != end) return std::nullopt;
  return v;
}

const char* Text(const char* s) { return s ? s : ""; }

}  // namespace

bool IsAcceptedMbimInterface(const UsbInterfaceFacts& f) {
  if (f.driver != "cdc_mbim") return false;
  auto vendor = HexId(f.id_vendor);
  auto product = HexId(f.id_product);
  return vendor && product && IsAcceptedIdentity(*product, *vendor);
}

WindowsVersion DefaultWindowsVersion(const std::vector<UsbInterfaceFacts>& interfaces) {
  WindowsVersion v;  // 6.1: the serial path
  for (const auto& f : interfaces) {
    if (IsAcceptedMbimInterface(f)) {
      v.minor = 2;
      break;
    }
  }
  return v;
}

std::vector<UsbInterfaceFacts> PresentUsbInterfaces() {
  std::vector<UsbInterfaceFacts> out;
  UdevPtr<udev> u(udev_new());
  if (!u) return out;
  UdevPtr<udev_enumerate> en(udev_enumerate_new(u.get()));
  if (!en) return out;
  udev_enumerate_add_match_subsystem(en.get(), "usb");
  udev_enumerate_add_match_property(en.get(), "DEVTYPE", "usb_interface");
  if (udev_enumerate_scan_devices(en.get()) < 0) return out;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
    UdevPtr<udev_device> dev(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
    if (!dev) continue;
    UsbInterfaceFacts f;
    // The uevent's DRIVER before the link: an emulated tree often has no link, and asking
    // for a missing one loses the property.
    f.driver = Text(udev_device_get_property_value(dev.get(), "DRIVER"));
    if (f.driver.empty()) f.driver = Text(udev_device_get_driver(dev.get()));
    udev_device* usbdev = udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_device");
    if (usbdev) {
      f.id_vendor = Text(udev_device_get_sysattr_value(usbdev, "idVendor"));
      f.id_product = Text(udev_device_get_sysattr_value(usbdev, "idProduct"));
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace platform
