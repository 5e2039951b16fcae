#pragma once
// The port enumerator both port classes embed: port names to device paths, lists of the
// present ports, modems and network adapters grouped by physical device, and device
// callbacks fed by a monitor thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "port/BaseSerialPort.h"
#include "platform/PollEvent.h"

// The device-list buffer of EnumDevices. It crosses the exported port interface, so the
// layout is fixed: little-endian, no gaps.
struct PortDeviceItem {
  char name[256];       // zero-terminated, at most 255 characters
  std::int32_t number;  // COM number (kinds 0, 1) or running number from 1000 (adapters)
  std::int32_t kind;    // 0 port, 1 modem, 2 network adapter, 4 USB network adapter
};
struct PortDeviceGroup {
  char id[128];  // group id as decimal text
  std::int32_t item_count;
  PortDeviceItem items[16];
  char parent_tag[128];
};
struct PortDeviceList {
  std::int32_t count;
  PortDeviceGroup groups[64];
};

static_assert(sizeof(PortDeviceItem) == 264);
static_assert(offsetof(PortDeviceItem, number) == 256 && offsetof(PortDeviceItem, kind) == 260);
static_assert(sizeof(PortDeviceGroup) == 4484);
static_assert(offsetof(PortDeviceGroup, item_count) == 128 && offsetof(PortDeviceGroup, items) == 132 &&
              offsetof(PortDeviceGroup, parent_tag) == 4356);
static_assert(sizeof(PortDeviceList) == 286980);
static_assert(offsetof(PortDeviceList, groups) == 4);

// Device setup classes, as the class GUIDs the enumeration is asked for.
struct DeviceClassGuid {
  std::uint32_t data1;
  std::uint16_t data2, data3;
  std::uint8_t data4[8];
  bool operator==(const DeviceClassGuid&) const = default;
};
inline constexpr DeviceClassGuid kGuidPorts{0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr DeviceClassGuid kGuidModems{0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr DeviceClassGuid kGuidNetworkAdapters{0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr DeviceClassGuid kGuidNull{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The classes of EnumAll and CountDevices, in order.
inline constexpr DeviceClassGuid kPortClassTable[5] = {kGuidPorts, kGuidModems, kGuidNetworkAdapters,
                                                       kGuidNull, kGuidNetworkAdapters};

inline constexpr std::size_t kPortPathSize = 16;

class COS_Adapt_PortEnumerator {
 public:
  COS_Adapt_PortEnumerator();
  ~COS_Adapt_PortEnumerator();
  COS_Adapt_PortEnumerator(const COS_Adapt_PortEnumerator&) = delete;
  COS_Adapt_PortEnumerator& operator=(const COS_Adapt_PortEnumerator&) = delete;

  // Port name -> "\\.\COMn" in a buffer of kPortPathSize bytes.
  std::int32_t ResolvePortPath(const char* name, char* path);
  // The tty node behind a resolved device path; nothing when no node has that name.
  static std::optional<std::string> NodeForPath(const char* path);

  std::int32_t EnumClass(PortDeviceList* list, const DeviceClassGuid& cls);
  std::int32_t EnumAll(PortDeviceList* list);
  std::int32_t CountDevices(std::int32_t* count);
  std::int32_t ParentTagIndex(const char* instance_id);

  void NotifyDeviceChange(std::int32_t event);
  std::int32_t RegisterDeviceCallback(DeviceCallback cb);
  std::int32_t UnregisterDeviceCallback(DeviceCallback cb);

  // Device changes are watched for subscribers (the serial port asks; the support variant
  // does not): the monitor thread starts with the first subscriber, so a program that never
  // subscribes (the command line) opens no watch and starts no thread.
  void StartMonitor();
  bool MonitorStarted() const { return m_bMonitorStarted; }

 private:
  void MonitorThread();
  // Under the callback lock: the thread once, and the subscribers' first count.
  void WatchForSubscribers();
  void LaunchMonitorThread();
  // Counts the devices again and tells the subscribers what changed; nothing without any.
  void RecountForSubscribers();
  std::int32_t ParentTagIndexLocked(const char* instance_id);

  bool m_bMonitorWanted = false;  // callback lock
  bool m_bMonitorStarted = false;
  std::vector<DeviceCallback> m_DeviceCallbackList;
  std::int32_t m_nDeviceCount = 0;
  // m_nDeviceCount holds a count taken for the current subscribers (callback lock).
  bool m_bCounted = false;
  std::vector<PortDeviceGroup> m_CachedList;
  std::thread m_MonitorThread;
  std::mutex m_lock_List;
  // Recursive: a callback that registers or removes callbacks while it is being
  // notified must not deadlock (notification walks a copy of the list).
  std::recursive_mutex m_lock_Callback;
  std::int32_t m_nNextNumber = 1000;
  std::string m_strNameSignature;
  bool m_bNamesChanged = false;
  platform::PollEvent m_StopEvent;
  std::vector<std::string> m_ParentTags;
  // Serialises the enumerations (the monitor thread against EnumDevices callers): they
  // share the running number, the parent tags and the name signature.
  std::recursive_mutex m_lock_Enum;
};
