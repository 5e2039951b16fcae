#include "discovery/DevMgr.h"

#include <cctype>
#include <cstring>

#include "discovery/FindResult.h"
#include "platform/AcceptedIdentities.h"
#include "platform/CodePage.h"
#include "platform/ComNameTable.h"
#include "platform/DeviceInfoSet.h"

namespace {

// Reads the hex number behind the first occurrence of prefix; stops at the first
// character that is not a hex digit. Saturates instead of wrapping on overlong values.
bool ReadHexAfter(const std::string& text, const char* prefix, std::uint32_t& out) {
  std::size_t at = text.find(prefix);
  if (at == std::string::npos) return false;
  std::uint64_t value = 0;
  for (std::size_t i = at + std::strlen(prefix); i < text.size(); ++i) {
    int c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c)) break;
    value = value * 16 + static_cast<std::uint64_t>(std::isdigit(c) ? c - '0' : c - 'A' + 10);
    if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool CDevMgr::ParseHardwareId(const std::string& hardware_id, DeviceDescriptor& descriptor) const {
  const std::string text = Upper(hardware_id);
  if (text.find("USB") == std::string::npos) return false;
  std::uint32_t vid = 0, pid = 0, rev = 0;
  if (!ReadHexAfter(text, "VID_", vid)) return false;
  if (!ReadHexAfter(text, "PID_", pid)) return false;
  descriptor.vendor_id = vid;
  descriptor.product_id = pid;
  if (ReadHexAfter(text, "REV_", rev)) descriptor.revision = rev;
  return true;
}

namespace devmgr_detail {

// The "&MI_nn" of a hardware id: the USB interface number, when the id has one.
std::optional<std::uint32_t> InterfaceNumberOf(const std::string& hardware_id) {
  std::uint32_t number = 0;
  if (!ReadHexAfter(Upper(hardware_id), "&MI_", number)) return std::nullopt;
  return number;
}

// A wide property read into a zeroed buffer of buffer_bytes: a value that does not fit
// (terminator included) fails and leaves the buffer empty.
std::u16string ReadWideProperty(const std::string& value, std::size_t buffer_bytes) {
  std::u16string wide = AnsiToWide(value);
  if ((wide.size() + 1) * sizeof(char16_t) > buffer_bytes) return {};
  return wide;
}

// The hardware id multi-string read into a 1024-byte buffer, every zero inside the
// returned data except the last one turned into a space: the whole list as one line.
std::string HardwareIdLine(const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  std::u16string raw = AnsiToWide(platform::HardwareIdMultiString(ids));
  if (raw.size() * sizeof(char16_t) > 1024) return {};
  for (std::size_t i = 0; i + 1 < raw.size(); ++i)
    if (raw[i] == u'\0') raw[i] = u' ';
  raw.pop_back();
  return WideToAnsi(raw);
}

// Only the first string of the hardware id list, as read into a 1024-byte buffer.
std::string FirstHardwareId(const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  std::u16string raw = AnsiToWide(platform::HardwareIdMultiString(ids));
  if (raw.size() * sizeof(char16_t) > 1024) return {};
  return WideToAnsi(AnsiToWide(ids.front()));
}

bool FillFriendlyName(const std::u16string& name, DeviceDescriptor& d) {
  constexpr std::size_t kUnits = sizeof d.friendly_name / sizeof d.friendly_name[0];
  if (name.size() >= kUnits) return false;
  std::memset(d.friendly_name, 0, sizeof d.friendly_name);
  std::memcpy(d.friendly_name, name.data(), name.size() * sizeof(char16_t));
  return true;
}

template <std::size_t N>
void FillLocationField(const std::string& value, char (&field)[N]) {
  std::memset(field, 0, N);
  if (value.size() < N) std::memcpy(field, value.data(), value.size());
}

void FillLocation(const platform::DeviceRecord& record, const std::string& node, DeviceDescriptor& d) {
  FillLocationField(record.syspath, d.sys_path);
  FillLocationField(node, d.dev_node);
}

}  // namespace devmgr_detail

int CDevMgr::Select(const DeviceDescriptor*& found) const {
  for (const DeviceDescriptor& d : m_devices) {
    if (platform::IsAcceptedIdentity(d.product_id, d.vendor_id)) {
      found = &d;
      return discovery::kFound;
    }
  }
  return m_devices.empty() ? discovery::kNoCard : discovery::kNoOperatorCard;
}

using namespace devmgr_detail;

int CComDevMgr::Enumerate() {
  m_devices.clear();
  m_places.clear();
  auto devices = platform::DeviceInfoSet::Get().PresentDevices(platform::DeviceClass::Ports);
  if (!devices) return discovery::kNoCard;
  for (const auto& dev : *devices) {
    DeviceDescriptor d{};
    const std::string hardware_id = HardwareIdLine(dev.hardware_ids);
    if (!ParseHardwareId(hardware_id, d)) continue;
    const std::string service = dev.service.value_or("");
    if (service.find("KVDATACARD") == std::string::npos &&
        service.find("kvdatacard") == std::string::npos &&
        service.find("mod_cdcacm") == std::string::npos &&
        service.find("MOD_CDCACM") == std::string::npos)
      continue;
    std::u16string name = ReadWideProperty(dev.friendly_name.value_or(""), 1024);
    if (name.empty() ||
        !platform::IsPcUiPort(d.vendor_id, d.product_id, InterfaceNumberOf(hardware_id), WideToAnsi(name)) ||
        !platform::ComNameTable::ComNameOf(dev.friendly_name.value_or("")))
      continue;
    if (!FillFriendlyName(name, d)) continue;
    FillLocation(dev, dev.devnode, d);
    m_devices.emplace_back(d);
    m_places.push_back({d, dev.devnode, dev.syspath, {}});
  }
  return 0;
}

int CMBNDevMgr::Enumerate() {
  m_devices.clear();
  m_places.clear();
  auto devices = platform::DeviceInfoSet::Get().PresentDevices(platform::DeviceClass::AllClasses);
  if (!devices) return discovery::kNoCard;
  for (const auto& dev : *devices) {
    DeviceDescriptor d{};
    if (!ParseHardwareId(FirstHardwareId(dev.hardware_ids), d)) continue;
    const std::string service = dev.service.value_or("");
    if (service.find("WMBCLASS") == std::string::npos && service.find("wmbclass") == std::string::npos)
      continue;
    std::u16string name = ReadWideProperty(dev.friendly_name.value_or(""), 1024);
    if (name.empty()) continue;
    if (!FillFriendlyName(name, d)) continue;
    const std::string node = platform::ControlNodeOf(dev);
    FillLocation(dev, node, d);
    m_devices.emplace_back(d);
    m_places.push_back({d, node, dev.syspath, dev.net_cfg_instance_id.value_or("")});
  }
  return 0;
}

std::unique_ptr<CDevMgr> MakeDeviceManager(Transport transport) {
  return WithTransport(transport, std::unique_ptr<CDevMgr>(),
                       []<class Row>() -> std::unique_ptr<CDevMgr> { return std::make_unique<typename Row::DeviceManager>(); });
}
