#include "platform/DeviceInfoSet.h"

#include <dirent.h>
#include <libudev.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/AcceptedIdentities.h"
#include "platform/ComNameTable.h"
#include "platform/NetCfgInstanceId.h"
#include "platform/ShownText.h"
#include "platform/SysfsClass.h"
#include "platform/UdevPtr.h"
#include "platform/Utf8.h"

namespace platform {

template <>
IDeviceInfoSet& Overridable<IDeviceInfoSet>::Default() {
  static LinuxDeviceInfoSet instance;
  return instance;
}

// Ends each id with a NUL and the list with one more: {"A", "BC"} becomes six characters, A, NUL,
// B, C, NUL, NUL. An empty list gives a single NUL.
std::string HardwareIdMultiString(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    out += id;
    out += '\0';
  }
  out += '\0';
  return out;
}

std::string DriverServiceFor(const std::string& linux_driver) {
  static const struct {
    const char* driver;
    const char* service;
  } kTable[] = {
      {"option", "kvdatacard"},  {"qcserial", "kvdatacard"}, {"usb_wwan", "kvdatacard"},
      {"cdc_acm", "mod_cdcacm"}, {"cdc_mbim", "wmbclass"},
  };
  for (const auto& row : kTable)
    if (linux_driver == row.driver) return row.service;
  // A driver without a row keeps its Linux name, and an empty name stays empty.
  return linux_driver;
}

