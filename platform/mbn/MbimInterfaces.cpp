#include "platform/mbn/MbimInterfaces.h"

#include <dirent.h>

#include <cctype>
#include <memory>

#include "platform/NetCfgInstanceId.h"
#include "platform/SysfsClass.h"

namespace platform::mbn {
namespace {

// The part of a sys path after its last '/', as libudev names the device ('!' stands for a
// '/' the kernel could not put in a name).
std::string Sysname(const std::string& syspath) {
  std::string name = syspath.substr(syspath.rfind('/') + 1);
  for (char& c : name)
    if (c == '!') c = '/';
  return name;
}

// The folder that holds the folder holding `path` ("<itf>" for "<itf>/usbmisc/cdc-wdm0"),
// when that middle folder is named `middle`; empty otherwise.
std::string Grandparent(const std::string& path, std::string_view middle) {
  const std::size_t name = path.rfind('/');
  if (name == std::string::npos || name == 0) return {};
  const std::size_t folder = path.rfind('/', name - 1);
  if (folder == std::string::npos || folder == 0) return {};
  if (std::string_view(path).substr(folder + 1, name - folder - 1) != middle) return {};
  return path.substr(0, folder);
}

// The network interface below a USB interface: the entry of its net folder. With several
// the greatest name, the one an enumeration in path order reaches last; empty with none.
std::string NetNameBelow(const std::string& itf) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir((itf + "/net").c_str()), closedir);
  if (!dir) return {};
  std::string last;
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;  // devices are folders
    const std::string name = entry->d_name;
    if (name > last) last = name;
  }
  return last;
}

// The card a wwan node belongs to: the first device above it that is not of the wwan
// subsystem (the node sits below its wwanN device).
std::string CardAbove(const std::string& node_path) {
  return DeviceAbove(node_path,
                     [](const std::string& path, const Uevent&) { return LinkName(path + "/subsystem") != "wwan"; });
}

}  // namespace

bool IsWwanMbimNodeName(std::string_view name) {
  std::size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  return end < name.size() && end >= 4 && name.substr(end - 4, 4) == "mbim";
}

// Read from sysfs rather than through three udev enumerations: those read every device of
// each class with its parents, a thousand calls into the kernel a scan, where this is a
// score for one card; and the scan runs several times each time the program starts. At that
// price every caller scans afresh: no list is kept that a card leaving could make stale.
std::vector<MbimInterfaceInfo> ScanMbimInterfaces() {
  std::vector<MbimInterfaceInfo> out;
  for (const std::string& node_path : ClassDevicePaths("usbmisc")) {
    const std::string itf = Grandparent(node_path, "usbmisc");
    if (itf.empty()) continue;
    const Uevent interface(itf);
    if (interface.Value("DEVTYPE") != "usb_interface" || DriverName(itf, interface) != "cdc_mbim") continue;
    const std::string node = DevnodeFor(Uevent(node_path));
    if (node.empty()) continue;
    std::string net = NetNameBelow(itf);
    if (net.empty()) continue;
    out.push_back({NetCfgInstanceIdFor(itf), itf, node, std::move(net)});
  }
  for (const std::string& node_path : ClassDevicePaths("wwan")) {
    if (!IsWwanMbimNodeName(Sysname(node_path))) continue;
    const std::string node = DevnodeFor(Uevent(node_path));
    if (node.empty()) continue;
    std::string card = CardAbove(node_path);
    if (card.empty()) continue;
    out.push_back({NetCfgInstanceIdFor(card), card, node, {}});
  }
  return out;
}

std::optional<MbimInterfaceInfo> FindMbimInterface(const std::string& id) {
  for (auto& info : ScanMbimInterfaces())
    if (info.id == id) return info;
  return std::nullopt;
}

}  // namespace platform::mbn
