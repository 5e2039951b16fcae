#include "port/PortEnumerator.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ComNameTable.h"
#include "platform/DeviceInfoSet.h"
#include "platform/DeviceMonitor.h"
#include "platform/Timing.h"

namespace {

using platform::DeviceRecord;

// A narrow property read into a buffer of `bytes`: nothing when absent or when it does
// not fit with its terminator.
std::optional<std::string> ReadProperty(const std::optional<std::string>& value, std::size_t bytes) {
  if (!value || value->size() + 1 > bytes) return std::nullopt;
  // A zero inside the value ends the text, as in a zero-terminated buffer.
  return std::string(value->c_str());
}

// The decimal number at the start of text, as a long read into 32 bits (saturating).
std::int32_t LeadingNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::int64_t value = 0;
  while (std::isdigit(static_cast<unsigned char>(*text))) {
    value = value * 10 + (*text++ - '0');
    if (value > 0x80000000LL) value = 0x80000000LL;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<std::int32_t>(value);
}

void CopyName(char (&dst)[256], const std::string& src) {
  std::size_t n = std::min<std::size_t>(src.size(), sizeof dst - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// The group id text read back as a number (the id text is our own, zero-terminated).
bool GroupIdIs(const PortDeviceGroup& g, std::uint64_t id) {
  char text[sizeof g.id + 1];
  std::memcpy(text, g.id, sizeof g.id);
  text[sizeof g.id] = '\0';
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  return end != text && v == id;
}

enum class Branch { Ports, Modems, NetworkAdapters, None };

Branch BranchFor(const DeviceClassGuid& cls) {
  if (cls == kGuidPorts) return Branch::Ports;
  if (cls == kGuidModems) return Branch::Modems;
  if (cls == kGuidNetworkAdapters) return Branch::NetworkAdapters;
  return Branch::None;
}

// The present devices of a class GUID. The all-zero GUID stands for devices without a
// setup class, which Linux does not have; an unknown class has no devices.
std::optional<std::vector<DeviceRecord>> PresentDevicesOf(const DeviceClassGuid& cls) {
  switch (BranchFor(cls)) {
    case Branch::Ports: return platform::DeviceInfoSet::Get().PresentDevices(platform::DeviceClass::Ports);
    case Branch::Modems: return platform::DeviceInfoSet::Get().PresentDevices(platform::DeviceClass::Modems);
    case Branch::NetworkAdapters:
      return platform::DeviceInfoSet::Get().PresentDevices(platform::DeviceClass::NetworkAdapters);
    case Branch::None: break;
  }
  return std::vector<DeviceRecord>{};
}

}  // namespace

COS_Adapt_PortEnumerator::COS_Adapt_PortEnumerator() = default;

COS_Adapt_PortEnumerator::~COS_Adapt_PortEnumerator() {
  if (m_bMonitorStarted) {
    m_StopEvent.Set();
    // The monitor waits on the stop event and ends at once; a scan in progress finishes
    // first (bounded by the number of present devices).
    if (m_MonitorThread.joinable()) m_MonitorThread.join();
  }
}

std::int32_t COS_Adapt_PortEnumerator::ResolvePortPath(const char* name, char* path) {
  if (!name || !path) return PORT_BAD_ARGUMENT;
  if (auto com = platform::ComNameTable::ComNameOf(name)) {
    // "\\.\" and the name with its terminator must fit the path buffer; a longer name is
    // not a COM port this layer can open.
    if (4 + com->size() + 1 > kPortPathSize) {
      path[0] = '\0';
      return PORT_BAD_ARGUMENT;
    }
    std::snprintf(path, kPortPathSize, "\\\\.\\%s", com->c_str());
    return PORT_OK;
  }
  std::lock_guard<std::mutex> lock(m_lock_List);
  path[0] = '\0';
  for (const auto& group : m_CachedList) {
    std::int32_t items = std::min<std::int32_t>(std::max<std::int32_t>(group.item_count, 0), 16);
    for (std::int32_t i = 0; i < items; ++i) {
      const PortDeviceItem& item = group.items[i];
      if (strnlen(item.name, sizeof item.name) == sizeof item.name) continue;
      if (std::strcmp(item.name, name) != 0) continue;
      char candidate[kPortPathSize];
      int n = std::snprintf(candidate, sizeof candidate, "\\\\.\\%s%ld", "COM", static_cast<long>(item.number));
      if (n > 0 && static_cast<std::size_t>(n) < sizeof candidate) std::memcpy(path, candidate, n + 1);
      break;
    }
  }
  return PORT_OK;
}

std::optional<std::string> COS_Adapt_PortEnumerator::NodeForPath(const char* path) {
  if (!path || !*path) return std::nullopt;
  std::string text(path, strnlen(path, kPortPathSize));
  auto& names = platform::ComNames::Get();
  if (auto node = names.NodeFor(text)) return node;
  if (!platform::ComNameTable::ParseComName(text)) return std::nullopt;
  // A COM name not handed out yet: the present ports and modems name their nodes when
  // they are listed, in a fixed order.
  platform::DeviceInfoSet::Get().PresentDevices(platform::DeviceClass::Ports);
  platform::DeviceInfoSet::Get().PresentDevices(platform::DeviceClass::Modems);
  return names.NodeFor(text);
}

std::int32_t COS_Adapt_PortEnumerator::ParentTagIndex(const char* instance_id) {
  std::lock_guard<std::recursive_mutex> lock(m_lock_Enum);
  return ParentTagIndexLocked(instance_id);
}

std::int32_t COS_Adapt_PortEnumerator::ParentTagIndexLocked(const char* instance_id) {
  if (!instance_id) return 0;
  std::string id = instance_id;
  std::size_t slash = id.rfind('\\');
  std::size_t amp = id.rfind('&');
  if (slash == std::string::npos || amp == std::string::npos || amp < slash + 2) return 0;
  std::string tag = id.substr(slash + 1, amp - slash - 1);
  for (std::size_t i = 0; i < m_ParentTags.size(); ++i)
    if (m_ParentTags[i] == tag) return static_cast<std::int32_t>(i + 1);
  if (m_ParentTags.size() >= static_cast<std::size_t>(INT32_MAX)) return 0;
  m_ParentTags.push_back(std::move(tag));
  return static_cast<std::int32_t>(m_ParentTags.size());
}

std::int32_t COS_Adapt_PortEnumerator::EnumClass(PortDeviceList* list, const DeviceClassGuid& cls) {
  if (!list) return PORT_NULL_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock_Enum);
  std::memset(list, 0, sizeof *list);
  auto devices = PresentDevicesOf(cls);
  if (!devices) return PORT_BAD_ARGUMENT;
  const Branch branch = BranchFor(cls);
  for (const DeviceRecord& dev : *devices) {
    auto instance = ReadProperty(dev.instance_id, 256);
    if (!instance) continue;
    std::uint64_t group_id = static_cast<std::uint64_t>(ParentTagIndexLocked(instance->c_str()));
    if (group_id == 0) {
      if (!dev.parent) continue;
      group_id = *dev.parent;
    }

    PortDeviceItem item{};
    switch (branch) {
      case Branch::NetworkAdapters: {
        auto name = ReadProperty(dev.friendly_name, 256);
        if (!name || name->empty()) name = ReadProperty(dev.device_description, 256);
        CopyName(item.name, name.value_or(""));
        item.number = m_nNextNumber;
        if (m_nNextNumber < INT32_MAX) ++m_nNextNumber;
        item.kind = 2;
        break;
      }
      case Branch::Ports: {
        auto name = ReadProperty(dev.friendly_name, 1024);
        if (!name) continue;
        auto com = platform::ComNameTable::ComNameOf(*name);
        if (!com) continue;
        item.number = LeadingNumber(com->c_str() + 3);
        CopyName(item.name, *name);
        item.kind = 0;
        break;
      }
      case Branch::Modems: {
        auto name = ReadProperty(dev.friendly_name, 1024);
        if (!name || name->empty()) continue;
        auto port = ReadProperty(dev.port_name, 256);
        if (!port) continue;
        item.number = port->size() >= 3 ? LeadingNumber(port->c_str() + 3) : 0;
        CopyName(item.name, *name);
        item.kind = 1;
        break;
      }
      case Branch::None:
        continue;
    }

    PortDeviceGroup* target = nullptr;
    for (std::int32_t g = 0; g < list->count; ++g)
      if (GroupIdIs(list->groups[g], group_id)) target = &list->groups[g];
    if (target) {
      if (target->item_count < 16) target->items[target->item_count++] = item;
    } else if (list->count < 64) {
      PortDeviceGroup& g = list->groups[list->count];
      std::snprintf(g.id, sizeof g.id, "%llu", static_cast<unsigned long long>(group_id));
      if (group_id >= 1 && group_id <= m_ParentTags.size()) {
        const std::string& tag = m_ParentTags[group_id - 1];
        if (tag.size() < sizeof g.parent_tag) std::memcpy(g.parent_tag, tag.c_str(), tag.size() + 1);
      }
      g.items[g.item_count++] = item;
      ++list->count;
    }
    platform::SleepMs(1);
  }
  return PORT_OK;
}

std::int32_t COS_Adapt_PortEnumerator::EnumAll(PortDeviceList* list) {
  if (!list) return PORT_NULL_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock_Enum);
  std::memset(list, 0, sizeof *list);
  auto scratch = std::make_unique<PortDeviceList>();
  for (const DeviceClassGuid& cls : kPortClassTable) {
    EnumClass(scratch.get(), cls);
    for (std::int32_t s = 0; s < scratch->count && s < 64; ++s) {
      const PortDeviceGroup& from = scratch->groups[s];
      if (list->count >= 64) break;
      PortDeviceGroup* same = nullptr;
      for (std::int32_t g = 0; g < list->count; ++g)
        if (std::strncmp(list->groups[g].id, from.id, sizeof from.id) == 0) same = &list->groups[g];
      if (same) {
        for (std::int32_t i = 0; i < from.item_count && same->item_count < 16; ++i)
          same->items[same->item_count++] = from.items[i];
      } else {
        list->groups[list->count++] = from;
      }
    }
  }
  std::lock_guard<std::mutex> cache(m_lock_List);
  m_CachedList.assign(list->groups, list->groups + list->count);
  return PORT_OK;
}