namespace {

// Keeps the low 16 bits only, so a 32-bit value needs two calls. digits is a minimum width, padded
// with zeros: 2 with two digits gives "02", while a larger value is not cut to fit.
std::string Hex(std::uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, value & 0xFFFFu);
  return buf;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// FNV-1a with 32-bit wraparound. The result depends on the bytes alone, so an instance id built
// from it stays the same from run to run as long as the sys path does.
std::uint32_t Fnv1a(const std::string& s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Parent device nodes: a number per parent sys path, stable for the process.
std::uint32_t ParentNodeNumber(const std::string& syspath) {
  // The map and its mutex are shared by all callers. Entries are never removed, so the map size
  // always yields an unused number: the first path gets 0x10000, the next 0x10001.
  static std::mutex mutex;
  static std::unordered_map<std::string, std::uint32_t> numbers;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = numbers.find(syspath);
  if (it != numbers.end()) return it->second;
  // Well above any index of a parent tag, so the two kinds of group id never meet.
  auto n = static_cast<std::uint32_t>(0x10000 + numbers.size());
  numbers.emplace(syspath, n);
  return n;
}

// A hexadecimal property or attribute value of at most 4 digits ("1209", "0100", "02").
std::optional<std::uint32_t> ParseHex16(const char* text) {
  // Accepting null lets callers pass a property or attribute lookup straight in and test only the
  // result.
  if (!text) return std::nullopt;
  std::size_t len = std::strlen(text);
  while (len && std::isspace(static_cast<unsigned char>(text[len - 1]))) --len;
  if (len == 0 || len > 4) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < len; ++i) {
    int c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  return v;
}

// udev's ID_MODEL_ENC: "\xNN" escapes for everything but plain characters.
std::string DecodeEnc(const char* text) {
  std::string out;
  for (std::size_t i = 0; text[i];) {
    // The tests run left to right and stop at the first mismatch, so a backslash near the end
    // never leads to a read past the terminating NUL. "PC\x20UI" becomes "PC UI"; an incomplete
    // escape is copied as it stands.
    if (text[i] == '\\' && text[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      char hex[3] = {text[i + 2], text[i + 3], 0};
      out += static_cast<char>(std::strtoul(hex, nullptr, 16));
      i += 4;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string Trimmed(const char* text) {
  if (!text) return {};
  std::string s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

// The device and its USB ancestry (parents are owned by the device).
struct Chain {
  // Any of these may be null except dev; a device that is not on USB has neither an interface nor
  // a usbdev. The pointers are borrowed and die with the udev device that Collect holds.
  udev_device* dev = nullptr;
  udev_device* interface = nullptr;
  udev_device* usbdev = nullptr;

  // Asks the device first, then its interface, then the USB device, so the nearest value wins. An
  // empty value counts as missing and the search goes on.
  const char* Property(const char* name) const {
    for (udev_device* d : {dev, interface, usbdev}) {
      if (!d) continue;
      const char* v = udev_device_get_property_value(d, name);
      if (v && *v) return v;
    }
    return nullptr;
  }
  static const char* Attr(udev_device* d, const char* name) {
    return d ? udev_device_get_sysattr_value(d, name) : nullptr;
  }
};

// Copies everything into strings and numbers, so the facts outlive the udev device. For the four
// ids the udev property comes first and the sysfs attribute stands in when the property is missing
// or does not parse.
DeviceFacts GatherFacts(const Chain& c, DeviceFacts::Kind kind) {
  DeviceFacts f;
  f.kind = kind;
  f.vendor_id = ParseHex16(c.Property("ID_VENDOR_ID"));
  if (!f.vendor_id) f.vendor_id = ParseHex16(Chain::Attr(c.usbdev, "idVendor"));
  f.product_id = ParseHex16(c.Property("ID_MODEL_ID"));
  if (!f.product_id) f.product_id = ParseHex16(Chain::Attr(c.usbdev, "idProduct"));
  f.revision = ParseHex16(c.Property("ID_REVISION"));
  if (!f.revision) f.revision = ParseHex16(Chain::Attr(c.usbdev, "bcdDevice"));
  f.interface_number = ParseHex16(c.Property("ID_USB_INTERFACE_NUM"));
  if (!f.interface_number) f.interface_number = ParseHex16(Chain::Attr(c.interface, "bInterfaceNumber"));

  // The uevent's DRIVER first: asking libudev for a driver link that is not there
  // drops the DRIVER property (emulated sysfs trees often have no link).
  std::string uevent_driver;
  if (c.interface) {
    if (const char* d = udev_device_get_property_value(c.interface, "DRIVER")) uevent_driver = d;
  }
  std::string usb_driver;
  if (const char* d = c.Property("ID_USB_DRIVER")) usb_driver = d;
  // Read after the uevent's DRIVER but ranked above it. The earlier values were copied into
  // strings, so this call cannot take them away.
  const char* link = c.interface ? udev_device_get_driver(c.interface) : nullptr;
  if (link && *link) f.linux_driver = link;
  else if (!uevent_driver.empty()) f.linux_driver = uevent_driver;
  else if (!usb_driver.empty()) f.linux_driver = usb_driver;
  else if (const char* own = udev_device_get_driver(c.dev)) f.linux_driver = own;

  // Here the order is reversed: the device's own attribute comes before udev's properties.
  // ID_MODEL_ENC is preferred to ID_MODEL, in which udev replaces spaces and other characters.
  if (const char* p = Chain::Attr(c.usbdev, "product"); p && *p) f.product = Trimmed(p);
  else if (const char* e = c.Property("ID_MODEL_ENC")) f.product = Trimmed(DecodeEnc(e).c_str());
  else if (const char* m = c.Property("ID_MODEL")) f.product = m;

  if (const char* s = Chain::Attr(c.interface, "interface"); s && *s) f.interface_string = Trimmed(s);
  else if (const char* p = c.Property("ID_USB_INTERFACE_STRING")) f.interface_string = p;

  if (const char* n = udev_device_get_sysname(c.dev)) f.sysname = n;
  if (const char* n = udev_device_get_devnode(c.dev)) f.devnode = n;
  if (const char* s = udev_device_get_syspath(c.dev)) f.syspath = s;
  if (c.usbdev) {
    if (const char* s = udev_device_get_syspath(c.usbdev)) f.usb_device_syspath = s;
  }
  if (c.interface) {
    if (const char* s = udev_device_get_syspath(c.interface)) f.interface_syspath = s;
  }
  // The parent's path and subsystem matter for devices that are not on USB: BuildDeviceRecord
  // forms their id and parent number from them.
  if (udev_device* parent = udev_device_get_parent(c.dev)) {
    if (const char* s = udev_device_get_syspath(parent)) f.parent_syspath = s;
    if (const char* s = udev_device_get_subsystem(parent)) f.subsystem = s;
  }
  return f;
}

bool IsVirtual(const char* syspath) {
  return !syspath || std::strstr(syspath, "/devices/virtual/") != nullptr;
}

// Whether the sys path lies below a USB root hub ("/usb1/"): every USB device does, and
// nothing else. Asked before a device is read, it keeps the consoles, ptys and built-in
// UARTs of a machine out of the scan at no cost.
bool IsBelowUsbRootHub(const char* syspath) {
  // Needs "/usb", then digits, then a slash. ".../usb1/1-2/..." passes; "/usbmisc/" has no digit
  // after the prefix, so the search moves on behind it.
  for (const char* p = syspath; (p = std::strstr(p, "/usb")) != nullptr; p += 4) {
    const char* q = p + 4;
    if (!std::isdigit(static_cast<unsigned char>(*q))) continue;
    while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
    if (*q == '/') return true;
  }
  return false;
}

// The enumerator's rule for what it lists: a device udev has handled, or one with neither a
// device number nor a network interface index, which udev keeps no record for.
bool Listed(udev_device* dev) {
  // A tty has a device number and a network interface has an index, so either is left out until
  // udev has finished with it.
  if (udev_device_get_is_initialized(dev) > 0) return true;
  const dev_t number = udev_device_get_devnum(dev);
  return major(number) == 0 && minor(number) == 0 && !udev_device_get_property_value(dev, "IFINDEX");
}

void Collect(udev* u, const char* subsystem, DeviceFacts::Kind want, std::vector<DeviceRecord>& out) {
  // Serial ports are looked for on USB only: the cards are USB devices.
  const bool usb_only = want != DeviceFacts::Kind::Net;
  const auto wanted = [usb_only](const std::string& path) {
    return !IsVirtual(path.c_str()) && (!usb_only || IsBelowUsbRootHub(path.c_str()));
  };
  for (const std::string& path : ClassDevicePaths(subsystem, wanted)) {
    // Null when the device went away after its path was listed; it is then skipped and the scan
    // continues.
    UdevPtr<udev_device> dev(udev_device_new_from_syspath(u, path.c_str()));
    if (!dev || !Listed(dev.get())) continue;
    Chain c;
    c.dev = dev.get();
    c.interface = udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_interface");
    c.usbdev = udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_device");
    DeviceFacts::Kind kind = want;
    if (want != DeviceFacts::Kind::Net) {
      if (!udev_device_get_devnode(dev.get()) || !udev_device_get_parent(dev.get())) continue;
      const char* modem = c.Property("ID_MM_PORT_TYPE_MODEM");
      // A tty is either a modem or a plain port by this one property, so the two tty passes of an
      // AllClasses scan do not list the same port twice.
      kind = (modem && std::strcmp(modem, "1") == 0) ? DeviceFacts::Kind::Modem : DeviceFacts::Kind::Tty;
      if (kind != want) continue;
    }
    // Reached only by devices of the wanted kind, so a port that is filtered out does not use up a
    // COM number.
    out.push_back(BuildDeviceRecord(GatherFacts(c, kind)));
  }
}

}  // namespace

DeviceRecord BuildDeviceRecord(const DeviceFacts& f) {
  DeviceRecord r;
  r.devnode = f.devnode;
  r.syspath = f.syspath;
  const bool usb = f.vendor_id && f.product_id && !f.usb_device_syspath.empty();

  std::string base;
  if (usb) {
    base = "USB\\VID_" + Hex(*f.vendor_id, 4) + "&PID_" + Hex(*f.product_id, 4);
    std::string mi = f.interface_number ? "&MI_" + Hex(*f.interface_number, 2) : "";
    std::string rev = f.revision ? "&REV_" + Hex(*f.revision, 4) : "";
    r.hardware_ids = {base + rev + mi, base + mi};
    std::string tag = (f.interface_number ? "6&" : "5&") + Hex(Fnv1a(f.usb_device_syspath) >> 16, 4) +
                      Hex(Fnv1a(f.usb_device_syspath), 4) + "&0";
    r.instance_id = base + mi + "\\" + tag + "&" +
                    (f.interface_number ? Hex(*f.interface_number, 4) : std::string("1"));
    r.parent = ParentNodeNumber(f.usb_device_syspath);
  } else {
    std::string id = Upper((f.subsystem.empty() ? std::string("ROOT") : f.subsystem) + "\\" + f.sysname);
    r.hardware_ids = {id};
    r.instance_id = id + "\\" + Upper(f.sysname);
    if (!f.parent_syspath.empty()) r.parent = ParentNodeNumber(f.parent_syspath);
  }
  r.service = DriverServiceFor(f.linux_driver);

  // Every reader of a record takes its names as UTF-16: a string descriptor that is not
  // UTF-8 (Latin-1, garbage) would convert to nothing and hide the card, so it is kept in
  // its shown form instead. Well-formed strings stay as the device gave them; whoever
  // shows them escapes them.
  const auto text = [](const std::string& s) { return IsWellFormedUtf8(s) ? s : ShownText(s); };
  const std::string product = text(f.product);

  // On the operator's cards the interface number decides the role, whatever string the
  // firmware reports: another string on the "PC UI" interface must not hide the card, and
  // a "PC UI" string on another interface must not pass for it.
  std::string interface_string = text(f.interface_string);
  if (usb && f.interface_number && IsAcceptedIdentity(*f.product_id, *f.vendor_id)) {
    if (const char* role = InterfaceRoleName(*f.vendor_id, *f.product_id, *f.interface_number))
      interface_string = role;
    else if (interface_string.find(kPcUiRoleText) != std::string::npos)
      interface_string.clear();
  }
  std::string label;
  if (!product.empty()) label = product;
  if (!interface_string.empty()) label += (label.empty() ? "" : " - ") + interface_string;

  switch (f.kind) {
    case DeviceFacts::Kind::Tty: {
      std::string com = ComNames::Get().NameFor(f.devnode);
      std::string name = label.empty() ? "Communications Port" : label;
      r.friendly_name = com.empty() ? name : name + " (" + com + ")";
      break;
    }
    case DeviceFacts::Kind::Modem: {
      std::string com = ComNames::Get().NameFor(f.devnode);
      r.friendly_name = label.empty() ? "Modem" : label;
      if (!com.empty()) r.port_name = com;
      break;
    }
    case DeviceFacts::Kind::Net:
      r.friendly_name = label.empty() ? f.sysname : label;
      if (f.linux_driver == "cdc_mbim" && !f.interface_syspath.empty())
        r.net_cfg_instance_id = NetCfgInstanceIdFor(f.interface_syspath);
      break;
  }
  if (!interface_string.empty()) r.device_description = interface_string;
  else if (!product.empty()) r.device_description = product;
  else r.device_description = f.sysname;
  return r;
}

std::string ControlNodeOf(const DeviceRecord& record) {
  // The control node's folder is a sibling of "net" under the same USB interface:
  // ".../1-2:1.4/net/wwan0" leads to ".../1-2:1.4/usbmisc". A record whose path has no "/net/"
  // part gives an empty string.
  const std::size_t net = record.syspath.rfind("/net/");
  if (net == std::string::npos || net == 0) return {};
  const std::string folder = record.syspath.substr(0, net) + "/usbmisc";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return {};
  std::string first;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    // Skips "." and "..", which readdir also returns.
    if (name.empty() || name[0] == '.') continue;
    // A stable answer when an interface has several: the least name.
    if (first.empty() || name < first) first = name;
  }
  return first.empty() ? std::string() : "/dev/" + first;
}

// Returns nothing only when the udev context cannot be created; a scan that finds no device
// returns an empty list.
std::optional<std::vector<DeviceRecord>> LinuxDeviceInfoSet::PresentDevices(DeviceClass cls) {
  UdevPtr<udev> u(udev_new());
  if (!u) return std::nullopt;
  std::vector<DeviceRecord> out;
  // Plain ports are read before modems, so in a first AllClasses scan they receive the lower COM
  // numbers.
  if (cls == DeviceClass::Ports || cls == DeviceClass::AllClasses)
    Collect(u.get(), "tty", DeviceFacts::Kind::Tty, out);
  if (cls == DeviceClass::Modems || cls == DeviceClass::AllClasses)
    Collect(u.get(), "tty", DeviceFacts::Kind::Modem, out);
  if (cls == DeviceClass::NetworkAdapters || cls == DeviceClass::AllClasses)
    Collect(u.get(), "net", DeviceFacts::Kind::Net, out);
  return out;
}

}  // namespace platform
