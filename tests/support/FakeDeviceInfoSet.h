#pragma once
// An injected device list for discovery and enumeration tests; install it with
// platform::DeviceInfoSet::Scope. Each class answers its own list (or no device set).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DeviceInfoSet.h"

class FakeDeviceInfoSet : public platform::IDeviceInfoSet {
 public:
  using Records = std::vector<platform::DeviceRecord>;

  void Set(platform::DeviceClass cls, std::optional<Records> records) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lists[cls] = std::move(records);
  }
  void Add(platform::DeviceClass cls, platform::DeviceRecord record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& list = m_lists[cls];
    if (!list) list.emplace();
    list->push_back(std::move(record));
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

  std::optional<Records> PresentDevices(platform::DeviceClass cls) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls;
    auto it = m_lists.find(cls);
    if (it == m_lists.end()) return Records{};
    return it->second;
  }

  // A port of a USB card the way the udev implementation reports one.
  static constexpr char kCardUsbPath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
  static platform::DeviceRecord UsbPort(std::uint32_t vid, std::uint32_t pid, int mi,
                                        const std::string& friendly,
                                        const std::string& service = "kvdatacard",
                                        const std::string& tag = "6&1A2B3C4D&0") {
    char base[64];
    std::snprintf(base, sizeof base, "USB\\VID_%04X&PID_%04X", vid, pid);
    char mis[16];
    std::snprintf(mis, sizeof mis, "&MI_%02X", mi);
    char tail[16];
    std::snprintf(tail, sizeof tail, "&%04X", mi);
    platform::DeviceRecord r;
    r.hardware_ids = {std::string(base) + "&REV_0100" + mis, std::string(base) + mis};
    r.instance_id = std::string(base) + mis + "\\" + tag + tail;
    r.service = service;
    r.friendly_name = friendly;
    r.device_description = friendly;
    r.parent = 7;
    // Below the USB device kCardUsbPath, as a udev enumeration gives it.
    const std::string tty = "ttyUSB" + std::to_string(mi);
    r.syspath = std::string(kCardUsbPath) + "/1-2:1." + std::to_string(mi) + "/" + tty + "/tty/" + tty;
    r.devnode = "/dev/" + tty;
    return r;
  }

 private:
  std::mutex m_mutex;
  std::map<platform::DeviceClass, std::optional<Records>> m_lists;
  int m_calls = 0;
};
