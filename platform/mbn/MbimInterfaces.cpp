#include "platform/mbn/MbimInterfaces.h"

#include <libudev.h>

#include <cctype>
#include <map>
#include <memory>

#include "platform/NetCfgInstanceId.h"
#include "platform/UdevPtr.h"

namespace platform::mbn {
namespace {

using platform::UdevPtr;

std::string Text(const char* s) { return s ? s : ""; }

// Each device of the subsystem, handed to `f` while it lives.
template <class F>
void ForEach(udev* u, const char* subsystem, F&& f) {
  UdevPtr<udev_enumerate> en(udev_enumerate_new(u));
  if (!en) return;
  udev_enumerate_add_match_subsystem(en.get(), subsystem);
  if (udev_enumerate_scan_devices(en.get()) < 0) return;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
    UdevPtr<udev_device> dev(udev_device_new_from_syspath(u, udev_list_entry_get_name(entry)));
    if (dev) f(dev.get());
  }
}

std::string InterfaceDriver(udev_device* itf) {
  // The uevent's DRIVER first: an emulated tree often has no driver link, and asking for a
  // missing one loses the property.
  std::string d = Text(udev_device_get_property_value(itf, "DRIVER"));
  return d.empty() ? Text(udev_device_get_driver(itf)) : d;
}

}  // namespace

bool IsWwanMbimNodeName(std::string_view name) {
  std::size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  return end < name.size() && end >= 4 && name.substr(end - 4, 4) == "mbim";
}

std::vector<MbimInterfaceInfo> ScanMbimInterfaces() {
  std::vector<MbimInterfaceInfo> out;
  UdevPtr<udev> u(udev_new());
  if (!u) return out;
  std::map<std::string, std::string> nets;  // interface sys path -> net name
  ForEach(u.get(), "net", [&](udev_device* dev) {
    udev_device* itf = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_interface");
    if (itf && udev_device_get_syspath(itf)) nets[udev_device_get_syspath(itf)] = Text(udev_device_get_sysname(dev));
  });
  ForEach(u.get(), "usbmisc", [&](udev_device* dev) {
    const char* node = udev_device_get_devnode(dev);
    udev_device* itf = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_interface");
    if (!node || !itf || InterfaceDriver(itf) != "cdc_mbim") return;
    const std::string syspath = Text(udev_device_get_syspath(itf));
    auto net = nets.find(syspath);
    if (syspath.empty() || net == nets.end()) return;
    out.push_back({NetCfgInstanceIdFor(syspath), syspath, node, net->second});
  });
  ForEach(u.get(), "wwan", [&](udev_device* dev) {
    const char* node = udev_device_get_devnode(dev);
    if (!node || !IsWwanMbimNodeName(Text(udev_device_get_sysname(dev)))) return;
    // The node sits below its wwanN device; the card is the device above both.
    udev_device* parent = udev_device_get_parent(dev);
    while (parent && Text(udev_device_get_subsystem(parent)) == "wwan") parent = udev_device_get_parent(parent);
    if (!parent || !udev_device_get_syspath(parent)) return;
    const std::string syspath = udev_device_get_syspath(parent);
    out.push_back({NetCfgInstanceIdFor(syspath), syspath, node, {}});
  });
  return out;
}

std::optional<MbimInterfaceInfo> FindMbimInterface(const std::string& id) {
  for (auto& info : ScanMbimInterfaces())
    if (info.id == id) return info;
  return std::nullopt;
}

}  // namespace platform::mbn