std::int32_t COS_Adapt_PortEnumerator::CountDevices(std::int32_t* count) {
  if (!count) return PORT_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(m_lock_Enum);
  std::int32_t total = 0;
  std::string signature;
  for (std::size_t index = 0; index < 5; ++index) {
    auto devices = PresentDevicesOf(kPortClassTable[index]);
    if (!devices) continue;
    for (const DeviceRecord& dev : *devices) {
      if (index == 2) {
        auto name = ReadProperty(dev.friendly_name, 256);
        if (!name || name->empty()) name = ReadProperty(dev.device_description, 256);
        ++total;
        signature += name.value_or("");
      } else {
        auto name = ReadProperty(dev.friendly_name, 1024);
        auto instance = ReadProperty(dev.instance_id, 256);
        if (name && instance && (ParentTagIndexLocked(instance->c_str()) != 0 || dev.parent)) {
          ++total;
          signature += *name;
        }
      }
      platform::SleepMs(1);
    }
  }
  *count = total;
  m_bNamesChanged = signature != m_strNameSignature;
  if (m_bNamesChanged) m_strNameSignature = std::move(signature);
  return PORT_OK;
}

void COS_Adapt_PortEnumerator::NotifyDeviceChange(std::int32_t event) {
  std::lock_guard<std::recursive_mutex> lock(m_lock_Callback);
  const std::vector<DeviceCallback> callbacks = m_DeviceCallbackList;
  for (DeviceCallback cb : callbacks) cb(event);
}

