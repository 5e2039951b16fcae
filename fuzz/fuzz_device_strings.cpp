// A USB device's strings of any bytes, from the udev facts to the record and on through
// the serial device manager: the friendly name always converts (a string that is not
// UTF-8 never hides the card), and on an accepted identity the port counts as the PC UI
// port exactly when its interface number says so, whatever the strings contain.
//
// Input: byte 0 picks the identity (bit 0: accepted), byte 1 the interface number (low
// three bits), the rest is the product string, a zero byte, the interface string.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/DevMgr.h"
#include "platform/AcceptedIdentities.h"
#include "platform/CodePage.h"
#include "platform/ComNameTable.h"
#include "platform/DeviceInfoSet.h"
#include "platform/Utf8.h"

namespace {

class OneDevice : public platform::IDeviceInfoSet {
 public:
  platform::DeviceRecord record;
  std::optional<std::vector<platform::DeviceRecord>> PresentDevices(platform::DeviceClass) override {
    return std::vector<platform::DeviceRecord>{record};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool accepted = data[0] & 1;
  const std::uint32_t interface_number = data[1] & 7;
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t zero = rest.find('\0');

  platform::DeviceFacts f;
  f.kind = platform::DeviceFacts::Kind::Tty;
  f.vendor_id = 0x1209;
  f.product_id = accepted ? 0x4B10 : 0x4B99;
  f.interface_number = interface_number;
  f.linux_driver = "option";
  f.product = rest.substr(0, zero);
  f.interface_string = zero == std::string::npos ? std::string() : rest.substr(zero + 1);
  f.sysname = "ttyUSB2";
  f.devnode = "/dev/ttyUSB2";
  f.usb_device_syspath = "/sys/devices/pci0000:00/usb1/1-1";
  f.syspath = f.usb_device_syspath + "/1-1:1." + std::to_string(interface_number) + "/ttyUSB2/tty/ttyUSB2";

  platform::ComNameTable names;
  platform::ComNames::Scope names_scope(names);
  OneDevice devices;
  devices.record = platform::BuildDeviceRecord(f);
  const std::string& name = devices.record.friendly_name.value_or("");
  if (!platform::IsWellFormedUtf8(name) || AnsiToWide(name).empty()) __builtin_trap();

  platform::DeviceInfoSet::Scope devices_scope(devices);
  CComDevMgr manager;
  if (manager.Enumerate() != 0) __builtin_trap();
  const bool listed = !manager.Places().empty();
  // A name too long for the descriptor is not listed, whatever its role.
  const bool fits = AnsiToWide(name).size() < 512;
  if (accepted) {
    const bool pc_ui = interface_number == platform::kPcUiInterfaceNumber;
    if (listed != (pc_ui && fits)) __builtin_trap();
  }
  return 0;
}
