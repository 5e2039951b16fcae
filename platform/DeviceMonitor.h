#pragma once
// Device-change notifications: ports, modems, network adapters and USB devices coming
// and going. The Linux implementation listens to udev's monitor (uevents after udev has
// processed them); a test installs a provider whose watches it triggers by hand.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Overridable.h"
#include "platform/PollEvent.h"

namespace platform {

struct DeviceChange {
  std::string action;     // "add", "remove", "change", "bind", ...
  std::string subsystem;  // "tty", "net", "usb"
  std::string devtype;    // "usb_device", "usb_interface" or empty
  std::string syspath;
  std::string devnode;
};

enum class WatchResult { Changed, Stopped, Timeout, Failed };

class IDeviceWatch {
 public:
  virtual ~IDeviceWatch() = default;
  // Readable while a notification is pending (for an event loop); -1 if there is none.
  virtual int Fd() const = 0;
  // Waits for a notification or the stop event; timeout_ms -1 waits without limit.
  virtual WatchResult Wait(const PollEvent& stop, std::int64_t timeout_ms) = 0;
  // Takes every pending notification, without waiting.
  virtual std::vector<DeviceChange> Drain() = 0;
};

class IDeviceMonitor {
 public:
  virtual ~IDeviceMonitor() = default;
  // A new watch; nullptr when no monitor can be opened.
  virtual std::unique_ptr<IDeviceWatch> Open() = 0;
};

using DeviceMonitor = Overridable<IDeviceMonitor>;

class LinuxDeviceMonitor : public IDeviceMonitor {
 public:
  std::unique_ptr<IDeviceWatch> Open() override;
};

}  // namespace platform