std::int32_t COS_Adapt_PortEnumerator::RegisterDeviceCallback(DeviceCallback cb) {
  if (!cb) return PORT_NULL_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock_Callback);
  for (DeviceCallback c : m_DeviceCallbackList)
    if (c == cb) return PORT_OK;
  m_DeviceCallbackList.push_back(cb);
  WatchForSubscribers();
  return PORT_OK;
}

void COS_Adapt_PortEnumerator::WatchForSubscribers() {
  if (!m_bMonitorWanted) return;
  LaunchMonitorThread();
  // The first subscriber's count is what the monitor compares later changes with; it is
  // taken here, so a change right after registration is never lost. Without a monitor
  // (the support variant) there is nothing to compare.
  if (m_bMonitorStarted && !m_bCounted) {
    std::int32_t count = 0;
    m_nDeviceCount = CountDevices(&count) == PORT_OK ? count : 0;
    m_bCounted = true;
  }
}

std::int32_t COS_Adapt_PortEnumerator::UnregisterDeviceCallback(DeviceCallback cb) {
  if (!cb) return PORT_NULL_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock_Callback);
  for (auto it = m_DeviceCallbackList.begin(); it != m_DeviceCallbackList.end(); ++it)
    if (*it == cb) {
      m_DeviceCallbackList.erase(it);
      break;
    }
  if (m_DeviceCallbackList.empty()) m_bCounted = false;
  return PORT_OK;
}

