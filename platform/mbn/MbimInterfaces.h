#pragma once
// The MBIM-capable interfaces present, read from sysfs: USB interfaces bound to cdc_mbim with a
// control node (usbmisc, /dev/cdc-wdmN) and a network interface below them; also control
// nodes of the wwan subsystem named "...mbimN" (their id made from the parent device).
// The list is in sys path order, cdc-wdm nodes before wwan nodes, as libudev enumerates
// them; an interface with several network interfaces names the greatest.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::mbn {

struct MbimInterfaceInfo {
  std::string id;            // NetCfgInstanceIdFor(syspath)
  std::string syspath;       // the USB interface (or the wwan node's parent device)
  std::string control_node;  // /dev/cdc-wdm0
  std::string net_name;      // wwan0; empty for wwan nodes without one
};

std::vector<MbimInterfaceInfo> ScanMbimInterfaces();
std::optional<MbimInterfaceInfo> FindMbimInterface(const std::string& id);

// A wwan control node's name of the MBIM kind ("wwan0mbim0").
bool IsWwanMbimNodeName(std::string_view sysname);

}  // namespace platform::mbn
