#pragma once
// Reading sysfs directly where a udev enumeration would walk and parse far more than the
// caller asks for: the devices of a class by their links, a device's uevent, a link's name.
// Paths are the ones libudev gives (/sys/devices/...): resolved from the class links by
// their text alone, which holds because nothing below /sys/devices is a link to a folder.
// Everything read here is outside bytes: lengths are capped and what does not parse is
// skipped, never guessed at.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// `folder` joined with a link's target ("../../devices/...") and its "." and ".." resolved.
std::string JoinedPath(const std::string& folder, const char* target);

// Component by component, a folder before what lies in it: the order libudev's enumerator
// gives ("1-1/..." before "1-1.2/...", where plain strcmp puts '.' before '/').
bool PathBefore(const std::string& a, const std::string& b);

// The sys paths of the devices of /sys/class/<subsystem>, sorted and without repeats as
// libudev's enumerator lists them, less those `keep` turns down by their path alone.
std::vector<std::string> ClassDevicePaths(const char* subsystem,
                                          const std::function<bool(const std::string&)>& keep = {});

// The same for a folder of links to devices such as /sys/bus/usb/devices.
std::vector<std::string> LinkedDevicePaths(const std::string& folder,
                                           const std::function<bool(const std::string&)>& keep = {});

// A device's uevent file (<syspath>/uevent), read once. Absent when the folder is no device
// (no file) or the file is longer than the kernel ever writes one.
class Uevent {
 public:
  explicit Uevent(const std::string& syspath);
  bool Present() const { return present_; }
  // The value of KEY; nullopt when it is not there.
  std::optional<std::string> Value(std::string_view key) const;

 private:
  bool present_ = false;
  std::string text_;
};

// The last component of the link <path>'s target ("cdc_mbim" for ".../drivers/cdc_mbim");
// empty when it is not a link or the target does not fit.
std::string LinkName(const std::string& path);

// The driver bound to the device at `syspath`: the uevent's DRIVER first (an emulated tree
// often has no driver link), else the name of its driver link; empty with neither.
std::string DriverName(const std::string& syspath, const Uevent& uevent);

// The nearest device above `syspath` (a folder with a uevent file) that `wanted` accepts;
// empty when none does below /sys, or the walk goes deeper than any real device tree.
std::string DeviceAbove(std::string syspath,
                        const std::function<bool(const std::string& path, const Uevent& uevent)>& wanted);

// The text of a small attribute file (idVendor, ...) without its line end, as libudev
// gives it; empty when it cannot be read or is longer than an attribute of that kind.
std::string AttributeValue(const std::string& path);

// The device node libudev gives for a uevent's DEVNAME: as it is when absolute, else under
// /dev; empty without one.
std::string DevnodeFor(const Uevent& uevent);

}  // namespace platform