void COS_Adapt_PortEnumerator::StartMonitor() {
  std::lock_guard<std::recursive_mutex> lock(m_lock_Callback);
  m_bMonitorWanted = true;
  if (!m_DeviceCallbackList.empty()) WatchForSubscribers();
}

void COS_Adapt_PortEnumerator::LaunchMonitorThread() {
  if (m_bMonitorStarted) return;
  try {
    m_MonitorThread = std::thread([this] { MonitorThread(); });
    m_bMonitorStarted = true;
  } catch (...) {
    // No thread to be had: the port works without device notifications.
  }
}

void COS_Adapt_PortEnumerator::RecountForSubscribers() {
  std::lock_guard<std::recursive_mutex> lock(m_lock_Callback);
  if (!m_bCounted) return;
  std::int32_t fresh = 0;
  if (CountDevices(&fresh) != PORT_OK) return;
  if (fresh != m_nDeviceCount) {
    NotifyDeviceChange(fresh < m_nDeviceCount ? 1 : 0);
    m_nDeviceCount = fresh;
  } else if (m_bNamesChanged) {
    NotifyDeviceChange(0);
  }
}

void COS_Adapt_PortEnumerator::MonitorThread() {
  std::unique_ptr<platform::IDeviceWatch> watch;
  for (;;) {
    watch = platform::DeviceMonitor::Get().Open();
    if (watch) break;
    if (m_StopEvent.Wait(500)) return;
  }
  // Devices are counted only for subscribers: a program that never subscribes (the
  // command line) scans the devices once, for its own discovery, and not again here.
  // A subscriber that came before the watch was open may have missed a change: look once.
  RecountForSubscribers();
  for (;;) {
    switch (watch->Wait(m_StopEvent, -1)) {
      case platform::WatchResult::Stopped:
        return;
      case platform::WatchResult::Changed:
        watch->Drain();
        RecountForSubscribers();
        break;
      case platform::WatchResult::Timeout:
        break;
      case platform::WatchResult::Failed:
        // The monitor broke: from now on only the stop event matters.
        m_StopEvent.Wait(-1);
        return;
    }
  }
}
