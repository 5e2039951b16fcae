#include "platform/MbimCardPresence.h"

#include <charconv>
#include <cstdint>
#include <memory>

#include "platform/AcceptedIdentities.h"
#include "platform/SysfsClass.h"

namespace platform {
namespace {

std::optional<std::uint32_t> HexId(const std::string& text) {
  std::uint32_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v, 16);
  if (text.empty() || text.size() > 4 || ec != std::errc() || p != end) return std::nullopt;
  return v;
}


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
  // Read from sysfs: a udev enumeration of the bus would read every USB device as a device
  // and walk each one's parents, and every run that chooses its transport pays for it.
  std::vector<UsbInterfaceFacts> out;
  for (const std::string& path : LinkedDevicePaths("/sys/bus/usb/devices")) {
    const Uevent uevent(path);
    if (uevent.Value("DEVTYPE") != "usb_interface") continue;
    UsbInterfaceFacts f;
    f.driver = DriverName(path, uevent);
    // The USB device the interface belongs to.
    const std::string device = DeviceAbove(path, [](const std::string& up, const Uevent& above) {
      return above.Value("DEVTYPE") == "usb_device" && LinkName(up + "/subsystem") == "usb";
    });
    if (!device.empty()) {
      f.id_vendor = AttributeValue(device + "/idVendor");
      f.id_product = AttributeValue(device + "/idProduct");
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace platform
